"""The survey on common page shapes, against the floor any survey must pay.

For each shape and size N (elements of the shape's kind) it prints, from one
run on real headless Chromium:

- script: the agent's survey script alone (page.evaluate, JSON text back);
- model: the agent's survey, `PageModel.survey(page)` (script + the rules +
  the records, kept in C++), in the page's main world;
- utility: the same survey run by the agent's selector engine in
  Playwright's utility world, as the agent runs it on pages of up to
  2,000 descriptors (larger ones it surveys in the main world);
- survey: the documented API, `DOMParser(page).extract_interactable_elements()`;
- floor: one eval_on_selector_all over the text and interactable tags that
  returns each element's box and innerText as one JSON text, parsed with
  json.loads;
- model/floor and survey/floor, and each one's growth from the middle size to
  the largest (for a linear cost that is the size ratio, 4x for 8,000 ->
  32,000).

Times are the best of --repeat rounds (default 2); each round takes every
column on every size of the shape once, in turn (one page a size), so the
growth compares times taken side by side.

    .venv/bin/python bench/shapes.py [N ...] [--repeat R] [--shape NAME ...]
"""
from __future__ import annotations

import json
import sys
import time

from playwright.sync_api import sync_playwright

from quelvar_web._chromium import launch_options
from quelvar_web.agent import _Answered, _engine_answer, register_selector_engine
from quelvar_web.engine.browser import pagesurvey as ps
from quelvar_web.engine.browser.pagesurvey import DOMParser
from quelvar_web.engine.model import pagemodel as pm

FLOOR_SELECTOR = f"{ps.INTERACTABLE_SELECTOR}, {ps.TEXT_SELECTOR}"
FLOOR_JS = ("els => JSON.stringify(els.map(e => { const r = e.getBoundingClientRect(); "
            "return [r.x, r.y, r.width, r.height, e.innerText]; }))")
STYLE = "<style>body{margin:0;font:13px/18px sans-serif}</style>"


def wrapped_texts(n: int) -> str:
    return STYLE + "".join(f"<div><p>Text {i}</p></div>" for i in range(n))


def wrapped_buttons(n: int) -> str:
    return STYLE + "".join(f"<div><button>Button {i}</button></div>" for i in range(n))


def table(n: int) -> str:
    rows = "".join("<tr>" + "".join(f"<td>R{r} C{c}</td>" for c in range(10)) + "</tr>"
                   for r in range(n // 10))
    return STYLE + "<table><tr>" + "".join(f"<th>Col {c}</th>" for c in range(10)) + "</tr>" + rows + "</table>"


def mixed_form(n: int) -> str:
    cells = []
    for i in range(n):
        kind = i % 6
        if kind == 0:
            cells.append(f'<label for="f{i}">Field {i}</label><input id="f{i}" name="f{i}">')
        elif kind == 1:
            cells.append(f'<label>Choice {i} <select name="s{i}"><option>One</option><option>Two</option></select></label>')
        elif kind == 2:
            cells.append(f'<label><input type="checkbox" name="c{i}"> Agree {i}</label>')
        elif kind == 3:
            cells.append(f'<button type="button">Save {i}</button>')
        elif kind == 4:
            cells.append(f'<a href="#r{i}">Link {i}</a>')
        else:
            cells.append(f'<p>Note {i} about the form</p>')
    return ("<style>body{margin:0;display:grid;grid-template-columns:repeat(6,200px);gap:4px;"
            "font:13px/18px sans-serif} input{width:120px}</style>" + "".join(cells))


def nested_cards(n: int) -> str:
    card = ('<div class="card"><div class="card-body"><div class="row"><div class="col">'
            '<span>Item {i}</span></div></div></div></div>')
    return STYLE + "".join(card.format(i=i) for i in range(n))


def input_grid(n: int) -> str:
    # a timesheet: a grid of fields that are children of one element, with
    # no text between them
    return (STYLE + '<div style="display:grid;grid-template-columns:repeat(10,80px)">'
            + "".join(f'<input name="f{i}" style="width:70px">' for i in range(n)) + "</div>")


SHAPES = {
    "wrapped texts": wrapped_texts,
    "wrapped buttons": wrapped_buttons,
    "table": table,
    "mixed form": mixed_form,
    "nested cards": nested_cards,
    "input grid": input_grid,
}


def columns(page):
    return [
        lambda: json.loads(page.evaluate(pm.HELD_SURVEY_JS)),
        lambda: pm.PageModel.survey(page),
        lambda: pm.PageModel.survey(_Answered(page, pm.HELD_SURVEY_JS, _engine_answer(page, "survey"))),
        lambda: DOMParser(page).extract_interactable_elements(),
        lambda: json.loads(page.eval_on_selector_all(FLOOR_SELECTOR, FLOOR_JS)),
    ]


def measure(pages, repeat):
    """Best time of each column on each page (one page a size), every
    round taking each column on each page once, so that a slow spell of
    the machine falls on all columns and sizes alike (the growth from one
    size to the next compares times taken side by side)."""
    low = {n: [float("inf")] * len(columns(p)) for n, p in pages.items()}
    for _ in range(repeat):
        for n, page in pages.items():
            for i, f in enumerate(columns(page)):
                t0 = time.perf_counter()
                f()
                low[n][i] = min(low[n][i], time.perf_counter() - t0)
    return {n: tuple(v) for n, v in low.items()}


def main(sizes, repeat, shapes):
    rows = {}
    with sync_playwright() as pw:
        register_selector_engine(pw)
        browser = pw.chromium.launch(**launch_options())
        context = browser.new_context(viewport={"width": 1280, "height": 800})
        for name in shapes:
            pages = {}
            for n in sizes:
                pages[n] = context.new_page()
                pages[n].set_content(SHAPES[name](n))
            for n, found in measure(pages, repeat).items():
                rows[name, n] = found
                s, m, u, d, f = found
                print(f"{name:>16} {n:>6}  script {s * 1e3:8.1f}  model {m * 1e3:8.1f}  utility {u * 1e3:8.1f}"
                      f"  survey {d * 1e3:8.1f}  floor {f * 1e3:7.1f}  model/floor {m / f:5.2f}"
                      f"  utility/floor {u / f:5.2f}  survey/floor {d / f:5.2f}", flush=True)
            for page in pages.values():
                page.close()
        browser.close()
    if len(sizes) >= 2:
        mid, top = sizes[-2], sizes[-1]
        print(f"\ngrowth {mid} -> {top} (a linear cost grows {top / mid:.1f}x)")
        print(f"{'shape':>16} {'script':>7} {'model':>7} {'utility':>7} {'survey':>7} {'floor':>7}")
        for name in shapes:
            a, b = rows[name, mid], rows[name, top]
            print(f"{name:>16} " + " ".join(f"{y / x:>6.1f}x" for x, y in zip(a, b)))


if __name__ == "__main__":
    args = sys.argv[1:]
    repeat, shapes = 2, []
    while "--repeat" in args:
        i = args.index("--repeat")
        repeat = int(args[i + 1])
        del args[i:i + 2]
    while "--shape" in args:
        i = args.index("--shape")
        shapes.append(args[i + 1])
        del args[i:i + 2]
    main([int(a) for a in args] or [2000, 8000, 32000], repeat, shapes or list(SHAPES))
