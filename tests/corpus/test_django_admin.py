"""Django's admin site (Django from PyPI) over a small library catalogue:
sign in, add, search, act on a row, filter, edit, sign out. Effects are read
from the application's database."""
from __future__ import annotations

import os
import sqlite3
import subprocess

import pytest

from .conftest import APPS, Step, drive, python, serve, stop, free_port, survey_agrees

pytest.importorskip("django", reason="Django is not installed (requirements-dev.txt installs it)")

HERE = APPS / "djadmin"


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("djadmin")
    db = tmp / "library.sqlite3"
    env = {"QV_CORPUS_DB": str(db), "DJANGO_SETTINGS_MODULE": "settings", "PYTHONPATH": str(HERE)}
    subprocess.run([python(), "seed.py"], cwd=HERE, env={**os.environ, **env}, check=True)
    port = free_port()
    proc = serve([python(), "-m", "django", "runserver", f"127.0.0.1:{port}", "--noreload"],
                 env=env, cwd=HERE, url=f"http://127.0.0.1:{port}/admin/login/", log=tmp / "server.log")
    yield f"http://127.0.0.1:{port}/admin/", db
    stop(proc)


def rows(db, sql, *args):
    with sqlite3.connect(db) as c:
        return c.execute(sql, args).fetchall()


def book(db, title):
    got = rows(db, "select b.year, b.genre, b.available, a.name from catalog_book b "
                   "join catalog_author a on a.id = b.author_id where b.title = ?", title)
    return got[0] if got else None


def signed_in(agent, url):
    agent.page.goto(url)
    drive(agent, "django admin", [
        Step("type admin into Username", lambda: agent.page.input_value("#id_username") == "admin"),
        Step("type corpus-pass-1 into Password",
             lambda: agent.page.input_value("#id_password") == "corpus-pass-1"),
        Step("click Log in", lambda: agent.page.url.rstrip("/").endswith("/admin")),
    ])


def test_add_a_book(site, corpus_agent):
    url, db = site
    a = corpus_agent
    signed_in(a, url)
    drive(a, "django admin", [
        Step("verify text Site administration is visible"),
        Step("click Books", lambda: a.page.url.endswith("/catalog/book/")),
        Step("click Add book", lambda: a.page.url.endswith("/catalog/book/add/")),
        Step("type Adam Bede into Title", lambda: a.page.input_value("#id_title") == "Adam Bede"),
        Step("select George Eliot from Author",
             lambda: a.page.eval_on_selector("#id_author", "s => s.selectedOptions[0].text") == "George Eliot"),
        Step("type 1859 into Year", lambda: a.page.input_value("#id_year") == "1859"),
        Step("select Poetry from Genre", lambda: a.page.input_value("#id_genre") == "poetry"),
        Step("uncheck Available", lambda: not a.page.is_checked("#id_available")),
        # What the form holds, read back before it is saved.
        Step("verify Title is Adam Bede"),
        Step("verify Author is George Eliot"),
        Step("verify Genre is Poetry"),
        Step("verify Year is 1859"),
        Step("click Save", lambda: book(db, "Adam Bede") == (1859, "poetry", 0, "George Eliot")),
        Step("verify text was added successfully is visible"),
    ])


def test_search_and_delete_a_row(site, corpus_agent):
    url, db = site
    a = corpus_agent
    signed_in(a, url)
    a.page.goto(url + "catalog/book/")
    row_box = 'tr:has(a:text-is("Middlemarch")) input[type=checkbox]'
    drive(a, "django admin", [
        Step("type Eliot into the search box", lambda: a.page.input_value("#searchbar") == "Eliot"),
        Step("click Search", lambda: "q=Eliot" in a.page.url),
        Step("verify text Silas Marner is visible"),
        # Every row has a checkbox, and so has the header: a person would ask which.
        Step("click the checkbox", expect="refuses",
             then=Step("click the checkbox next to Middlemarch", lambda: a.page.is_checked(row_box))),
        # "Delete" reads only as an option of the Action list: clicking the
        # list would choose nothing, so the step says how to choose it.
        Step("click Delete", expect="refuses",
             then=Step("select Delete selected books from Action",
                       lambda: a.page.input_value("select[name=action]") == "delete_selected")),
        Step("select Delete selected books from Action",
             lambda: a.page.input_value("select[name=action]") == "delete_selected"),
        Step("click Go", lambda: "Are you sure" in a.page.content()),
        Step("click Yes, I'm sure", lambda: book(db, "Middlemarch") is None),
        Step("verify text Successfully deleted 1 book is visible"),
    ])
    assert book(db, "Silas Marner") is not None  # only the row asked for


def test_filter_edit_and_sign_out(site, corpus_agent):
    url, db = site
    a = corpus_agent
    signed_in(a, url)
    a.page.goto(url + "catalog/book/")
    drive(a, "django admin", [
        # The filters stand in <details>: their summaries close and open them.
        Step("click By genre", lambda: a.page.evaluate(
            "() => !document.querySelector('details[data-filter-title=genre]').open")),
        Step("click By genre", lambda: a.page.evaluate(
            "() => document.querySelector('details[data-filter-title=genre]').open")),
        Step("click No", lambda: "available__exact=0" in a.page.url),
        Step("verify text Emma is visible"),
        Step("click Emma", lambda: "/3/change/" in a.page.url),
        Step("type 1816 into Year", lambda: a.page.input_value("#id_year") == "1816"),
        Step("click Save and continue editing", lambda: book(db, "Emma")[0] == 1816),
        Step("click History", lambda: "/3/history/" in a.page.url),
        Step("verify text Changed Year is visible"),
        Step("click Log out", lambda: "Logged out" in a.page.content()),
    ])


def test_a_row_and_a_part_of_the_page_name_one_element(site, corpus_agent):
    url, db = site
    a = corpus_agent
    signed_in(a, url)
    box = 'tr:has(a:text-is("{}")) input[type=checkbox]'.format
    drive(a, "django admin", [
        # Each model's row has its own Add and Change links.
        Step("click Change", expect="refuses",
             then=Step("click Change in the row of Authors", lambda: a.page.url.endswith("/catalog/author/"))),
        Step("click Books in the sidebar", lambda: a.page.url.endswith("/catalog/book/")),
        Step("check the checkbox in the row of Persuasion", lambda: a.page.is_checked(box("Persuasion"))),
        Step("verify the checkbox in Silas Marner's row is unchecked"),
        Step("select Delete selected books from Action",
             lambda: a.page.input_value("select[name=action]") == "delete_selected"),
        Step("click Go", lambda: "Are you sure" in a.page.content()),
        Step("click Yes, I'm sure", lambda: book(db, "Persuasion") is None),
        Step("verify text Persuasion is not visible"),
        Step("click Log out in the header", lambda: "Logged out" in a.page.content()),
    ])
    assert book(db, "Silas Marner") is not None


def test_the_survey_agrees_on_its_pages(site, page, monkeypatch):
    url, _ = site
    page.goto(url)
    assert survey_agrees(page, monkeypatch) > 3
    page.fill("#id_username", "admin")
    page.fill("#id_password", "corpus-pass-1")
    page.click("input[type=submit]")
    page.wait_for_url(url)
    for path in ("catalog/book/", "catalog/book/add/"):
        page.goto(url + path)
        assert survey_agrees(page, monkeypatch) > 10
