// The value of the first text field or textarea that contains the words
// (case ignored), visible ones only when asked; null when none does.
([words, visible]) => {
  const want = words.toLowerCase();
  const skip = /^(hidden|checkbox|radio|button|submit|reset|image|file|range|color)$/i;
  for (const el of document.querySelectorAll('input, textarea')) {
    if (el.tagName === 'INPUT' && skip.test(el.type)) continue;
    if (!String(el.value).toLowerCase().includes(want)) continue;
    if (visible) {
      const r = el.getBoundingClientRect();
      if (!el.checkVisibility({visibilityProperty: true}) || r.width <= 0 || r.height <= 0) continue;
    }
    return el.value;
  }
  return null;
}
