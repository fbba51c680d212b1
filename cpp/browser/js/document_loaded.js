// True once the document has been parsed and its DOMContentLoaded
// listeners have run (what Playwright calls "domcontentloaded"): a step
// surveys no document still coming in, where a second match may yet be
// parsed.
() => {
  const [nav] = performance.getEntriesByType('navigation');
  return nav ? nav.domContentLoadedEventEnd > 0 : document.readyState !== 'loading';
}
