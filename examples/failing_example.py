"""A test that fails on purpose, to show what a failed step looks like in the
output and in the report (message, closest candidates, screenshot).

Not collected by default (its name does not start with test_); run it with
``python -m quelvar_web.demo --with-failure`` or ``pytest failing_example.py``.
"""


def test_a_button_the_page_words_otherwise(agent):
    agent.run("navigate shop.html")
    agent.run("click Add to cart near Blue Backpack")
    agent.run("click Add to basket")   # the page says "Add to cart"
