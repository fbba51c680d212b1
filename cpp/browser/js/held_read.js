// A read of the node the last held survey saw at a path, in one call and
// without a handle on the node: [answer], or "none" when that survey held
// no node there. Made over a script of an element and an argument (the
// control-state script, the checked-state script: see
// held_control_state_js). An argument (a text to type, not null) goes only
// to a node still in the document ("gone" once it has left); a read alone
// reads the node even then, as a read-back after an action reads the node
// acted on though the page has put another in its place.
(read) => ([path, arg]) => {
  const nodes = window[Symbol.for('quelvar.nodes')];
  const el = nodes ? nodes.get(path) : null;
  if (!el) return 'none';
  if (arg != null && !el.isConnected) return 'gone';
  return [read(el, arg)];
}
