// The control-state script's answer for the node the last held survey saw
// at a path, in one call and without a handle on the node: [state], or
// "none" when that survey held no node there. Typing (a text, not null)
// goes only into a node still in the document ("gone" once it has left);
// a read alone reads the node even then, as a read-back after an action
// reads the node acted on though the page has put another in its place.
// Made over the control-state script (see held_control_state_js).
(state) => ([path, typing]) => {
  const nodes = window[Symbol.for('quelvar.nodes')];
  const el = nodes ? nodes.get(path) : null;
  if (!el) return 'none';
  if (typing != null && !el.isConnected) return 'gone';
  return [state(el, typing)];
}
