"""Shared fixtures: one headless Chromium per test session, a fresh page per
test. Only tests that ask for ``page`` or ``browser`` start the browser."""
from __future__ import annotations

import pytest

pytest_plugins = ["pytester"]


@pytest.fixture(autouse=True)
def _narrowed_choices_checked(monkeypatch):
    """Every choice the agent makes on a survey narrowed to a step's words
    is made again on the whole page; a difference fails the step."""
    monkeypatch.setattr("quelvar_web.agent._CHECK_NARROWED", True)


@pytest.fixture(scope="session")
def browser():
    from playwright.sync_api import sync_playwright

    from quelvar_web._chromium import launch_options
    from quelvar_web.agent import register_selector_engine

    with sync_playwright() as pw:
        # As the plug-in does for pytest-playwright's Playwright: agents in
        # this browser survey in Playwright's utility world.
        register_selector_engine(pw)
        b = pw.chromium.launch(**launch_options())
        try:
            yield b
        finally:
            b.close()


@pytest.fixture
def page(browser):
    ctx = browser.new_context(viewport={"width": 1280, "height": 800})
    p = ctx.new_page()
    try:
        yield p
    finally:
        ctx.close()


@pytest.fixture
def make_agent(browser, tmp_path):
    """WebAgent factory with a short timeout, in the session's browser (one
    Playwright per thread); closes what it made."""
    from quelvar_web import WebAgent

    made = []

    def make(html=None, **options):
        options.setdefault("browser", browser)
        options.setdefault("timeout", 1.0)
        options.setdefault("screenshot_dir", str(tmp_path / "shots"))
        agent = WebAgent(**options)
        made.append(agent)
        if html is not None:
            agent.page.set_content(html)
        return agent

    yield make
    for agent in made:
        agent.close()


@pytest.fixture
def devtools_chromium(tmp_path):
    """A headless Chromium of its own that answers the DevTools protocol on
    loopback, as a remote browser would: (its process, its port). Killed
    afterwards."""
    import subprocess
    import time

    from quelvar_web._chromium import LAUNCH_ARGS, find_chromium

    chromium = find_chromium()
    if not chromium:
        pytest.skip("no system Chromium to start as a remote browser")
    profile = tmp_path / "profile"
    proc = subprocess.Popen([chromium, "--headless", "--remote-debugging-port=0",
                             f"--user-data-dir={profile}", *LAUNCH_ARGS, "about:blank"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        port_file = profile / "DevToolsActivePort"
        for _ in range(200):
            if port_file.exists() and port_file.read_text().strip():
                break
            time.sleep(0.05)
        yield proc, port_file.read_text().split()[0]
    finally:
        proc.kill()
        proc.wait(timeout=10)


_BROWSER_FIXTURES = {"browser", "page", "make_agent", "corpus_agent"}


def pytest_collection_modifyitems(items):
    # A test that asks for a browser needs Chromium whether or not its file
    # says so; `-m "not browser"` (the sanitizer run) relies on this.
    for item in items:
        if _BROWSER_FIXTURES & set(getattr(item, "fixturenames", ())):
            item.add_marker(pytest.mark.browser)
