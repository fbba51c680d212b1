// Every pointer-cursor div, span, li and td with a short text, in one
// pass. /*XPATH_JS*/ stands for xpath.js. "+ 0" turns the -0 that
// Math.round gives small negatives into 0.
() => {
  const pathOf = /*XPATH_JS*/;
  const found = [];
  const seen = new Set();
  for (const el of document.querySelectorAll('div, span, li, td')) {
    if (getComputedStyle(el).cursor !== 'pointer') continue;
    const text = (el.innerText || '').trim();
    if (!text || text.length > 60) continue;
    if (el.querySelectorAll('*').length > 10) continue;
    const r = el.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) continue;
    const xpath = pathOf(el);
    if (seen.has(xpath)) continue;
    seen.add(xpath);
    found.push({
      text, xpath,
      x: Math.round(r.left) + 0, y: Math.round(r.top) + 0,
      w: Math.round(r.width) + 0, h: Math.round(r.height) + 0,
      cls: typeof el.className === 'string' ? el.className : '',
      aria: el.getAttribute('aria-label') || '',
    });
  }
  return found;
}
