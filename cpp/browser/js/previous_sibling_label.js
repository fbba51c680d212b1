// A field's label from an earlier sibling: its own text, or its first
// child's.
el => {
  for (let sib = el.previousElementSibling; sib; sib = sib.previousElementSibling) {
    const own = Array.from(sib.childNodes)
      .filter(n => n.nodeType === 3)
      .map(n => n.textContent.trim())
      .filter(t => t.length > 0)
      .join(' ');
    if (own && own.length < 50) return own;
    const first = sib.firstElementChild;
    if (first) {
      const t = (first.textContent || '').trim();
      if (t && t.length < 50) return t;
    }
  }
  return null;
}
