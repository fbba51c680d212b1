// What a control holds now, as a person would read it back after acting:
// a checkbox's, radio's or switch's state (the element's own or, for a
// label, its control's), a field's value (a contenteditable's text), a
// select's chosen option, a slider's value with its bounds and step (a
// range input or role=slider, the element's own or the one it holds), a
// disclosure's open state (<summary> of a <details>); null for anything
// else.
// With `typing`, a text field about to be typed into has its text selected,
// as a person selects it to type it over.
(el, typing) => {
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
    const o = el.selectedOptions[0];
    return {kind: 'select', value: el.value, text: o ? o.textContent.trim() : ''};
  }
  if (el.tagName === 'SUMMARY' && el.parentElement && el.parentElement.tagName === 'DETAILS')
    return {kind: 'disclosure', open: el.parentElement.open};
  if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') {
    if (typing && el.value) {
      el.focus();
      try { el.select(); } catch (e) { /* a type without a text selection */ }
    }
    return {kind: 'field', value: el.value, type: el.type || 'text'};
  }
  if (el.isContentEditable) {
    if (typing && el.textContent) {
      el.focus();
      const r = document.createRange();
      r.selectNodeContents(el);
      const sel = getSelection();
      sel.removeAllRanges();
      sel.addRange(r);
    }
    return {kind: 'field', value: el.innerText, type: 'text'};
  }
  return null;
}
