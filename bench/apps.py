"""Steps on a third-party application, beside the Playwright calls a test
author would write for them: Django's admin site (Django from PyPI, the
corpus's library catalogue, served on loopback) signed into and a book
added, thirteen steps, in one run, rounds alternating which goes first.
Each step is timed alone; the page state between steps is the
application's own (navigations included), and each round signs in afresh
and adds a book of its own title, which must then be in the database.

Prints, per step, the median ms of each and the median of each round's
ratio; then the median step's ratio and the whole sequence's.

    python bench/apps.py [--repeat 7]
"""
from __future__ import annotations

import argparse
import os
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))
from tests.corpus.conftest import APPS, free_port, serve, stop  # noqa: E402

from quelvar_web import WebAgent  # noqa: E402


def steps(title):
    """(agent's step, the Playwright call for it) in order; a page `p`."""
    from playwright.sync_api import expect

    return [
        ("type admin into Username", lambda p: p.get_by_label("Username").fill("admin")),
        ("type corpus-pass-1 into Password",
         lambda p: p.get_by_label("Password").fill("corpus-pass-1")),
        ("click Log in", lambda p: p.get_by_role("button", name="Log in").click()),
        ("verify text Site administration is visible",
         lambda p: expect(p.get_by_text("Site administration")).to_be_visible()),
        ("click Books", lambda p: p.get_by_role("link", name="Books", exact=True).click()),
        ("click Add book", lambda p: p.get_by_role("link", name="Add book").click()),
        (f"type {title} into Title", lambda p: p.get_by_label("Title").fill(title)),
        ("select George Eliot from Author",
         lambda p: p.get_by_label("Author").select_option("George Eliot")),
        ("type 1859 into Year", lambda p: p.get_by_label("Year").fill("1859")),
        ("select Poetry from Genre", lambda p: p.get_by_label("Genre").select_option("Poetry")),
        ("uncheck Available", lambda p: p.get_by_label("Available").uncheck()),
        ("click Save", lambda p: p.get_by_role("button", name="Save", exact=True).click()),
        ("verify text was added successfully is visible",
         lambda p: expect(p.get_by_text("was added successfully")).to_be_visible()),
    ]


def saved(db, title):
    with sqlite3.connect(db) as c:
        return c.execute("select year, genre, available from catalog_book where title = ?",
                         (title,)).fetchall() == [(1859, "poetry", 0)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=7)
    args = ap.parse_args()
    here = APPS / "djadmin"
    with tempfile.TemporaryDirectory() as tmp:
        db = Path(tmp) / "library.sqlite3"
        env = {"QV_CORPUS_DB": str(db), "DJANGO_SETTINGS_MODULE": "settings",
               "PYTHONPATH": str(here)}
        subprocess.run([sys.executable, "seed.py"], cwd=here, env={**os.environ, **env}, check=True)
        port = free_port()
        url = f"http://127.0.0.1:{port}/admin/"
        proc = serve([sys.executable, "-m", "django", "runserver", f"127.0.0.1:{port}",
                      "--noreload"], env=env, cwd=here, url=url + "login/",
                     log=Path(tmp) / "server.log")
        agent = WebAgent(timeout=30)
        page = agent.page
        ours, theirs = [], []  # per round, per step: seconds

        def round_of(which, title):
            page.context.clear_cookies()
            page.goto(url + "login/")
            times = []
            for step, call in steps(title):
                t0 = time.perf_counter()
                if which == "agent":
                    agent.run(step)
                else:
                    call(page)
                times.append(time.perf_counter() - t0)
            if not saved(db, title):
                raise SystemExit(f"{which}: the book {title!r} was not saved as the steps said")
            return times

        try:
            # Warm both roads once (imports, the server's first answers).
            round_of("agent", "Warm A")
            round_of("playwright", "Warm P")
            for i in range(args.repeat):
                for which in (("agent", "playwright") if i % 2 == 0 else ("playwright", "agent")):
                    got = round_of(which, f"Book {which} {i}")
                    (ours if which == "agent" else theirs).append(got)
        finally:
            agent.close()
            stop(proc)

    names = [s for s, _ in steps("<title>")]
    print(f"Django admin, sign in and add a book: median ms over {args.repeat} rounds, "
          "agent and Playwright side by side in one run")
    print(f"{'step':48} {'agent':>7} {'playwright':>10} {'paired':>7}")
    ratios = []
    for k, name in enumerate(names):
        a = [r[k] for r in ours]
        b = [r[k] for r in theirs]
        paired = statistics.median(x / y for x, y in zip(a, b))
        ratios.append(paired)
        print(f"{name:48} {statistics.median(a) * 1000:7.1f} {statistics.median(b) * 1000:10.1f} "
              f"{paired:6.2f}x")
    whole = statistics.median(sum(x) / sum(y) for x, y in zip(ours, theirs))
    print(f"\nmedian step: {statistics.median(ratios):.2f}x; the whole sequence "
          f"(median of each round's): {whole:.2f}x "
          f"({statistics.median(sum(r) for r in ours) * 1000:.0f} against "
          f"{statistics.median(sum(r) for r in theirs) * 1000:.0f} ms)")


if __name__ == "__main__":
    main()
