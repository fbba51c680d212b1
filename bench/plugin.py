"""The plug-in's cost per test, beside pytest-playwright's own: two small
pytest projects run side by side in one run (alternating which goes first),
each test loading a page and clicking one button, through ``agent`` in one
and through pytest-playwright's ``page`` in the other. The per-test cost is
the difference between a run of many tests and a run of one, divided by the
extra tests, so start-up (pytest, the browser) is left out.

    python bench/plugin.py [--tests 21] [--repeat 3]
"""
from __future__ import annotations

import argparse
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from quelvar_web.demo import DemoServer

PAGE = "<button onclick=\"this.textContent='done'\">Go</button>"

AGENT_TEST = """
def test_{i}(agent):
    agent.run("click Go")
    assert agent.page.text_content("button") == "done"
"""

PAGE_TEST = """
def test_{i}(page):
    page.goto({url!r})
    page.get_by_text("Go", exact=True).click()
    assert page.text_content("button") == "done"
"""


def project(root: Path, name: str, template: str, n: int, url: str) -> Path:
    where = root / f"{name}-{n}"
    where.mkdir()
    (where / "pytest.ini").write_text("[pytest]\n")
    (where / "quelvar.web.config.py").write_text(f"URL = {url!r}\n")
    (where / "test_it.py").write_text("".join(template.format(i=i, url=url) for i in range(n)))
    return where


def run(where: Path) -> float:
    started = time.perf_counter()
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider"],
                          cwd=where, capture_output=True, text=True)
    took = time.perf_counter() - started
    if done.returncode != 0:
        raise SystemExit(f"{where.name} failed:\n{done.stdout[-2000:]}")
    return took


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tests", type=int, default=21)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp, DemoServer(directory=tmp) as server:
        root = Path(tmp)
        (root / "page.html").write_text(PAGE)
        url = server.url + "page.html"
        kinds = {"agent": AGENT_TEST, "page": PAGE_TEST}
        dirs = {(k, n): project(root, k, t, n, url) for k, t in kinds.items() for n in (1, args.tests)}
        per_test = {k: [] for k in kinds}
        for r in range(args.repeat):
            order = list(kinds) if r % 2 == 0 else list(reversed(kinds))
            for k in order:
                many, one = run(dirs[k, args.tests]), run(dirs[k, 1])
                per_test[k].append((many - one) / (args.tests - 1) * 1000)
        a, p = statistics.median(per_test["agent"]), statistics.median(per_test["page"])
        print(f"Per-test cost, median of {args.repeat} runs of {args.tests} tests against 1 "
              "(pytest and browser start-up left out)")
        print(f"{'fixture':<34}{'ms/test':>10}")
        print(f"{'agent: click Go':<34}{a:>10.1f}")
        print(f"{'pytest-playwright page: click':<34}{p:>10.1f}")
        print(f"ratio agent / page: {a / p:.2f}x")


if __name__ == "__main__":
    main()
