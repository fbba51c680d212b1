"""The corpus: third-party web applications installed from PyPI, served on
loopback, driven by steps written as a test author would write them.

Every step is checked twice: the agent must pass or refuse it as expected,
and when it passes, the application must show the step's effect (what the
server stored, what the page holds). A step that passes without its effect
is a silent wrong pass, the worst outcome there is; the tally printed at the
end of the run counts, per application, the steps right at the first
phrasing, the clear refusals and the silent wrong passes.
"""
from __future__ import annotations

import dataclasses
import os
import socket
import subprocess
import sys
import time
import urllib.request
from pathlib import Path
from typing import Callable, Optional

import pytest

APPS = Path(__file__).parent / "apps"

# (application, step, outcome) for every first phrasing driven in this run.
TALLY: list[tuple[str, str, str]] = []


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def serve(argv, *, env=None, cwd=None, url, log: Path, timeout=60.0):
    """Starts a server process and waits until `url` answers; returns the
    process. The server's output goes to `log`, shown if it never answers."""
    # (without pytest's variables: some frameworks change mode under a test)
    base = {k: v for k, v in os.environ.items() if not k.startswith("PYTEST_")}
    with open(log, "wb") as out:  # the child keeps its own copy
        proc = subprocess.Popen(argv, cwd=cwd, env={**base, **(env or {})},
                                stdout=out, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + timeout
    while True:
        try:
            urllib.request.urlopen(url, timeout=2).close()
            return proc
        except Exception as e:  # noqa: BLE001 - not up yet, whatever the reason
            if getattr(e, "code", None) is not None:
                return proc  # it answers, if only with an HTTP error
            if proc.poll() is not None or time.monotonic() > deadline:
                proc.kill()
                raise RuntimeError(f"{argv[:3]} did not start: {log.read_text(errors='replace')[-2000:]}")
            time.sleep(0.2)


def stop(proc):
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()


def until(check: Callable[[], bool], timeout=3.0) -> bool:
    """Whether `check` holds within `timeout` seconds (the server may store
    or the page may show an effect a moment after the step returns)."""
    deadline = time.monotonic() + timeout
    while True:
        if check():
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)


@dataclasses.dataclass
class Step:
    """One step as a test author writes it first. `effect` says whether the
    application shows what the step should have done; `expect` is "acts" or
    "refuses" (a step a person could not tell apart either); `then` is the
    rewording a refused step is followed by; `gap` marks a refusal where a
    person would know what to do (the engine's gap, not the page's)."""
    text: str
    effect: Optional[Callable[[], bool]] = None
    expect: str = "acts"
    then: Optional["Step"] = None
    gap: bool = False


def drive(agent, app: str, steps: list[Step]):
    """Runs `steps` in order, checking each one's outcome and effect."""
    for step in steps:
        outcome = _one(agent, step)
        TALLY.append((app, step.text, "gap" if outcome == "refused" and step.gap else outcome))
        if outcome == "wrong":
            pytest.fail(f"{step.text!r} passed without its effect (a silent wrong pass)")
        if outcome != ("right" if step.expect == "acts" else "refused"):
            pytest.fail(f"{step.text!r}: expected it to {step.expect}, it was {outcome}:\n"
                        f"{agent._steps[-1].get('error') or agent._steps[-1].get('why')}")
        if step.then is not None:
            if _one(agent, step.then) != "right":
                pytest.fail(f"the rewording {step.then.text!r} did not act rightly: "
                            f"{agent._steps[-1].get('error')}")


def _one(agent, step: Step) -> str:
    try:
        agent.run(step.text)
    except AssertionError:
        return "refused"
    if step.effect is not None and not until(step.effect):
        return "wrong"
    return "right"


@pytest.fixture
def corpus_agent(browser, tmp_path):
    from quelvar_web import WebAgent

    # The corpus judges the choice, not the speed: a loaded machine gets time.
    agent = WebAgent(browser=browser, timeout=5.0, screenshot_dir=str(tmp_path / "shots"))
    yield agent
    agent.close()


def pytest_terminal_summary(terminalreporter):
    if not TALLY:
        return
    tr = terminalreporter
    tr.section("corpus: steps as first written")
    tr.write_line("right: acted, with its effect; refused: a person would ask which too; "
                  "gap: refused, though a person would know; wrong: passed without its effect")
    tr.write_line(f"{'application':<22}{'steps':>6}{'right':>7}{'refused':>9}{'gap':>5}{'wrong':>7}"
                  f"{'right or refused':>18}")
    for app in dict.fromkeys(a for a, _, _ in TALLY):
        got = [o for a, _, o in TALLY if a == app]
        right, refused = got.count("right"), got.count("refused")
        tr.write_line(f"{app:<22}{len(got):>6}{right:>7}{refused:>9}{got.count('gap'):>5}"
                      f"{got.count('wrong'):>7}{100 * (right + refused) / len(got):>17.0f}%")


def python() -> str:
    return sys.executable


# Counts the page's changes (a mutation observer left in the page on first
# call); a comparison is only meaningful over a page that stood still.
CHANGES_JS = """() => {
  if (!window.__corpusChanges) {
    const seen = window.__corpusChanges = {n: 0};
    new MutationObserver(records => { seen.n += records.length; }).observe(
      document, {subtree: true, childList: true, attributes: true, characterData: true});
  }
  return window.__corpusChanges.n;
}"""


def survey_agrees(page, monkeypatch, attempts=5):
    """Checks that the one-script survey (the documented one and the
    agent's model) gives the descriptors the element-by-element calls give
    on the page as it stands (values, kinds, key order, list order); fails
    naming the first descriptor that differs. A difference found while the
    page itself changed (a search re-drawing its results) is looked at again
    once the page has had a moment; one found on a page that stood still
    fails at once. Returns how many descriptors there were."""
    for _ in range(attempts):
        before = page.evaluate(CHANGES_JS)
        count, difference = _compared(page, monkeypatch)
        if difference is None:
            return count
        if page.evaluate(CHANGES_JS) == before:
            pytest.fail(difference)
        page.wait_for_timeout(300)
    pytest.fail(f"{difference}\n(the page changed during each of {attempts} comparisons)")


def _compared(page, monkeypatch):
    from quelvar_web.engine.browser.pagesurvey import DOMParser
    from quelvar_web.engine.model.pagemodel import PageModel

    def listed(mode):
        monkeypatch.setenv("QUELVAR_SURVEY", mode)
        return [[repr(d) for d in found] for found in DOMParser(page).extract_interactable_elements()]

    reference = listed("reference")
    model = PageModel.survey(page)
    for name, got in (("the documented survey", listed("fast")),
                      ("the agent's model", [[repr(d) for d in model.dom_elements],
                                             [repr(d) for d in model.text_elements]])):
        for kind, mine, theirs in zip(("elements", "texts"), got, reference):
            first = next((i for i, (a, b) in enumerate(zip(mine, theirs)) if a != b), None)
            if first is None and len(mine) == len(theirs):
                continue
            at = first if first is not None else min(len(mine), len(theirs))
            return None, (f"{page.url}: {name}'s {kind} differ from the element-by-element calls "
                          f"at {at} of {len(theirs)}:\n  {mine[at] if at < len(mine) else '(none)'}\n"
                          f"  {theirs[at] if at < len(theirs) else '(none)'}")
    return sum(len(found) for found in reference), None
