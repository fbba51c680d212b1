"""A documentation site: MkDocs with the Material theme (from PyPI), built
from a few pages of docs and served as static files. The steps meet the
theme's navigation (a page linked from the side, the footer and search
results alike), content tabs, a collapsed note, the table of contents, the
search box and the colour-scheme switch drawn as a picture. Effects are
read from the page: its address, the chosen tab, what is open."""
from __future__ import annotations

import subprocess

import pytest

from .conftest import APPS, Step, drive, free_port, python, serve, stop, survey_agrees

pytest.importorskip("material", reason="mkdocs-material is not installed (requirements-dev.txt installs it)")

APP = "docs site"


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("docsite")
    built = tmp / "site"
    subprocess.run([python(), "-m", "mkdocs", "build", "-q", "-f", str(APPS / "docsite" / "mkdocs.yml"),
                    "-d", str(built)], check=True, capture_output=True,
                   env={"NO_MKDOCS_2_WARNING": "1", "PATH": "/usr/bin:/bin"})
    port = free_port()
    proc = serve([python(), "-m", "http.server", str(port), "--bind", "127.0.0.1", "--directory", str(built)],
                 url=f"http://127.0.0.1:{port}/", log=tmp / "server.log")
    yield f"http://127.0.0.1:{port}"
    stop(proc)


def test_reading_the_docs(site, corpus_agent):
    a = corpus_agent
    page = a.page

    def at(path):
        return lambda: page.url.split("#")[0] == site + path

    page.goto(site + "/")
    drive(a, APP, [
        # The side navigation and the footer's "Next" both read
        # "Installation" and lead to the same page.
        Step("click Installation", at("/installation/")),
        Step("click conda", lambda: page.is_checked(".tabbed-set input:nth-of-type(2)")),
        Step("verify text conda install -c tides tidewater is visible"),
        Step("click Which version do I have?", lambda: page.evaluate(
            "() => document.querySelector('article details').open")),
        Step("click Next", at("/configuration/")),
        Step("click Options", lambda: page.url.endswith("/configuration/#options")),
        # A table of options: the value beside its name.
        Step("verify text right of draught is 1.2"),
        Step("extract text right of harbour", lambda: a._steps[-1]["extracted"] == "Falmouth"),
        Step("click Previous", at("/installation/")),
    ])


def test_search_and_colours(site, corpus_agent):
    a = corpus_agent
    page = a.page
    page.goto(site + "/changelog/")
    drive(a, APP, [
        # A picture with a tooltip, over a hidden switch.
        Step("click Switch to dark mode", lambda: page.evaluate(
            "() => document.body.getAttribute('data-md-color-scheme')") == "slate"),
        Step("type draught into Search", lambda: page.input_value("input.md-search__input") == "draught"
             and "2 matching" in page.inner_text(".md-search-result__meta")),
        # The search result and the side navigation lead to the same page.
        Step("click Configuration", lambda: page.url == site + "/configuration/"),
        Step("click Switch to light mode", lambda: page.evaluate(
            "() => document.body.getAttribute('data-md-color-scheme')") == "default"),
    ])


def test_the_survey_agrees_on_its_pages(site, page, monkeypatch):
    for path in ("/installation/", "/configuration/"):
        page.goto(site + path)
        assert survey_agrees(page, monkeypatch) > 10
    # The search's results drawn over the page (typed again while the
    # theme's search is still loading its index).
    from playwright.sync_api import TimeoutError as PlaywrightTimeoutError

    box, result = page.get_by_placeholder("Search"), page.locator(".md-search-result__item").first
    for _ in range(10):
        box.fill("")
        box.press_sequentially("install")
        try:
            result.wait_for(timeout=2000)
            break
        except PlaywrightTimeoutError:
            pass
    assert result.is_visible()
    assert survey_agrees(page, monkeypatch) > 10
