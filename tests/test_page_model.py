"""The agent's page model and choice on real Chromium: a step acts on the
very node the survey chose, a survey is reused only while the page shows no
change, and a target is read as a person reads the page, or refused."""
from __future__ import annotations

import re
import time

import pytest

pytestmark = pytest.mark.browser

ROWS = """
<style>td { height: 100px }</style>
<table><tbody id=rows>
  <tr><td>Alice</td><td><button onclick="gone.textContent += 'Alice '">Delete</button></td></tr>
  <tr><td>Bob</td><td><button onclick="gone.textContent += 'Bob '">Delete</button></td></tr>
</tbody></table><p id=gone></p>
<script>
  // Reorder the rows, keeping their nodes; or re-render them as new nodes.
  function reorder() { rows.prepend(rows.children[1]); }
  function rerender() { rows.innerHTML = rows.innerHTML; }
</script>"""


# Where the survey runs: in Playwright's utility world through the agent's
# selector engine (registered with this session's Playwright), or in the
# page's main world, as for a Playwright without it.
WORLDS = ["utility", "main"]


def in_world(agent, world):
    agent._engine_known = world == "utility"
    return agent


def chosen(agent, step):
    """Survey and choose as a step's first attempt does: (run, element)."""
    from quelvar_web.agent import _grammar_form, _Run

    run = _Run(agent._new_record(step), timeout=5)
    said, own, _ = _grammar_form(step)   # check and uncheck choose as click does
    run.parsed = agent._engines()["parser"].parse(said)
    result, _ = agent._model_for(run).choose(run.parsed)
    run.parsed = dict(run.parsed, action=own or run.parsed["action"])
    assert result["resolved"], result
    return run, result["element"]


@pytest.mark.parametrize("world", WORLDS)
def test_a_reordered_list_cannot_redirect_the_action(make_agent, world):
    agent = in_world(make_agent(ROWS), world)
    run, element = chosen(agent, "click Delete next to Alice")
    assert agent._surveyed_in == world
    # Between the choice and the click, Bob's row moves to where Alice's was:
    # the path now names Bob's button, the held node is still Alice's.
    agent.page.evaluate("reorder()")
    agent._act(run, element)
    assert agent.page.text_content("#gone").split() == ["Alice"]


@pytest.mark.parametrize("world", WORLDS)
def test_a_node_that_left_the_page_is_not_acted_on(make_agent, world):
    from quelvar_web.agent import StepFailure

    agent = in_world(make_agent(ROWS), world)
    run, element = chosen(agent, "click Delete next to Alice")
    agent.page.evaluate("rerender(); reorder()")
    with pytest.raises(StepFailure, match="left the page"):
        agent._act(run, element)
    assert agent.page.text_content("#gone") == ""
    # The step itself surveys again and clicks Alice's new button.
    agent.run("click Delete next to Alice")
    assert agent.page.text_content("#gone").split() == ["Alice"]


@pytest.mark.parametrize("world", WORLDS)
@pytest.mark.parametrize("step, holds", [
    ("type x into Name", "#n >> input_value=x"),
    ("select L from Size", "#s >> input_value=L"),
    ("click Keep", "#k >> checked=true"),
    ("check Keep", "#k >> checked=true"),
])
def test_a_control_that_left_the_page_is_not_read_or_acted_on(make_agent, world, step, holds):
    from quelvar_web.agent import StepFailure

    # Controls read before and after the action, by the path the survey
    # held them at: the page puts new ones in their place after the choice.
    form = ("<label>Name <input id=n></label><label>Size <select id=s><option>S</option>"
            "<option>L</option></select></label><label><input type=checkbox id=k> Keep</label>")
    agent = in_world(make_agent(f"<div id=box>{form}</div>"), world)
    run, element = chosen(agent, step)
    agent.page.evaluate("box.innerHTML = box.innerHTML")
    with pytest.raises(StepFailure, match="left the page"):
        agent._act(run, element)
    selector, want = holds.split(" >> ")
    kind, value = want.split("=")
    read = {"input_value": agent.page.input_value, "checked": agent.page.is_checked}[kind]
    assert str(read(selector)).lower() != value.lower()
    # The step itself surveys again and acts on the new control.
    agent.run(step)
    assert str(read(selector)).lower() == value.lower()


@pytest.fixture
def slow_page():
    """A page served in two parts, 0.6 s apart: a Save button and a Name
    field first, a second of each after the pause."""
    import http.server
    import threading

    class Slow(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.end_headers()
            # (past what the browser may hold back before it parses)
            self.wfile.write(b"<!doctype html><!--" + b" " * 4096 + b"-->"
                             b"<button onclick='window.clicked = 1'>Save</button>"
                             b"<label>Name <input id=a></label>")
            self.wfile.flush()
            time.sleep(0.6)
            self.wfile.write(b"<button>Save</button><label>Name <input id=b></label>")

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Slow)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}/"
    finally:
        server.shutdown()
        server.server_close()


@pytest.mark.parametrize("world", WORLDS)
@pytest.mark.parametrize("step", ["click Save", "type abc into Name"])
def test_a_document_still_coming_in_is_surveyed_once_it_has_loaded(make_agent, slow_page,
                                                                   world, step):
    # The step starts while the first half of the page is there, one Save
    # and one Name in it: surveyed then, it would act on them. Surveyed
    # once the page has loaded, it finds two of each and refuses.
    agent = in_world(make_agent(timeout=5), world)
    agent.page.goto(slow_page, wait_until="commit")
    with pytest.raises(AssertionError, match="2 elements equally|2 fields"):
        agent.run(step)
    assert agent.page.evaluate("[window.clicked, a.value, b.value]") == [None, "", ""]


@pytest.mark.parametrize("world", WORLDS)
@pytest.mark.parametrize("step", ["click Keep", "check Keep", "select L from Size",
                                  "type abc into Name"])
def test_a_control_whose_page_reloads_on_change_is_acted_on_once(make_agent, world, step):
    from playwright.sync_api import Error as PlaywrightError

    # The change reloads the page: the same controls at the same paths, in a
    # new document. The step acts once (window.name counts the changes, and
    # outlives the reload); it passes or fails clearly, but never acts again
    # on the new page's control in its read-back's stead.
    reload = "window.name = String(+window.name + 1); location.reload()"
    page = ("<label><input type=checkbox onchange='RELOAD'> Keep</label>"
            "<label>Size <select onchange='RELOAD'><option>S</option><option>L</option></select>"
            "</label><label>Name <input oninput='RELOAD'></label>").replace("RELOAD", reload)
    agent = in_world(make_agent(timeout=3), world)
    agent.page.route("http://quelvar.test/form",
                     lambda route: route.fulfill(body=page, content_type="text/html"))
    agent.page.goto("http://quelvar.test/form")
    try:
        agent.run(step)
    except AssertionError as exc:
        said = str(exc)
    else:
        said = None
    # (the reload may still be under way when a step that passed returns)
    for _ in range(50):
        try:
            changes = agent.page.evaluate("window.name")
            break
        except PlaywrightError:
            agent.page.wait_for_timeout(50)
    assert changes == "1"
    assert said is None or "changed to another document before it could be read back" in said


@pytest.mark.parametrize("world", WORLDS)
def test_a_control_the_page_redraws_on_change_is_read_back_as_acted_on(make_agent, world):
    # The application draws the list anew once it changes (as a framework
    # re-renders); the step reads back the list it acted on.
    agent = in_world(make_agent(
        "<div id=box><label>Size <select id=s onchange=redraw(this.value)><option>S</option>"
        "<option>L</option></select></label></div><script>function redraw(v) {"
        "  box.innerHTML = box.innerHTML; s.value = v; s.onchange = e => redraw(e.target.value);"
        "}</script>"), world)
    if world == "utility":
        # (a select step surveys in the main world: in the utility world, on
        # a look-only step's survey)
        agent.run("verify text Size is visible")
    record = agent.run("select L from Size")
    assert record["held"] == "L" and agent.page.input_value("#s") == "L"
    assert agent._surveyed_in == world


@pytest.mark.parametrize("world", WORLDS)
def test_a_node_that_leaves_the_page_during_the_action_fails_it_at_once(make_agent, world):
    from quelvar_web.agent import StepFailure

    # The click waits for the button to be enabled; meanwhile the page
    # replaces it. The step must not wait out its time on the old node.
    agent = in_world(make_agent("<div id=box><button disabled>Send</button></div>",
                                timeout=20), world)
    run, element = chosen(agent, "click Send")
    agent.page.evaluate("setTimeout(() => box.innerHTML = '<button>Send</button>', 500)")
    started = time.monotonic()
    with pytest.raises(StepFailure, match="left the page"):
        agent._act(run, element)
    assert time.monotonic() - started < 10


def test_a_survey_from_the_utility_world_serves_steps_that_read_back(make_agent):
    # A look-only step surveys in the utility world; the typing and the
    # toggle after it reuse that survey, and read their controls back.
    agent = make_agent("<label>Email <input id=e></label>"
                       "<label><input type=checkbox id=c> Remember me</label>")
    assert agent.run("verify Email is visible")["surveys"] == 1
    assert agent._surveyed_in == "utility"
    record = agent.run("type alice into Email")
    assert record["surveys"] == 0 and record["held"] == "alice"
    assert agent.page.input_value("#e") == "alice"
    assert agent.run("verify Remember me is visible")["surveys"] == 1
    assert agent.run("click Remember me")["held"] == "checked"
    assert agent.page.is_checked("#c")


def test_a_large_page_is_surveyed_in_the_main_world_until_the_page_is_small(make_agent):
    from quelvar_web.agent import _MAIN_WORLD_SIZE

    n = _MAIN_WORLD_SIZE // 2 + 50   # each button is an element and a text
    agent = make_agent(f"<div id=o></div>" + "".join(
        f"<button onclick=\"o.textContent='{i}'\">B{i}</button>" for i in range(n)), timeout=10)
    agent.run(f"verify B{n - 1} is visible")
    assert agent._surveyed_in == "utility"          # nothing known of the page before
    agent.page.evaluate("o.textContent = 'changed'")
    agent.run("verify B8 is visible")               # surveyed anew: large, so in the main world
    assert agent._surveyed_in == "main"
    agent.page.evaluate("o.textContent = 'changed again'")
    agent.run("click B7")                           # narrowed to its words: the utility world
    assert agent._surveyed_in == "utility" and agent.page.text_content("#o") == "7"
    agent.page.set_content("<button onclick=\"this.textContent='done'\">Go</button>")
    agent.run("verify Go is visible")               # the large survey's world, once more
    assert agent._surveyed_in == "main"
    agent.run("click Go")
    agent.run("verify text done is visible")        # a small page again
    assert agent._surveyed_in == "utility"


@pytest.mark.parametrize("url", [
    "data:text/xml,<root><p>hi</p></root>",
    "data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg'><text y='20'>hi</text></svg>",
])
def test_documents_that_are_not_html_are_surveyed_in_the_utility_world(make_agent, url):
    from quelvar_web.agent import _Run

    agent = make_agent()
    agent.page.goto(url)
    run = _Run(agent._new_record("verify text hi is visible"), timeout=5)
    run.parsed = agent._engines()["parser"].parse(run.step)
    agent._model_for(run)
    assert agent._surveyed_in == "utility"


def test_the_page_cannot_change_what_the_survey_reads(make_agent):
    # The page's own scripts redefine what an element's text reads as: a
    # survey in the page's world would take Save for Delete. The agent's
    # survey runs where the page cannot reach, and acts on the real one.
    agent = make_agent(
        "<button onclick=\"o.textContent='saved'\">Save</button>"
        "<button onclick=\"o.textContent='deleted'\">Delete</button><p id=o></p>"
        "<script>const real = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'innerText');"
        "Object.defineProperty(HTMLElement.prototype, 'innerText', {get() {"
        "  const t = real.get.call(this);"
        "  return t === 'Save' ? 'Delete' : t === 'Delete' ? 'Save' : t; }});</script>")
    record = agent.run("click Delete")
    assert agent.page.text_content("#o") == "deleted"
    assert record["surveys"] == 1


@pytest.mark.parametrize("world, steps, done", [
    ("utility", ["click Cancel"], "cancel"),        # the click's own lookup fails first
    ("main", ["click Cancel"], "cancel"),
    # typing and a select take a handle: from a look-only step's survey, or
    # their own
    ("utility", ["verify Name is visible", "type x into Name"], "x"),
    ("main", ["type x into Name"], "x"),
    # a select and a checkbox are read by path before and after the action
    ("utility", ["verify Size is visible", "select L from Size"], "L"),
    ("main", ["select L from Size"], "L"),
    ("utility", ["click Mark"], "true"),
    ("main", ["click Mark"], "true"),
    ("utility", ["check Mark"], "true"),
    ("main", ["check Mark"], "true"),
])
def test_nodes_that_share_a_path_are_found_by_path_and_text(make_agent, world, steps, done):
    # Two shadow roots hold their controls at the same paths: the survey
    # holds none of them, and the step finds its element by path and text.
    agent = in_world(make_agent(
        "<p id=o></p><div id=a></div><div id=b></div><script>"
        "for (const [host, word] of [[a, 'Save'], [b, 'Cancel']]) {"
        "  const root = host.attachShadow({mode: 'open'});"
        "  const [field, list, box] = word === 'Save' ? ['Title', 'Kind', 'Keep'] : ['Name', 'Size', 'Mark'];"
        "  root.innerHTML = `<div><button>${word}</button><input aria-label=${field}>"
        "    <select aria-label=${list}><option>S</option><option>L</option></select>"
        "    <input type=checkbox aria-label=${box}></div>`;"
        "  root.querySelector('button').onclick = () => o.textContent = word.toLowerCase();"
        "  root.querySelector('input').oninput = e => o.textContent = e.target.value;"
        "  root.querySelector('select').onchange = e => o.textContent = e.target.value;"
        "  root.querySelector('[type=checkbox]').onchange = e => o.textContent = e.target.checked;"
        "}</script>"), world)
    for step in steps:
        agent.run(step)
    assert agent._surveyed_in == world
    assert agent.page.text_content("#o") == done


def test_twins_at_one_path_in_two_shadow_trees_are_two_elements(make_agent):
    agent = make_agent(
        "<p id=o></p><div id=a></div><div id=b></div><script>"
        "for (const [host, said] of [[a, 'first'], [b, 'second']]) {"
        "  const root = host.attachShadow({mode: 'open'});"
        "  root.innerHTML = '<button>Go</button>';"
        "  root.querySelector('button').onclick = () => o.textContent = said;"
        "}</script>")
    with pytest.raises(AssertionError, match="'Go' matches 2 elements equally"):
        agent.run("click Go")
    assert agent.page.text_content("#o") == ""
    agent.run("click the second Go")
    assert agent.page.text_content("#o") == "second"


@pytest.mark.parametrize("change, surveys", [
    ("", 0),                                               # nothing happened
    ("document.body.append('x')", 1),                      # DOM mutation
    ("document.querySelector('p').style.color = 'red'", 1),  # attribute
    ("window.scrollTo(0, 200)", 1),                        # scroll
    # a scroll inside a box, told when it ends (at the next frame)
    ("new Promise(done => { document.getElementById('box').scrollTop = 30;"
     "  requestAnimationFrame(() => setTimeout(done)); })", 1),
    ("document.querySelector('input').value = 'typed';"
     "document.querySelector('input').dispatchEvent(new Event('input', {bubbles: true}))", 1),
    ("document.querySelector('p').animate([{opacity: 0}, {opacity: 1}], 5000)", 1),
])
@pytest.mark.parametrize("world", WORLDS)
def test_a_survey_is_reused_only_while_the_page_is_unchanged(make_agent, change, surveys, world):
    from quelvar_web.agent import _engine_answer

    agent = in_world(make_agent("<p style='margin-bottom:2000px'>Total <b>$10</b></p><input>"
                                "<div id=box style='height:40px; overflow:hidden'>"
                                "<p>one</p><p>two</p><p>three</p></div>"), world)
    agent.page.evaluate("document.fonts.ready")  # a late font load is a change too
    assert agent.run("verify text Total is visible")["surveys"] == 1
    if change:
        agent.page.evaluate(change)
    # (what the change watch saw last: "0 scroll", say)
    why = (_engine_answer(agent.page, "unchanged") if world == "utility"
           else agent.page.evaluate("window[Symbol.for('quelvar.watch')].why"))
    assert agent.run("verify text Total is visible")["surveys"] == surveys, why


# A click or hover surveys only the elements that could read its words
# (and every field and label candidate); its choice stands only where the
# words settle it, and the
# conftest makes each such choice again on the whole page, failing the step
# where the two differ. Each button says which it is when clicked.
NARROWED = """
<p id=out></p>
<button id=soft>Sub&shy;mit</button>
<button id=ss>Stra\u00dfe</button>
<button id=login>Login</button> <button id=loginpage>Login button page</button>
<button id=bin title="Delete">\U0001F5D1</button>
<span id=archl>Archive</span> <button id=arch aria-labelledby=archl>\u25A4</button>
<div id=menu style="cursor:pointer; width:90px">Open menu</div>
<label for=rm>Remember me</label> <p>...</p> <input type=checkbox id=rm>
<button id=exporth style="display:none">Export</button> <button id=export>Export</button>
<a id=prof href="#p"><img alt="Profile" width=20 height=20></a>
<select id=rename><option>Name</option></select> <button id=renamecol>Rename column</button>
<button id=edit1>Edit</button> <button id=edit2>Edit</button>
<button id=del1>Delete row</button> <button id=del2>Delete row</button>
<h3>Shipping address</h3> <input id=street> <input id=city placeholder=City>
<div><span>Nickname</span><div id=nick class=editable contenteditable style="width:120px; height:20px"></div></div>
<input id=nick2 placeholder="Nickname of a friend">
<label for=size>Size</label> <p>...</p> <select id=size><option>S</option><option>L</option></select>
<script>
  for (const el of document.querySelectorAll('[id]'))
    for (const type of ['click', 'input', 'change'])
      el.addEventListener(type, () => { out.textContent = el.id; });
</script>"""


@pytest.mark.parametrize("world", WORLDS)
@pytest.mark.parametrize("step, outcome, stood", [
    ("click Submit", "soft", True),                    # a soft hyphen inside the word
    ("click Strasse", "ss", True),                     # "\u00df" folds to "ss"
    ("click Login button", "login", True),             # the type word is no word to read
    ("click Delete", "bin", True),                     # a glyph known by its title
    ("click Archive", "arch", True),                   # named by another element's text
    ("click Open menu", "menu", True),                 # a pointer-cursor div
    ("click Remember me", "rm", True),                 # a field its label names from afar
    ("click Export", "export", True),                  # the shown one of two
    ("click Profile", "prof", True),                   # an image's words inside a link
    ("click Rename", "only in the id or class", False),  # refused: the page's words decide
    ("click Edit", "equally", False),                  # refused: two alike
    ("click Caf\u00e9", "no element matches", None),    # not ASCII: the whole page, at once
    ("click the last Delete row", "del2", None),       # read again without "last"
    ("hover Open menu", "", True),
    # A text checked for on a small page: surveyed whole, which the next
    # step reuses (narrowed on a large page: see below).
    ("verify text Export is visible", "", None),
    # Typing and select read the texts around a field too: the whole page.
    ("type Rue Haute into Shipping address", "street", None),
    ("type Bob into Nickname", "nick", None),
    ("select L from Size", "size", None),
])
def test_a_step_surveys_only_what_could_read_its_words(make_agent, world, step, outcome, stood):
    agent = in_world(make_agent(NARROWED), world)
    asked = surveys_asked(agent)
    try:
        agent.run(step)
    except AssertionError as exc:
        assert outcome in str(exc) and not stood
    else:
        assert agent.page.text_content("#out") == outcome
        if step.startswith("hover"):
            assert agent._steps[-1]["element"]["text"] == "Open menu"
    # A choice that stood was made on the narrowed survey alone (the whole
    # page's, after it, is the conftest's check, which the record does not
    # count); any other asked the whole page again; None: never narrowed.
    surveys = agent._steps[-1]["surveys"]
    if stood is None:
        # (a step that fails tries again until its time is up)
        assert asked and all(words is None for words, _ in asked)
    else:
        assert asked[0][0] and asked[0][1] and asked[1] == (None, False)
        assert surveys == 1 if stood else surveys >= 2


@pytest.mark.parametrize("step, says, stood", [
    ("verify text Item 1199 is present", None, True),
    ("verify text Item 1199 is visible", None, True),
    ("verify text Item 1200 is visible", "no text on the page contains 'Item 1200'", False),
    # passes on none: never narrowed
    ("verify text Item 1200 is not visible", None, None),
])
def test_a_check_of_a_text_on_a_large_page_surveys_what_could_read_it(make_agent, step, says, stood):
    agent = make_agent("".join(f"<button>Item {i:04d}</button>" for i in range(1200)), timeout=0.3)
    agent.run("verify Item 0001 is visible")  # (a whole survey tells the page's size)
    agent.page.evaluate("document.body.append('.')")  # (and the page changes since)
    asked = surveys_asked(agent)
    if says:
        with pytest.raises(AssertionError, match=re.escape(says)):
            agent.run(step)
    else:
        assert agent.run(step)["verified"]
    if stood is None:
        assert asked and all(words is None for words, _ in asked)
    else:
        assert asked[0][0] and asked[0][1] and asked[1] == (None, False)
        assert agent._steps[-1]["surveys"] == 1 if stood else agent._steps[-1]["surveys"] >= 2


def surveys_asked(agent):
    """The words each survey of `agent` was asked to narrow to, and whether
    the page narrowed it, in order."""
    asked = []
    survey = agent._survey

    def logged(model, action, words=None, **rest):
        made = survey(model, action, words, **rest)
        asked.append((words, agent._narrowed_answer))
        return made

    agent._survey = logged
    return asked


def test_a_document_keeps_the_survey_it_was_sent_in_its_main_world(make_agent, monkeypatch):
    # Typing surveys in the main world: the survey's script goes to each
    # window once, and again to one that no longer keeps it. A typing
    # step makes three calls there (survey, read and type, read back); a
    # fourth is the call that finds the survey gone.
    from quelvar_web import agent as agent_module

    form = "<label for=a>A</label><input id=a><label for=b>B</label><input id=b>"
    agent = make_agent(form)
    # (a typing step's read-back surveys too, which the next test tells)
    monkeypatch.setattr(agent_module, "_RESURVEY_SIZE", -1)
    page, calls = agent.page, []
    real = page.evaluate
    monkeypatch.setattr(page, "evaluate", lambda expression, arg=None: calls.append(
        agent._engines()["model"].HELD_SURVEY_JS in expression) or real(expression, arg))
    for step, before, sent, made in [
        ("type x into A", None, 1, 3),
        ("type y into B", None, 0, 3),
        ("type z into A", "delete window[Symbol.for('quelvar.survey')]", 1, 4),  # the page lost it
        ("type y into B", None, 0, 3),
        ("type w into B", "window[Symbol.for('quelvar.survey')] = 1", 1, 4),     # or put another there
        ("type v into A", "a new document", 1, 3),
        ("type u into B", None, 0, 3),
        # set_content opens the document again in the same window
        ("type t into A", "the document put in again", 0, 3),
    ]:
        if before == "a new document":
            page.goto("about:blank")
            page.set_content(form)
        elif before == "the document put in again":
            page.set_content(form)
        elif before:
            real(f"() => {{ {before}; }}")
        calls.clear()
        agent.run(step)
        assert page.input_value("#" + step[-1].lower()) == step.split()[1]
        assert (calls.count(True), len(calls)) == (sent, made), (step, calls)


READ_BACK = """<p id=out></p>
<label for=a>Email</label> <input id=a> <label for=b>Password</label> <input id=b>
<label for=c>Country</label> <select id=c><option>France</option><option>Peru</option></select>
<script>for (const el of [a, b, c]) el.addEventListener('change', () => out.textContent = el.id);
</script>"""


@pytest.mark.parametrize("between, step, surveys, outcome", [
    # Nothing changed: the step chooses on the survey the read-back made.
    (None, "type y into Password", 0, ("#b", "y")),
    (None, "select Peru from Country", 0, ("#c", "Peru")),
    # The labels traded fields since: the step's first call finds the page
    # changed, and the step surveys and chooses again.
    ("const [l, m] = document.querySelectorAll('label'); l.htmlFor = 'b'; m.htmlFor = 'a'",
     "type y into Password", 1, ("#a", "y")),
    # An option came since: a refusal on the old survey is not the page's.
    ("c.add(new Option('Japan'))", "select Japan from Country", 1, ("#c", "Japan")),
    # On an unchanged page it is, at once.
    (None, "select Mars from Country", 0, "has no option 'Mars'"),
    # Any other step surveys (a click in Playwright's own world).
    (None, "click Country", 1, None),
])
def test_a_step_after_typing_chooses_on_the_survey_its_read_back_made(
        make_agent, between, step, surveys, outcome):
    agent = make_agent(READ_BACK, timeout=2)
    agent.run("type x into Email")
    if between:
        agent.page.evaluate(f"() => {{ {between}; }}")
    if isinstance(outcome, str):
        with pytest.raises(AssertionError, match=r"after 1 attempt\(s\).*" + re.escape(outcome)):
            agent.run(step)
        return
    record = agent.run(step)
    assert record["surveys"] == surveys
    if outcome:
        where, held = outcome
        assert agent.page.input_value(where) == held
        assert agent.page.input_value("#a") == ("y" if where == "#a" else "x")


@pytest.mark.parametrize("between, surveys, attempts, calls, typed", [
    # The labels traded fields: the call that asked surveyed the page, and
    # the step chose again on that survey, then read (and typed) and read
    # back: no call of its own for the survey.
    ("const [l, m] = document.querySelectorAll('label'); l.htmlFor = 'b'; m.htmlFor = 'a'",
     1, 2, 3, "#a"),
    # The watch heard of something that changed nothing a survey sees (an
    # event, as a hover under a pointer that did not move): the survey
    # made then reads as the one chosen on, and the read goes on.
    ("document.dispatchEvent(new Event('input'))", 0, 1, 2, "#b"),
    # A text that changed: chosen again all the same.
    ("out.textContent = 'Saved'", 1, 2, 3, "#b"),
])
def test_a_page_changed_since_the_read_back_is_surveyed_by_the_call_that_asks(
        make_agent, monkeypatch, between, surveys, attempts, calls, typed):
    from quelvar_web import agent as agent_module

    # (the tests' check of a choice on a read-back's survey asks the page
    # a question of its own)
    monkeypatch.setattr(agent_module, "_CHECK_NARROWED", False)
    agent = make_agent(READ_BACK, timeout=2)
    agent.run("type x into Email")
    agent.page.evaluate(f"() => {{ {between}; }}")
    made = []
    real = agent.page.evaluate
    monkeypatch.setattr(agent.page, "evaluate",
                        lambda expression, arg=None: made.append(arg) or real(expression, arg))
    record = agent.run("type y into Password")
    assert (record["surveys"], record["attempts"]) == (surveys, attempts)
    assert agent.page.input_value(typed) == "y"
    assert agent.page.input_value("#b" if typed == "#a" else "#a") == ("" if typed == "#a" else "x")
    assert len(made) == calls, made


@pytest.mark.parametrize("between, step, surveys, outcome", [
    # A select's read-back surveys too, once the page's handlers answered.
    (None, "type y into Password", 0, ("#b", "y")),
    (None, "select France from Country", 0, ("#c", "France")),
    # What the change handler did came before the survey.
    ("c.addEventListener('change', () => setTimeout(() => a.before(new Option('Peru'))))",
     "type y into Email", 0, ("#a", "y")),
    # What comes later is the change watch's to tell.
    ("c.addEventListener('change', () => setTimeout(() => "
     "document.querySelector('label').htmlFor = 'b', 50))", "type y into Email", 1, ("#b", "y")),
])
def test_a_step_after_a_select_chooses_on_the_survey_its_read_back_made(
        make_agent, between, step, surveys, outcome):
    agent = make_agent(READ_BACK, timeout=2)
    if between:
        agent.page.evaluate(f"() => {{ {between}; }}")
    assert agent.run("select Peru from Country")["held"] == "Peru"
    time.sleep(0.1)
    record = agent.run(step)
    assert record["surveys"] == surveys
    where, held = outcome
    assert agent.page.input_value(where) == held


# Animations started on the page before the second step: one that moves or
# hides boxes makes both a read-back's survey and a kept survey stale; one
# that only repaints leaves them standing.
ANIMATIONS = [
    ("out.animate([{opacity: 0.5}, {opacity: 1}], 60000)", True),
    ("a.animate([{transform: 'none'}, {transform: 'translateX(300px)'}], 60000)", True),
    ("c.animate([{marginLeft: '0'}, {marginLeft: '40px', color: 'red'}], 60000)", True),
    ("out.animate([{'--lean': '0'}, {'--lean': '1'}], 60000)", True),   # cannot tell
    ("a.animate([{color: 'red'}, {color: 'blue'}], 60000)", False),
    ("a.animate([{backgroundColor: 'red', boxShadow: '0 0 4px red'}, "
     "{backgroundColor: 'blue', boxShadow: '0 0 8px blue'}], 60000)", False),
    ("document.head.append(Object.assign(document.createElement('style'), {textContent: "
     "'label { transition: color 60s } label.on { color: red }'})); "
     "document.querySelector('label').getBoundingClientRect(); "
     "document.querySelector('label').classList.add('on')", False),
]


@pytest.mark.parametrize("animation, moves", ANIMATIONS)
def test_a_read_back_while_boxes_move_leaves_the_next_step_to_survey(make_agent, animation,
                                                                     moves):
    # (a survey of boxes on the move would be refused by the next step's
    # first call: that call would be spent for nothing)
    agent = make_agent(READ_BACK)
    agent.page.evaluate(f"() => {{ {animation}; }}")
    agent.run("type x into Email")
    record = agent.run("type y into Password")
    assert (record["surveys"], record["attempts"]) == (1 if moves else 0, 1)
    assert agent.page.input_value("#b") == "y"


@pytest.mark.parametrize("world", WORLDS)
@pytest.mark.parametrize("animation, moves", ANIMATIONS)
def test_a_survey_is_reused_while_animations_only_repaint(make_agent, world, animation, moves):
    agent = in_world(make_agent(READ_BACK), world)
    agent.page.evaluate(f"() => {{ {animation}; }}")
    assert agent.run("verify Country is visible")["surveys"] == 1
    assert agent.run("verify Country is visible")["surveys"] == (1 if moves else 0)


@pytest.mark.parametrize("world", WORLDS)
def test_a_page_of_texts_in_wrappers_is_surveyed_whole_at_once(make_agent, world):
    # (half of its elements or more would be read all the same: labels,
    # texts, fields)
    agent = in_world(make_agent("".join(f"<div><span>Line {i}</span></div>" for i in range(40)) +
                                "<button onclick=\"this.textContent='Done'\">Go</button>"), world)
    asked = surveys_asked(agent)
    assert agent.run("click Go")["surveys"] == 1
    assert asked[0] == ("go", False) and agent.page.text_content("button") == "Done"


def test_acting_steps_and_navigation_drop_the_survey(make_agent):
    agent = make_agent("<button onclick=\"this.textContent='Done'\">Go</button>")
    assert agent.run("verify Go is visible")["surveys"] == 1
    assert agent.run("click Go")["surveys"] == 0          # reused: nothing changed
    assert agent.run("verify text Done is visible")["surveys"] == 1
    agent.page.set_content("<p>Elsewhere</p>")             # a new document
    assert agent.run("verify text Elsewhere is visible")["surveys"] == 1


HOVER_MENU = ("<style>#m .i { display: none } #m:hover .i { display: block }</style>"
              "<div id=m>Menu<p class=i>Item</p></div>")


@pytest.mark.parametrize("world", WORLDS)
@pytest.mark.parametrize("again", [False, True])
def test_a_page_put_in_again_keeps_its_change_watch(make_agent, world, again):
    # Putting content in a page opens its document again, which takes every
    # listener off the document and its window; the window (and the watch
    # the last survey left in it) stays. A hover shows the item by CSS
    # alone: only the watch's pointer listener tells of it.
    agent = in_world(make_agent(HOVER_MENU), world)
    agent.run("verify text Menu is visible")
    if again:
        agent.page.set_content(HOVER_MENU)
        assert agent.run("verify text Menu is visible")["surveys"] == 1
    agent.page.hover("#m")
    record = agent.run("verify text Item is visible")
    assert (record["surveys"], record["attempts"]) == (1, 1)


def test_a_new_document_is_surveyed_without_asking_the_page_first(make_agent, monkeypatch):
    agent = make_agent("<p>Here</p>")
    assert agent.run("verify text Here is visible")["surveys"] == 1
    asked = []
    real = agent._unchanged
    monkeypatch.setattr(agent, "_unchanged", lambda: asked.append(agent.page.url) or real())
    agent.page.set_content("<p>Elsewhere</p>")
    assert agent.run("verify text Elsewhere is visible")["surveys"] == 1
    agent.page.goto("data:text/html,<p>Gone</p>")
    assert agent.run("verify text Gone is visible")["surveys"] == 1
    assert asked == []
    # The same document again: asked, and the survey reused.
    assert agent.run("verify text Gone is visible")["surveys"] == 0
    assert len(asked) == 1


def test_a_change_after_the_survey_is_seen_by_the_next_step(make_agent):
    agent = make_agent("<p id=p>Waiting</p>"
                       "<script>setTimeout(() => p.textContent = 'Ready', 1000)</script>")
    agent.run("verify text Waiting is visible")  # (well within the second, even under load)
    agent.run("wait 1300")
    agent.run("verify text Ready is visible")


BA = ("<button onclick=\"out.textContent='B'\">B</button>"
      "<button onclick=\"out.textContent='A'\">A</button><p id=out></p>")


def test_a_target_of_stop_words_is_matched_as_written(make_agent):
    agent = make_agent(BA)
    record = agent.run("click A")
    assert agent.page.text_content("#out") == "A"
    assert record["instruction"]["target"] == "A"
    # an ordinal word alone is the words to find: a pager's First
    agent.page.set_content("<button onclick=\"out.textContent='next'\">Next</button>"
                           "<button onclick=\"out.textContent='first'\">First</button><p id=out></p>")
    agent.run("click First")
    assert agent.page.text_content("#out") == "first"


@pytest.mark.parametrize("step, says", [
    ("click the", "no element matches 'the'"),       # the words as written match nothing
    ("click second", "no element matches 'second'"),  # an ordinal alone is its words
    ("verify  is visible", "its target is empty"),
    ("type x into an", "no element matches 'an'"),
])
def test_an_empty_target_never_matches_everything(make_agent, step, says):
    agent = make_agent(BA)
    with pytest.raises(AssertionError, match=says):
        agent.run(step)
    assert agent.page.text_content("#out") == ""
    assert agent._steps[-1]["status"] == "failed"


def test_rows_close_together_are_told_apart(make_agent):
    # Rows 30 px apart: the row above is within any fixed band of slack.
    agent = make_agent(
        "<style>div{height:30px;display:flex;gap:40px;align-items:center}</style>"
        "<div><span>Name</span><button onclick=\"o.textContent='name'\">Edit</button></div>"
        "<div><span>Role</span><button onclick=\"o.textContent='role'\">Edit</button></div>"
        "<p id=o></p>")
    agent.run("click Edit next to Role")
    assert agent.page.text_content("#o") == "role"
    agent.run("click Edit next to Name")
    assert agent.page.text_content("#o") == "name"


def test_next_to_in_a_table_row_is_the_rows_own_element(make_agent):
    agent = make_agent(ROWS.replace("td { height: 100px }", "td { height: 20px }")
                       .replace("<td>Alice</td>", "<td><input type=checkbox id=ca></td><td>Alice</td>")
                       .replace("<td>Bob</td>", "<td><input type=checkbox id=cb></td><td>Bob</td>"))
    agent.run("click Delete next to Alice")
    assert agent.page.text_content("#gone").split() == ["Alice"]
    # The checkbox stands before the name: "next to" takes either side.
    agent.run("click the checkbox next to Bob")
    assert agent.page.is_checked("#cb") and not agent.page.is_checked("#ca")


def _row(name, said):
    return f"<tr><td>{name}</td><td><button onclick=\"o.textContent='{said}'\">Delete</button></td></tr>"


@pytest.mark.parametrize("page, want", [
    # the anchor reads alike in two rows that each hold a Delete: which?
    ("<table>" + _row("Bob", "bob 1") + _row("Alice", "alice") + _row("Bob", "bob 2") + "</table>", None),
    # a heading reads "Bob" too, but only the row holds a Delete
    ("<h1>Bob</h1><table style='margin-top:200px'>" + _row("Bob", "bob") + _row("Alice", "alice")
     + "</table>", "bob"),
    # a button is listed as a control and as a text: one anchor, not two
    ("<table>" + _row("<button>Bob</button>", "bob") + _row("Alice", "alice") + "</table>", "bob"),
])
def test_an_anchor_that_reads_alike_in_several_rows(make_agent, page, want):
    agent = make_agent(page + "<p id=o></p>")
    if want is None:
        with pytest.raises(AssertionError, match=r"matches 2 elements, one in each row that reads 'Bob'"
                                                 r"[^\n]*\n  - button 'Delete'[^\n]*\n  - button 'Delete'"):
            agent.run("click Delete next to Bob")
    else:
        agent.run("click Delete next to Bob")
    assert agent.page.text_content("#o") == (want or "")


def _card(name, said):
    return (f"<div style='display:inline-block;width:200px'><h3>{name}</h3>"
            f"<button onclick=\"o.textContent='{said}'\">Edit</button></div>")


def test_an_anchor_that_reads_alike_off_the_row(make_agent):
    agent = make_agent(_card("Bob", "bob 1") + _card("Alice", "alice") + _card("Bob", "bob 2")
                       + "<p id=o></p>")
    with pytest.raises(AssertionError, match=r"'Edit below Bob' matches 2 elements, one by each "
                                             r"text that reads 'Bob'"):
        agent.run("click Edit below Bob")
    assert agent.page.text_content("#o") == ""
    agent.run("click Edit below Alice")
    assert agent.page.text_content("#o") == "alice"


@pytest.mark.parametrize("page, says", [
    # a caption in the row's first cell
    ("<table><tr><td>Quantity</td><td><input id=q></td></tr>"
     "<tr><td>Price</td><td><input id=p></td></tr></table>", None),
    # a caption that is no element of its own, before the field in its div
    ("<div>Quantity <input id=q></div><div>Price <input id=p></div>", None),
    # two fields beside the caption: which?
    ("<div>Price <input id=p> to <input id=q></div>", "'Price' captions more than one field in its row"),
])
def test_a_field_captioned_by_the_text_before_it_in_its_row(make_agent, page, says):
    agent = make_agent(page)
    if says:
        with pytest.raises(AssertionError, match=says):
            agent.run("type 5 into Price")
        assert agent.page.input_value("#p") == agent.page.input_value("#q") == ""
    else:
        agent.run("type 5 into Price")
        assert (agent.page.input_value("#p"), agent.page.input_value("#q")) == ("5", "")


@pytest.mark.parametrize("page, step, check", [
    # captions in a column of their own, tied to no field: the nearest text
    # above the Password field is the Email row, which names no field
    ("<style>.r { display: flex; margin: 6px } .c { width: 120px }</style>"
     "<div class=r><div class=c>Email</div><div><input id=e></div></div>"
     "<div class=r><div class=c>Password</div><div><input id=p></div></div>",
     "type x into Email", "e.value === 'x' && p.value === ''"),
    # a caption above its field, and a field far along the caption's row:
    # the caption names the nearer
    ("<div style='display:flex; justify-content:space-between'>"
     "<div><div>Name</div><input id=a></div><div><div></div><input id=s></div></div>",
     "type x into Name", "a.value === 'x' && s.value === ''"),
    # a caption after its field, in rows that touch: the text above the
    # second field is the first one's caption
    ("<div style='display:flex'><input type=password id=p><span>Password</span></div>"
     "<div style='display:flex'><input type=password id=c><span>Confirm</span></div>",
     "type x into Password", "p.value === 'x' && c.value === ''"),
    # two fields alike (by their type), one captioned by the step's words
    # in its row, the other by longer words
    ("<table><tr><td>Password:</td><td><input type=password id=p></td></tr>"
     "<tr><td>Confirm password:</td><td><input type=password id=c></td></tr></table>",
     "type x into Password", "p.value === 'x' && c.value === ''"),
    # a list under a caption that no label ties to it, and one under that
    ("<div>Country</div><select id=a><option>France</option><option>Spain</option></select><br>"
     "<select id=b><option>Paris</option><option>Spain</option></select>",
     "select Spain from Country", "a.value === 'Spain' && b.value === 'Paris'"),
    # a list captioned in its table row
    ("<table><tr><td>Color</td><td><select id=c><option>Red</option><option>Blue</option></select>"
     "</td></tr><tr><td>Size</td><td><select id=s><option>S</option><option>Blue</option></select>"
     "</td></tr></table>", "select Blue from Color", "c.value === 'Blue' && s.value === 'S'"),
    # a checkbox whose words stand beside it, in no label
    *[("<div><input type=checkbox id=a><span>Accept terms</span></div>"
       "<div><input type=checkbox id=n><span>Newsletter</span></div>",
       step, "n.checked && !a.checked") for step in ("check Newsletter", "click Newsletter")],
    ("<div><input type=radio name=r id=s><span>Small</span></div>"
     "<div><input type=radio name=r id=l><span>Large</span></div>", "check Large", "l.checked"),
])
def test_a_control_is_the_one_its_caption_stands_beside_in_its_row(make_agent, page, step, check):
    agent = make_agent(page)
    agent.run(step)
    assert agent.page.evaluate(f"() => {check}")


def test_two_forms_side_by_side_each_with_its_email_name_neither(make_agent):
    # Each label around its own field: the first form's label also stands
    # before the second field in its row, which does not make it that one's.
    agent = make_agent("<div style='display:flex;gap:40px'>"
                       "<form><h2>Log in</h2><label>Email <input id=a></label></form>"
                       "<form><h2>Sign up</h2><label>Email <input id=b></label></form></div>")
    with pytest.raises(AssertionError, match=r"'Email' matches 2 elements equally.*\n"
                                             r"  - input '' named 'Email' at .*the first Email"):
        agent.run("type x into Email")
    assert agent.page.evaluate("a.value + b.value") == ""
    agent.run("type x into the second Email")
    assert agent.page.evaluate("[a.value, b.value]") == ["", "x"]


def test_an_anchor_that_answers_nothing_gives_way_to_another_that_reads_alike(make_agent):
    # The resolver takes the Sign up button as the anchor before the
    # heading that reads the same; below the button stands nothing.
    agent = make_agent("<div style='display:flex;gap:40px'>"
                       "<form><h2>Log in</h2><label>Email <input id=a></label><br>"
                       "<button type=button>Log in</button></form>"
                       "<form><h2>Sign up</h2><label>Email <input id=b></label><br>"
                       "<button type=button>Sign up</button></form></div>")
    record = agent.run("type x into Email below Sign up")
    assert agent.page.evaluate("[a.value, b.value]") == ["", "x"]
    assert record["why"] == "below 'Sign up'"
    # A failure names a field by the name the page gives it, not by the
    # text above it (its label found by position is the heading).
    agent.timeout = 0.3
    with pytest.raises(AssertionError, match=r"nothing that reads 'phone' stands there; the element "
                                             r"there reads 'Email'\nClosest candidates:\n"
                                             r"  1\. input '' named 'Email' at "):
        agent.run("type 555 into Phone below Sign up")


@pytest.mark.parametrize("step, says", [
    ("click the button next to Email", "no button stands in the row of 'Email'"),
    ("click the button below Email", "the element there is an input, not a button"),
    ("click the checkbox next to Email", "no checkbox stands in the row of 'Email'"),
])
def test_a_kind_of_element_that_is_not_there_is_refused(make_agent, step, says):
    agent = make_agent("<label>Email</label> <input id=e><br><input id=below>"
                       "<button onclick=\"o.textContent='far'\" style='margin-top:300px'>Go</button>"
                       "<p id=o></p>")
    with pytest.raises(AssertionError, match=says):
        agent.run(step)
    assert agent.page.text_content("#o") == ""
    agent.run("type x into the field next to Email")
    assert agent.page.input_value("#e") == "x"


def test_a_refusal_names_each_row_by_a_text_only_its_row_shows(make_agent):
    # The text nearest each Delete is the row's own Edit, which every row shows.
    agent = make_agent("<table>" + "".join(
        f"<tr><td>{n}</td><td><button>Edit</button> <button>Delete</button></td></tr>"
        for n in ("Alice", "Bob")) + "</table>")
    with pytest.raises(AssertionError) as failed:
        agent.run("click Delete")
    assert "'click Delete next to Alice' or 'click the first Delete'" in str(failed.value)
    assert "'click Delete next to Bob' or 'click the second Delete'" in str(failed.value)


def test_an_action_on_one_of_several_equal_matches_is_refused(make_agent):
    agent = make_agent(ROWS.replace("td { height: 100px }", "td { height: 20px }"))
    with pytest.raises(AssertionError) as failed:
        agent.run("click Delete")
    message = str(failed.value)
    assert "'Delete' matches 2 elements equally" in message
    assert "'click Delete next to Alice' or 'click the first Delete'" in message
    assert "'click Delete next to Bob' or 'click the second Delete'" in message
    assert agent.page.text_content("#gone") == ""
    assert agent._steps[-1]["attempts"] == 1        # refused at once, as a strict locator does
    # Each phrasing it offers picks one.
    agent.run("click the second Delete")
    assert agent.page.text_content("#gone").split() == ["Bob"]
    agent.run("click Delete next to Alice")
    assert agent.page.text_content("#gone").split() == ["Bob", "Alice"]


def test_one_exact_match_among_longer_ones_is_not_ambiguous(make_agent):
    agent = make_agent("<button onclick=\"o.textContent='save'\">Save</button>"
                       "<button>Save as draft</button><button>Save and close</button><p id=o></p>")
    agent.run("click Save")
    assert agent.page.text_content("#o") == "save"


ADDS = ("<div><button onclick=\"o.textContent='1'\">Add</button></div>"
        "<div><button onclick=\"o.textContent='2'\">Add</button></div>"
        "<button onclick=\"o.textContent='longer'\">Add item</button>")


@pytest.mark.parametrize("page, step, want", [
    (ADDS, "click the last Add", "2"),                     # the last of the exact matches
    (ADDS, "click the last Add button", "2"),
    ("<button onclick=\"o.textContent='1'\">Add</button>", "click the last Add", "1"),
    # a link that reads "Last page" is found as written
    ("<a href=#p onclick=\"o.textContent='prev'\">Previous page</a>"
     "<a href=#l onclick=\"o.textContent='last'\">Last page</a>"
     "<a href=#n onclick=\"o.textContent='next'\">Next page</a>", "click Last page", "last"),
])
def test_the_last_of_several_matches(make_agent, page, step, want):
    agent = make_agent(page + "<p id=o></p>")
    record = agent.run(step)
    assert agent.page.text_content("#o") == want
    if want == "2":
        assert record["why"].endswith("(the last of 2 that match)")


def _said(*words):
    return "".join(f"<button onclick=\"o.textContent='{w}'\">{w}</button>" for w in words)


def test_the_last_of_a_kind_and_a_pagers_own_words(make_agent):
    # Not the field whose placeholder reads "Last name": the last button.
    agent = make_agent("<input id=f placeholder='Last name'>" + _said("One", "Two")
                       + "<input type=checkbox id=a><input type=checkbox id=b><p id=o></p>")
    agent.run("click the last button")
    agent.run("check the last checkbox")
    assert agent.page.evaluate("[o.textContent, a.checked, b.checked, f.value]") == ["Two", False, True, ""]
    # A pager's First and Last among other buttons: with a capital, the
    # button's own words; written small, the step reads two ways.
    agent.page.set_content(_said("Search", "First", "Prev", "Last", "Help") + "<p id=o></p>")
    agent.run("click the Last button")
    assert agent.page.text_content("#o") == "Last"
    agent.run("click First button")
    assert agent.page.text_content("#o") == "First"
    agent.run("click third button")
    assert agent.page.text_content("#o") == "Prev"
    with pytest.raises(AssertionError, match=r"'the last button' reads two ways here: the last button "
                                             r"in reading order \(button 'Help'\) or the button that "
                                             r"reads 'Last'; write 'the Last button'"):
        agent.run("click the last button")
    assert agent.page.text_content("#o") == "Prev"


def test_the_nth_of_a_kind_is_a_place_not_the_words(make_agent):
    # A field whose placeholder reads "First" is not "the first checkbox".
    agent = make_agent("<input id=a placeholder=First><input type=checkbox id=c>"
                       "<input type=checkbox id=d>")
    agent.run("click the first checkbox")
    assert agent.page.evaluate("[c.checked, d.checked, a.value]") == [True, False, ""]
    agent.run("type x into the first field")
    assert agent.page.input_value("#a") == "x"
    # A refusal offers the ordinal in place of the article the step wrote.
    with pytest.raises(AssertionError) as failed:
        agent.run("click the checkbox")
    assert "say 'click the second checkbox'" in str(failed.value)


def test_steps_the_validator_cannot_read_fail_with_their_record(make_agent):
    agent = make_agent(BA)
    with pytest.raises(AssertionError, match="is not valid: Cannot read 'type into Email'"):
        agent.run("type into Email")
    assert agent._steps[-1]["status"] == "failed"
    with pytest.raises(AssertionError, match="1 of 2 steps are not valid") as failed:
        agent.run_all(["click B", "type into Email"])
    assert "step 2 'type into Email'" in str(failed.value)
    assert {s["step"]: s["status"] for s in agent._steps[-2:]} == {
        "click B": "skipped", "type into Email": "failed"}
    assert agent.page.text_content("#out") == ""           # nothing ran
    with pytest.raises(TypeError, match="list of steps"):
        agent.run_all("click B")


@pytest.mark.parametrize("options, error, says", [
    ({"timeout": float("nan")}, ValueError, "timeout must be a finite number"),
    ({"timeout": -1}, ValueError, "timeout must be a finite number"),
    ({"timeout": "soon"}, ValueError, "timeout must be a number"),
    ({"timeout": [1]}, TypeError, "timeout must be a number"),
    ({"viewport": (-5, 10)}, ValueError, "viewport width and height"),
    ({"viewport": "0x0"}, ValueError, "viewport width and height"),
    ({"viewport": 7}, TypeError, "viewport must be"),
    ({"endpoint": 123}, TypeError, "endpoint must be a string"),
    ({"url": 123}, TypeError, "url must be a string"),
])
def test_bad_options_are_refused_before_a_browser_starts(monkeypatch, options, error, says):
    from quelvar_web import WebAgent
    from quelvar_web import agent as agent_module

    monkeypatch.setattr(agent_module, "_acquire_playwright",
                        lambda: pytest.fail("a browser was started"))
    url = options.pop("url", None)
    with pytest.raises(error, match=says):
        WebAgent(url, **options)


def test_waits_beyond_an_hour_are_refused(make_agent):
    agent = make_agent(BA)
    with pytest.raises(AssertionError, match="a wait is at most 3,600,000 ms"):
        agent.run("wait 99999999999999999999")
    agent.run("wait 5")


@pytest.mark.parametrize("page, step, check", [
    ("<button onclick=\"o.textContent='sure'\">Yes, I\u2019m sure</button><button>No</button>",
     "click Yes, I'm sure", ("#o", "sure")),
    ("<table><tr><th><button onclick=\"o.textContent='sorted'\">population \u25bc</button></th>"
     "<th><button>area</button></th></tr></table>", "click population", ("#o", "sorted")),
    ("<label for=e>Email *</label><input id=e>", "type x into Email", ("#e", "x")),
    ("<label for=e>E-mail</label><input id=e>", "type x into E-mail", ("#e", "x")),
    ("<label for=e>E-Mail-Adresse</label><input id=e>", "type x into E-Mail-Adresse", ("#e", "x")),
    ("<button onclick=\"o.textContent='in'\">Sign-in</button>", "click Sign-in", ("#o", "in")),
    ("<label for=e>E-mail</label><input id=e>", "type x into E_mail", ("#e", "x")),
    ("<label for=e>E-mail</label><input id=e>", "type x into e mail", ("#e", "x")),
    ("<input id=e placeholder=Postal-Code>", "type x into Postal-Code", ("#e", "x")),
    ("<button onclick=\"o.textContent='out'\">Check-out</button>", "click Check-out", ("#o", "out")),
    # case folded as a person reads it: final sigma, ligatures
    ("<label for=g>\u039f\u0394\u039f\u03a3</label><input id=g>", "type x into \u03bf\u03b4\u03bf\u03c2", ("#g", "x")),
    ("<button onclick=\"o.textContent='fi'\">\ufb01le</button>", "click File", ("#o", "fi")),
    ("<label for=s>Stra\u00dfe</label><input id=s>", "type x into STRASSE", ("#s", "x")),
    ("<button onclick=\"o.textContent='d'\">Save&nbsp;draft</button><button>Save</button>",
     "click Save draft", ("#o", "d")),
    ("<span>Total:</span> <input id=t>", "type 5 into the field next to Total", ("#t", "5")),
])
def test_text_as_a_person_reads_it(make_agent, page, step, check):
    agent = make_agent(page + "<p id=o></p>")
    record = agent.run(step)
    selector, want = check
    got = agent.page.input_value(selector) if selector != "#o" else agent.page.text_content("#o")
    assert got == want
    # The record shows the page's own text, not the reading of it.
    if record["element"] and record["element"]["text"]:
        assert record["element"]["text"] in agent.page.inner_text("body")


@pytest.mark.parametrize("page, step, shown", [
    ("<p>Unsaved changes</p>", "verify text Saved is visible", "'Unsaved changes'"),
    ("<p>110 items</p>", "verify text 10 items is present", "'110 items'"),
    ("<p>Total: $100</p>", "find text Total: $10", "'Total: \\$100'"),
])
def test_a_text_check_reads_whole_words(make_agent, page, step, shown):
    agent = make_agent(page)
    with pytest.raises(AssertionError, match=(
            f"shows '[^']+' as words of its own: '[^']+' is found only inside longer words \\({shown}")):
        agent.run(step)


@pytest.mark.parametrize("page, step, found", [
    ("<p>Saved!</p>", "verify text Saved is visible", "Saved!"),
    ("<p>Welcome back, Ann</p>", "verify text welcome is visible", "Welcome back, Ann"),
    # the one that shows the words, though a tighter one holds them inside
    ("<p>Unsaved</p><p>Saved now</p>", "verify text saved is visible", "Saved now"),
    ("<p>Unsaved</p><p>All saved now</p>", "find text saved", "All saved now"),
])
def test_a_text_check_takes_the_text_that_shows_the_words(make_agent, page, step, found):
    assert make_agent(page).run(step)["element"]["text"] == found


@pytest.mark.parametrize("page, step, says", [
    # equal matches that answer the check differently: which one?
    ("<button>Submit</button><button disabled>Submit</button>", "verify Submit is disabled",
     "'Submit' matches 2 elements equally, so it checks none of them"),
    ("<form><button>Pay</button></form><form><button disabled>Pay</button></form>",
     "verify Pay is enabled", "'Pay' matches 2 elements equally, so it checks none of them"),
    # the target only inside longer words
    ("<button>Unsubscribe</button>", "verify Subscribe is visible",
     r"'Subscribe' is found only inside longer words \('Unsubscribe'\)"),
])
def test_a_state_check_on_several_or_on_longer_words_is_refused(make_agent, page, step, says):
    with pytest.raises(AssertionError, match=says):
        make_agent(page).run(step)


@pytest.mark.parametrize("page, step", [
    ("<button>Pay</button><button>Pay</button>", "verify Pay is enabled"),   # alike: either answers
    ("<button hidden>Pay</button><button>Pay</button>", "verify Pay is visible"),
    ("<button style='visibility:hidden'>Pay</button><button disabled>Pay</button>",
     "verify Pay is disabled"),                                            # the one in sight
    ("<button>Save draft</button>", "verify Save is enabled"),               # a whole word of it
])
def test_a_state_check_on_equal_matches_that_answer_alike_passes(make_agent, page, step):
    assert make_agent(page).run(step)["verified"] is True


def test_text_checks_read_typographic_forms_as_plain(make_agent):
    agent = make_agent("<p>Yes, I\u2019m sure \u2014 really</p><div><span>Total</span> <span>$10</span></div>")
    agent.run("verify text Yes, I'm sure - really is visible")
    record = agent.run("find text I'm sure")
    assert record["extracted"] == "Yes, I\u2019m sure \u2014 really"


CAPTIONS = [
    ("<p>Total <span>$10</span></p>", "right of Total"),
    ("<p>Total: <b>$10</b></p>", "right of Total"),
    ("<dl><dt>Total</dt><dd>$10</dd></dl>", "right of Total"),
    ("<dl><dt>Total</dt><dd>$10</dd></dl>", "below Total"),
    ("<dl style='display:grid;grid-template-columns:auto auto'><dt>Tax</dt><dd>$2</dd>"
     "<dt>Total</dt><dd>$10</dd></dl>", "right of Total"),
    ("<p>Total <span>$10</span></p><p>Total due later</p>", "right of Total"),
]


@pytest.mark.parametrize("page, target", CAPTIONS)
def test_a_caption_inside_a_sentence_or_list_is_an_anchor(make_agent, page, target):
    agent = make_agent(page)
    assert agent.run(f"extract text {target}")["extracted"] == "$10"
    record = agent.run(f"verify text {target} is $10")
    assert record["verified"] is True and record["element"]["text"] == "$10"
    with pytest.raises(AssertionError, match=r"to be '\$12', found '\$10'"):
        agent.run(f"verify text {target} is $12")
    # a number inside the one shown is not it
    with pytest.raises(AssertionError, match=r"to be '\$1', found '\$10'"):
        agent.run(f"verify text {target} is $1")


@pytest.mark.parametrize("page, step, check", [
    ("<p>Total <input id=a></p><p>Other <input id=b></p>", "type 5 into the field right of Total",
     "a.value === '5' && b.value === ''"),
    ("<dl><dt>Total</dt><dd><input id=a></dd><dt>Tax</dt><dd><input id=b></dd></dl>",
     "type 5 into the field below Total", "a.value === '5' && b.value === ''"),
    ("<div>Name: <b>Ann</b> <button onclick=\"o.textContent='ann'\">Edit</button></div>"
     "<div>Name: <b>Bob</b> <button onclick=\"o.textContent='bob'\">Edit</button></div><p id=o></p>",
     "click Edit next to Bob", "o.textContent === 'bob'"),
])
def test_a_caption_inside_a_sentence_anchors_a_relation(make_agent, page, step, check):
    agent = make_agent(page)
    record = agent.run(step)
    assert agent.page.evaluate(f"() => {check}")
    assert record["strategy"] == "spatial"


@pytest.mark.parametrize("page, step, says", [
    # the caption twice, with different values: neither is guessed
    ("<p>Total <span>$10</span></p><p>Total <span>$12</span></p>", "extract text right of Total",
     r"'Total' stands 2 times on the page with different texts right of it \('\$10', '\$12'\)"),
    # a caption nowhere, and one with nothing in the direction
    ("<p>Sum <span>$10</span></p>", "verify text right of Total is $10", r"no anchor 'Total' on the page"),
    ("<p>Total <span>$10</span></p>", "extract text left of Total", r"no element left of 'Total'"),
])
def test_a_caption_that_does_not_tell_one_value_fails_clearly(make_agent, page, step, says):
    agent = make_agent(page)
    with pytest.raises(AssertionError, match=says):
        agent.run(step)


FLOATING = """<style>.ff { position: relative; margin: 20px 0 }
  .ff label, .ff span { position: absolute; left: 4px; top: 2px; font-size: 10px }
  .ff input { padding-top: 12px }</style>
<div class=ff><input id=e><label>Email</label></div>
<div class=ff><input id=p><label>Password</label></div>"""


@pytest.mark.parametrize("page, step, check", [
    # label[for] names a select; a label wraps a select; a label wraps a checkbox
    ("<label for=co>Country</label> <select id=co><option>France</option><option>Japan</option></select>",
     "select Japan from Country", "document.querySelector('#co').value === 'Japan'"),
    ("<label>Action: <select id=a><option>---</option><option>Delete selected books</option></select></label>",
     "select Delete selected books from Action", "a.value === 'Delete selected books'"),
    ("<p>Remember me later</p><label><input type=checkbox id=r> Remember me</label>",
     "click Remember me", "r.checked"),
    ("<span id=n>Nickname</span><input id=nick aria-labelledby=n>",
     "type Ada into Nickname", "nick.value === 'Ada'"),
    # a label that shows only a picture names its field by the picture's alt
    # text, over a search-typed filter elsewhere
    ("<nav><input type=search id=f placeholder='Filter'></nav>"
     "<label for=q><img alt=Search src=data:,></label><input id=q><input type=submit value=Search>",
     "type Eliot into the search box", "q.value === 'Eliot' && f.value === ''"),
    # floating labels, tied by no for=: each is drawn over the field before
    # it, and the nearest text above the second field is the first's label
    *[(FLOATING, f"type x into {name}", f"{field}.value === 'x' && {other}.value === ''")
      for name, field, other in [("Email", "e", "p"), ("Password", "p", "e")]],
    (FLOATING.replace("<label>", "<span>").replace("</label>", "</span>"),
     "type x into Email", "e.value === 'x' && p.value === ''"),
    # captions under their fields, each a label tied by no for= beside the
    # one field of its wrapper: the text above the second field is the
    # first one's caption
    *[("<div><input id=f><br><label>First</label></div><div><input id=c><br><label>City</label></div>",
       f"type x into {name}", f"{field}.value === 'x' && {other}.value === ''")
      for name, field, other in [("First", "f", "c"), ("City", "c", "f")]],
    # text boxes drawn as editable elements, named by aria-label or by a
    # placeholder of their own (a chat's message box, a reply editor)
    ("<div id=m contenteditable aria-label=Message style='min-height:40px'></div>"
     "<div id=r contenteditable data-placeholder='Write a reply' style='min-height:40px'>"
     "<p>draft</p></div>", "type hi into Write a reply",
     "r.innerText.trim() === 'hi' && m.innerText.trim() === ''"),
    # ... or, named nowhere, by the text just above them (not by what the
    # editor above holds)
    *[("<b>Comment</b><div id=c contenteditable style='min-height:20px'></div>"
       "<b>Notes</b><div id=n contenteditable style='min-height:20px'>Old note</div>",
       f"type hi into {name}", check) for name, check in [
           ("Comment", "c.innerText.trim() === 'hi' && n.innerText.trim() === 'Old note'"),
           ("Notes", "n.innerText.trim() === 'hi' && c.innerText.trim() === ''")]],
    # a button that shows a glyph alone is known by its tooltip
    ("<button id=b title=Delete onclick='this.dataset.hit = 1'>\U0001F5D1</button>"
     "<p>Delete your account</p>", "click Delete", "b.dataset.hit === '1'"),
    # a control's words broken over two lines read as one line
    ("<button id=b onclick='this.dataset.hit = 1'>Sign<br>in</button>", "click Sign in",
     "b.dataset.hit === '1'"),
])
def test_controls_are_found_by_the_name_the_page_gives_them(make_agent, page, step, check):
    agent = make_agent(page)
    agent.run(step)
    assert agent.page.evaluate(f"() => {check}")


@pytest.mark.parametrize("page, step, want", [
    # the button that reads "Search" over the input whose type is "search"
    ("<aside><input type=search onfocus=\"o.textContent='filter'\"></aside>"
     "<input name=q><button onclick=\"o.textContent='button'\">Search</button>",
     "click Search", "button"),
    # a link that reads the words over one named so by its title
    ("<a href=#a title=Pricing onclick=\"o.textContent='titled'\">$</a>"
     "<a href=#b onclick=\"o.textContent='text'\">Pricing</a>", "click Pricing", "text"),
    # all else equal, the content over the navigation
    ("<nav><a href=#n onclick=\"o.textContent='nav'\">Books</a></nav>"
     "<main><a href=#m onclick=\"o.textContent='main'\">Books</a></main>", "click Books", "main"),
    # typing goes into the field, not the submit button its label also
    # stands over
    ("<label>Password:</label><br><input type=password oninput=\"o.textContent='field'\"><br>"
     "<input type=submit value='Log in' onclick=\"o.textContent='button'\">",
     "type x into Password", "field"),
    # a field that holds the words is not the field they name
    ("<label>Email <input value=Name oninput=\"o.textContent='holds'\"></label>"
     "<label>Name <input oninput=\"o.textContent='named'\"></label>", "type x into Name", "named"),
    # a field its label names over one whose placeholder reads the same
    ("<label for=a>Name</label><input id=a oninput=\"o.textContent='labelled'\">"
     "<input placeholder=Name oninput=\"o.textContent='placeholder'\">", "type x into Name", "labelled"),
    # the kind the step names, at the target's end or start
    ("<a href=#l onclick=\"o.textContent='link'\">Login</a>"
     "<button onclick=\"o.textContent='button'\">Login</button>", "click the Login button", "button"),
    ("<button onclick=\"o.textContent='button'\">Login</button>"
     "<a href=#l onclick=\"o.textContent='link'\">Login</a>", "click link Login", "link"),
    # a placeholder ending in an ellipsis, as the words before it
    ("<input placeholder='Search\u2026' oninput=\"o.textContent='field'\">", "type q into Search",
     "field"),
    # a disabled twin takes no click
    ("<button disabled onclick=\"o.textContent='off'\">Submit</button>"
     "<button onclick=\"o.textContent='on'\">Submit</button>", "click Submit", "on"),
    # a twin moved off the page (for screen readers) is on no screen
    ("<button style='position:absolute;left:-9999px' onclick=\"o.textContent='off'\">Go</button>"
     "<button onclick=\"o.textContent='on'\">Go</button>", "click Go", "on"),
])
def test_one_match_clearly_ahead_is_taken(make_agent, page, step, want):
    agent = make_agent(page + "<p id=o></p>")
    agent.run(step)
    assert agent.page.text_content("#o") == want


def _link(where, href, inner, said):
    return (f"<{where}><a href='{href}' onclick=\"event.preventDefault(); o.textContent='{said}'\">"
            f"{inner}</a></{where}>")


@pytest.mark.parametrize("links, want", [
    # the side navigation and the footer's "Next" lead to one page, one
    # link written relative, one absolute: the first a person sees
    (_link("nav", "docs/", "Docs", "nav") + "<p>Text</p>" +
     _link("footer", "http://example.test/app/docs/", "<span>Next</span> <div>Docs</div>", "footer"),
     "nav"),
    (_link("header", "../app/docs/", "Docs", "header") + _link("nav", "/app/docs/", "Docs", "nav"),
     "header"),
    # two places, or links whose script decides: the step must say which
    (_link("nav", "docs/", "Docs", "nav") + _link("footer", "other/", "Docs", "footer"), None),
    (_link("nav", "#", "Docs", "nav") + _link("footer", "#", "Docs", "footer"), None),
])
def test_links_that_lead_to_the_same_place_are_one_choice(make_agent, links, want):
    agent = make_agent("<base href='http://example.test/app/'>" + links + "<p id=o></p>")
    if want is None:
        with pytest.raises(AssertionError, match="matches 2 elements equally"):
            agent.run("click Docs")
        assert agent.page.text_content("#o") == ""
    else:
        record = agent.run("click Docs")
        assert agent.page.text_content("#o") == want
        assert "lead to the same place" in record["why"]


def test_a_picture_that_switches_a_control_is_named_by_its_tooltip(make_agent):
    agent = make_agent(
        "<input type=checkbox id=dark style='position:absolute;opacity:0;width:0;height:0'>"
        "<label for=dark title='Switch to dark mode'><svg width=24 height=24>"
        "<circle cx=12 cy=12 r=10></circle></svg></label>"
        "<label for=dark title='Hidden twin' hidden><svg width=24 height=24></svg></label>")
    record = agent.run("click Switch to dark mode")
    assert agent.page.is_checked("#dark")
    assert record["why"] == "its name reads 'Switch to dark mode'"
    with pytest.raises(AssertionError, match="no element matches 'Hidden twin'"):
        agent.run("click Hidden twin")


def test_a_click_that_cannot_land_says_what_stood_in_its_way(make_agent):
    # A skip link drawn under the page's header: seen by the survey, but
    # a person's click would land on the header.
    agent = make_agent("<a id=skip href=#main onclick=\"o.textContent='skipped'\" "
                       "style='position:fixed;top:0;left:0;z-index:-1'>Skip to content</a>"
                       "<header style='position:fixed;top:0;left:0;width:100%;height:60px;"
                       "background:white'>Site</header><p id=o></p>")
    with pytest.raises(AssertionError, match=r"Timeout \d+ms exceeded: another element covers it: <header"):
        agent.run("click Skip to content")
    assert agent.page.text_content("#o") == ""


@pytest.mark.parametrize("step, shown", [("click Go", "'Django administration'"),
                                         ("click the second Go", "'Gone fishing'"),
                                         ("type x into Pass", "'Passphrase'")])  # (a field by its name)
def test_a_target_found_only_inside_longer_words_is_refused(make_agent, step, shown):
    agent = make_agent("<a href=#d onclick=\"o.textContent='django'\">Django administration</a>"
                       "<a href=#g onclick=\"o.textContent='gone'\">Gone fishing</a>"
                       "<input placeholder=Passphrase oninput=\"o.textContent='typed'\"><p id=o></p>")
    with pytest.raises(AssertionError, match=f"only inside longer words \\({shown}"):
        agent.run(step)
    assert agent.page.text_content("#o") == ""


def test_check_and_uncheck_set_the_state_whatever_it_was(make_agent):
    agent = make_agent("<label><input type=checkbox id=r> Remember me</label>"
                       "<label><input type=checkbox id=n checked> Newsletter</label>"
                       "<span>Plan</span> <input type=radio name=p id=basic> <input type=radio name=p id=pro>")
    agent.run("check Remember me")
    agent.run("check Remember me")                 # already checked: stays checked
    agent.run("uncheck Newsletter")
    assert agent.page.evaluate("[r.checked, n.checked]") == [True, False]
    record = agent.run("uncheck Remember me")
    assert record["action"] == "uncheck" and record["extracted"] == "unchecked"
    assert not agent.page.is_checked("#r")
    agent.run("check the second radio next to Plan")
    assert agent.page.is_checked("#pro") and not agent.page.is_checked("#basic")
    with pytest.raises(AssertionError, match="not valid"):
        agent.run("check")


@pytest.mark.parametrize("page, step, says, checked", [
    # The application answers the click a while later: the step waits for it.
    ("<label><input type=checkbox id=b onclick=\"event.preventDefault(); "
     "setTimeout(() => this.checked = true, 150)\"> Agree</label>", "check Agree", None, True),
    ("<button id=b onclick=\"this.textContent = 'Pressed'\">Agree</button>", "check Agree",
     "is not a checkbox, radio or switch", None),
])
def test_check_waits_for_the_page_and_refuses_what_is_no_box(make_agent, page, step, says,
                                                              checked):
    agent = make_agent(page, timeout=1)
    if says:
        with pytest.raises(AssertionError, match=says):
            agent.run(step)
    else:
        assert agent.run(step)["extracted"] == "checked"
    if checked is None:
        assert agent.page.text_content("#b") == "Agree"   # never clicked
    else:
        assert agent.page.is_checked("#b") is checked


SWITCH = "role={role} aria-checked=false onclick=\"this.ariaChecked = this.ariaChecked == 'true' ? 'false' : 'true'\""


ORDER = ("<table><thead><tr><th>Item</th><th>Qty</th><th><button>Price \u25b2</button></th><th>Delete?</th>"
         "</tr></thead><tbody>" + "".join(
             f"<tr><td>{n}</td><td><input id={n}-q size=3></td><td><input id={n}-p size=5></td>"
             f"<td><input type=checkbox id={n}-d></td></tr>" for n in ("Apples", "Pears")) + "</tbody></table>")


@pytest.mark.parametrize("step, check", [
    ("type 3 into Qty next to Pears", "#Pears-q[data-typed='3']"),
    ("type 9.50 into Price next to Apples", "#Apples-p[data-typed='9.50']"),
    ("check Delete? next to Pears", "#Pears-d:checked"),
])
def test_words_that_head_a_column_name_the_rows_element_under_it(make_agent, step, check):
    agent = make_agent(ORDER + "<script>for (const i of document.querySelectorAll('input'))"
                               " i.oninput = () => i.dataset.typed = i.value</script>")
    record = agent.run(step)
    assert agent.page.locator(check).count() == 1
    assert "in the row of" in record["why"]
    # nothing else was typed into or checked
    assert agent.page.evaluate("[...document.querySelectorAll('input')].filter("
                               "i => i.value && i.type != 'checkbox' || i.checked).length") == 1


@pytest.mark.parametrize("html, step, state", [
    # A switch or box drawn as a button or span, with its words beside it
    # and no name of its own: nothing of it reads "checkbox", yet it is one.
    (f"<div><button id=c {SWITCH.format(role='switch')}></button> <span>Dark mode</span></div>",
     "check Dark mode", "true"),
    (f"<div><button id=c {SWITCH.format(role='switch')}></button> <span>Dark mode</span></div>",
     "click Dark mode", "true"),
    (f"<div style='display:flex'><span>Alerts</span><button id=c {SWITCH.format(role='switch')}></button></div>",
     "check the switch next to Alerts", "true"),
    (f"<div><span id=c tabindex=0 {SWITCH.format(role='checkbox')} style='display:inline-block;width:9px;"
     "height:9px;border:1px solid'></span> Remember me</div>", "check Remember me", "true"),
    (f"<table><tr><td>Email</td><td><button id=e {SWITCH.format(role='switch')}>Off</button></td></tr>"
     f"<tr><td>SMS</td><td><button id=c {SWITCH.format(role='switch')}>Off</button></td></tr></table>",
     "check SMS", "true"),
])
def test_a_switch_drawn_without_an_input_is_checked_by_its_words(make_agent, html, step, state):
    agent = make_agent(html)
    agent.run(step)
    assert agent.page.get_attribute("#c", "aria-checked") == state
    assert agent.page.locator("#e").count() == 0 or agent.page.get_attribute("#e", "aria-checked") == "false"


# A switch drawn by CSS: a label of class sw over a box of no size.
SWITCH_STYLE = ("<style>.sw{display:inline-block;width:40px;height:20px;background:#ccc}"
                ".sw input{opacity:0;width:0;height:0}</style>")
CSS_SWITCHES = SWITCH_STYLE + """
<p>Dark mode <label class=sw><input type=checkbox id=d></label></p>
<p><label class=sw><input type=checkbox id=n></label> <span>Notifications</span></p>
<label><input type=checkbox id=t style='display:none'><span class=sw></span> Terms</label>
<label for=y>Yearly</label><input type=radio name=p id=y hidden>
<p>Email <label class=sw><input type=checkbox id=e></label> SMS <label class=sw><input type=checkbox id=s></label></p>"""


@pytest.mark.parametrize("step, box", [
    ("check Dark mode", "d"),       # the words before a label of no words
    ("check Notifications", "n"),   # ... or after it
    ("check Terms", "t"),           # the words of the label over a hidden box
    ("check Yearly", "y"),          # a label for= a hidden radio
    ("check SMS", "s"),
])
def test_a_box_no_survey_lists_is_switched_by_its_label(make_agent, step, box):
    # Switches drawn by CSS: the box itself hidden, or of no size.
    agent = make_agent(CSS_SWITCHES)
    record = agent.run(step)
    assert agent.page.evaluate("[...document.querySelectorAll('input')].filter(i => i.checked)"
                               ".map(i => i.id)") == [box]
    assert record["strategy"] == "text runs"
    if box != "y":  # (a radio is turned off by another, not by a click)
        agent.run(step.replace("check", "uncheck"))
        assert agent.page.evaluate(f"{box}.checked") is False


@pytest.mark.parametrize("step, says", [
    ("verify Remember me is checked", None),
    ("verify Newsletter is unchecked", None),
    ("verify newsletter is not checked", None),
    ("verify Dark mode is checked", None),      # a switch drawn by CSS, by its label
    ("verify Remember me is unchecked", "expected 'Remember me' to be unchecked, but it is checked"),
    ("verify Newsletter is checked", "expected 'Newsletter' to be checked, but it is unchecked"),
    ("verify Welcome is checked", "a text is neither checked nor unchecked"),
])
def test_a_boxs_state_is_verified_as_a_person_reads_it(make_agent, step, says):
    agent = make_agent("<p>Welcome</p><label><input type=checkbox checked> Remember me</label>"
                       "<label><input type=checkbox> Newsletter</label>"
                       "<p>Dark mode <label class=sw><input type=checkbox checked></label></p>"
                       + SWITCH_STYLE, timeout=0.3)
    before = agent.page.evaluate("[...document.querySelectorAll('input')].map(i => i.checked)")
    if says:
        with pytest.raises(AssertionError, match=re.escape(says)):
            agent.run(step)
    else:
        record = agent.run(step)
        assert record["verified"] is True and record["action"].startswith("verify_")
    # a check only looks
    assert agent.page.evaluate("[...document.querySelectorAll('input')].map(i => i.checked)") == before


def test_words_between_two_css_switches_name_neither(make_agent):
    # "[ ] Alerts [ ]": Alerts stands after the first switch and before the
    # second; the step names both, so it is refused.
    agent = make_agent(SWITCH_STYLE + "<p><label class=sw><input type=checkbox id=a></label> Alerts "
                       "<label class=sw><input type=checkbox id=b></label></p>", timeout=0.3)
    with pytest.raises(AssertionError, match="'Alerts' matches 2 elements equally"):
        agent.run("check Alerts")
    assert agent.page.evaluate("a.checked || b.checked") is False


SIZES = """
<div id=size role=combobox aria-label=Size tabindex=0 onclick="list.hidden = false">Choose</div>
<div id=list role=listbox hidden>
  <div role=option onclick="pick(this)">Small</div>
  <div role=option onclick="pick(this)">Extra Large</div>
  <div role=option onclick="pick(this)">Large</div>
</div><p id=o></p>
<script>function pick(e) {
  if (!window.refuse) size.textContent = o.textContent = e.textContent;
  list.hidden = true;
}</script>"""


@pytest.mark.parametrize("step, chosen, says", [
    ("select Large from Size", "Large", None),              # exact before containing
    ("select Extra Large from Size", "Extra Large", None),
    ("select small from Size", "Small", None),
    ("select Sma from Size", "Small", None),                 # the one option containing it
    ("select Larg from Size", "", "2 contain it: 'Extra Large', 'Large'"),
    ("select Huge from Size", "", "it offers 'Small', 'Extra Large', 'Large'"),
])
def test_an_option_of_a_drawn_list_is_the_one_that_reads_so(make_agent, step, chosen, says):
    agent = make_agent(SIZES)
    if says:
        with pytest.raises(AssertionError, match=re.escape(says)):
            agent.run(step)
    else:
        assert agent.run(step)["held"] == chosen
    assert agent.page.text_content("#o") == chosen


def test_a_drawn_list_that_does_not_show_the_option_chosen_fails_the_step(make_agent):
    agent = make_agent(SIZES + "<script>window.refuse = true</script>")
    with pytest.raises(AssertionError, match=r"shows 'Choose' after choosing 'Small'"):
        agent.run("select Small from Size")


def test_a_drawn_list_named_by_its_caption_through_aria_labelledby(make_agent):
    # The button shows its value ("Choose..."); the caption beside it names
    # it, and so does the page, through aria-labelledby.
    agent = make_agent("""
<span id=cap>Size</span>
<button id=size aria-haspopup=listbox aria-labelledby=cap onclick="list.hidden = false">Choose</button>
<div id=list role=listbox hidden>
  <div role=option onclick="size.textContent = this.textContent; list.hidden = true">Small</div>
  <div role=option onclick="size.textContent = this.textContent; list.hidden = true">Large</div>
</div>""")
    assert agent.run("select Large from Size")["held"] == "Large"
    assert agent.page.text_content("#size") == "Large"


def test_a_drawn_list_whose_caption_floats_over_its_value_opens_again(make_agent):
    # Once a value is chosen, the caption floats above it and takes no
    # pointer events: a click there lands on the control around it.
    agent = make_agent("""
<div id=ctl onclick="list.hidden = false" style="cursor:pointer;position:relative;width:200px;height:40px">
  <span style="position:absolute;top:0;left:4px;font-size:10px;pointer-events:none">Colour</span>
  <span id=val style="position:absolute;top:18px;left:4px">Red</span>
</div>
<div id=list role=listbox hidden>
  <div role=option onclick="pick(this)">Red</div><div role=option onclick="pick(this)">Blue</div>
</div>
<script>function pick(e) { val.textContent = e.textContent; list.hidden = true; }</script>""")
    record = agent.run("select Blue from Colour")
    assert agent.page.text_content("#val") == "Blue"
    assert record["held"] == "Blue"


MENU = """<style>.m ul { display: none } .m:hover ul { display: block }</style>
<div class=m><span>Account</span>
  <ul><li><a href=#out onclick="o.textContent = 'signed out'; return false">Log out</a></li></ul></div>
<p>Profile</p><section><div><span>Profile</span></div></section><p id=o></p>"""


def test_words_that_no_control_reads_are_clicked_or_pointed_at_as_text(make_agent):
    # A menu's caption drawn as a span: a person points at the words.
    agent = make_agent(MENU, timeout=1)
    record = agent.run("hover Account")
    assert record["element"]["tag"] == "span" and "a text, no control" in record["why"]
    agent.run("click Log out")
    assert agent.page.text_content("#o") == "signed out"
    # Two texts read alike: an action takes neither.
    with pytest.raises(AssertionError, match=r"'Profile' matches 2 texts equally and no control"):
        agent.run("click Profile")
    # A kind named is no text.
    with pytest.raises(AssertionError, match=r"no element matches 'Account link'"):
        agent.run("click the Account link")


def test_a_rows_words_beside_its_checkbox_are_the_rows(make_agent):
    # A row opens on a click (no pointer cursor, so no control); its box
    # selects it. A click on the name opens the row, and checks nothing.
    agent = make_agent("<table><tr onclick=\"o.textContent = 'opened'\"><td><input type=checkbox id=c>"
                       "</td><td>Bob</td></tr></table><p id=o></p>")
    agent.run("click Bob")
    assert agent.page.text_content("#o") == "opened"
    assert not agent.page.is_checked("#c")


def test_a_step_that_finds_nothing_says_the_page_holds_frames(make_agent):
    agent = make_agent("<iframe srcdoc='<button>Pay</button>'></iframe>", timeout=0.3)
    with pytest.raises(AssertionError, match=r"no element matches 'Pay'(.|\n)*The page holds 1 frame "
                                             r"\(iframe\); steps read only the page's own document"):
        agent.run("click Pay")


def test_a_control_drawn_late_is_waited_for_before_words_that_read_alike(make_agent):
    agent = make_agent("<h2>Checkout</h2><p id=o></p><script>setTimeout(() => "
                       "document.body.insertAdjacentHTML('beforeend', "
                       "`<button onclick=\"o.textContent = 'paid'\">Checkout</button>`), 400)</script>")
    record = agent.run("click Checkout")
    assert agent.page.text_content("#o") == "paid" and record["element"]["tag"] == "button"


@pytest.mark.parametrize("step, says", [
    ("type x into Account", "a text takes no typing"),
    ("verify Account is enabled", "a text is neither enabled nor disabled"),
    ("check Account", "a text cannot be checked"),
    # a control's check does not pass on words that happen to read alike
    ("verify Account is visible", "a text is checked by 'verify text Account is visible'"),
])
def test_a_step_that_needs_a_control_says_its_words_stand_only_as_text(make_agent, step, says):
    agent = make_agent(MENU, timeout=0.3)
    with pytest.raises(AssertionError, match="no control matches 'Account'.*only as text, and "
                       + says) as failure:
        agent.run(step)
    assert "span 'Account'" in str(failure.value)


@pytest.mark.parametrize("page", [
    # an open modal dialog makes the page beneath it inert
    "<button onclick=\"o.textContent = 'page'\">Cancel</button><dialog id=d><p>Sure?</p>"
    "<button onclick=\"o.textContent = 'dialog'\">Cancel</button></dialog><p id=o></p>"
    "<script>d.showModal()</script>",
    "<div inert><button onclick=\"o.textContent = 'page'\">Cancel</button></div>"
    "<div role=dialog><button onclick=\"o.textContent = 'dialog'\">Cancel</button></div><p id=o></p>",
    # an aria-modal dialog
    "<button onclick=\"o.textContent = 'page'\">Cancel</button><div role=dialog aria-modal=true>"
    "<button onclick=\"o.textContent = 'dialog'\">Cancel</button></div><p id=o></p>",
    # a modal drawn with divs: an overlay over the whole window holds it
    "<button onclick=\"o.textContent = 'page'\">Cancel</button><p id=o></p>"
    "<div style='position:fixed;inset:0;background:#0006'><div style='margin:80px;background:#fff'>"
    "<button onclick=\"o.textContent = 'dialog'\">Cancel</button></div></div>",
    # ... or a backdrop beside it
    "<button onclick=\"o.textContent = 'page'\">Cancel</button><p id=o></p>"
    "<div style='position:fixed;inset:0;background:#0006'></div><div style='position:fixed;"
    "top:80px;left:80px;background:#fff'><button onclick=\"o.textContent = 'dialog'\">Cancel</button></div>",
])
def test_of_equal_matches_the_one_not_made_inert_is_taken(make_agent, page):
    agent = make_agent(page)
    record = agent.run("click Cancel")
    assert agent.page.text_content("#o") == "dialog"
    assert "leaves within reach" in record["why"]


def test_a_match_covered_by_a_bar_is_still_within_reach(make_agent):
    # A sticky bar over one of two equal buttons: a scroll reaches it, so
    # the step still names neither.
    agent = make_agent("<div style='position:fixed;top:0;left:0;right:0;height:40px;background:#eee'>"
                       "Menu</div><button style='margin-top:10px'>Cancel</button><br>"
                       "<button style='margin-top:60px'>Cancel</button>", timeout=0.3)
    with pytest.raises(AssertionError, match="'Cancel' matches 2 elements equally"):
        agent.run("click Cancel")


def test_what_a_field_beside_a_caption_holds_is_the_text_there(make_agent):
    # A form that shows saved values in its inputs, no text beside the captions.
    agent = make_agent("<table><tr><td>Name</td><td><input value=Ann></td></tr>"
                       "<tr><td>Email</td><td><input value='ann@example.com'></td></tr></table>",
                       timeout=0.3)
    assert agent.run("extract text right of Email")["extracted"] == "ann@example.com"
    assert agent.run("verify text right of Name is Ann")["verified"]
    with pytest.raises(AssertionError, match=r"expected the text right of Name to be 'An', "
                                             r"found 'Ann' \(input"):
        agent.run("verify text right of Name is An")
    # Nothing that way of the caption: not the caption's own words.
    with pytest.raises(AssertionError, match=r"found no text 'below Email': nothing stands that "
                                             r"way of 'Email'"):
        agent.run("extract text below Email")


def test_a_text_only_a_screen_reader_gets_is_present_not_visible(make_agent):
    agent = make_agent(
        "<span style='position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0)'>"
        "Upload done</span><a href=#main style='position:absolute;left:-9999px'>Skip to content</a>"
        "<h1>Files</h1><div style='height:3000px'></div><p>End of list</p>", timeout=0.3)
    for words, stands in [("Upload done", "1x1"), ("Skip to content", "x=-9999")]:
        with pytest.raises(AssertionError, match=f"the text '{words}' is on the page but not "
                                                 f"visible: .*{stands}"):
            agent.run(f"verify text {words} is visible")
        agent.run(f"verify text {words} is present")
    # A text above the window, the page scrolled past it, is still in sight.
    agent.page.evaluate("window.scrollTo(0, 2500)")
    agent.run("verify text Files is visible")
    agent.run("verify text End of list is visible")


def test_what_a_field_holds_counts_as_visible_text(make_agent):
    agent = make_agent("<textarea id=t></textarea><input id=i value='Order 42'>"
                       "<input type=hidden value='Secret plan'>")
    agent.page.fill("#t", "Dear Ada,\nthanks")
    record = agent.run("verify text thanks is visible")
    assert record["verified"] and record["extracted"] == "Dear Ada,\nthanks"
    agent.run("verify text Order 42 is visible")
    with pytest.raises(AssertionError, match="no text on the page contains 'Secret plan'"):
        agent.run("verify text Secret plan is visible")


def test_a_page_that_never_yields_fails_the_step_in_time(make_agent):
    import time

    agent = make_agent("<button>Go</button><script>setTimeout(() => { while (true) {} }, 300)</script>",
                       timeout=2)
    agent.run("wait 600")
    started = time.perf_counter()
    # (within what was left of the step's time and its second of grace: 3 s
    # less the moments the step took before its first page call)
    with pytest.raises(AssertionError, match=r"the page did not answer within (3|2\.9\d) s, so it was closed"):
        agent.run("click Go")
    assert time.perf_counter() - started < 2 + 1 + 1  # its timeout, the second of grace, slack
    agent.close()                                      # still closes


def test_the_watchdog_calls_what_is_due_and_nothing_cancelled():
    import threading
    import time

    from quelvar_web.agent import _Watchdog

    dog, called, first, done = _Watchdog(), [], threading.Event(), threading.Event()
    late = dog.arm(1.5, lambda: called.append("late"))
    time.sleep(0.1)                              # its thread now sleeps until then
    dropped = dog.arm(0.2, lambda: called.append("cancelled"))
    dog.arm(0.4, lambda: (called.append("last"), done.set()))
    # Armed after a later one, due before it: the sleeping thread wakes for it.
    dog.arm(0.1, lambda: (called.append("first"), first.set()))
    dog.arm(0.3, lambda: 1 / 0)                  # a failing call stops nothing
    dog.cancel(dropped)
    assert first.wait(1.0) and done.wait(5)
    assert called == ["first", "last"]
    dog.cancel(late)
    time.sleep(1.5)
    assert called == ["first", "last"]


def test_each_record_says_why_its_element_was_chosen(make_agent):
    agent = make_agent(ROWS.replace("td { height: 100px }", "td { height: 20px }")
                       + "<label for=e>Email</label><input id=e><button>Save</button><button>Save as</button>")
    cases = {
        "click Delete next to Alice": "next to 'Alice', in its row",
        "type x into Email": "its name reads 'Email'",
        "click Save": "its text reads 'Save'",
        "click second Delete": "its text reads 'Delete' (the second of 2 that match)",
    }
    for step, why in cases.items():
        assert agent.run(step)["why"] == why, step


def test_the_record_names_the_runners_up(make_agent):
    agent = make_agent("<button>Add</button> <button onclick=\"o.textContent='second'\">Add</button>"
                       " <button>Add</button><p id=o></p>")
    record = agent.run("click the second Add")
    assert agent.page.text_content("#o") == "second"
    assert record["candidates"] == 3
    assert [(r["text"], r["box"]["x"] < record["element"]["box"]["x"]) for r in record["runners_up"]] \
        == [("Add", True), ("Add", False)]


SELECTS = ("<label for=c>Country</label><select id=c><option value=fr>France</option>"
           "<option value=jp label=Nippon> Japan </option></select>"
           "<select id=h style='display:none'><option>Hidden</option></select><p id=o>Other</p>")


def test_the_survey_holds_each_visible_selects_options(page):
    from quelvar_web.engine.model.pagemodel import PageModel

    page.set_content(SELECTS)
    model = PageModel.survey(page)
    paths = {d["attributes"].get("id"): d["xpath"] for d in model.dom_elements}
    assert model.select_options(paths["c"]) == [["France", "fr", "France"], ["Nippon", "jp", "Japan"]]
    # (a select the survey does not keep, a path that is no select, no path)
    assert "h" not in paths
    assert [model.select_options(p) for p in ("/html[1]/body[1]/select[2]", "/html[1]/body[1]/p[1]", "")] \
        == [None, None, None]


@pytest.mark.parametrize("world", WORLDS)
def test_a_select_step_reads_only_after_acting_when_the_survey_held_its_options(make_agent, monkeypatch,
                                                                                world):
    # A select surveyed for its own step is chosen and read back in one
    # call; on a survey kept from a step that changed nothing, made in the
    # utility world, Playwright chooses and the select is read back after.
    from quelvar_web.agent import _HeldControl

    agent = in_world(make_agent(SELECTS), world)
    calls = []
    real_read, real_choose = agent._control_state, _HeldControl.choose
    monkeypatch.setattr(agent, "_control_state",
                        lambda run, handle, typing=None: calls.append("read") or real_read(run, handle, typing))
    monkeypatch.setattr(_HeldControl, "choose",
                        lambda self, option: calls.append("choose") or real_choose(self, option))
    record = agent.run("select nippon from Country")  # its label, in another case
    assert agent.page.input_value("#c") == "jp" and record["held"] == "Japan"
    assert calls == ["choose"]
    agent.run("verify text Other is visible")
    calls.clear()
    record = agent.run("select France from Country")
    assert agent.page.input_value("#c") == "fr" and record["held"] == "France"
    assert calls == (["read"] if world == "utility" else ["choose"])
    with pytest.raises(AssertionError, match=r"has no option 'Peru'; its options: 'France', 'Nippon'"):
        agent.run("select Peru from Country")


@pytest.mark.parametrize("value, chosen, says", [
    ("Japan", "jp", None),                    # the one option that holds it as words
    ("japan", "jp", None),
    ("Jap", "", "has no option 'Jap'; its options"),      # inside a word: no
    ("Korea", "", "has no option 'Korea', and 2 hold it: 'Korea, North (KP)', "
                  "'Korea, South (KR)'; a step must name one"),
])
def test_a_select_takes_the_one_option_that_holds_the_words(make_agent, value, chosen, says):
    agent = make_agent("<label for=c>Country</label><select id=c><option value=''>--</option>"
                       "<option value=jp>Japan (JP)</option><option value=kp>Korea, North (KP)</option>"
                       "<option value=kr>Korea, South (KR)</option></select>")
    if says:
        with pytest.raises(AssertionError, match=re.escape(says)):
            agent.run(f"select {value} from Country")
    else:
        agent.run(f"select {value} from Country")
    assert agent.page.input_value("#c") == chosen


def test_words_only_in_an_id_do_not_outweigh_a_button_that_shows_them(make_agent):
    # A rename form: the list's id is "id_rename", its label reads Column;
    # the button reads "Rename column".
    agent = make_agent("<form onsubmit='event.preventDefault(); window.sent = new_name.value'>"
                       "<label for=id_rename>Column</label><select id=id_rename name=rename>"
                       "<option>city</option><option>name</option></select>"
                       "<label for=new_name>Rename to</label><input id=new_name>"
                       "<button>Rename column</button></form>", timeout=0.3)
    with pytest.raises(AssertionError, match=r"'Rename' is shown on button 'Rename column', and is "
                                             r"otherwise only in the id or class of select 'city \.\.\.' "
                                             r"\(id 'id_rename'\), which nobody reads"):
        agent.run("click Rename")
    agent.run("type town into Rename to")
    agent.run("click Rename column")
    assert agent.page.evaluate("window.sent") == "town"


def test_a_click_takes_the_forms_button_over_the_tab_of_the_page_shown(make_agent):
    page = ("<nav><a href='/t/content/'>Content</a> <a class=active href='/t/insert/'>Insert</a></nav>"
            "<form onsubmit='event.preventDefault(); window.sent = (window.sent || 0) + 1'>"
            "<input aria-label=name><button>Insert</button></form>"
            "<p><a href='/t/content/?page=2'>Content</a> <a href='/t/content/?page=3'>Content</a></p>")
    agent = make_agent(timeout=0.3)
    agent.page.route("http://quelvar.test/t/**",
                     lambda route: route.fulfill(body=page, content_type="text/html"))
    agent.page.goto("http://quelvar.test/t/insert/")
    record = agent.run("click Insert")
    assert record["element"]["tag"] == "button" and agent.page.evaluate("window.sent") == 1
    assert agent.page.url.endswith("/t/insert/")
    # Two links elsewhere are still two.
    with pytest.raises(AssertionError, match="'Content' matches 3 elements equally"):
        agent.run("click Content")


@pytest.mark.parametrize("field, now", [
    ("<textarea id=f disabled>Oslo</textarea>", "disabled"),
    ("<fieldset disabled><input id=f value=Oslo></fieldset>", "disabled"),
    ("<input id=f readonly value=Oslo>", "read-only"),
])
def test_typing_into_a_field_that_takes_none_says_why(make_agent, field, now):
    agent = make_agent(f"<label for=f>City</label>{field}", timeout=0.5)
    with pytest.raises(AssertionError, match=f"(input 'Oslo'|textarea 'Oslo'|named 'City') .* is {now}, so it takes no typing"):
        agent.run("type Bergen into City")
    assert agent.page.input_value("#f") == "Oslo"
    # Enabled while the step waits: it types.
    agent.page.evaluate("setTimeout(() => { const f = document.getElementById('f');"
                        " f.disabled = f.readOnly = false; f.closest('fieldset') &&"
                        " (f.closest('fieldset').disabled = false); }, 200)")
    agent.run("type Bergen into City")
    assert agent.page.input_value("#f") == "Bergen"


@pytest.mark.parametrize("select", [
    "<select id=c disabled>{options}</select>",
    "<fieldset disabled><select id=c>{options}</select></fieldset>",
])
def test_a_disabled_select_is_chosen_in_once_the_page_enables_it(make_agent, select):
    options = "<option value=fr>France</option><option value=jp>Japan</option>"
    agent = make_agent("<label for=c>Country</label>" + select.format(options=options), timeout=0.5)
    with pytest.raises(AssertionError, match=r"select .* is disabled, so no option can be chosen in it"):
        agent.run("select Japan from Country")
    assert agent.page.input_value("#c") == "fr"
    agent.page.evaluate("setTimeout(() => { const c = document.getElementById('c'); c.disabled = false;"
                        " c.closest('fieldset') && (c.closest('fieldset').disabled = false); }, 200)")
    assert agent.run("select Japan from Country")["held"] == "Japan"
    assert agent.page.input_value("#c") == "jp"


def test_a_kind_in_two_words_or_alone_names_the_field_of_that_kind(make_agent):
    # A query form: a search box, an unlabelled textarea, its button. The
    # button's words are also a text run, which once made "the text box
    # above Execute" fail with an internal error.
    agent = make_agent("<input placeholder='table name...'><form><textarea id=sql>SELECT 1</textarea>"
                       "<br><button type=button>Execute</button></form>", timeout=0.3)
    for step, value in [("type select 2 into the textarea", "select 2"),
                        ("type select 3 into the text box above Execute", "select 3"),
                        ("type select 4 into the text area", "select 4")]:
        agent.run(step)
        assert agent.page.input_value("#sql") == value
    with pytest.raises(AssertionError, match=r"'field' matches 2 elements equally(.|\n)*"
                                             r"textarea '' .*say 'type x into the field in the form' "
                                             r"or 'type x into the second field'"):
        agent.run("type x into the field")


def test_a_drawn_list_that_takes_several_is_chosen_from_twice_and_closed(make_agent):
    # A multi-select drawn with divs: it stays open after each choice, over
    # the Save button below it; each choice shows as a chip.
    agent = make_agent("""<label id=l>Tags</label>
      <div style='position:relative'>
        <button id=t aria-labelledby=l aria-expanded=false style='width:300px'>Choose tags</button>
        <div id=list role=listbox hidden style='position:absolute;top:24px;background:#fff;width:300px'>
          <div role=option>red</div><div role=option>green</div><div role=option>blue</div></div>
      </div><button id=save style='margin-top:4px' onclick="window.saved = chosen.slice()">Save</button>
      <script>
        const chosen = [];
        t.onclick = () => { const open = list.hidden; list.hidden = !open;
                            t.setAttribute('aria-expanded', String(open)); };
        document.addEventListener('keydown', e => { if (e.key === 'Escape') {
          list.hidden = true; t.setAttribute('aria-expanded', 'false'); } });
        for (const o of list.children) o.onclick = () => {
          chosen.push(o.textContent);
          t.innerHTML = chosen.map(c => '<span>' + c + '</span>').join(''); };
      </script>""", timeout=1)
    agent.run("select green from Tags")
    agent.run("select blue from Tags")
    agent.run("click Save")
    assert agent.page.evaluate("window.saved") == ["green", "blue"]
    assert agent.page.get_attribute("#t", "aria-expanded") == "false"


@pytest.mark.parametrize("step, said, anchor", [
    ("click Delete in the row of Bob", "click Delete next to Bob", "Bob"),
    ("click Delete in the same row as Ada King", "click Delete next to Ada King", "Ada King"),
    ("type 9 into Qty in the row with Carol", "type 9 into Qty next to Carol", "Carol"),
    ("select Admin from Role in Bob\u2019s row", "select Admin from Role next to Bob", "Bob"),
    # the last "in" that starts a row phrase; a button that reads "Log in"
    ("click Log in in Bob's row", "click Log in next to Bob", "Bob"),
    ('click Edit in the row of "Smith, J"', 'click Edit next to "Smith, J"', '"Smith, J"'),
    # the text sought, quoted; no target before the phrase; a verify step
    ('click "Delete in the row of Bob"', 'click "Delete in the row of Bob"', None),
    ("click in the row of Bob", "click in the row of Bob", None),
    ("verify text Bob in the row of Ada is visible", "verify text Bob in the row of Ada is visible", None),
])
def test_a_row_phrase_reads_as_the_row_next_to_its_anchor(step, said, anchor):
    from quelvar_web.agent import _row_phrase

    assert _row_phrase(step) == (said, anchor)


@pytest.mark.parametrize("step, said, anchor", [
    ("click Add to cart in the Blue Shirt card", "click Add to cart", "Blue Shirt"),
    ("click Add in the card of Blue Shirt", "click Add", "Blue Shirt"),
    ("click Add in Blue Shirt\u2019s tile", "click Add", "Blue Shirt"),
    # no anchor named; not a card phrase
    ("click Save on the card", "click Save on the card", None),
    ("click Save in the first card", "click Save in the first card", None),
    ("click Pay with card", "click Pay with card", None),
])
def test_a_card_phrase_is_read_off_the_step(step, said, anchor):
    from quelvar_web.agent import _item_phrase

    assert _item_phrase(step) == (said, anchor)


def test_a_step_names_one_element_in_the_row_of_its_anchor(make_agent):
    row = ("<tr><td>{0}</td><td><button onclick='window.done = \"{1} {0}\"'>{1}</button> "
           "<button onclick='window.done = \"Edit {0}\"'>Edit</button>{2}</td></tr>")
    agent = make_agent("<table>" + row.format("Ada", "Delete", "") + row.format("Bob", "Delete", "")
                       + row.format("Cy", "Delete", "<button>Delete</button>") + "</table>"
                       "<button onclick='window.done = \"top\"'>Delete</button>", timeout=0.3)
    for step, done in [("click Delete in the row of Bob", "Delete Bob"),
                       ("click Delete in Ada's row", "Delete Ada"),
                       ("click the first button in the same row as Bob", "Delete Bob")]:
        agent.run(step)
        assert agent.page.evaluate("window.done") == done, step
    agent.page.evaluate("window.done = null")
    # Two of that kind in the row: "next to" would take the nearest; a row
    # phrase names one, so the step is refused and both are listed.
    for step, listed in [("click Delete in the row of Cy", "button 'Delete'.*\n.*button 'Delete'"),
                         ("click the button in the row of Bob", "button 'Delete'.*\n.*button 'Edit'")]:
        with pytest.raises(AssertionError, match=f"matches (2|3) elements in the row of .*\n.*{listed}"):
            agent.run(step)
    assert agent.page.evaluate("window.done") is None


@pytest.mark.parametrize("step, said, part", [
    ("click Save in the dialog", "click Save", "dialog"),
    ("click the Save button inside the modal window", "click the Save button", "modal"),
    ("type x into Search within the nav bar", "type x into Search", "nav bar"),
    ("click Sign in in the form", "click Sign in", "form"),
    ('click "Save in the dialog"', 'click "Save in the dialog"', None),
    ("click in the dialog", "click in the dialog", None),
    ("verify Save in the dialog is visible", "verify Save in the dialog is visible", None),
])
def test_a_part_phrase_is_read_off_the_step(step, said, part):
    from quelvar_web.agent import _within_phrase

    got, within = _within_phrase(step)
    assert (got, within and within[0]) == (said, part)


def test_a_step_names_an_element_inside_a_part_of_the_page(make_agent):
    agent = make_agent("<header><a href='#h' onclick='window.done = \"header\"'>Home</a></header>"
                       "<form><label for=n>Name</label><input id=n><button type=button "
                       "onclick='window.done = \"form\"'>Save</button></form>"
                       "<dialog open><label for=d>Name</label><input id=d><button "
                       "onclick='window.done = \"dialog\"'>Save</button></dialog>"
                       "<footer><a href='#f' onclick='window.done = \"footer\"'>Home</a></footer>", timeout=0.3)
    for step, done in [("click the Save button in the dialog", "dialog"), ("click Save in the form", "form"),
                       ("click Home in the footer", "footer"), ("click Home inside the header", "header")]:
        agent.run(step)
        assert agent.page.evaluate("window.done") == done, step
    agent.run("type Ann into Name in the dialog")
    assert [agent.page.input_value("#n"), agent.page.input_value("#d")] == ["", "Ann"]
    # A refusal offers the part each one stands in.
    with pytest.raises(AssertionError, match=r"'click Home in the header' or .*\n.*'click Home in the footer'"):
        agent.run("click Home")
    with pytest.raises(AssertionError, match=r"no sidebar is shown on the page"):
        agent.run("click Save in the sidebar")
    with pytest.raises(AssertionError, match=r"no element matches 'Home' in the dialog"):
        agent.run("click Home in the dialog")


def test_for_names_the_row_or_the_card_where_no_element_reads_the_words_whole(make_agent):
    card = ("<div class='card{2}'><div class=body><h5><a href='#{0}'>{0} Shirt</a></h5>{1}</div></div>")
    add = "<button onclick='window.done = \"{0}\"'>Add to cart</button>"
    agent = make_agent("<div style='display:grid;grid-template-columns:repeat(3,200px)'>"
                       + card.format("Red", add.format("red"), "")
                       + card.format("Blue", "<p>Out of stock</p>", " featured")
                       + card.format("Green", add.format("green"), "") + "</div>"
                       "<table><tr><th>Fruit</th><th>Qty</th></tr>"
                       "<tr><td>Apples</td><td><input name=a></td></tr>"
                       "<tr><td>Pears</td><td><input name=p></td></tr></table>"
                       "<button onclick='window.done = \"news\"'>Sign up for news</button>", timeout=0.3)
    # A refusal offers each card's title, and the step it offers acts.
    with pytest.raises(AssertionError, match=r"'click Add to cart for Red Shirt' or .*\n.*"
                                             r"'click Add to cart for Green Shirt' or "):
        agent.run("click Add to cart")
    for step, done in [("click Add to cart for Green Shirt", "green"), ("click Add to cart for Red Shirt", "red"),
                       ("click Sign up for news", "news"), ("click Add to cart in the Green Shirt card", "green"),
                       ("click Add to cart in the card of Red Shirt", "red")]:
        agent.run(step)
        assert agent.page.evaluate("window.done") == done, step
    agent.run("type 5 into Qty for Pears")
    assert [agent.page.input_value("[name=a]"), agent.page.input_value("[name=p]")] == ["", "5"]
    # The card that holds Blue Shirt has none, while the others have one each.
    agent.page.evaluate("window.done = null")
    for step in ("click Add to cart for Blue Shirt", "click Add to cart in Blue Shirt's card"):
        with pytest.raises(AssertionError, match="the item that holds 'Blue Shirt' holds none of the 2 'Add to cart'"):
            agent.run(step)
    assert agent.page.evaluate("window.done") is None


@pytest.mark.parametrize("step, said, action, value", [
    ("verify Email is alice@example.com", "type x into Email", "verify_value", "alice@example.com"),
    ("verify the value of Email is a b", "type x into Email", "verify_value", "a b"),
    ("verify Email has value x", "type x into Email", "verify_value", "x"),
    ("verify Country contains Pe", "type x into Country", "verify_contains", "Pe"),
    ("verify Notes is empty", "type x into Notes", "verify_value", ""),
    ("verify Submit is hidden", "verify Submit is hidden", None, None),
    # the grammar's and the agent's own states stay theirs
    ("verify Email is visible", "verify Email is visible", None, None),
    ("verify Email is not checked", "click Email", "verify_unchecked", None),
    ("verify text Total is visible", "verify text Total is visible", None, None),
    ("verify text Error is not visible", "verify text Error is visible", "verify_text_hidden", None),
    ("verify text Error is not present", "verify text Error is present", "verify_text_absent", None),
])
def test_a_value_check_is_read_off_the_step(step, said, action, value):
    from quelvar_web.agent import _grammar_form

    assert _grammar_form(step) == (said, action, value)


def test_a_check_of_what_a_field_or_list_holds(make_agent):
    # Captions above their fields; a password; a field the page fills late.
    agent = make_agent("<label for=e>Email</label><br><input id=e value='alice@example.com'><br>"
                       "<label for=c>Country</label><br><select id=c><option value=fr>France</option>"
                       "<option value=pe selected>Peru</option></select><br>"
                       "<label for=pw>Password</label><br><input id=pw type=password value=hunter2><br>"
                       "<label for=late>Total</label><br><input id=late><br>"
                       "<label><input type=checkbox> Remember</label>", timeout=0.5)
    for step in ("verify Email is alice@example.com", "verify Email contains alice",
                 "verify Country is Peru", "verify Country is pe", "verify Password is hunter2"):
        assert agent.run(step)["verified"] is True, step
    agent.run("verify Total is empty")
    agent.page.evaluate("setTimeout(() => { document.getElementById('late').value = '$10'; }, 200)")
    agent.run("verify Total is $10")
    for step, says in [("verify Email is bob@example.com",
                        r"holds 'alice@example\.com', expected it to hold 'bob@example\.com'"),
                       ("verify Country contains Japan", r"holds 'Peru', expected it to contain 'Japan'"),
                       ("verify Remember is on", r"no field or list is named 'Remember' .*write "
                                                 r"'verify text right of Remember is on'")]:
        with pytest.raises(AssertionError, match=says):
            agent.run(step)
    # A password expected is not shown, in the message or the record.
    with pytest.raises(AssertionError) as failed:
        agent.run("verify Password is hunter3")
    assert "hunter" not in str(failed.value)
    assert "hunter" not in repr(agent._steps[-1])


def test_a_text_that_must_not_be_seen(make_agent):
    agent = make_agent("<p id=m>Saving...</p><p style='display:none'>Draft</p><input value='Typed words'>",
                       timeout=0.5)
    with pytest.raises(AssertionError, match=r"the text 'Saving\.\.\.' is still visible: p 'Saving\.\.\.'"):
        agent.run("verify text Saving... is not visible")
    # Gone a moment after the step starts: the step waits for it.
    agent.page.evaluate("setTimeout(() => document.getElementById('m').remove(), 200)")
    assert agent.run("verify text saving... is gone")["verified"] is True
    agent.run("verify text Draft is not visible")           # in the page, not shown
    agent.run("verify text Nowhere is not present")
    for step, says in [("verify text Draft is not present", "the text 'Draft' is still in the page"),
                       ("verify text Typed words is hidden", r"is still visible \(a field holds it\)")]:
        with pytest.raises(AssertionError, match=says):
            agent.run(step)
