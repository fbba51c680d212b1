"""Datasette (from PyPI) over a small library database: browse, search,
filter, follow a row's links. Effects are read from the page (Datasette is
read-only: what it shows is its state)."""
from __future__ import annotations

import shutil
import subprocess
from pathlib import Path

import pytest

from .conftest import APPS, Step, drive, free_port, python, serve, stop, survey_agrees

pytest.importorskip("datasette", reason="Datasette is not installed (requirements-dev.txt installs it)")

APP = "datasette"


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("datasette")
    db = tmp / "lib.db"
    subprocess.run([python(), str(APPS / "datasette" / "seed.py"), str(db)], check=True)
    port = free_port()
    datasette = shutil.which("datasette", path=str(Path(python()).parent))
    proc = serve([datasette, "serve", str(db), "-h", "127.0.0.1", "-p", str(port)],
                 url=f"http://127.0.0.1:{port}/", log=tmp / "server.log")
    yield f"http://127.0.0.1:{port}"
    stop(proc)


def test_browse_and_search(site, corpus_agent):
    a = corpus_agent
    a.page.goto(site + "/")
    drive(a, APP, [
        Step("click lib", lambda: a.page.url.endswith("/lib")),
        Step("click books", lambda: a.page.url.endswith("/lib/books")),
        # The search box is labelled "Search:"; the filter box below it
        # only stands under that label.
        Step("type Emma into Search", lambda: a.page.input_value("#_search") == "Emma"),
        Step("click Apply", lambda: "_search=Emma" in a.page.url),
        Step("verify text 1 row is visible"),
    ])


def test_filter_rows(site, corpus_agent):
    a = corpus_agent
    a.page.goto(site + "/lib/books")
    drive(a, APP, [
        Step("select year from the first dropdown",
             lambda: a.page.input_value("select[name=_filter_column]") == "year"),
        Step("select > from the second dropdown",
             lambda: a.page.input_value("select[name=_filter_op]") == "gt"),
        Step("type 1860 into the filter value", lambda: a.page.input_value("input[name=_filter_value]") == "1860"),
        Step("click Apply", lambda: "year__gt=1860" in a.page.url),
        Step("verify text 3 rows is visible"),
    ])


def test_a_rows_links(site, corpus_agent):
    a = corpus_agent
    a.page.goto(site + "/lib/books")
    drive(a, APP, [
        # The row's own link (its key) stands left of the title, the
        # author's link right of it.
        Step("click the link next to Silas Marner", expect="refuses",
             then=Step("click the link left of Silas Marner", lambda: a.page.url.endswith("/lib/books/2"))),
        Step("verify text Silas Marner is visible"),
    ])
    a.page.go_back()
    drive(a, APP, [
        # Two rows link to the same author by the same words: either link
        # leads to the one page.
        Step("click George Eliot", lambda: a.page.url.endswith("/lib/authors/1")),
    ])
    a.page.go_back()
    drive(a, APP, [
        # Two rows show one author: the row says which link.
        Step("click George Eliot next to Middlemarch", lambda: a.page.url.endswith("/lib/authors/1")),
    ])


def test_what_cannot_be_named_is_refused(site, corpus_agent):
    a = corpus_agent
    a.page.goto(site + "/lib/books")
    drive(a, APP, [
        # The column menu opens from a picture with no name at all:
        # nothing reads "cog", and the link beside it is not it.
        Step("click the cog next to year", expect="refuses", gap=True),
    ])
    assert "_sort" not in a.page.url
    a.page.goto(site + "/lib")
    drive(a, APP, [
        # A code editor over a hidden textarea, named by what it edits: the
        # only field whose caption has the word "SQL".
        Step("type select 1 into the SQL editor",
             lambda: a.page.evaluate("() => document.querySelector('.CodeMirror').CodeMirror.getValue()")
             == "select 1"),
        # By the caption over it, the editor's whole text is typed over.
        Step("type select 1 + 1 into Custom SQL query",
             lambda: a.page.evaluate("() => document.querySelector('.CodeMirror').CodeMirror.getValue()")
             == "select 1 + 1"),
        Step("click Run SQL", lambda: "sql=select+1+%2B+1" in a.page.url
             and a.page.inner_text("table.rows-and-columns td").strip() == "2"),
    ])


def test_the_survey_agrees_on_its_pages(site, page, monkeypatch):
    for path in ("/lib/books", "/lib/books/2", "/lib?sql=select+1"):
        page.goto(site + path)
        assert survey_agrees(page, monkeypatch) > 10
