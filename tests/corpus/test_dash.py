"""Dash (from PyPI; React components drawn by Dash itself) with an order
desk: a text input, a drawn dropdown, a checklist, radio items, tabs and a
button whose callback answers through the server. Effects are read from
what the server stored."""
from __future__ import annotations

import json
import urllib.request

import pytest

from .conftest import APPS, Step, drive, free_port, python, serve, stop, survey_agrees

pytest.importorskip("dash", reason="Dash is not installed (requirements-dev.txt installs it)")

APP = "dash"


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("dash")
    port = free_port()
    proc = serve([python(), "app.py", str(port)], cwd=APPS / "dashdesk", env={"ORDERS": str(tmp / "orders")},
                 url=f"http://127.0.0.1:{port}/orders", log=tmp / "server.log")
    yield f"http://127.0.0.1:{port}"
    stop(proc)


def test_an_order_through_dash_components(site, corpus_agent):
    a = corpus_agent

    def orders():
        with urllib.request.urlopen(site + "/orders", timeout=5) as r:
            return json.load(r)

    a.page.goto(site + "/")
    drive(a, APP, [
        Step("type Ada Lovelace into Customer",
             lambda: a.page.input_value("#customer") == "Ada Lovelace"),
        Step("select Cherry from Product", lambda: "Cherry" in a.page.inner_text("#product")),
        Step("check Gift wrap", lambda: a.page.is_checked("input[value='Gift wrap']")),
        Step("click Cash", lambda: a.page.is_checked("input[value=Cash]")),
        Step("click Place order", lambda: orders() == [{"customer": "Ada Lovelace", "product": "Cherry",
                                                        "extras": ["Gift wrap"], "pay": "Cash"}]),
        # Asked at once, while the callback's answer is on its way (the page
        # re-draws under the survey): waited for, within the step's time.
        Step("verify text Order placed for Ada Lovelace is visible"),
        Step("click History", lambda: a.page.is_visible("text=Nothing shipped yet")),
        Step("verify text Nothing shipped yet is visible"),
    ])


def test_the_survey_agrees_on_its_page(site, page, monkeypatch):
    page.goto(site + "/")
    page.wait_for_selector("#place")
    assert survey_agrees(page, monkeypatch) > 10
