// A held read (held_read.js) that changes the control, then reads it again
// once the page's own handlers have answered the change: what a handler
// puts back at once, in a microtask or in a timer of no delay (a framework
// that re-renders the control from its own state). [state] of the second
// read; the first read's answer when it changed nothing ("none", "gone",
// or a state that does not say "chosen").
(held) => async ([path, arg]) => {
  const first = held([path, arg]);
  if (!Array.isArray(first) || !first[0] || !first[0].chosen) return first;
  await new Promise(resolve => setTimeout(resolve, 0));
  return held([path, null]);
}
