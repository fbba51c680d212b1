// The element's tag, lower case.
el => el.tagName.toLowerCase()
