// The node the last held survey saw at a path, "gone" once it left the
// document, null when that survey held none there.
path => {
  const nodes = window[Symbol.for('quelvar.nodes')];
  const el = nodes ? nodes.get(path) : null;
  if (!el) return null;
  return el.isConnected ? el : 'gone';
}
