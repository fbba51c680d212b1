// The document path of an element: /html[1]/body[1]/div[2]; stops at the
// top of its tree (a shadow root has no parent element).
el => {
  const steps = [];
  let node = el;
  while (node && node.nodeType === 1) {
    let count = 0;
    for (let sib = node.previousElementSibling; sib; sib = sib.previousElementSibling) {
      if (sib.tagName === node.tagName) count++;
    }
    steps.unshift(node.tagName.toLowerCase() + '[' + (count + 1) + ']');
    node = node.parentElement;
  }
  return '/' + steps.join('/');
}
