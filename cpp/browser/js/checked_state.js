// Whether a checkbox, radio or switch is on: the element's own state, else
// the aria-checked of the element or its nearest one with one (a drawn
// widget may hold a native box it never updates), else that of the box or
// radio inside it or that its label names; null when it is none of these.
(el) => {
  if (el.matches('input[type=checkbox], input[type=radio]')) return el.checked;
  const aria = el.closest('[aria-checked]') || el.querySelector('[aria-checked]');
  if (aria) return aria.getAttribute('aria-checked') === 'true';
  const box = el.querySelector('input[type=checkbox], input[type=radio]') || el.control;
  if (box && box.matches('input[type=checkbox], input[type=radio]')) return box.checked;
  return null;
}
