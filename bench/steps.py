"""A step as a test author meets it: ``WebAgent.run`` beside the Playwright
call the author would otherwise write, on the same page, measured side by
side in one run (alternating which goes first), as ratios.

Workloads:
- form: type, type, select, click, verify text on a sign-in form, against
  get_by_label().fill() x2, get_by_label().select_option(),
  get_by_role('button').click() and expect(get_by_text()).to_be_visible();
  the form put in with set_content (one document.open: Playwright's script in
  its own world stays from the last round), and the same form reached by its
  address on a loopback server, as a test meets it (a new document: each
  side sets up Playwright's script there once, the agent at its click,
  Playwright at its first fill);
- click (fresh page): "click Shipping info" on the demo shop page (about 30
  elements), against get_by_text(exact=True).click();
- click (2,000 buttons): "click Item 1999" on a page of 2,000 buttons;
- layout (2,000 buttons): "click button next to Item 0000"; the agent's own
  resolve time (choice only: the survey and the click are shown apart);
- the floor of any survey on the 2,000-button page (each element's box and
  innerText in one script, as bench/shapes.py measures it, through a plain
  evaluate), measured in the same rounds, and the ratio a click would have
  if its survey cost only that floor: (floor + the agent's act) / Playwright.

Each trial loads the page afresh (not timed). Figures are medians; a ratio
is shown as the ratio of the medians and as the median of each round's
ratio, with the middle half of the rounds' ratios beside it: a click waits
for the page's next frames, so one round of either side may take a frame
more or less than the next, and a single figure moves with where its clicks
land (hence 31 rounds by default: over 15, the form's ratio ran 1.05-1.22
on one machine in one hour).
A form's trial starts after a pause of up to one frame (not timed). Without
it, a trial starts at about the same point of the frame in every round (the
load ends on one), the steps before the click take about the same time, and
each side's click keeps landing at one point of the frame, a good or a bad
one for the whole run: Playwright's form took 60.1 ms in one run and 72.6
in the next, the agent's 76.5 and 77.4; started 0, 4, 8 and 12 ms after the
load, Playwright's took 71.7, 68.4, 67.1 and 74.4 ms (15 rounds each). A
single click is timed from the load, as a test clicks once its page has
loaded: a pause there would hide part of the page's first frame, which
Playwright's click waits for and the agent's survey overlaps (with the
pause, the click on 2,000 buttons read 1.25x, the layout click 2.21x).
"calls" counts the messages each side sent to Playwright's driver in its
last trial (one a page call; each costs a round trip to the browser), the
agent's first.

    python bench/steps.py [--repeat 31]
"""
from __future__ import annotations

import argparse
import contextlib
import functools
import http.server
import json
import random
import statistics
import tempfile
import threading
import time
from pathlib import Path

from shapes import FLOOR_JS, FLOOR_SELECTOR

from quelvar_web import WebAgent
from quelvar_web.demo import DemoServer

N_BIG = 2000
COLUMNS = 10
# One frame of the headless browser (60 per second), in seconds.
_FRAME = 1 / 60

FORM = """<!doctype html><title>Sign in</title>
<nav><a href="#">Home</a> <a href="#">Help</a></nav>
<h1>Sign in</h1>
<form onsubmit="event.preventDefault();
  document.getElementById('out').textContent = 'Welcome ' + email.value">
  <label for="email">Email</label> <input id="email" name="email"><br>
  <label for="password">Password</label> <input id="password" type="password"><br>
  <label for="country">Country</label>
  <select id="country"><option>France</option><option>Japan</option><option>Peru</option></select><br>
  <button type="submit">Sign in</button> <button type="button">Cancel</button>
</form>
<p id="out"></p>"""


# What any survey must read (bench/shapes.py's floor), through a plain
# evaluate: Playwright puts no script of its own into the page for it.
FLOOR_EVALUATE = f"sel => ({FLOOR_JS})(Array.from(document.querySelectorAll(sel)))"


def big_page(n):
    """n buttons in a grid of fixed cells, so boxes are predictable."""
    cells = "".join(f"<button style='width:110px;height:24px'>Item {i:04d}</button>"
                    for i in range(n))
    return ("<style>body{margin:8px} div{display:grid;grid-template-columns:"
            f"repeat({COLUMNS},120px);row-gap:6px}}</style><div>{cells}</div>")


def agent_form(agent):
    records = [agent.run("type alice@example.com into Email"),
               agent.run("type hunter2 into Password"),
               agent.run("select Japan from Country"),
               agent.run("click Sign in"),
               agent.run("verify text Welcome alice@example.com is visible")]
    # (what the select step read back; the page is checked apart, untimed)
    assert records[2]["held"] == "Japan", records[2]
    return records


def playwright_form(page):
    from playwright.sync_api import expect

    page.get_by_label("Email").fill("alice@example.com")
    page.get_by_label("Password").fill("hunter2")
    page.get_by_label("Country").select_option("Japan")
    page.get_by_role("button", name="Sign in").click()
    expect(page.get_by_text("Welcome alice@example.com")).to_be_visible()


@contextlib.contextmanager
def served(html):
    """The address of `html` as a page of a loopback HTTP server, while the
    block runs."""
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    with tempfile.TemporaryDirectory() as root:
        (Path(root) / "form.html").write_text(html, encoding="utf-8")
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                 functools.partial(Quiet, directory=root))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            yield f"http://127.0.0.1:{server.server_port}/form.html"
        finally:
            server.shutdown()
            server.server_close()


@contextlib.contextmanager
def counted(calls):
    """Counts into calls[0] the messages sent to Playwright's driver (its
    own bookkeeping of waits aside) while the block runs."""
    from playwright._impl.connection import Connection

    send = Connection.send_message_to_server

    def counting(self, object, method, params, options):
        if method != "__waitInfo__":
            calls[0] += 1
        return send(self, object, method, params, options)

    Connection.send_message_to_server = counting
    try:
        yield
    finally:
        Connection.send_message_to_server = send


def side_by_side(load, ours, theirs, repeat, floor=None, anywhere=False):
    """Median ms of ``ours()`` and ``theirs()``, each on a fresh page,
    alternating which goes first; the median of each round's ratio (the two
    taken one after the other, so a slow spell of the machine falls on
    both) with the first and third quartiles of those ratios; the records
    ``ours`` returned; with ``floor``, the median ms of ``floor()`` on a
    fresh page of each round; and the page calls of each side's last trial
    (counted outside the timed rounds). With ``anywhere``, each trial starts
    after a pause of up to a frame (not timed)."""
    a, b, c, records = [], [], [], []
    pause = random.Random(repeat)
    for i in range(repeat):
        for which in ((0, 1) if i % 2 == 0 else (1, 0)):
            load()
            if anywhere:
                # (untimed: see the module's note)
                time.sleep(pause.uniform(0, _FRAME))
            t0 = time.perf_counter()
            if which == 0:
                out = ours()
                a.append(time.perf_counter() - t0)
                records.append(out if isinstance(out, list) else [out])
            else:
                theirs()
                b.append(time.perf_counter() - t0)
        if floor is not None:
            load()
            t0 = time.perf_counter()
            floor()
            c.append(time.perf_counter() - t0)
    low = statistics.median(c) * 1000 if c else None
    ratios = [x / y for x, y in zip(a, b)]
    quartiles = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else ratios * 3
    paired = (statistics.median(ratios), quartiles[0], quartiles[2])
    calls = []
    for side in (ours, theirs):
        load()
        calls.append([0])
        with counted(calls[-1]):
            side()
    return (statistics.median(a) * 1000, statistics.median(b) * 1000, paired, records, low,
            (calls[0][0], calls[1][0]))


def split(records):
    """Median survey/resolve/act per run (ms), summed over the run's steps."""
    parts = {}
    for key in ("survey_ms", "resolve_ms", "act_ms"):
        parts[key] = statistics.median(sum(r["timings"][key] for r in run) for run in records)
    return parts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=31)
    args = ap.parse_args()
    rows = []
    with DemoServer() as server:
        agent = WebAgent(timeout=30)
        page = agent.page
        try:
            # Warm both roads once (imports, first script compilation).
            page.set_content(FORM)
            agent_form(agent)
            page.set_content(FORM)
            playwright_form(page)

            def form_row(name, load):
                ours, theirs, paired, recs, _, calls = side_by_side(
                    load, lambda: agent_form(agent), lambda: playwright_form(page),
                    args.repeat, anywhere=True)
                load()
                agent_form(agent)
                assert page.input_value("#country") == "Japan"
                assert page.text_content("#out") == "Welcome alice@example.com"
                rows.append((name, ours, theirs, paired, split(recs), calls))

            form_row("form: type, type, select, click, verify", lambda: page.set_content(FORM))
            with served(FORM) as address:
                form_row("the form reached by its address", lambda: page.goto(address))

            shop = server.url + "shop.html"
            ours, theirs, paired, recs, _, calls = side_by_side(
                lambda: page.goto(shop), lambda: agent.run("click Shipping info"),
                lambda: page.get_by_text("Shipping info", exact=True).click(), args.repeat)
            rows.append(("click on a fresh shop page", ours, theirs, paired, split(recs), calls))

            big = big_page(N_BIG)
            target = f"Item {N_BIG - 1:04d}"
            ours, theirs, paired, recs, floor, calls = side_by_side(
                lambda: page.set_content(big), lambda: agent.run(f"click {target}"),
                lambda: page.get_by_text(target, exact=True).click(), args.repeat,
                floor=lambda: json.loads(page.evaluate(FLOOR_EVALUATE, FLOOR_SELECTOR)))
            rows.append((f"click on {N_BIG:,} buttons", ours, theirs, paired, split(recs), calls))
            at_floor = (floor, rows[-1][4]["act_ms"], theirs)

            ours, theirs, paired, recs, _, calls = side_by_side(
                lambda: page.set_content(big), lambda: agent.run("click button next to Item 0000"),
                lambda: page.get_by_text("Item 0001", exact=True).click(), args.repeat)
            assert all(r[0]["element"]["text"] == "Item 0001" for r in recs), recs[0][0]["element"]
            rows.append((f"layout click on {N_BIG:,} buttons", ours, theirs, paired, split(recs),
                         calls))
        finally:
            agent.close()

    print(f"Median ms over {args.repeat} fresh pages, agent and Playwright side by side "
          "in one run")
    print(f"{'workload':42} {'agent':>8} {'playwright':>10} {'ratio':>6} {'paired':>7} "
          f"{'middle half':>11}  "
          f"{'survey':>7} {'resolve':>8} {'act':>7} {'calls':>7}")
    for name, ours, theirs, paired, parts, calls in rows:
        middle = f"{paired[1]:.2f}-{paired[2]:.2f}"
        print(f"{name:42} {ours:8.1f} {theirs:10.1f} {ours / theirs:5.2f}x {paired[0]:6.2f}x "
              f"{middle:>11}  "
              f"{parts['survey_ms']:7.1f} {parts['resolve_ms']:8.2f} {parts['act_ms']:7.1f} "
              f"{calls[0]:>3}/{calls[1]:<3}")
    print("(ratio: of the medians; paired: the median of each round's ratio; middle half: "
          "its first to third quartile)")
    layout = rows[-1][4]["resolve_ms"]
    print(f"\nlayout resolution at {N_BIG:,} buttons (the agent's choice, no page calls): "
          f"{layout:.2f} ms")
    floor, act, theirs = at_floor
    print(f"survey floor at {N_BIG:,} buttons (box and innerText of each element, one script): "
          f"{floor:.1f} ms; a click whose survey cost only that: "
          f"({floor:.1f} + {act:.1f}) / {theirs:.1f} = {(floor + act) / theirs:.2f}x")


if __name__ == "__main__":
    main()
