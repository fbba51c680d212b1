"""An order form in NiceGUI (Quasar widgets): a text field, a drawn
dropdown, a checkbox, a switch, a slider and a button. Each change is kept
in ORDER, which /state returns as JSON, so the corpus reads the effect from
the application itself. Usage: app.py PORT"""
import sys

from nicegui import app, ui

ORDER = {"name": "", "size": None, "gift": False, "express": False, "quantity": 1, "placed": False}


@app.get("/state")
def state():
    return ORDER


@ui.page("/")
def index():
    def setter(key):
        return lambda e: ORDER.__setitem__(key, e.value)

    ui.label("Order a poster")
    ui.input("Name", on_change=setter("name"))
    ui.select(["Small", "Medium", "Large", "Extra Large"], label="Size", on_change=setter("size")).classes("w-64")
    ui.checkbox("Gift wrap", on_change=setter("gift"))
    ui.switch("Express delivery", on_change=setter("express"))
    ui.label("Quantity")
    ui.slider(min=1, max=10, value=1, on_change=setter("quantity")).classes("w-64")
    ui.button("Place order", on_click=lambda: (ORDER.__setitem__("placed", True), ui.notify("Order placed")))


ui.run(host="127.0.0.1", port=int(sys.argv[1]), reload=False, show=False)
