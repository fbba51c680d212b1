"""NiceGUI (from PyPI; Quasar's drawn widgets) with an order form: a text
field, a drawn dropdown, a checkbox, a switch, a slider and a button that answer
through the server. Effects are read from the application's own state."""
from __future__ import annotations

import json
import urllib.request

import pytest

from .conftest import APPS, Step, drive, free_port, python, serve, stop, survey_agrees

pytest.importorskip("nicegui", reason="NiceGUI is not installed (requirements-dev.txt installs it)")

APP = "nicegui"


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("nicegui")
    port = free_port()
    proc = serve([python(), "app.py", str(port)], cwd=APPS / "nicegui",
                 url=f"http://127.0.0.1:{port}/state", log=tmp / "server.log")
    yield f"http://127.0.0.1:{port}"
    stop(proc)


def read(url):
    """The application's own state at `url`."""
    with urllib.request.urlopen(url, timeout=5) as r:
        return json.load(r)


def test_an_order_through_drawn_widgets(site, corpus_agent):
    a = corpus_agent

    def order():
        return read(site + "/state")

    a.page.goto(site + "/")
    drive(a, APP, [
        Step("type Ada into Name", lambda: order()["name"] == "Ada"),
        # "Larg" reads inside "Large" and "Extra Large" alike.
        Step("select Larg from Size", expect="refuses",
             then=Step("select Large from Size", lambda: order()["size"] == "Large")),
        # Chosen again: the caption now floats over the value.
        Step("select Medium from Size", lambda: order()["size"] == "Medium"),
        Step("check Gift wrap", lambda: order()["gift"] is True),
        Step("check Gift wrap", lambda: order()["gift"] is True),  # already so: left alone
        Step("click Express delivery", lambda: order()["express"] is True),
        Step("uncheck Express delivery", lambda: order()["express"] is False),
        # Quasar's slider is a div with role=slider and no native input,
        # captioned by the label above it.
        Step("type 4 into Quantity", lambda: order()["quantity"] == 4),
        Step("click Place order", lambda: order()["placed"] is True),
        Step("verify text Order placed is visible"),
    ])


def test_cards_and_a_dialog_each_hold_their_own_button(site, corpus_agent):
    a = corpus_agent

    def shop():
        return read(site + "/shop-state")

    a.page.goto(site + "/shop")
    drive(a, APP, [
        Step("click Add to cart", expect="refuses",
             then=Step("click Add to cart for Green Shirt", lambda: shop()["cart"] == ["Green Shirt"])),
        Step("click Add to cart in the Red Shirt card", lambda: shop()["cart"] == ["Green Shirt", "Red Shirt"]),
        # Sold out: its card has none, and the neighbours' are not its.
        Step("click Add to cart for Blue Shirt", expect="refuses"),
        Step("click Review", lambda: a.page.is_visible("text=Save the cart?")),
        Step("click Save in the dialog", lambda: shop()["saved"] == ["dialog"]),
        Step("verify text Save the cart? is not visible"),   # the dialog closes as it fades
        Step("click Save", lambda: shop()["saved"] == ["dialog", "page"]),
    ])
    assert shop()["cart"] == ["Green Shirt", "Red Shirt"]


def test_the_survey_agrees_on_its_pages(site, page, monkeypatch):
    for path in ("/", "/shop"):
        page.goto(site + path)
        page.wait_for_selector("button")
        assert survey_agrees(page, monkeypatch) > 10, path
