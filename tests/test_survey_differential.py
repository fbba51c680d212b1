"""The one-script survey against the element-by-element survey on real
Chromium: both must give the very same descriptors (values, int against
float, key order) in the same order, over pages that exercise each rule."""
from __future__ import annotations

import random

import pytest
from playwright.sync_api import Error as PlaywrightError

from quelvar_web.engine.browser.pagesurvey import DOMParser
from quelvar_web.engine.model.pagemodel import PageModel

pytestmark = pytest.mark.browser

STYLE = "<style>body{margin:0;font:14px/20px sans-serif} h1,h2,h3,p,ul{margin:0} .p{cursor:pointer}</style>"

# display: contents: visible through a child element or a child text with
# an area, nested or not; none of these is asked element by element.
CONTENTS = """
      <div id="c1" style="display:contents"><div id="c2" style="display:contents"><p>Deep</p></div></div>
      <div id="c3" style="display:contents">   </div><div id="c4" style="display:contents"><span
        style="display:none">gone</span></div><span id="c5" style="display:contents"><b
        style="visibility:hidden">unseen</b> seen</span>
      <a id="c6" href="#" style="display:contents">contents link</a>"""

# Outside HTML: Playwright refuses the inner text (an icon of a design
# library, an SVG control), and the rules drop the element; no real call.
OUTSIDE_HTML = """
      <button id="mb"><svg id="mi" data-testid="DeleteIcon" width="12" height="12" viewBox="0 0 24 24">
        <path d="M6 19h12V7H6z"/></svg>Delete</button>
      <svg id="ms" role="button" width="20" height="20"><rect width="20" height="20"/></svg>
      <svg width="40" height="20"><a id="ma" href="#"><text x="0" y="15">svg link</text></a></svg>"""

# aria-disabled counts only for some roles: settled in the script for a
# link, an image, a textarea, a select and a role attribute that names such
# a role; asked of the page for the rest (ids rs, rp, adi, rn).
ARIA_DISABLED = """
      <div aria-disabled="true"><a id="rl" href="#" title="Change"><img id="ri" alt="Change"
        src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" width="10" height="10"></a>
        <a id="rb" title="Bare">bare</a><a id="rs" href="#" role=" button">Spaced role</a>
        <a id="rc" href="#" role="Menuitem">Cased role</a><button id="rp" role="presentation">Presented</button>
        <input id="adi"><textarea id="adt"></textarea><select id="ads"><option>s</option></select>
        <span id="rt" data-testid="t" role="tab">Tab</span><div id="rn" data-testid="n" role="note">Note</div></div>"""

PAGES = {
    "hidden and visibility": """
      <button id="v" style="width:40px;height:20px">Shown</button>
      <button style="visibility:hidden" aria-label="Named">x</button>
      <a href="#" style="visibility:hidden">anon</a>
      <a href="#" style="display:none" title="Gone">g</a>
      <div style="visibility:hidden"><button style="visibility:visible">Back</button></div>
      <button style="opacity:0">Faint</button><button style="position:absolute;left:-9999px">Off</button>
      <button style="height:0;padding:0;border:0">Flat</button>
      <a href="#" style="display:inline-block;width:1px;height:1px"></a>
      <input type="hidden" name="h" value="secret"><span></span>""",
    "display contents and transforms": """
      <div style="display:contents"><button>Inside contents</button></div>
      <span style="display:contents">only text</span>""" + CONTENTS + """
      <div style="transform:rotate(7deg)"><button>Turned</button><p>Turned text</p></div>
      <div style="scale:1.37"><a href="#">Scaled</a></div>
      <button style="width:33.3px">Third</button><p style="width:100.7px">Odd width text</p>""",
    "columns and moves along the axes": """
      <div style="column-count:2;width:240px"><p>A paragraph long enough to run on from the first
        column into the second, with <a href="#">a link that breaks across the columns</a> in it
        and <b>bold words near the end of it</b>.</p></div>
      <div style="translate:10px 6px;width:90px"><a href="#">a link that wraps over lines</a></div>
      <div style="transform:translate(-25%, 2px) scale(2);width:80px"><button>Doubled</button>
        <a href="#">a wrapped link, doubled</a></div>
      <div style="scale:0.5 2;width:120px"><span>squeezed words on two lines or more</span></div>
      <div style="transform:rotate(180deg);width:100px"><a href="#">upside down and wrapped</a></div>
      <div style="width:120px;transform:skewX(45deg)"><p>words and <b>bold words that wrap onto the
        next line</b> and more</p><button>Skewed</button></div>""",
    "disabled states": """
      <fieldset disabled><legend><input id="l1"></legend><legend><input id="l2"></legend>
        <button>In set</button><div role="button">Div in set</div></fieldset>
      <button disabled><span role="button">Span in disabled</span></button>
      <div aria-disabled="true"><a href="#">Aria link</a><a>No href</a><button>Aria button</button>
        <div role="button">Aria div</div><div contenteditable role="textbox">Edit</div></div>
      <div aria-disabled="true"><div aria-disabled="false"><button>Undone</button></div></div>
      <label>Check <input type="checkbox" disabled></label>
      <a href="#" disabled>a disabled</a><div role="none button">none button</div>
      <select><optgroup disabled label="g"><option>o</option></optgroup></select>""" + ARIA_DISABLED,
    "labels": """
      <form>
        <label for="email">Email</label><input id="email" placeholder="you@x">
        <label>Wrapped <input id="wrapped"></label>
        <div><span>Phone</span><input id="phone"></div>
        <div><span>""" + "x" * 50 + """</span><input id="long"></div>
        <input id="blank" aria-label="   " title="Titled">
        <input id="by" aria-labelledby="cap"><div id="cap">Caption <b>bold</b></div>
        <input id="by2" aria-labelledby="cap other"><textarea placeholder="Notes"></textarea>
        <input id="q&quot;" ><select id="sel"><option>A</option></select>
        <h2>Address</h2><input id="a1"><h2>Address</h2><input id="a2">
      </form>""",
    "details, svg and shadow": """
      <details><summary>More</summary><button aria-label="Inner">x</button><p>Hidden para</p></details>
      <details open><summary>Open</summary><button>Open inner</button></details>
      <div style="content-visibility:hidden"><button title="cv">cv</button></div>
      <svg width="60" height="40"><a href="#"><circle cx="20" cy="20" r="10" stroke="black" stroke-width="4"/>
        <text x="2" y="20">svg text</text></a><g role="button"><rect width="10" height="10"/></g></svg>
      <math><mi>x</mi></math>
      <div id="host"></div><div id="closed"></div><label for="shadowed">Out of shadow</label>
      <button id="cased">Cased</button>""" + OUTSIDE_HTML,
    "custom inputs and pointer widgets": """
      <span class="rich-editable" aria-label="Notes" style="display:inline-block;width:80px;height:20px"> Value </span>
      <span class="rich-editable" style="display:none">hidden</span>
      <div class="textInput" style="width:80px;height:20px"></div>
      <div class="inputWrapper" style="width:80.5px;height:20px">wrapped</div>
      <span class="editable-input" style="display:inline-block;width:10px;height:10px"></span>
      <div class="editable" style="visibility:hidden;width:9px;height:9px" aria-label="Hidden"></div>
      <div class="p">Settings <span>now</span></div>
      <div class="p" aria-label="Sixty">""" + "a" * 60 + """</div><div class="p">""" + "a" * 61 + """</div>
      <div class="p" style="width:0.4px">thin</div>""",
    "wrapper text and limits": """
      <ul><li><span>Price</span></li><li>Total: <span>42</span></li></ul>
      <div style="width:50px"><span style="display:block;width:50px">Same</span></div>
      <h1 style="height:40px">Forty</h1><input id="f40"><h1 style="height:41px">Forty-one</h1><input id="f41">
      <label>""" + "b" * 60 + """</label><input id="t60"><label>""" + "c" * 61 + """</label><input id="t61">
      <p data-a="1" data-b="" id="pp" class="k" aria-label="al" title="not taken">Para</p>
      <div role="button" data-testid="save" data-row="3">Save</div>
      <span>&#x1F600; emoji &#x00e9;</span><p>  spaced\u00a0 </p>""",
    "repeated texts, boxes and astral paths": """
      <x-\U0001d4b3-b\u00e9><div><p>Same</p></div></x-\U0001d4b3-b\u00e9>
      <x-\U0001d4b3-b\u00e9><div><p>Same</p></div><p>Same</p></x-\U0001d4b3-b\u00e9>
      <x-\U0001d4b3-c><div><div><button>Same</button></div></div></x-\U0001d4b3-c>
      <div><div><p>Other</p></div></div>""",
    # a parent of many children, read once for the labels from earlier
    # siblings: fields before any text, texts of their own, texts in a
    # first child, texts too long to be labels
    "many siblings": "<form>" + "".join(
        ("<input name=a{}>", "<span>Own {}</span>", "<div><b>First {}</b> rest</div>",
         "<input name=b{}>", "<p>" + "long " * 12 + "{}</p>", "<textarea name=t{}></textarea>",
         "<div> </div>")[i % 7].format(i) for i in range(3, 40)) + "</form>",
}


def shadow_setup(page):
    page.evaluate("""() => {
      const host = document.querySelector('#host');
      if (!host) return;
      const root = host.attachShadow({mode: 'open'});
      root.innerHTML = '<div aria-disabled="true"><button>Shadow</button></div><input id="shadowed">' +
        '<label for="sin">In shadow</label><input id="sin"><div id="inner"></div>';
      root.querySelector('#inner').attachShadow({mode: 'open'}).innerHTML = '<a href="#">Deep</a>';
      document.querySelector('#closed').attachShadow({mode: 'closed'}).innerHTML = '<button>Closed</button>';
      // Attribute names by case and prefix: setAttribute lowercases on an
      // HTML element (found as aria-label); a name set with its namespace
      // keeps its case or prefix (Title, x:name, an SVG element's ROLE),
      // and getAttribute('title') finds none of those.
      const cased = document.querySelector('#cased');
      cased.setAttribute('ARIA-LABEL', 'spoken');
      cased.setAttributeNS(null, 'Title', 'upper');
      cased.setAttributeNS('urn:x', 'x:name', 'prefixed');
      document.querySelector('svg g').setAttributeNS(null, 'ROLE', 'link');
    }""")


def generated_page(seed=6, n=60):
    rng = random.Random(seed)
    parts = []
    for i in range(n):
        w = rng.choice(["60px", "75.5px", "41.3px", "120px"])
        kind = rng.randrange(8)
        if kind == 0:
            parts.append(f'<button id="g{i}" style="width:{w}">Button {i}</button>')
        elif kind == 1:
            parts.append(f'<div><span>Field {i}</span><input id="g{i}" name="n{i}"></div>')
        elif kind == 2:
            parts.append(f'<a href="#{i}" data-k="{i}">Link {i}</a>')
        elif kind == 3:
            parts.append(f'<h3>Heading {i % 7}</h3>')
        elif kind == 4:
            parts.append(f'<p style="width:{w}">Paragraph {i} <span>part {i}</span></p>')
        elif kind == 5:
            parts.append(f'<div class="p" style="width:{w}">Card {i}</div>')
        elif kind == 6:
            parts.append(f'<label for="g{i}">Label {i}</label><textarea id="g{i}"></textarea>')
        else:
            parts.append(f'<div role="tab" aria-disabled="{rng.choice(["true", "false"])}">Tab {i}</div>')
    return "<div>" + "".join(parts) + "</div>"


class Recording:
    """The real page, counting the calls made on it."""

    def __init__(self, page):
        self._page, self.calls = page, []

    def __getattr__(self, name):
        attr = getattr(self._page, name)
        if not callable(attr):
            return attr

        def call(*args):
            self.calls.append(name)
            return attr(*args)
        return call


def survey(page, monkeypatch, mode):
    monkeypatch.setenv("QUELVAR_SURVEY", mode)
    recording = Recording(page)
    return DOMParser(recording).extract_interactable_elements(), recording.calls


def assert_same(fast, reference):
    # repr shows kinds (1 against 1.0), key order and list order.
    for got, want in zip(fast, reference):
        assert [repr(d) for d in got] == [repr(d) for d in want]


@pytest.mark.parametrize("name", list(PAGES) + ["generated"])
def test_fast_survey_equals_reference(page, monkeypatch, name):
    page.set_content(STYLE + (generated_page() if name == "generated" else PAGES[name]))
    shadow_setup(page)
    fast, fast_calls = survey(page, monkeypatch, "fast")
    reference, reference_calls = survey(page, monkeypatch, "reference")
    assert fast[0] or fast[1]
    assert_same(fast, reference)
    # All four sources and the pointer-cursor one went through one script;
    # the reference never runs one.
    assert fast_calls.count("eval_on_selector_all") == 1
    assert "eval_on_selector_all" not in reference_calls
    if name == "repeated texts, boxes and astral paths":
        # Every answer read from the script's one text, none asked again.
        assert fast_calls == ["eval_on_selector_all"]


def test_a_plain_page_costs_one_script(page, monkeypatch):
    page.set_content(STYLE + '<h2>Login</h2><label for="u">User</label><input id="u">'
                     '<button>Go</button><p>Hello <span>there</span></p>')
    fast, calls = survey(page, monkeypatch, "fast")
    assert calls == ["eval_on_selector_all"]
    assert_same(fast, survey(page, monkeypatch, "reference")[0])


def test_each_descriptor_has_a_box_of_its_own(page, monkeypatch):
    # An element in several sources (a button is a control, a text and a
    # label candidate) is boxed once by the script; each descriptor handed
    # over still holds its own dict, as the per-element calls give.
    page.set_content(STYLE + '<button>Go</button><a href="#">Home</a><p>Hello</p>')
    (elements, texts), _ = survey(page, monkeypatch, "fast")
    model = PageModel.survey(page)
    for found in (elements + texts, model.dom_elements + model.text_elements):
        boxes = [d["bounding_box"] for d in found]
        assert len(found) >= 4 and len({id(b) for b in boxes}) == len(boxes)
        boxes[0]["x"] = -1.0
        assert all(b["x"] != -1.0 for b in boxes[1:])


class ScriptRefused(Recording):
    def __init__(self, page, query_error=None):
        super().__init__(page)
        self.query_error = query_error

    def eval_on_selector_all(self, selector, script):
        raise PlaywrightError("script refused")

    def query_selector_all(self, selector):
        if self.query_error:
            raise self.query_error
        return self._page.query_selector_all(selector)


def test_failing_script_falls_back_to_the_reference(page, monkeypatch):
    page.set_content(STYLE + PAGES["labels"])
    monkeypatch.setenv("QUELVAR_SURVEY", "fast")
    fallen = DOMParser(ScriptRefused(page)).extract_interactable_elements()
    assert_same(fallen, survey(page, monkeypatch, "reference")[0])
    error = PlaywrightError("query refused too")
    with pytest.raises(PlaywrightError) as raised:
        DOMParser(ScriptRefused(page, error)).extract_interactable_elements()
    assert raised.value is error


def test_malformed_script_answer_falls_back(page, monkeypatch):
    page.set_content(STYLE + '<button>Go</button><p>Text</p>')

    class Garbled(Recording):
        def eval_on_selector_all(self, selector, script):
            return '[{"v": tru'

    monkeypatch.setenv("QUELVAR_SURVEY", "fast")
    garbled = Garbled(page)
    result = DOMParser(garbled).extract_interactable_elements()
    assert garbled.calls.count("query_selector_all") == 4
    assert_same(result, survey(page, monkeypatch, "reference")[0])


class FlaggedHandleFails(Recording):
    """Real handles (asked only for the elements the script sends back),
    noting the id of each one asked; with `failing`, bounding_box fails for
    the element with that id."""

    def __init__(self, page, failing="t"):
        super().__init__(page)
        self.asked, self.failing, self.questions = [], failing, []

    def query_selector_all(self, selector):
        outer = self

        class Handle:
            def __init__(self, h):
                self._h = h

            def __getattr__(self, name):
                method = getattr(self._h, name)

                def call(*args):
                    outer.asked.append(self._h.get_attribute("id"))
                    outer.questions.append((outer.asked[-1], name))
                    if name == "bounding_box" and self._h.get_attribute("id") == outer.failing:
                        raise PlaywrightError("detached")
                    return method(*args)
                return call
        return [Handle(h) for h in self._page.query_selector_all(selector)]


def test_element_sent_back_to_real_calls_is_dropped_when_they_fail(page, monkeypatch):
    page.set_content(STYLE + '<button id="a">A</button><button id="t" style="transform:rotate(5deg)">T</button>'
                     '<button id="b">B</button>')
    monkeypatch.setenv("QUELVAR_SURVEY", "fast")
    wrapped = FlaggedHandleFails(page)
    elements, texts = DOMParser(wrapped).extract_interactable_elements()
    assert [d["attributes"]["id"] for d in elements] == ["a", "b"]
    assert [t["text"] for t in texts] == ["A", "B"]
    # Only the transformed button was asked element by element.
    assert set(wrapped.asked) == {"t"}


def surveyed_with_real_handles(page, monkeypatch, html):
    """The fast survey of `html`, any element it sends back asked through
    real handles that note each question; checked against the reference.
    Returns the survey and the handles' notes."""
    page.set_content(STYLE + html)
    monkeypatch.setenv("QUELVAR_SURVEY", "fast")
    wrapped = FlaggedHandleFails(page, failing=None)
    fast = DOMParser(wrapped).extract_interactable_elements()
    assert_same(fast, survey(page, monkeypatch, "reference")[0])
    return fast, wrapped


def test_only_turned_fragments_or_columned_boxes_are_asked_of_the_page(page, monkeypatch):
    # The script's box is Playwright's for an element in one fragment,
    # however turned, and for one in several fragments under moves and
    # scales along the axes. An inline broken over lines under a skew, or
    # anything in a multi-column container, has its box asked of the page,
    # and nothing else.
    _, wrapped = surveyed_with_real_handles(
        page, monkeypatch,
        '<div style="translate:4px 2px;width:60px"><a id="m" href="#">moved words over lines</a></div>'
        '<div style="transform:translate(-25%, 0) scale(2);width:80px"><button id="s">Scaled</button>'
        '<a id="sl" href="#">scaled words over lines</a></div>'
        '<div style="scale:-1 1"><button id="f">Mirrored</button></div>'
        '<div id="kw" style="transform:skewX(45deg);width:120px"><button id="k">Skewed</button>'
        '<p id="kp">words and <a id="kl" href="#">a skewed link over lines</a></p></div>'
        '<div id="cw" style="columns:2;width:200px"><button id="c">Columned</button></div>')
    # (the container of columns is not broken by its own columns)
    assert set(wrapped.asked) == {"kl", "c"}
    assert {name for _, name in wrapped.questions} == {"bounding_box"}


def test_display_contents_is_answered_by_the_script(page, monkeypatch):
    _, wrapped = surveyed_with_real_handles(page, monkeypatch, CONTENTS)
    assert wrapped.asked == []


def test_elements_outside_html_are_answered_by_the_script(page, monkeypatch):
    fast, wrapped = surveyed_with_real_handles(page, monkeypatch, OUTSIDE_HTML)
    assert wrapped.asked == []
    assert [d["attributes"].get("id") for d in fast[0]] == ["mb"]


def test_aria_disabled_is_asked_element_by_element_only_where_the_role_is_unsettled(page, monkeypatch):
    fast, wrapped = surveyed_with_real_handles(page, monkeypatch, ARIA_DISABLED)
    assert set(wrapped.asked) == {"rs", "rp", "adi", "rn"}
    states = {d["attributes"].get("id"): d["is_enabled"] for d in fast[0]}
    assert {k: states[k] for k in ("rl", "ri", "rb", "rc", "adt", "ads", "rt")} == {
        "rl": False, "ri": True, "rb": True, "rc": False, "adt": False, "ads": False, "rt": False}


@pytest.mark.parametrize("name", list(PAGES) + ["generated"])
def test_agent_model_survey_equals_reference(page, monkeypatch, name):
    """The agent's survey (one page.evaluate holding the nodes) gives the
    documented descriptors as well."""
    page.set_content(STYLE + (generated_page() if name == "generated" else PAGES[name]))
    shadow_setup(page)
    monkeypatch.setenv("QUELVAR_SURVEY", "fast")
    recording = Recording(page)
    model = PageModel.survey(recording)
    reference, _ = survey(page, monkeypatch, "reference")
    assert_same((model.dom_elements, model.text_elements), reference)
    assert recording.calls.count("evaluate") == 1
    assert "eval_on_selector_all" not in recording.calls


def test_agent_model_survey_falls_back_when_its_script_fails(page, monkeypatch):
    page.set_content(STYLE + PAGES["labels"])

    class Refused(Recording):
        def evaluate(self, script, *args):
            if "quelvar.nodes" in script:
                raise PlaywrightError("script refused")
            return self._page.evaluate(script, *args)

    monkeypatch.setenv("QUELVAR_SURVEY", "fast")
    model = PageModel.survey(Refused(page))
    assert_same((model.dom_elements, model.text_elements), survey(page, monkeypatch, "reference")[0])
