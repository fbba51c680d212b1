// True while an animation or transition runs that may move, resize, show
// or hide what a survey saw. One that only repaints (colours, shadows,
// backgrounds, outlines: a link fading to its hover colour, a field's
// focus ring, a shimmer) moves nothing. One whose keyframes name no
// property the page tells (custom properties alone) counts as moving.
() => {
  const paint = /^(color|.+Color|boxShadow|textShadow|background[A-Z]\w*|outline[A-Z]\w*|fill|stroke)$/;
  const timing = /^(offset|computedOffset|easing|composite)$/;
  for (const a of document.getAnimations()) {
    if (a.playState !== 'running') continue;
    const frames = a.effect && typeof a.effect.getKeyframes === 'function' ? a.effect.getKeyframes() : [];
    let named = false;
    for (const frame of frames) {
      for (const p of Object.keys(frame)) {
        if (timing.test(p)) continue;
        if (!paint.test(p)) return true;
        named = true;
      }
    }
    if (!named) return true;
  }
  return false;
}
