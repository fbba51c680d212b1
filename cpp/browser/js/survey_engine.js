// The agent's selector engine, for Playwright's utility world: a world of
// the page that the page's own scripts cannot see or change, where
// Playwright's own actions run. Made over the held survey, the change
// watch's question, the held node's lookup and the held node's reads (see
// survey_engine_js). Its selectors are requests:
//   "survey"          the held survey; its JSON text as the answer;
//   "survey:<words>"  the held survey narrowed to a step's words (lower-case
//                     runs of letters and digits, one space between);
//   "loaded-survey", "loaded-survey:<words>"
//                     likewise once the document has loaded (its
//                     DOMContentLoaded listeners ran), else "loading" and
//                     nothing surveyed: asked while a new document comes
//                     in, it has Playwright set up its script in this
//                     world meanwhile, which on a large page takes tens of
//                     ms of the first call;
//   "unchanged"       "1" while nothing the last survey saw can have
//                     changed, else "0" and what changed last, if known
//                     ("0 scroll");
//   "held:<path>"     the node the last survey held at that path; an error
//                     when it held none there, another once the node has
//                     left the document (each names the path);
//   "state:<path>"    that node's control state as JSON (read alone: also
//                     once the node has left); an error when the survey
//                     held none there;
//   "checked:<path>"  likewise, its checked state (true, false or null).
// An answer comes back as the "a" attribute of an element made for it and
// never put in the document, so that nothing in the page sees it; an HTML
// element in any document, an XML or SVG one included (Playwright's
// input_value would take only a field that its document names TEXTAREA).
(survey, unchanged, held, heldState, heldChecked, loaded) => ({
  queryAll(root, body) {
    const answer = text => {
      const t = document.createElementNS('http://www.w3.org/1999/xhtml', 'template');
      t.setAttribute('a', text);
      return [t];
    };
    if (body.startsWith('loaded-')) {
      if (!loaded()) return answer('loading');
      body = body.slice(7);
    }
    if (body === 'survey') return answer(survey());
    if (body.startsWith('survey:')) return answer(survey(body.slice(7)));
    if (body === 'unchanged') {
      if (unchanged()) return answer('1');
      const w = window[Symbol.for('quelvar.watch')];
      return answer(w && w.why ? '0 ' + w.why : '0');
    }
    const node = path => {
      const el = held(path);
      if (el === 'gone') throw new Error('quelvar: the held node left the page: ' + path);
      if (!el) throw new Error('quelvar: no node held at ' + path);
      return el;
    };
    if (body.startsWith('held:')) return [node(body.slice(5))];
    const colon = body.indexOf(':');
    const read = {state: heldState, checked: heldChecked}[body.slice(0, colon)];
    if (colon > 0 && read) {
      const path = body.slice(colon + 1);
      const found = read([path, null]);
      if (found === 'none') throw new Error('quelvar: no node held at ' + path);
      return answer(JSON.stringify(found[0]));
    }
    throw new Error('quelvar: no such request: ' + body);
  },
})
