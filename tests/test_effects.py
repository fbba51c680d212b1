"""A step passes only when its effect is there: each kind of control acted
on as a person acts on it, then read back. Every widget has a page that
takes the action and one that refuses it."""
from __future__ import annotations

import importlib.util
from pathlib import Path

import pytest

pytestmark = pytest.mark.browser

SEARCH = ("<label for=s>Search</label><input id=s onkeyup=\"o.textContent='searched ' + this.value\">"
          "<p id=o></p>")
DIGITS_ONLY = ("<label for=n>Seats</label>"
               "<input id=n oninput=\"this.value = this.value.replace(/[^0-9]/g, '')\">")
PHONE = ("<label for=n>Phone</label><input id=n oninput=\"const d = this.value.replace(/\\D/g, '');"
         " this.value = d.length > 3 ? d.slice(0, 3) + '-' + d.slice(3) : d\">")
RANGE = ("<label for=r>Seats</label><input type=range id=r min=0 max=50 step={step} value=5"
         " oninput=\"o.textContent = this.value\"><p id=o></p>")
# A list a script draws over a hidden native select: the select is set and
# its change event tells the script.
DRAWN_OVER_SELECT = (
    "<label for=co>Country</label><select id=co style='display:none'"
    " onchange='d.textContent = this.options[this.selectedIndex].text'><option value=''>--</option>"
    "<option value=fr>France</option><option value=us>United States</option></select>"
    "<span id=d role=combobox tabindex=0 onclick='l.hidden = !l.hidden'>--</span>"
    "<ul id=l hidden role=listbox><li role=option>France</li><li role=option>United States</li></ul>")
BOX = "<label><input type=checkbox id=c {refuse}> Agree</label>"
DETAILS = "<details {refuse}><summary>Why sqlite?</summary>Because.</details>"
COUNTRY = ("<label for=co>Country</label><select id=co {refuse}><option value=fr>France</option>"
           "<option value=jp>Japan</option></select>")


@pytest.mark.parametrize("page, step, check, held", [
    # keys are pressed, so a search that runs on key events runs
    (SEARCH, "type retention into Search", "o.textContent === 'searched retention'", "retention"),
    # what a field held is typed over
    ("<label for=f>Name</label><input id=f value='Old name'>", "type Ada into Name", "f.value === 'Ada'", "Ada"),
    ("<label for=q>Quantity</label><input id=q type=number value=1>", "type 42 into Quantity",
     "q.value === '42'", "42"),
    ("<label for=m>Message</label><textarea id=m oninput=\"o.textContent = this.value.length\">x</textarea>"
     "<p id=o></p>", "type Hello there into Message", "m.value === 'Hello there' && o.textContent === '11'",
     "Hello there"),
    # a field that formats what it is given holds the same digits
    (PHONE, "type 5551234 into Phone", "n.value === '555-1234'", "555-1234"),
    (RANGE.format(step=1), "type 20 into Seats", "r.value === '20' && o.textContent === '20'", "20"),
    (RANGE.format(step=5), "type 50 into Seats", "r.value === '50'", "50"),
    (RANGE.format(step=5), "type 0 into Seats", "r.value === '0'", "0"),
    (BOX.format(refuse=""), "click Agree", "c.checked", "checked"),
    (DETAILS.format(refuse=""), "click Why sqlite?", "document.querySelector('details').open", "open"),
    (COUNTRY.format(refuse=""), "select Japan from Country", "co.value === 'jp'", "Japan"),
    # an option by its value, or its label in another case
    (COUNTRY.format(refuse=""), "select jp from Country", "co.value === 'jp'", "Japan"),
    (COUNTRY.format(refuse=""), "select JAPAN from Country", "co.value === 'jp'", "Japan"),
    (DRAWN_OVER_SELECT, "select United States from Country",
     "co.value === 'us' && d.textContent === 'United States'", "United States"),
    ("<label for=d>Date</label><input type=date id=d>", "type 2024-01-05 into Date",
     "d.value === '2024-01-05'", "2024-01-05"),
    ("<div id=t class=rich-input contenteditable=true aria-label=Notes style='min-height:20px'>old</div>",
     "type hello into Notes", "t.innerText.trim() === 'hello'", "hello"),
])
def test_a_step_passes_with_its_effect_read_back(make_agent, page, step, check, held):
    agent = make_agent(page)
    record = agent.run(step)
    assert agent.page.evaluate(f"() => {check}")
    assert record["held"] == held


@pytest.mark.parametrize("page, step, says", [
    (DIGITS_ONLY, "type abc into Seats", r"holds '' after typing 'abc'"),
    (RANGE.format(step=5), "type 23 into Seats", r"moves in steps of 5 from 0; '23' is not one"),
    (RANGE.format(step=1), "type 80 into Seats", r"goes from 0 to 50; '80' is outside it"),
    (RANGE.format(step=1), "type many into Seats", r"is a slider: it takes a number, not 'many'"),
    (BOX.format(refuse="onclick='return false'"), "click Agree", r"is still unchecked after the click"),
    (BOX.format(refuse="onclick='return false'"), "check Agree", r"is still unchecked after the click"),
    (DETAILS.format(refuse="ontoggle='this.open = false'"), "click Why sqlite?",
     r"is still closed after the click"),
    (COUNTRY.format(refuse="onchange=\"this.value = 'fr'\""), "select Japan from Country",
     r"shows 'France' after choosing 'Japan'"),
    # ... in a microtask, or in a timer of no delay, as a framework renders
    # the select again from its own state
    (COUNTRY.format(refuse="onchange=\"queueMicrotask(() => this.value = 'fr')\""),
     "select Japan from Country", r"shows 'France' after choosing 'Japan'"),
    (COUNTRY.format(refuse="onchange=\"setTimeout(() => this.value = 'fr')\""),
     "select Japan from Country", r"shows 'France' after choosing 'Japan'"),
    # no such option: said at once, with the options there are
    (COUNTRY.format(refuse=""), "select Peru from Country",
     r"failed after 1 attempt\(s\) in .*has no option 'Peru'; its options: 'France', 'Japan'"),
    # the script behind the drawn list puts its own choice back
    (DRAWN_OVER_SELECT.replace("onchange='", "onchange='this.value = \"\"; "), "select United States from Country",
     r"shows '--' after choosing 'United States'"),
])
def test_a_step_whose_effect_is_missing_fails_saying_what_is_there(make_agent, page, step, says):
    agent = make_agent(page)
    with pytest.raises(AssertionError, match=says):
        agent.run(step)
    assert agent._steps[-1]["status"] == "failed"


def test_tabs_and_summaries_are_clicked_by_their_text_and_several_are_refused(make_agent):
    agent = make_agent("<div role=tablist><span role=tab onclick=\"o.textContent='one'\">One</span>"
                       "<span role=tab onclick=\"o.textContent='two'\">Two</span></div><p id=o></p>"
                       "<details><summary>More</summary>x</details>"
                       "<details><summary>More</summary>y</details>")
    agent.run("click Two")
    assert agent.page.text_content("#o") == "two"
    with pytest.raises(AssertionError, match=r"'More' matches 2 elements equally"):
        agent.run("click More")
    assert agent.page.evaluate("() => [...document.querySelectorAll('details')].every(d => !d.open)")


def test_what_goes_into_a_password_field_is_never_shown(make_agent):
    agent = make_agent("<label for=p>Password</label><input id=p type=password>"
                       "<label for=n>PIN</label><input id=n type=password maxlength=2>")
    record = agent.run("type hunter2 into Password")
    assert agent.page.input_value("#p") == "hunter2"
    assert "hunter2" not in repr(record)
    assert record["held"] == record["extracted"] == "\u2022" * 6
    # a field that cuts it short fails, still without showing it
    with pytest.raises(AssertionError) as failure:
        agent.run("type 1234 into PIN")
    said = str(failure.value)
    assert "holds '••••••' after typing '••••••'" in said
    assert "1234" not in said and "'12'" not in said
    assert "1234" not in repr(agent._steps[-1])


# A slider drawn as a div with role=slider (no native input), moved by the
# keys its script listens to.
DRAWN_SLIDER = ("<div id={id} role=slider tabindex=0 aria-valuemin=1 aria-valuemax=10 aria-valuenow=1"
                " {more} style='width:200px;height:16px;background:#ccc;{style}'></div>")
SLIDER_KEYS = ("<script>for (const s of document.querySelectorAll('[role=slider]')) s.addEventListener("
               "'keydown', e => { let v = +s.getAttribute('aria-valuenow');"
               " v = {ArrowRight: v + 1, ArrowLeft: v - 1, Home: 1, End: 10}[e.key] ?? v;"
               " s.setAttribute('aria-valuenow', Math.max(1, Math.min(10, v))); });</script>")


@pytest.mark.parametrize("page", [
    # its caption above it, a button further down that the caption would
    # also label by layout
    "<div>Quantity</div>" + DRAWN_SLIDER.format(id="s", more="", style="") + "<button>Place order</button>",
    # its caption before it in its row
    "<span style='display:inline-block'>Quantity</span>"
    + DRAWN_SLIDER.format(id="s", more="", style="display:inline-block"),
    # named by aria-labelledby, another caption closer above
    "<p id=cap>Quantity</p><div>Volume</div>" + DRAWN_SLIDER.format(id="s", more="aria-labelledby=cap", style=""),
    # the keys go to a focusable track inside it, as in Quasar's slider
    "<div>Quantity</div>" + DRAWN_SLIDER.format(id="s", more="", style="").replace(
        " tabindex=0", "").replace("></div>", "><div tabindex=0 style='height:16px'></div></div>"),
])
def test_a_drawn_slider_is_found_by_its_caption_and_moved(make_agent, page):
    agent = make_agent(page + SLIDER_KEYS)
    record = agent.run("type 4 into Quantity")
    assert agent.page.get_attribute("#s", "aria-valuenow") == "4"
    assert record["held"] == "4"


def test_a_caption_over_two_drawn_sliders_is_refused(make_agent):
    agent = make_agent("<div>Quantity</div><div style='display:flex;gap:8px'>"
                       + DRAWN_SLIDER.format(id="a", more="", style="width:100px")
                       + DRAWN_SLIDER.format(id="b", more="", style="width:100px") + "</div>" + SLIDER_KEYS)
    with pytest.raises(AssertionError, match=r"'Quantity' matches 2 elements equally"):
        agent.run("type 4 into Quantity")
    assert [agent.page.get_attribute(s, "aria-valuenow") for s in ("#a", "#b")] == ["1", "1"]


def test_a_code_editor_is_typed_over_as_a_person_does(make_agent):
    # CodeMirror as a real application ships it (Datasette's copy): keys go
    # through an input of its own, which a plain type would leave holding
    # the text while the editor put it in front of its document.
    datasette = importlib.util.find_spec("datasette")
    if datasette is None:
        pytest.skip("Datasette (which ships CodeMirror) is not installed")
    static = Path(datasette.origin).parent / "static"
    agent = make_agent("<p>Query</p><textarea id=q>select * from authors</textarea>")
    agent.page.add_script_tag(path=str(static / "codemirror-5.57.0.min.js"))
    agent.page.evaluate("() => { window.cm = CodeMirror.fromTextArea(q); }")
    record = agent.run("type select 1 into Query")
    assert agent.page.evaluate("() => cm.getValue()") == "select 1"
    assert record["held"] == "select 1"
