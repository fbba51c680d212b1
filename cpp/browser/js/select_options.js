// A select's options as a person reads them: [label, value, text] for each
// (the text trimmed). Shared by the control-state script and the agent's
// survey, which stands in for that script's read before a select step.
sel => Array.from(sel.options, o => [o.label, o.value, o.textContent.trim()])
