"""A converter keeps every dict and list it read until its call ends.

Python code can run in the middle of a binding call: here reading
``element["attributes"]`` compares the key with another of the same hash,
and that comparison drops the last references to the dict a later element's
label comes from, then makes new dicts (which take freed memory). The label
must still be that dict, not freed memory or whatever now lives there."""
from __future__ import annotations

from quelvar_web.engine.browser.pagesurvey import DOMParser


def test_label_dropped_during_the_call_is_still_the_label():
    def box(y):
        return {"x": 0, "y": y, "width": 10, "height": 10}

    candidate = {"text": {"t": "label"}, "bounding_box": {"x": 0, "y": 0, "width": 100, "height": 10}}
    first_attrs, second_attrs = {}, {}
    first = {"attributes": first_attrs, "bounding_box": box(50)}
    made = []
    armed = False

    class SameHashAsAttributes:
        def __hash__(self):
            return hash("attributes")

        def __eq__(self, other):
            if armed and not made:
                first_attrs.pop("_label", None)
                candidate["text"] = None
                made.extend({"other": i} for i in range(50))
            return False

    second = {SameHashAsAttributes(): 0}  # before "attributes": compared first
    second["attributes"] = second_attrs
    second["bounding_box"] = box(60)
    armed = True

    DOMParser(None)._assign_spatial_labels([first, second], [candidate])
    assert made, "the key comparison did not run"
    assert second_attrs["_label"] == {"t": "label"}
