// Whether the element has a text node of its own that is not blank.
el => Array.from(el.childNodes).some(n => n.nodeType === 3 && n.textContent.trim().length > 0)
