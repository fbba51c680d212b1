// True while nothing the last held survey saw can have changed.
() => {
  const w = window[Symbol.for('quelvar.watch')];
  if (!w || w.seen < 0) return false;
  if (w.observer.takeRecords().length) w.bump();
  if (w.count !== w.seen) return false;
  if (window.scrollX !== w.x || window.scrollY !== w.y) {
    w.why = 'scroll';
    return false;
  }
  // An animation or transition moves boxes without telling anyone (one
  // that only repaints moves nothing).
  return !(/*BOXES_MOVING_JS*/)();
}
