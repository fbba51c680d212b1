// The body of the survey of several sources (the agent's, and the
// documented one's of all four): every element in the selector engine's
// order for "*, *", the sources' script over them, the pointer-cursor
// script after.

  // Each element's document path as the path script computes it, made on
  // the way down: a parent numbers its children once.
  const all = [], paths = [], rootOf = [], roots = [document];
  const stack = [], above = [], inRoot = [];
  const lower = new Map();
  const counts = new Map();
  // (children by sibling links: asking a node for .children makes a
  // collection object for each one, leaves included)
  const down = (parent, prefix, ri) => {
    counts.clear();
    const from = stack.length;
    for (let kid = parent.firstElementChild; kid; kid = kid.nextElementSibling) {
      const tag = kid.tagName;
      const n = (counts.get(tag) || 0) + 1;
      counts.set(tag, n);
      let low = lower.get(tag);
      if (low === undefined) lower.set(tag, (low = tag.toLowerCase()));
      stack.push(kid);
      above.push(prefix + '/' + low + '[' + n + ']');
      inRoot.push(ri);
    }
    // The first child is taken first.
    for (let i = from, j = stack.length - 1; i < j; i++, j--) {
      const e = stack[i];
      stack[i] = stack[j];
      stack[j] = e;
      const p = above[i];
      above[i] = above[j];
      above[j] = p;
      const q = inRoot[i];
      inRoot[i] = inRoot[j];
      inRoot[j] = q;
    }
  };
  down(document, '', 0);
  while (stack.length) {
    const el = stack.pop();
    const path = above.pop();
    const ri = inRoot.pop();
    all.push(el);
    paths.push(path);
    rootOf.push(ri);
    // (a shadow root's children start a path of their own)
    const shadow = el.shadowRoot;
    if (shadow) {
      roots.push(shadow);
      down(shadow, '', roots.length - 1);
    }
    down(el, path, ri);
  }
  const answers = survey(all, paths, rootOf, roots);
  let found = null;
  try { found = JSON.stringify(pointer()); } catch (e) { found = null; }
  return '{"a":' + answers + ',"c":' + (found === null ? 'null' : found) +
    ',"u":' + JSON.stringify(String(document.baseURI || '')) +
    ',"s":[' + (+scrollX || 0) + ',' + (+scrollY || 0) + ']}';
}

