// The body of the agent's survey: every element in the selector engine's
// order for "*, *", the survey over them, the pointer-cursor script after.

  // Each element's document path as the path script computes it, made on
  // the way down: a parent numbers its children once.
  const all = [], paths = [];
  const stack = [], above = [];
  const lower = new Map();
  const counts = new Map();
  const down = (parent, prefix) => {
    const kids = parent.children;
    counts.clear();
    const steps = new Array(kids.length);
    for (let i = 0; i < kids.length; i++) {
      const tag = kids[i].tagName;
      const n = (counts.get(tag) || 0) + 1;
      counts.set(tag, n);
      let low = lower.get(tag);
      if (low === undefined) lower.set(tag, (low = tag.toLowerCase()));
      steps[i] = prefix + '/' + low + '[' + n + ']';
    }
    for (let i = kids.length - 1; i >= 0; i--) {
      stack.push(kids[i]);
      above.push(steps[i]);
    }
  };
  down(document, '');
  while (stack.length) {
    const el = stack.pop();
    const path = above.pop();
    all.push(el);
    paths.push(path);
    // (a shadow root's children start a path of their own)
    const shadow = el.shadowRoot;
    if (shadow) down(shadow, '');
    down(el, path);
  }
  const answers = survey(all, paths);
  let found = null;
  try { found = JSON.stringify(pointer()); } catch (e) { found = null; }
  return '{"a":' + answers + ',"c":' + (found === null ? 'null' : found) +
    ',"u":' + JSON.stringify(String(document.baseURI || '')) + '}';
}

