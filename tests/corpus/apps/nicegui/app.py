"""An order form in NiceGUI (Quasar widgets): a text field, a drawn
dropdown, a checkbox, a switch, a slider and a button. Each change is kept
in ORDER, which /state returns as JSON, so the corpus reads the effect from
the application itself. Usage: app.py PORT"""
import sys

from nicegui import app, ui

ORDER = {"name": "", "size": None, "gift": False, "express": False, "quantity": 1, "placed": False}
# The shop page's cart and what its two Save buttons saved.
SHOP = {"cart": [], "saved": []}


@app.get("/state")
def state():
    return ORDER


@app.get("/shop-state")
def shop_state():
    return SHOP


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


@ui.page("/shop")
def shop():
    """Cards of shirts, each with its name, price and an Add to cart button
    (one sold out, without it); a Save button, and a dialog with its own."""
    ui.label("Shirts")
    with ui.row():
        for name, price, left in [("Red Shirt", "$10", True), ("Blue Shirt", "$11", False),
                                  ("Green Shirt", "$12", True)]:
            with ui.card():
                ui.label(name).classes("text-h6")
                ui.label(price)
                if left:
                    ui.button("Add to cart", on_click=lambda n=name: SHOP["cart"].append(n))
                else:
                    ui.label("Sold out")
    with ui.dialog() as dialog, ui.card():
        ui.label("Save the cart?")
        ui.button("Save", on_click=lambda: (SHOP["saved"].append("dialog"), dialog.close()))
    ui.button("Save", on_click=lambda: SHOP["saved"].append("page"))
    ui.button("Review", on_click=dialog.open)


ui.run(host="127.0.0.1", port=int(sys.argv[1]), reload=False, show=False)
