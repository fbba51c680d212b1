// The body of the survey of several sources (the agent's, and the
// documented one's of all four): every element in the selector engine's
// order for "*, *", the sources' script over them, the pointer-cursor
// script after; or, given a step's words, the part of them that could
// read those words.

  // Each element's document path as the path script computes it, made on
  // the way down: a parent numbers its children once.
  const all = [], paths = [], rootOf = [], roots = [document];
  const stack = [], above = [], inRoot = [];
  const lower = new Map();
  const counts = new Map();
  // (the documented survey is a script over the matches of ":root", which
  // come as its argument: no words)
  const narrowing = typeof NARROW === 'string' && NARROW !== '';
  // A survey narrowed to a step's words still reads every label candidate
  // and field: it counts them, to know whether narrowing pays.
  const READ_ANYWAY = new Set(LABEL_SELECTOR.split(', ').map(t => t.toUpperCase())
    .concat(['INPUT', 'SELECT', 'TEXTAREA']));
  let anyway = 0;
  // (children by sibling links: asking a node for .children makes a
  // collection object for each one, leaves included)
  const down = (parent, prefix, ri) => {
    counts.clear();
    const from = stack.length;
    for (let kid = parent.firstElementChild; kid; kid = kid.nextElementSibling) {
      const tag = kid.tagName;
      if (narrowing && READ_ANYWAY.has(tag)) anyway++;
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
  // A survey for one step's words (NARROW: lower-case runs of letters and
  // digits, one space between, from the step's target): only the elements
  // whose text or attributes could read every run, and every element
  // around them, are read in full (and the fields and label candidates,
  // by the survey itself: a caption elsewhere may name a field). A text
  // is compared by its letters and digits alone, so no way of reading it
  // (case, accents, spacing, hyphens, soft hyphens) can make it read a
  // run its letters lack. The rest is walked, so paths stay the
  // document's, and not read. A page with shadow roots is read whole: a
  // host's words are not its light tree's. So is a page where at least
  // half of the elements would be read all the same (texts in wrappers,
  // grids of fields): there the test of every element's words costs more
  // than the reads it spares.
  let keep = null, wanted = null;
  if (narrowing && roots.length === 1 && anyway * 2 < all.length) {
    const runs = NARROW.split(' ');
    // A text of ASCII alone is asked with a pattern a run (its letters
    // with anything but letters and digits between them), which makes no
    // copies of it; any other is folded (a letter may fold to others:
    // "\u00DF" reads "ss", "\u212A" "k") to its letters and digits first.
    const patterns = runs.map(r => new RegExp(r.split('').join('[^a-z0-9]*'), 'i'));
    const WIDE = /[^\x00-\x7f]/;
    const reads = el => {
      let s = el.textContent || '';
      const names = el.getAttributeNames();
      for (let i = 0; i < names.length; i++) s += ' ' + names[i] + ' ' + el.getAttribute(names[i]);
      if (WIDE.test(s)) {
        const t = (s.toLowerCase() + ' ' + s.toUpperCase().toLowerCase()).normalize('NFKD')
          .replace(/[^a-z0-9]+/g, '');
        return runs.every(r => t.includes(r));
      }
      for (const p of patterns) if (!p.test(s)) return false;
      return true;
    };
    const kept = new Set();
    for (const el of all) {
      if (!reads(el)) continue;
      for (let e = el; e && !kept.has(e); e = e.parentElement) kept.add(e);
    }
    keep = all.map(el => kept.has(el));
    wanted = el => kept.has(el);
  }
  const answers = survey(all, paths, rootOf, roots, keep);
  let found = null;
  try { found = JSON.stringify(pointer(wanted)); } catch (e) { found = null; }
  const answer = '{"a":' + answers + ',"c":' + (found === null ? 'null' : found) +
    ',"u":' + JSON.stringify(String(document.baseURI || '')) +
    ',"s":[' + (+scrollX || 0) + ',' + (+scrollY || 0) + ']' + (keep ? ',"k":1}' : '}');
  // (what a held survey read, beside its change watch: a step that finds
  // the page changed since can tell whether anything a survey sees did)
  if (HELD) window[Symbol.for('quelvar.watch')].answer = answer;
  return answer;
}

