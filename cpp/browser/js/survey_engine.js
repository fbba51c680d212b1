// The agent's selector engine, for Playwright's utility world: a world of
// the page that the page's own scripts cannot see or change, where
// Playwright's own actions run. Made over the held survey, the change
// watch's question and the held node's lookup (see survey_engine_js). Its
// selectors are requests:
//   "survey"       the held survey; its JSON text as the answer;
//   "unchanged"    "1" while nothing the last survey saw can have changed,
//                  else "0" and what changed last, if known ("0 scroll");
//   "held:<path>"  the node the last survey held at that path; an error
//                  when it held none there, another once the node has left
//                  the document (each names the path).
// An answer comes back as the value of a <textarea> made for it and never
// put in the document, so that nothing in the page sees it (and
// Playwright's log of the match shows no answer).
(survey, unchanged, held) => ({
  queryAll(root, body) {
    const answer = text => {
      const t = document.createElement('textarea');
      t.value = text;
      return [t];
    };
    if (body === 'survey') return answer(survey());
    if (body === 'unchanged') {
      if (unchanged()) return answer('1');
      const w = window[Symbol.for('quelvar.watch')];
      return answer(w && w.why ? '0 ' + w.why : '0');
    }
    if (body.startsWith('held:')) {
      const el = held(body.slice(5));
      if (el === 'gone') throw new Error('quelvar: the held node left the page: ' + body.slice(5));
      if (!el) throw new Error('quelvar: no node held at ' + body.slice(5));
      return [el];
    }
    throw new Error('quelvar: no such request: ' + body);
  },
})
