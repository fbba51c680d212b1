// The page's visible runs of text, one per text node, in document order,
// each shaped as a text descriptor: its trimmed text, the box of the text
// itself (a Range, not its element's; viewport coordinates as the survey's),
// its element's tag and position path, and where it leads:
// - "term" on a <dt>'s text, "defines" on the text of the <dd> that follows
//   it, the same number for both (a definition list);
// - "clickable": the path of the summary, tab, menu item or option it
//   stands in (a label drawn as a picture, with no text but a title or
//   aria-label, over a control it switches, stands as a run of its own:
//   that name as its text, its own path as "clickable");
// - "select": the path of the <select> its label names (shown or hidden
//   under a list a script draws);
// - "box": the path of the label it stands in when that label's control is
//   a checkbox or radio, or of the label with no words of its own beside
//   which it stands in its row, the nearest before it, else after it (a
//   switch drawn by CSS over a hidden box is switched by its label);
// - "editor": on an editable element's own run (its name as text), its
//   path; on the run that captions an editable element without a name
//   (found as for a slider), that element's path;
// - "slider": the path of the slider drawn without a native input
//   (role=slider) that it captions: the text its aria-labelledby names,
//   else the nearest run above it that overlaps it across, else the
//   nearest run before it in its row.
// At most `limit` runs.
(limit) => {
  const xpath = (el) => {
    const steps = [];
    for (; el && el.nodeType === 1; el = el.parentElement) {
      let i = 1;
      for (let s = el.previousElementSibling; s; s = s.previousElementSibling)
        if (s.tagName === el.tagName) i++;
      steps.unshift(el.tagName.toLowerCase() + '[' + i + ']');
    }
    return '/' + steps.join('/');
  };
  const terms = new Map();
  let next = 0;
  const termOf = (el) => {
    const dt = el.closest('dt');
    if (dt) {
      if (!terms.has(dt)) terms.set(dt, next++);
      return ['term', terms.get(dt)];
    }
    const dd = el.closest('dd');
    if (!dd) return null;
    let dt2 = dd.previousElementSibling;
    while (dt2 && dt2.tagName !== 'DT') dt2 = dt2.previousElementSibling;
    if (!dt2) return null;
    if (!terms.has(dt2)) terms.set(dt2, next++);
    return ['defines', terms.get(dt2)];
  };
  // Elements a person clicks by their text that a survey of controls may
  // not list: a disclosure's summary, tabs, menu items, options.
  const clickable = 'summary, [role=tab], [role=menuitem], [role=menuitemcheckbox], ' +
      '[role=menuitemradio], [role=option], [role=treeitem]';
  const out = [];
  const paths = new Map();
  const walker = document.createTreeWalker(document.body || document.documentElement,
                                           NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  for (let n = walker.nextNode(); n && out.length < limit; n = walker.nextNode()) {
    const text = n.data.trim();
    if (!text) continue;
    const el = n.parentElement;
    if (!el || el.closest('script, style, noscript, template, head')) continue;
    if (!el.checkVisibility({visibilityProperty: true, opacityProperty: true})) continue;
    range.selectNodeContents(n);
    const r = range.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) continue;
    if (!paths.has(el)) paths.set(el, xpath(el));
    const run = {
      tag: el.tagName.toLowerCase(), text, has_direct_text: true, attributes: {},
      bounding_box: {x: r.x, y: r.y, width: r.width, height: r.height},
      is_visible: true, is_enabled: true, xpath: paths.get(el), element_: el, node_: n,
    };
    const t = termOf(el);
    if (t) run[t[0]] = t[1];
    const c = el.closest(clickable);
    if (c) {
      if (!paths.has(c)) paths.set(c, xpath(c));
      run.clickable = paths.get(c);
    }
    const label = el.closest('label');
    const control = label && label.control;
    if (control && control.tagName === 'SELECT') {
      if (!paths.has(control)) paths.set(control, xpath(control));
      run.select = paths.get(control);
    }
    if (control && control.matches('input[type=checkbox], input[type=radio]')) {
      if (!paths.has(label)) paths.set(label, xpath(label));
      run.box = paths.get(label);
    }
    out.push(run);
  }
  // Pictures that switch a control (a colour-scheme toggle drawn as a label
  // over a hidden radio) are named by their tooltip, in document order.
  let named = false;
  for (const label of document.querySelectorAll('label[title], label[aria-label]')) {
    if (out.length >= limit) break;
    const text = (label.getAttribute('aria-label') || label.getAttribute('title') || '').trim();
    if (!text || !label.control || label.innerText.trim()) continue;
    if (!label.checkVisibility({visibilityProperty: true, opacityProperty: true})) continue;
    const r = label.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) continue;
    const path = xpath(label);
    out.push({
      tag: 'label', text, has_direct_text: true, attributes: {},
      bounding_box: {x: r.x, y: r.y, width: r.width, height: r.height},
      is_visible: true, is_enabled: true, xpath: path, element_: label, node_: label, clickable: path, named: true,
    });
    named = true;
  }
  // Text boxes drawn as editable elements (contenteditable: a chat's
  // message box), which a survey of controls does not list, by the name
  // they give themselves: a run of their own, that name as its text, their
  // path as "editor" (the outermost of nested ones).
  const EDITABLE = '[contenteditable]:not([contenteditable=false])';
  const unnamed = [];
  for (const el of document.querySelectorAll(EDITABLE)) {
    if (out.length >= limit) break;
    if (!el.isContentEditable || (el.parentElement && el.parentElement.closest(EDITABLE))) continue;
    if (!el.checkVisibility({visibilityProperty: true})) continue;
    const r = el.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) continue;
    const by = (el.getAttribute('aria-labelledby') || '').split(/\s+/).filter(Boolean)
      .map(id => { const e = document.getElementById(id); return e ? e.innerText.trim() : ''; })
      .filter(Boolean).join(' ');
    const text = by || ['aria-label', 'aria-placeholder', 'data-placeholder', 'placeholder', 'title']
      .map(a => (el.getAttribute(a) || '').trim()).find(Boolean);
    if (!text) {
      unnamed.push(el);
      continue;
    }
    const path = xpath(el);
    out.push({
      tag: el.tagName.toLowerCase(), text, has_direct_text: true, attributes: {},
      bounding_box: {x: r.x, y: r.y, width: r.width, height: r.height},
      is_visible: true, is_enabled: true, xpath: path, element_: el, node_: el, editor: path,
    });
    named = true;
  }
  if (named) {
    out.sort((a, b) => a === b ? 0 :
      (a.node_.compareDocumentPosition(b.node_) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
  }
  // The run nearest `el` by `gap` (null where a run does not stand that
  // way of it), up to `limit` px; the first of equals. Not its own runs,
  // nor what an editable element holds.
  const nearest = (el, gap, limit) => {
    let best = Infinity, found = null;
    for (const run of out) {
      if (el.contains(run.element_) || (run.element_ && run.element_.closest(EDITABLE))) continue;
      const g = gap(run.bounding_box);
      if (g !== null && g <= limit && g < best) best = g, found = run;
    }
    return found;
  };
  // Above it and overlapping it across, else before it in its row; close
  // by (a heading far above names a section, not this control).
  const captionOf = (el, s) =>
    nearest(el, b => (b.y + b.height > s.top || b.x > s.right || b.x + b.width < s.left)
      ? null : s.top - (b.y + b.height), 40) ||
    nearest(el, b => (b.x + b.width > s.left || b.y > s.bottom || b.y + b.height < s.top)
      ? null : s.left - (b.x + b.width), 120);
  // A caption over two controls leads to both, so the step is refused.
  const leads = (caption, key, path) => {
    if (caption[key]) out.push(Object.assign({}, caption, {[key]: path}));
    else caption[key] = path;
  };
  for (const slider of document.querySelectorAll('[role=slider]')) {
    if (slider.tagName === 'INPUT' || !slider.checkVisibility({visibilityProperty: true})) continue;
    const s = slider.getBoundingClientRect();
    if (s.width <= 0 || s.height <= 0) continue;
    let caption = null;
    const by = (slider.getAttribute('aria-labelledby') || '').split(/\s+/).filter(Boolean)
      .map(id => document.getElementById(id)).filter(Boolean);
    if (by.length) {
      caption = out.find(run => by.some(e => run.element_ && e.contains(run.element_))) || null;
    }
    caption = caption || captionOf(slider, s);
    if (caption) leads(caption, 'slider', xpath(slider));
  }
  // An editable element that names itself nowhere is captioned as a
  // slider is, by the text just above it or before it in its row.
  for (const el of unnamed) {
    const caption = captionOf(el, el.getBoundingClientRect());
    if (caption) leads(caption, 'editor', xpath(el));
  }
  // A switch drawn by CSS: a label with no words, over a box of no size,
  // its words beside it in its row (before it, else after it).
  for (const label of document.querySelectorAll('label')) {
    const box = label.control;
    if (!box || !box.matches('input[type=checkbox], input[type=radio]') || label.innerText.trim()) continue;
    if (!label.checkVisibility({visibilityProperty: true, opacityProperty: true})) continue;
    const s = label.getBoundingClientRect();
    if (s.width <= 0 || s.height <= 0) continue;
    const inRow = b => b.y <= s.bottom && b.y + b.height >= s.top;
    const caption =
      nearest(label, b => (!inRow(b) || b.x + b.width > s.left) ? null : s.left - (b.x + b.width), 120) ||
      nearest(label, b => (!inRow(b) || b.x < s.right) ? null : b.x - s.right, 120);
    if (caption) leads(caption, 'box', xpath(label));
  }
  for (const run of out) delete run.element_, delete run.node_;
  return out;
}
