"""An order desk written with Dash (from PyPI): Dash's own React components
(an input, a drawn dropdown, a checklist, radio items, tabs) and callbacks
that answer through the server. Each order placed is kept in ORDERS (one
JSON object a line), and /orders answers them."""
import json
import os
import sys

from dash import Dash, Input, Output, State, dcc, html

ORDERS = os.environ["ORDERS"]
app = Dash(__name__)
app.layout = html.Div([
    html.H1("Order desk"),
    html.Label("Customer", htmlFor="customer"),
    dcc.Input(id="customer", type="text", placeholder="Full name"),
    html.Label("Product"),
    dcc.Dropdown(id="product", options=["Apple", "Banana", "Cherry", "Date"], placeholder="Pick a product"),
    dcc.Checklist(id="extras", options=["Gift wrap", "Express"], value=[]),
    dcc.RadioItems(id="pay", options=["Card", "Cash"], value="Card", inline=True),
    html.Button("Place order", id="place"),
    html.Div(id="status"),
    dcc.Tabs(id="tabs", value="open", children=[
        dcc.Tab(label="Open orders", value="open", children=[html.P("No open orders")]),
        dcc.Tab(label="History", value="history", children=[html.P("Nothing shipped yet")]),
    ]),
])


@app.callback(Output("status", "children"), Input("place", "n_clicks"),
              State("customer", "value"), State("product", "value"),
              State("extras", "value"), State("pay", "value"), prevent_initial_call=True)
def place(_, customer, product, extras, pay):
    with open(ORDERS, "a") as f:
        f.write(json.dumps({"customer": customer, "product": product, "extras": extras,
                            "pay": pay}) + "\n")
    return f"Order placed for {customer}: {product}"


@app.server.route("/orders")
def orders():
    if not os.path.exists(ORDERS):
        return "[]"
    with open(ORDERS) as f:
        return json.dumps([json.loads(line) for line in f])


if __name__ == "__main__":
    app.run(host="127.0.0.1", port=int(sys.argv[1]), debug=False)
