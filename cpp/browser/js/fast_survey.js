// The body of the survey script (after the preamble that pagesurvey_fast.cpp
// writes: SOURCES, HOLD, CAP, prevLabel, earlierLabel, optionsOf): for every
// element, the answers its sources' rules ask, stopping where they drop it.
// PATHS, when the caller walked the tree itself, holds each element's path,
// ROOT_OF the index in ROOTS of the root it belongs to (the document, or an
// open shadow root); KEEP, when the survey is narrowed to a step's words,
// whether each element could read them.

  const XHTML = 'http://www.w3.org/1999/xhtml';
  // The document path as _XPATH_JS computes it, with each parent's
  // children numbered in one pass and each path kept, so a page of
  // thousands of siblings costs linear time instead of quadratic.
  const steps = new Map();
  const paths = new Map();
  const stepOf = node => {
    let step = steps.get(node);
    if (step === undefined) {
      const counts = new Map();
      const parent = node.parentNode;
      const siblings = parent && parent.children ? parent.children : [node];
      for (const sib of siblings) {
        const n = (counts.get(sib.tagName) || 0) + 1;
        counts.set(sib.tagName, n);
        steps.set(sib, sib.tagName.toLowerCase() + '[' + n + ']');
      }
      step = steps.get(node);
    }
    return step;
  };
  const pathOf = el => {
    let path = paths.get(el);
    if (path === undefined) {
      const parent = el.parentElement;
      path = (parent ? pathOf(parent) : '') + '/' + stepOf(el);
      paths.set(el, path);
    }
    return path;
  };
  const FLAG = {};
  const styles = new Map();
  const styleOf = el => {
    let s = styles.get(el);
    if (s === undefined) {
      const view = el.ownerDocument && el.ownerDocument.defaultView;
      s = view ? view.getComputedStyle(el) : null;
      styles.set(el, s);
    }
    return s;
  };
  const up = el => el.parentElement ||
    (el.parentNode && el.parentNode.nodeType === 11 && el.parentNode.host) || null;
  // Whether getBoundingClientRect may give another box than Playwright's
  // (the border box's quad from the box model, mapped to the page). An
  // element that is one fragment gets the same box under any transform.
  // One broken into fragments (an inline over lines) differs once it or an
  // ancestor turns or skews it: the union of the turned fragments is not
  // the turned union; moves and scales along the axes map the union as
  // they map each fragment, so translate and scale are not read. And an
  // element in a multi-column container may be broken across columns,
  // where Playwright's box is the unbroken flow's.
  const ALONG_AXES = /^matrix\([^,]+, 0, 0, [^,]+, [^,]+, [^,]+\)$/;
  // (displays whose box is one block or one atomic inline: one fragment
  // outside columns)
  const ONE_FRAGMENT = new Set([
    'block', 'inline-block', 'flow-root', 'flex', 'inline-flex', 'grid', 'inline-grid',
    'list-item', 'table', 'inline-table', 'table-cell', 'table-caption', 'table-row',
    'table-row-group', 'table-header-group', 'table-footer-group']);
  const inherited = own => {
    const found = new Map();
    const of = el => {
      if (!el) return false;
      let r = found.get(el);
      if (r === undefined) {
        const s = styleOf(el);
        r = (!!s && own(s)) || of(up(el));
        found.set(el, r);
      }
      return r;
    };
    return of;
  };
  const turned = inherited(s => {
    const t = s.transform;
    return (t !== 'none' && !ALONG_AXES.test(t)) || s.rotate !== 'none';
  });
  const inColumns = inherited(s => s.columns !== 'auto');
  const reshaped = el => {
    if (inColumns(up(el))) return true;
    const s = styleOf(el);
    if (s && ONE_FRAGMENT.has(s.display)) return false;
    // (an inline on one line is one fragment as well: one client rect)
    if (el.namespaceURI === XHTML && el.getClientRects().length <= 1) return false;
    return turned(el);
  };
  // The surveyed element's client rect, asked once for both questions.
  let rectEl = null, rect = null;
  const rectOf = el => {
    if (el !== rectEl) {
      rect = el.getBoundingClientRect();
      rectEl = el;
    }
    return rect;
  };
  // Playwright's visibility, display: contents included: such an element
  // has no box of its own and is visible when a child element is, or a
  // child text has an area (measured by a range, reset after, as
  // Playwright measures it).
  let range = null;
  const visibleText = node => {
    if (!range) range = document.createRange();
    range.selectNode(node);
    const r = range.getBoundingClientRect();
    range.setStart(document, 0);
    range.collapse(true);
    return r.width > 0 && r.height > 0;
  };
  const visible = el => {
    const s = styleOf(el);
    if (!s) return true;
    if (s.display === 'contents') {
      for (let c = el.firstChild; c; c = c.nextSibling) {
        if (c.nodeType === 1 && visible(c)) return true;
        if (c.nodeType === 3 && visibleText(c)) return true;
      }
      return false;
    }
    if (!el.checkVisibility()) return false;
    if (s.visibility !== 'visible') return false;
    const r = rectOf(el);
    return r.width > 0 && r.height > 0;
  };
  const safeTag = el => {
    const t = el.tagName;
    const c = t.charCodeAt(0);
    return c >= 97 && c <= 122 ? t.toUpperCase() : t;
  };
  const ariaDisabledChain = el => {
    for (let e = el; e; e = up(e)) {
      const v = (e.getAttribute('aria-disabled') || '').toLowerCase();
      if (v === 'true') return true;
      if (v === 'false') return false;
    }
    return false;
  };
  // Whether aria-disabled counts for an element: only for the roles that
  // take it (Playwright's list). Answered here where the role is plain: a
  // role attribute whose first word is one of those roles, or an HTML
  // element without one whose tag settles it (a link by its href; the
  // form controls and groups below always; a tag whose implicit role is
  // none of those, an image or a plain container, never). Anything else
  // (another role word, an input, a table cell or row, an element of
  // another namespace) is asked of the page.
  // (the roles of that list a role attribute can give: the abstract
  // composite, input and select are no valid role there)
  const DISABLING_ROLES = new Set([
    'application', 'button', 'gridcell', 'group', 'link', 'menuitem', 'scrollbar', 'separator',
    'tab', 'checkbox', 'columnheader', 'combobox', 'grid', 'listbox', 'menu', 'menubar',
    'menuitemcheckbox', 'menuitemradio', 'option', 'radio', 'radiogroup', 'row', 'rowheader',
    'searchbox', 'slider', 'spinbutton', 'switch', 'tablist', 'textbox', 'toolbar', 'tree',
    'treegrid', 'treeitem']);
  const DISABLING_TAGS = new Set([
    'BUTTON', 'DATALIST', 'DETAILS', 'FIELDSET', 'HR', 'OPTGROUP', 'OPTION', 'SELECT', 'TEXTAREA']);
  const UNSETTLED_TAGS = new Set(['INPUT', 'TD', 'TH', 'TR']);
  const takesAriaDisabled = (el, tag) => {
    if (el.namespaceURI !== XHTML) throw FLAG;
    const role = el.getAttribute('role');
    if (role) {
      if (DISABLING_ROLES.has(role.toLowerCase().split(' ')[0].trim())) return true;
      throw FLAG;
    }
    if (tag === 'A' || tag === 'AREA') return el.hasAttribute('href');
    if (UNSETTLED_TAGS.has(tag)) throw FLAG;
    return DISABLING_TAGS.has(tag);
  };
  // Whether any element of the walked roots could disable by attribute
  // (asked once a survey: most pages have none, and the ancestors of every
  // element then need not be read). Every ancestor of a surveyed element
  // lies in one of the roots; a survey given its elements alone asks each.
  const anyOf = sel => {
    const found = new Map();
    return () => {
      let r = found.get(sel);
      if (r === undefined) {
        r = !ROOTS || ROOTS.some(root => root.querySelector(sel) !== null);
        found.set(sel, r);
      }
      return r;
    };
  };
  const anyAriaDisabled = anyOf('[*|aria-disabled]');
  const anyDisabledGroup = anyOf('fieldset[disabled], optgroup[disabled]');
  const enabled = start => {
    let el = start;
    if (!el.matches('input, textarea, select') && !el.isContentEditable)
      el = el.closest('button, [role=button], [role=checkbox], [role=radio]') || el;
    if (!el.matches('a, input, textarea, button, select, option, optgroup, [role=link], ' +
                    '[role=button], [role=checkbox], [role=radio]') && !el.isContentEditable) {
      const label = el.closest('label');
      if (label && label.control) el = label.control;
    }
    if (!el.isConnected) throw FLAG;
    const tag = safeTag(el);
    if (['BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'OPTION', 'OPTGROUP'].includes(tag)) {
      if (el.hasAttribute('disabled')) return false;
      if (anyDisabledGroup()) {
        if (tag === 'OPTION' && el.closest('OPTGROUP[DISABLED]')) return false;
        const fieldset = el.closest('FIELDSET[DISABLED]');
        if (fieldset) {
          const legend = fieldset.querySelector(':scope > LEGEND');
          if (!legend || !legend.contains(el)) return false;
        }
      }
    }
    return !(anyAriaDisabled() && ariaDisabledChain(el) && takesAriaDisabled(el, tag));
  };
  const onGrid = v => Number.isInteger(v * 64);
  // A box the script cannot give exactly (off the 1/64 px grid, or broken
  // into fragments that a turn or columns move apart) is asked of the page
  // alone: the element's other answers stand.
  const ASK = 1;
  const boxOf = el => {
    if (el.tagName === 'BR' || el.tagName === 'WBR') throw FLAG;
    const r = rectOf(el);
    if (r.width === 0 && r.height === 0 && el.getClientRects().length === 0) return null;
    if (!onGrid(r.x) || !onGrid(r.y) || !onGrid(r.width) || !onGrid(r.height) ||
        reshaped(el)) return ASK;
    return [r.x, r.y, r.width, r.height];
  };
  // (a box yet to be asked may have an area: the answers go on)
  const hasArea = b => b === ASK || (!!b && b[2] > 0 && b[3] > 0);
  const textOf = el => {
    if (el.namespaceURI !== XHTML) throw FLAG;
    return el.innerText;
  };
  // The answers of the data-attributes and direct-text scripts, without
  // their intermediate arrays.
  const DATA = n => n.startsWith('data-');
  const dataOf = el => {
    const out = {};
    // (the names alone first: reading el.attributes makes an object of
    // each attribute, and most elements have no data attribute)
    if (!el.getAttributeNames().some(DATA)) return out;
    const all = el.attributes;
    for (let i = 0; i < all.length; i++) {
      const a = all[i];
      if (a.name.startsWith('data-')) out[a.name] = a.value;
    }
    return out;
  };
  const directOf = el => {
    for (let n = el.firstChild; n; n = n.nextSibling)
      if (n.nodeType === 3 && n.textContent.trim().length > 0) return true;
    return false;
  };
  // Only the attributes present, to keep the text short. The element's
  // names first (one call): getAttribute(n) finds the attribute whose
  // qualified name is n, so an n not among them is absent, and most
  // elements carry few of the thirteen.
  const attrs = el => {
    const out = {};
    const names = el.getAttributeNames();
    if (!names.length) return out;
    for (const n of CAP) {
      if (!names.includes(n)) continue;
      const v = el.getAttribute(n);
      if (v !== null) out[n] = v;
    }
    return out;
  };
  let shadows = null;
  const anyShadow = () => {
    if (shadows === null) {
      shadows = false;
      for (const e of document.querySelectorAll('*')) if (e.shadowRoot) { shadows = true; break; }
    }
    return shadows;
  };
  // Playwright's first match: the light tree first, then each open shadow
  // root in host order, nested roots depth first. Exact for one compound
  // selector only; a descendant combinator can match across a shadow
  // boundary there.
  const deepFirst = (root, sel) => {
    const m = root.querySelector(sel);
    if (m) return m;
    for (const e of root.querySelectorAll('*')) {
      if (!e.shadowRoot) continue;
      const found = deepFirst(e.shadowRoot, sel);
      if (found) return found;
    }
    return null;
  };
  const firstText = (sel, compound, lightMissed) => {
    let m = lightMissed ? null : document.querySelector(sel);
    if (!m && anyShadow()) {
      if (!compound) throw FLAG;
      m = deepFirst(document, sel);
    }
    return m ? textOf(m) : null;
  };
  // label[for="id"] for every field at once: the first label of the light
  // tree with that for value (the selector compares it exactly), found in
  // one pass instead of one document scan a field.
  let labelsFor = null;
  const labelMap = () => {
    if (labelsFor === null) {
      labelsFor = new Map();
      for (const l of document.querySelectorAll('label[for]')) {
        const f = l.getAttribute('for');
        if (!labelsFor.has(f)) labelsFor.set(f, l);
      }
    }
    return labelsFor;
  };
  const labelForText = id => {
    const m = labelMap().get(id);
    if (m) return textOf(m);
    return firstText('label[for="' + id + '"]', true, true);
  };
  // A field's labels from its earlier siblings (prevLabel, earlierLabel)
  // walk every sibling before it: a parent of thousands of fields with no
  // text between them cost quadratic time (2,000 bare inputs in one form:
  // over a second). A large parent's children are read once, in order, for
  // the same answers: each child's own answer as prevLabel reads a
  // sibling, the nearest before a field for prevLabel, the first for
  // earlierLabel.
  const READ_ONCE_FROM = 16;
  // Whether `parent` has fewer than `limit` element children, counted no
  // further than the limit (childElementCount counts them all, every call:
  // asked for each of thousands of siblings, quadratic).
  const fewerChildren = (parent, limit) => {
    let n = 0;
    for (let c = parent.firstElementChild; c; c = c.nextElementSibling)
      if (++n >= limit) return false;
    return true;
  };
  const labelsBeforeOf = new Map();
  const siblingAnswer = sib => {
    // (a field, or any element without children, answers nothing)
    if (!sib.firstChild) return null;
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
    return null;
  };
  const childAnswer = child => {
    const t = (child.textContent || '').trim();
    return t && t.length < 50 ? t : null;
  };
  const labelsBefore = el => {
    const parent = el.parentElement;
    if (!parent || fewerChildren(parent, READ_ONCE_FROM)) return [prevLabel(el), earlierLabel(el)];
    let labels = labelsBeforeOf.get(parent);
    if (!labels) {
      labels = new Map();
      let prev = null, earlier = null;
      for (const child of parent.children) {
        labels.set(child, [prev, earlier]);
        const own = siblingAnswer(child);
        if (own !== null) prev = own;
        if (earlier === null) earlier = childAnswer(child);
      }
      labelsBeforeOf.set(parent, labels);
    }
    return labels.get(el);
  };
  const IDENT = /^[A-Za-z_][A-Za-z0-9_-]*$/;
  const fieldAnswers = el => {
    const by = el.getAttribute('aria-labelledby');
    const id = el.getAttribute('id');
    let byText = null, forText = null;
    if (by) {
      if (!by.split(' ').every(t => IDENT.test(t))) throw FLAG;
      byText = firstText('#' + by, !by.includes(' '));
    }
    if (id) {
      // (CSS would rewrite surrogates and line breaks in the selector text)
      if (/["\\\n\r\f\0\uD800-\uDFFF]/.test(id)) throw FLAG;
      forText = labelForText(id);
    }
    return [byText, forText, ...labelsBefore(el)];
  };
  // The agent's name for a control (HOLD only; not part of the documented
  // descriptors): aria-labelledby, aria-label, its labels (for= or
  // wrapping; a wrapping label's own words only, an image in it by its
  // alt text, as the browser names it), title, placeholder.
  const ownWords = (label, control) => {
    let out = '';
    for (const n of label.childNodes) {
      if (n.nodeType === 3) out += n.textContent;
      else if (n.nodeType === 1 && !n.contains(control) &&
               !n.matches('input, select, textarea, button')) {
        let words = (n.innerText || n.textContent || '').trim();
        if (!words) {
          const pictures = n.matches('img[alt], [aria-label]') ? [n] : n.querySelectorAll('img[alt], [aria-label]');
          words = Array.from(pictures, p => p.getAttribute('aria-label') || p.getAttribute('alt') || '').join(' ');
        }
        out += ' ' + words;
      }
    }
    return out.replace(/\s+/g, ' ').trim();
  };
  // A caption drawn over the field it names, tied to it by no for= (a
  // floating label: the input, then a label or span placed inside the
  // input's box): a label or span beside the field (or beside a wrapper
  // that holds the field alone) whose box has its centre inside the
  // field's box. The nearest text above such a field is the caption of
  // the field before.
  const CONTROLS = 'input, select, textarea, button';
  const drawnOver = el => {
    const r = rectOf(el);
    if (!(r.width > 0 && r.height > 0)) return null;
    let host = el;
    const parent = el.parentElement;
    if (parent && parent.firstElementChild === el && !el.nextElementSibling) host = parent;
    // (a table's cells stand side by side: none is drawn over another's)
    if (host.tagName === 'TD' || host.tagName === 'TH') return null;
    for (let k = 0; k < 2; k++) {
      const sib = k ? host.nextElementSibling : host.previousElementSibling;
      // (floating labels are labels or spans; a sibling block is a column)
      if (!sib || (sib.tagName !== 'LABEL' && sib.tagName !== 'SPAN')) continue;
      // (where it is drawn first: most siblings stand beside the field)
      const s = sib.getBoundingClientRect();
      const cx = s.x + s.width / 2, cy = s.y + s.height / 2;
      if (!(s.width > 0 && s.height > 0 && cx >= r.x && cx <= r.right && cy >= r.y && cy <= r.bottom))
        continue;
      if (sib.matches(CONTROLS) || sib.querySelector(CONTROLS)) continue;
      if (sib.tagName === 'LABEL' && sib.control && sib.control !== el) continue;
      const words = (sib.innerText || '').replace(/\s+/g, ' ').trim();
      if (words && words.length < 50) return words;
    }
    return null;
  };
  // A label tied to no control by for= or by holding it, beside the one
  // field of a wrapper of their own ("<div><input><label>City</label>
  // </div>", a caption under its field): it names that field. The text
  // above the next field would be this caption, found by position.
  const FIELD_TAGS = 'input:not([type=hidden]), select, textarea';
  const labelBeside = el => {
    const parent = el.parentElement;
    if (!parent || !fewerChildren(parent, 7)) return null;
    let label = null;
    for (const c of parent.children) {
      if (c === el) continue;
      if (c.matches(FIELD_TAGS) || c.querySelector(FIELD_TAGS)) return null;
      if (c.tagName === 'LABEL' && !c.hasAttribute('for') && !c.control) {
        if (label) return null;
        label = c;
      }
    }
    const words = label ? (label.innerText || '').replace(/\s+/g, ' ').trim() : '';
    return words && words.length < 50 ? words : null;
  };
  const WORDS = /[\p{L}\p{N}]/u;
  const NAMED_ROLE = /^(checkbox|radio|switch|textbox|searchbox|combobox|listbox|slider|spinbutton)$/i;
  // The text of the elements aria-labelledby names, or ''.
  const labelledBy = el => (el.getAttribute('aria-labelledby') || '').split(/\s+/).map(id => {
    const e = id && document.getElementById(id);
    return e ? (e.innerText || e.textContent || '').trim() : '';
  }).filter(Boolean).join(' ');
  const nameOf = el => {
    try {
      const by = labelledBy(el);
      if (by) return by;
      const aria = (el.getAttribute('aria-label') || '').trim();
      if (aria) return aria;
      // (el.labels walks the document at every call: a page of thousands
      // of fields would cost quadratic time; the label[for] map is one pass)
      const id = el.getAttribute('id');
      const byFor = id ? labelMap().get(id) : null;
      const around = el.closest('label');
      const t = [byFor, around !== byFor ? around : null].filter(Boolean)
        .map(l => ownWords(l, el)).filter(Boolean).join(' ');
      if (t) return t;
      const drawn = drawnOver(el);
      if (drawn) return drawn;
      const beside = labelBeside(el);
      if (beside) return beside;
      return (el.getAttribute('title') || el.getAttribute('placeholder') || '').trim() || null;
    } catch (e) {
      return null;
    }
  };
  // Whether the page names the element by more than its own text and
  // attributes (a field, a control of a named role, aria-labelledby).
  const NAMED_TAGS = new Set(['INPUT', 'SELECT', 'TEXTAREA']);
  const named = el => NAMED_TAGS.has(safeTag(el)) || el.hasAttribute('aria-labelledby') ||
    NAMED_ROLE.test(el.getAttribute('role') || '');
  // Each answer asked at most once an element, whichever source asks first.
  // Every record has the same fields from the start (undefined until
  // asked; JSON leaves those out), so the engine keeps one shape for all.
  const record = m => ({m, v: undefined, en: undefined, t: undefined, it: undefined,
                        a: undefined, b: undefined, d: undefined, p: undefined, f: undefined,
                        dt: undefined, n: undefined, o: undefined});
  const V = (el, r) => (r.v !== undefined ? r.v : (r.v = visible(el)));
  const EN = (el, r) => (r.en !== undefined ? r.en : (r.en = enabled(el)));
  const T = (el, r) => (r.t !== undefined ? r.t : (r.t = el.tagName.toLowerCase()));
  // (Playwright refuses the inner text of an element outside HTML, and
  // the rules drop an element whose question fails: the engine refuses it
  // as well, REFUSED, and the element's other answers go on)
  const REFUSED = 1;
  const IT = (el, r) => (r.it !== undefined ? r.it
                         : (r.it = el.namespaceURI === XHTML ? el.innerText : REFUSED));
  const A = (el, r) => (r.a !== undefined ? r.a : (r.a = attrs(el)));
  const B = (el, r) => (r.b !== undefined ? r.b : (r.b = boxOf(el)));
  const D = (el, r) => (r.d !== undefined ? r.d : (r.d = dataOf(el)));
  let at = -1;
  const P = (el, r) => (r.p !== undefined ? r.p : (r.p = PATHS ? PATHS[at] : pathOf(el)));
  const F = (el, r) => (r.f !== undefined ? r.f : (r.f = fieldAnswers(el)));
  const DT = (el, r) => (r.dt !== undefined ? r.dt : (r.dt = directOf(el)));
  // Per source, the answers its rules ask, stopping where they drop the
  // element.
  const GATHER = {
    native: (el, r) => {
      const v = V(el, r);
      EN(el, r);
      const t = T(el, r);
      IT(el, r);
      const a = A(el, r);
      if (!hasArea(B(el, r))) return;
      if (!v) {
        // Boxes inside closed details or content-visibility subtrees
        // depend on state the script cannot see.
        if ((a['aria-label'] || a.title) && !el.checkVisibility()) throw FLAG;
        if (!a['aria-label'] && !a.title) return;
      }
      D(el, r);
      P(el, r);
      if (t === 'input' || t === 'textarea') F(el, r);
      if (HOLD && (t === 'input' || t === 'select' || t === 'textarea' || NAMED_ROLE.test(a.role || ''))) {
        const n = nameOf(el);
        if (n) r.n = n;
      } else if (HOLD && a['aria-labelledby']) {
        // A button or link the page names by other elements' text (a
        // list's button under its caption).
        const n = labelledBy(el);
        if (n) r.n = n;
      } else if (HOLD && a.title && !a['aria-label'] && typeof r.it === 'string' && !WORDS.test(r.it)) {
        // A button or link that shows a glyph alone (a pencil, a bin) is
        // known by its tooltip.
        const n = a.title.trim();
        if (n) r.n = n;
      }
      // A select's options as the control-state script reads them, so a
      // step of select needs no read before it acts (HOLD only).
      if (HOLD && t === 'select')
        r.o = optionsOf(el);
    },
    custom_input: (el, r) => {
      T(el, r);
      A(el, r);
      if (!hasArea(B(el, r))) return;
      if (!V(el, r)) return;
      P(el, r);
      IT(el, r);
      F(el, r);
    },
    text: (el, r) => {
      if (!V(el, r)) return;
      IT(el, r);
      B(el, r);
      T(el, r);
      P(el, r);
      A(el, r);
      D(el, r);
      DT(el, r);
    },
    label_candidate: (el, r) => {
      if (!V(el, r)) return;
      IT(el, r);
      B(el, r);
    },
  };
  // What the engine reads (see recorded_handles): an element's answers as
  // one array, [bits, mask, answers...], each answer present where the
  // mask has its bit, in the order of FIELDS; true and false as 1 and 0;
  // an inner text or box equal to the last one sent as 0, a box to be
  // asked of the page as 1 (ASK), an inner text the page refuses as 1
  // (REFUSED); the path as the length it shares with the last path sent,
  // then the rest. Pages repeat their wrappers' texts, boxes and paths,
  // and the engine reads less.
  const FIELDS = ['v', 'en', 't', 'it', 'a', 'b', 'd', 'p', 'f', 'dt', 'n', 'o'];
  let lastIt, lastB = null, lastP = '';
  const pack = r => {
    const o = [r.m, 0];
    let mask = 0;
    for (let i = 0; i < FIELDS.length; i++) {
      const x = r[FIELDS[i]];
      if (x === undefined) continue;
      mask |= 1 << i;
      if (x === true || x === false) o.push(x ? 1 : 0);
      else if (i === 3) {
        if (x === REFUSED) {
          o.push(REFUSED);
          lastIt = undefined;
        } else {
          o.push(x === lastIt ? 0 : x);
          lastIt = x;
        }
      } else if (i === 5) {
        const b = lastB;
        if (x === ASK) {
          o.push(ASK);
          lastB = null;
        } else {
          o.push(x && b && x[0] === b[0] && x[1] === b[1] && x[2] === b[2] && x[3] === b[3] ? 0 : x);
          lastB = x;
        }
      } else if (i === 7) {
        // (shared code units up to the first surrogate: the engine counts
        // code points)
        const n = Math.min(x.length, lastP.length);
        let k = 0;
        for (let c; k < n && (c = x.charCodeAt(k)) === lastP.charCodeAt(k) && (c < 0xD800 || c > 0xDFFF);) k++;
        o.push(k, x.slice(k));
        lastP = x;
      } else o.push(x);
    }
    o[1] = mask;
    return o;
  };
  const ONE = SOURCES.length === 1;
  // (the sources a narrowed survey reads of every element)
  let PARTLY = 0;
  for (const [kind, bit] of SOURCES)
    if (kind === 'label_candidate' || kind === 'custom_input') PARTLY |= bit;
  // For the agent: each surveyed node with its path, so a step acts on
  // the node it chose and not on whatever sits at that path later (see
  // the lookup after the loop).
  const heldPaths = [], heldNodes = [];
  const out = [];
  // Each source's matches from one query of each root: a query is one pass
  // of the selector engine, where asking each element would be one match a
  // source. A query lists a root's elements in tree order, the order the
  // walk gives them in, so an element is a source's match when it is the
  // next one of that source's list for its root: one comparison, where a
  // set of the matches would cost a hash an element and a source.
  let lists = null, next = null;
  if (!ONE) {
    lists = SOURCES.map(([, , sel]) => ROOTS.map(root => root.querySelectorAll(sel)));
    next = SOURCES.map(() => new Int32Array(ROOTS.length));
  }
  for (const el of els) {
    at++;
    let m = 0;
    if (ONE) m = SOURCES[0][1];
    else {
      const ri = ROOT_OF[at];
      for (let i = 0; i < SOURCES.length; i++) {
        const k = next[i][ri], list = lists[i][ri];
        if (k < list.length && list[k] === el) {
          m |= SOURCES[i][1];
          next[i][ri] = k + 1;
        }
      }
    }
    // A survey narrowed to a step's words reads in full the elements that
    // could read them and every field, native or drawn (what names a field
    // may stand elsewhere, and typing chooses among all fields); of the
    // rest, only what a label candidate answers: the text nearest above a
    // control is its label, whatever its words.
    if (KEEP && m && !KEEP[at] && !named(el)) m &= PARTLY;
    if (!m) continue;
    try {
      const r = record(m);
      for (const [kind, bit] of SOURCES) if (m & bit) GATHER[kind](el, r);
      out.push(pack(r));
      if (HOLD && typeof r.p === 'string') {
        heldPaths.push(r.p);
        heldNodes.push(el);
      }
    } catch (e) {
      out.push(m);
    }
  }
  if (HOLD) {
    // The node surveyed at a path; null where two share it, undefined where
    // none was surveyed. Looked up by a scan when a step asks (a few times
    // a step), instead of a map of every path made at each survey.
    window[Symbol.for('quelvar.nodes')] = {
      get(path) {
        const i = heldPaths.indexOf(path);
        if (i < 0) return undefined;
        return heldPaths.indexOf(path, i + 1) < 0 ? heldNodes[i] : null;
      },
    };
    // The change watch: anything that can move or change what was surveyed
    // bumps the count; the agent reuses this survey while the count stands.
    const key = Symbol.for('quelvar.watch');
    let w = window[key];
    if (!w) {
      w = window[key] = {count: 0, seen: -1};
      // (what bumped it last, for whoever wonders why a survey was made)
      w.bump = e => { w.count++; w.why = e && e.type ? e.type : 'mutation'; };
      w.observer = new MutationObserver(w.bump);
    }
    // Set up at every survey: a document opened again (document.open, as
    // Playwright's set_content does) keeps its window, and this watch in
    // it, but loses every listener on it and on the window. A listener
    // that is there already is not added twice.
    const bump = w.bump;
    w.observer.observe(document, {subtree: true, childList: true, attributes: true,
                                  characterData: true});
    // Capture: load, scroll and focus events do not bubble. A scroll in an
    // element is seen when it ends, the window's by its offsets below: the
    // frame after a page gains its first scroll listener comes late, and
    // the step acts just after this survey (a click waited about 10 ms
    // more); a scrollend listener costs nothing.
    for (const type of ['scrollend', 'load', 'error', 'input', 'change', 'focusin', 'focusout',
                        'toggle', 'transitionrun', 'transitionend', 'animationstart',
                        'animationend', 'pointerover', 'pointerout'])
      document.addEventListener(type, bump, true);
    window.addEventListener('resize', bump);
    if (document.fonts) document.fonts.addEventListener('loadingdone', bump);
    if (w.observer.takeRecords().length) w.bump();
    w.seen = w.count;
    // (a scroll's events come a frame later than the scroll)
    w.x = window.scrollX;
    w.y = window.scrollY;
  }
  return JSON.stringify(out);
}

