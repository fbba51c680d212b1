"""sqlite-web (from PyPI), a database browser built with Flask and Bootstrap,
over a small customer table: insert a row, edit one whose fields stay
disabled until their boxes are ticked, delete, add and rename a column, run
a query. Effects are read from the database file."""
from __future__ import annotations

import sqlite3

import pytest

from .conftest import Step, drive, free_port, python, serve, stop, survey_agrees

pytest.importorskip("sqlite_web", reason="sqlite-web is not installed (requirements-dev.txt installs it)")


# (a database and server for each test: the tests change the table's
# rows and columns, and pytest-xdist may run them in any order)
@pytest.fixture
def site(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("sqlite_web")
    db = tmp / "shop.db"
    with sqlite3.connect(db) as c:
        c.executescript("""
            create table customer (id integer primary key, name text not null, email text, city text);
            insert into customer (name, email, city) values
              ('Alice', 'alice@example.com', 'Paris'), ('Bob', 'bob@example.com', 'Lima'),
              ('Carol', 'carol@example.com', 'Oslo');""")
    port = free_port()
    # (the package's own __main__ imports a name it lacks; its console script's call)
    main = "import sys; from sqlite_web.sqlite_web import main; sys.exit(main())"
    proc = serve([python(), "-c", main, "-x", "-H", "127.0.0.1", "-p", str(port), str(db)],
                 url=f"http://127.0.0.1:{port}/", log=tmp / "server.log")
    yield f"http://127.0.0.1:{port}/", db
    stop(proc)


def rows(db, sql, *args):
    with sqlite3.connect(db) as c:
        return c.execute(sql, args).fetchall()


def customer(db, name):
    got = rows(db, "select email, city from customer where name = ?", name)
    return got[0] if got else None


def columns(db):
    return [r[1] for r in rows(db, "pragma table_info(customer)")]


def test_insert_edit_and_delete_rows(site, corpus_agent):
    url, db = site
    a = corpus_agent
    a.page.goto(url + "customer/insert/")
    drive(a, "sqlite-web", [
        Step("type Dave into name", lambda: a.page.input_value("#id_name") == "Dave"),
        Step("type dave@example.com into email", lambda: a.page.input_value("#id_email") == "dave@example.com"),
        # Each column's box says whether the row sets it; untick it, and
        # the city is left out (NULL).
        Step("uncheck the checkbox next to city", lambda: not a.page.is_checked("[name=chk_city]")),
        # The tab "Insert" shows where one is; the form's button inserts.
        Step("click Insert", lambda: customer(db, "Dave") == ("dave@example.com", None)),
        Step("verify text Dave is visible"),
        Step("click Edit next to Carol", lambda: "/customer/update/" in a.page.url),
        # The fields stay disabled until their boxes are ticked: a person
        # ticks it first.
        Step("type Bergen into city", expect="refuses",
             then=Step("check the checkbox next to city", lambda: a.page.is_checked("[name=chk_city]"))),
        Step("type Bergen into city", lambda: a.page.input_value("#id_city") == "Bergen"),
        Step("click Update", lambda: customer(db, "Carol") == ("carol@example.com", "Bergen")),
        Step("check the checkbox next to Bob",
             lambda: a.page.is_checked("tr:has(td:text-is('Bob')) input[type=checkbox]")),
        Step("click Bulk Delete", lambda: customer(db, "Bob") is None),
    ])
    assert customer(db, "Alice") == ("alice@example.com", "Paris")  # only the rows asked for


def test_add_and_rename_a_column_then_query(site, corpus_agent):
    url, db = site
    a = corpus_agent
    a.page.goto(url + "customer/")
    drive(a, "sqlite-web", [
        Step("click Add column", lambda: a.page.url.endswith("/customer/add-column/")),
        Step("type phone into Column name", lambda: a.page.input_value("#id_name") == "phone"),
        Step("select TEXT from Column type", lambda: a.page.input_value("#id_type") == "TEXT"),
        Step("click Add column", lambda: "phone" in columns(db)),
        Step("click Rename next to city", lambda: "rename-column" in a.page.url),
        Step("type town into Rename to", lambda: a.page.input_value("#id_rename_to") == "town"),
        # The list of columns has the id "id_rename"; the button reads
        # "Rename column". Nobody reads an id: the step is refused, naming the button.
        Step("click Rename", expect="refuses",
             then=Step("click Rename column", lambda: "town" in columns(db) and "city" not in columns(db))),
        # (the table's tab, not the navigation bar's link to the database's query page)
        Step("click Query", lambda: a.page.url.endswith("/customer/query/")),
        # The query box has no label: the only textarea on the page.
        Step("type select name from customer where town = 'Paris' into the textarea",
             lambda: "town = 'Paris'" in a.page.input_value("textarea")),
        Step("click Execute", lambda: "Alice" in a.page.inner_text("table")),
        Step("verify text Alice is visible"),
    ])


def test_import_a_file_of_rows(site, corpus_agent, tmp_path):
    url, db = site
    a = corpus_agent
    people = tmp_path / "people.csv"
    people.write_text("name,email\nZed,zed@example.com\n")
    a.page.goto(url + "customer/")
    drive(a, "sqlite-web", [
        Step("click Import", lambda: a.page.url.endswith("/customer/import/")),
        Step(f"upload {people} to Input file", lambda: a.page.evaluate(
            "() => document.querySelector('input[type=file]').files[0].name") == "people.csv"),
        Step("select No from Create columns for unrecognized keys?",
             lambda: a.page.eval_on_selector("select", "s => s.selectedOptions[0].text") == "No"),
        # (the tab "Import" shows where one is; the form's button imports)
        Step("click Import", lambda: rows(db, "select email from customer where name = 'Zed'")
             == [("zed@example.com",)]),
    ])


def test_the_survey_agrees_on_its_pages(site, page, monkeypatch):
    url, _ = site
    # (a table of rows with icon links, and a form: the element-by-element
    # reference takes seconds a page)
    for path in ("customer/content/", "customer/insert/"):
        page.goto(url + path)
        assert survey_agrees(page, monkeypatch) > 10
