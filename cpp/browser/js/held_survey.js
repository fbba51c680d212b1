// The body of the agent's survey: every element in the selector engine's
// order for "*, *", the survey over them, the pointer-cursor script after.

  const all = [];
  const stack = [];
  for (let i = document.children.length - 1; i >= 0; i--) stack.push(document.children[i]);
  while (stack.length) {
    const el = stack.pop();
    all.push(el);
    const shadow = el.shadowRoot;
    if (shadow) for (let i = shadow.children.length - 1; i >= 0; i--) stack.push(shadow.children[i]);
    for (let i = el.children.length - 1; i >= 0; i--) stack.push(el.children[i]);
  }
  const answers = survey(all);
  let found = null;
  try { found = JSON.stringify(pointer()); } catch (e) { found = null; }
  return '{"a":' + answers + ',"c":' + (found === null ? 'null' : found) + '}';
}

