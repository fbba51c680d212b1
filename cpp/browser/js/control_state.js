// What a control holds now, as a person would read it back after acting:
// a checkbox's, radio's or switch's state (the element's own or, for a
// label, its control's), a field's value (a contenteditable's text), a
// select's chosen option (and its options, as [label, value, text]), a code
// editor's document, a slider's value with its bounds and step (a range
// input or role=slider, the element's own or the one it holds), a
// disclosure's open state (<summary> of a <details>); null for anything
// else. The options are read by select_options.js (put in where the
// placeholder stands).
// With `typing` (a text, not null), a text field about to be typed into
// takes the focus, has its text selected, as a person selects it to type
// it over, and takes `typing` in its place; "inserted" says whether it
// did (a date, time or colour field never does: it takes its value whole).
// A disabled or read-only field says so ("disabled", "readonly") and is
// left as it is.
// With `typing` {option: a text}, a select takes the first option whose
// value or label is that text, as Playwright's select_option takes it: that
// option alone selected, then input and change events; "chosen" says it
// did. A disabled select says so ("disabled"), one without such an option
// "missing"; either is left as it is.
(el, typing) => {
  const whole = /^(date|time|datetime-local|month|week|color)$/i;
  const boxes = 'input[type=checkbox], input[type=radio], [role=checkbox], [role=radio], [role=switch]';
  const box = el.matches(boxes) ? el
      : el.tagName === 'LABEL' && el.control && el.control.matches(boxes) ? el.control : null;
  if (box) {
    const on = box.tagName === 'INPUT' ? box.checked : box.getAttribute('aria-checked') === 'true';
    return {kind: 'toggle', on, radio: box.type === 'radio' || box.getAttribute('role') === 'radio'};
  }
  const slider = el.matches('input[type=range], [role=slider]') ? el
      : el.querySelector('input[type=range], [role=slider]');
  if (slider && slider.tagName === 'INPUT') {
    const step = slider.step === 'any' ? 0 : Number(slider.step || 1);
    return {kind: 'slider', value: Number(slider.value), min: Number(slider.min || 0),
            max: Number(slider.max || 100), step, text: slider.value};
  }
  if (slider) {
    const n = (a, d) => { const v = parseFloat(slider.getAttribute(a)); return isNaN(v) ? d : v; };
    const now = n('aria-valuenow', null);
    return {kind: 'slider', value: now, min: n('aria-valuemin', 0), max: n('aria-valuemax', 100),
            step: 0, text: slider.getAttribute('aria-valuetext') || String(now)};
  }
  if (el.tagName === 'SELECT') {
    const read = () => {
      const o = el.selectedOptions[0];
      return {kind: 'select', value: el.value, text: o ? o.textContent.trim() : '',
              options: (/*SELECT_OPTIONS_JS*/)(el)};
    };
    if (!typing || typeof typing.option !== 'string') return read();
    if (el.matches(':disabled')) return Object.assign(read(), {disabled: true});
    const option = Array.from(el.options).find(o => o.value === typing.option || o.label === typing.option);
    if (!option) return Object.assign(read(), {missing: true});
    el.value = undefined;
    option.selected = true;
    el.dispatchEvent(new Event('input', {bubbles: true, composed: true}));
    el.dispatchEvent(new Event('change', {bubbles: true}));
    return Object.assign(read(), {chosen: true});
  }
  if (el.tagName === 'SUMMARY' && el.parentElement && el.parentElement.tagName === 'DETAILS')
    return {kind: 'disclosure', open: el.parentElement.open};
  // A code editor (CodeMirror, Monaco, Ace) takes keys through an input of
  // its own, whose value is no part of the text; what it holds is its
  // document: from the editor's own API where the page keeps one, else its
  // drawn lines. Typing into it is the agent's, by keys.
  const host = el.closest('.CodeMirror, .cm-editor, .monaco-editor, .ace_editor');
  if (host) {
    const api = host.CodeMirror || (host.env && host.env.editor) ||
      (window.monaco && monaco.editor && monaco.editor.getEditors &&
       monaco.editor.getEditors().find(e => e.getDomNode() === host));
    let value = null;
    try { if (api && typeof api.getValue === 'function') value = api.getValue(); } catch (e) { value = null; }
    if (typeof value !== 'string') {
      const lines = host.querySelectorAll('.CodeMirror-line, .cm-line, .view-line, .ace_line');
      value = Array.from(lines, l => l.textContent.replace(/\u200b/g, '').replace(/\u00a0/g, ' '))
        .join('\n');
    }
    return {kind: 'editor', value, type: 'text', inserted: false};
  }
  // The text goes in as the browser inserts typed or pasted text (input
  // events included); a field that takes no text selection is left as it is.
  const insert = () => {
    if (!typing.length) return true;
    try { return document.execCommand('insertText', false, typing); } catch (e) { return false; }
  };
  if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') {
    const state = {kind: 'field', value: el.value, type: el.type || 'text', inserted: false};
    // A field that takes no typing now is left as it is, and says why.
    if (el.matches(':disabled')) state.disabled = true;
    else if (el.readOnly) state.readonly = true;
    if (typeof typing === 'string' && !whole.test(state.type) && !state.disabled && !state.readonly) {
      el.focus();
      if (el.value) try { el.select(); } catch (e) { /* a type without a text selection */ }
      state.inserted = insert();
    }
    return state;
  }
  if (el.isContentEditable) {
    const state = {kind: 'field', value: el.innerText, type: 'text', inserted: false};
    if (typeof typing === 'string') {
      el.focus();
      if (el.textContent) {
        const r = document.createRange();
        r.selectNodeContents(el);
        const sel = getSelection();
        sel.removeAllRanges();
        sel.addRange(r);
      }
      state.inserted = insert();
    }
    return state;
  }
  return null;
}
