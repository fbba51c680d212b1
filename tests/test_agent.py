"""WebAgent on real Chromium: options, validation before a run, waiting,
acting on the chosen element, failures, dialogs, and the example suite."""
from __future__ import annotations

import base64
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

pytestmark = pytest.mark.browser

import quelvar_web

ROOT = Path(__file__).resolve().parents[1]
# Where the package under test was imported from: the source tree during
# development, site-packages once it is installed.
SRC = Path(quelvar_web.__file__).resolve().parents[1]


def _run_python(code, **kw):
    env = dict(os.environ, PYTHONPATH=str(SRC))
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=env, timeout=120, **kw)


def test_package_import_does_not_load_playwright():
    out = _run_python(
        "import sys, quelvar_web\n"
        "assert 'playwright' not in sys.modules, 'eager import'\n"
        "assert 'quelvar_web.agent' not in sys.modules\n"
        "from quelvar_web import WebAgent\n"
        "import quelvar_web.agent as m\n"
        "assert WebAgent is m.WebAgent\n"
        "try:\n    quelvar_web.NoSuchThing\nexcept AttributeError:\n    print('ok')\n")
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


def test_own_browser_options_and_close_twice():
    # A separate process: this one already runs the session's Playwright.
    out = _run_python(
        "import os\n"
        "from quelvar_web import WebAgent\n"
        "try:\n    WebAgent(bogus=1)\nexcept TypeError as e:\n    assert 'bogus' in str(e)\n"
        "os.environ['QUELVAR_VIEWPORT'] = '800x600'\n"
        "a = WebAgent('data:text/html,<h1>hi</h1>', timeout=2)\n"
        "b = WebAgent(viewport=(640, 480))\n"       # two agents, one Playwright
        "assert a.page.viewport_size == {'width': 800, 'height': 600}\n"
        "assert b.page.viewport_size == {'width': 640, 'height': 480}\n"
        "assert a.timeout == 2.0 and a.page.inner_text('h1') == 'hi'\n"
        "a.close(); a.close(); assert a.page.is_closed()\n"
        "assert b.page.evaluate('1 + 1') == 2\n"
        "b.close()\n"
        "c = WebAgent(); c.close()\n"                # Playwright restarts after the last close
        "print('ok')\n")
    assert out.returncode == 0, out.stderr[-3000:]
    assert out.stdout.strip() == "ok"


def test_a_dropped_agent_releases_its_browser():
    # An agent never closed: once dropped it closes its browser (at the
    # next safe moment, here the next agent's start), and one still held
    # at exit is closed then, with nothing reported leaked.
    out = _run_python(
        "import gc\n"
        "from quelvar_web import WebAgent\n"
        "a = WebAgent(timeout=1)\n"
        "a.page.set_content('<button onclick=\"alert(1)\">Go</button>')\n"
        "a.run('click Go')\n"
        "first = a._browser\n"
        "del a; gc.collect()\n"
        "b = WebAgent(timeout=1)\n"
        "b.page.evaluate('1'); gc.collect()\n"
        "c = WebAgent(timeout=1)\n"
        "print('first connected:', first.is_connected())\n"
        "kept = c\n")
    assert out.returncode == 0, out.stderr[-3000:]
    assert out.stdout.strip() == "first connected: False"
    assert "leaked" not in out.stderr, out.stderr[-3000:]


def test_given_browser_stays_open(make_agent, browser):
    agent = make_agent("<p>x</p>")
    agent.close()
    assert agent.page.is_closed() and browser.is_connected()


def test_opens_url_and_navigates_relative(make_agent, tmp_path):
    (tmp_path / "a.html").write_text("<h1>Page A</h1><a href='b.html'>Go to B</a>")
    (tmp_path / "b.html").write_text("<h1>Page B</h1>")
    agent = make_agent(url=(tmp_path / "a.html").as_uri())
    agent.run("click Go to B")
    agent.run("verify text Page B is visible")
    agent.run("back")
    agent.run("navigate b.html")
    assert agent.page.url.endswith("/b.html")
    assert [s["status"] for s in agent._steps] == ["passed"] * 4


def test_run_all_validates_every_step_before_acting(make_agent):
    from quelvar_web.engine.agent.stepgrammar import InstructionParser

    agent = make_agent("<button onclick=\"document.title='clicked'\">Save</button>")
    steps = ["click Save", "clik Save", "wait 1.5", 'click "Save']
    with pytest.raises(AssertionError) as info:
        agent.run_all(steps)
    message = str(info.value)
    parser = InstructionParser()
    for number in (2, 3, 4):
        for issue in parser.validate(steps[number - 1]):
            assert f"step {number} {steps[number - 1]!r}: {issue}" in message
    assert "step 1" not in message
    assert agent.page.title() != "clicked"        # nothing was run
    assert [s["status"] for s in agent._steps] == ["failed", "failed", "failed", "skipped"]
    assert all(s["error"] for s in agent._steps[:3])


def test_step_records(make_agent):
    agent = make_agent("<p>Total</p><input aria-label='Name' value='Ada'>"
                       "<button onclick=\"this.textContent='Done'\">Go</button>")
    record = agent.run("click Go")
    assert record is agent._steps[-1]
    assert record["status"] == "passed" and record["action"] == "click"
    assert record["instruction"]["target"] == "Go"
    assert record["strategy"] == "text"
    assert record["element"]["tag"] == "button" and record["element"]["text"] == "Go"
    assert set(record["element"]["box"]) == {"x", "y", "width", "height"}
    assert record["element"]["xpath"].startswith("/html[1]/body[1]/button")
    assert record["candidates"] >= 1 and record["duration_ms"] > 0
    assert record["error"] is None and record["screenshot"] is None
    assert agent.run("extract text from Name")["extracted"] == "Ada"   # live input value
    assert agent.run("verify text Done is visible")["verified"] is True


def test_failure_names_step_target_and_closest_candidates(make_agent):
    agent = make_agent("<button>Sign up</button><button>Log out</button><p>Sign in help</p>",
                       screenshots=True)
    with pytest.raises(AssertionError) as info:
        agent.run("click Sign in now")
    message = str(info.value)
    assert "'click Sign in now'" in message and "'Sign in now'" in message
    assert "Closest candidates:" in message
    assert "button 'Sign up' at (x=" in message
    record = agent._steps[-1]
    assert record["status"] == "failed" and record["error"] == message
    assert record["screenshot"] and Path(record["screenshot"]).stat().st_size > 0
    assert f"Screenshot: {record['screenshot']}" in message
    assert "  1. button 'Sign up'" in message
    # The candidates are outlined and numbered on the picture, and the marks
    # leave the page again.
    assert agent.page.query_selector("#quelvar-marks") is None
    png = base64.b64encode(Path(record["screenshot"]).read_bytes()).decode()
    red = agent.page.evaluate("""async (b64) => {
        const img = new Image(); img.src = 'data:image/png;base64,' + b64; await img.decode();
        const c = document.createElement('canvas'); c.width = img.width; c.height = img.height;
        const g = c.getContext('2d'); g.drawImage(img, 0, 0);
        const px = g.getImageData(0, 0, c.width, c.height).data; let n = 0;
        for (let i = 0; i < px.length; i += 4) if (px[i] === 210 && px[i + 1] === 52 && px[i + 2] === 43) n++;
        return n; }""", png)
    assert red > 100
    # Letters shared by chance are no hint.
    with pytest.raises(AssertionError) as info:
        agent.run("click Zebra crossing")
    assert "Closest candidates" not in str(info.value)
    assert "Nothing on the page reads anything like it." in str(info.value)


def test_no_screenshot_unless_enabled(make_agent):
    agent = make_agent("<button>One</button>")
    with pytest.raises(AssertionError):
        agent.run("verify text Two is present")
    assert agent._steps[-1]["screenshot"] is None


def test_waits_for_late_content_and_scrolls_into_view(make_agent):
    agent = make_agent(
        "<div style='height:3000px'>tall</div><p id=o>waiting</p><script>"
        "setTimeout(() => { const b = document.createElement('button');"
        " b.textContent = 'Late one'; b.onclick = () => o.textContent = 'clicked';"
        " document.body.appendChild(b); }, 1500);</script>", timeout=5)
    # (late enough that the first attempt comes before it on a loaded machine)
    record = agent.run("click Late one")
    assert record["attempts"] > 1
    assert agent.page.evaluate("window.scrollY") > 0
    assert agent.page.inner_text("#o") == "clicked"


def test_acts_on_an_element_inside_a_shadow_root(make_agent):
    agent = make_agent(
        "<p id=o>none</p><div id=host></div><script>"
        "const root = host.attachShadow({mode: 'open'});"
        "root.innerHTML = '<div><button>Shadow save</button></div>';"
        "root.querySelector('button').onclick = () => o.textContent = 'shadow';"
        "</script>")
    record = agent.run("click Shadow save")
    assert not record["element"]["xpath"].startswith("/html")
    assert agent.page.inner_text("#o") == "shadow"


def test_type_select_hover_press_and_sendkeys(make_agent):
    agent = make_agent(
        "<label for=e>Email</label><input id=e>"
        "<select aria-label='Colour'><option value=r>Red</option><option value=b>Blue</option></select>"
        "<button onmouseenter=\"o.textContent='hovered'\">Help</button><p id=o>-</p>"
        "<input id=k placeholder='Keys' onkeydown=\"if(event.key==='Enter') o.textContent='enter:'+this.value\">")
    agent.run("type alice into Email")
    agent.run("select Blue from Colour")
    agent.run("hover Help")
    assert agent.page.input_value("#e") == "alice"
    assert agent.page.input_value("select") == "b"
    assert agent.page.inner_text("#o") == "hovered"
    agent.run("click Keys")
    agent.run("sendkeys abc")
    agent.run("press Enter")
    assert agent.page.inner_text("#o") == "enter:abc"
    agent.run("sendkeys Backspace Enter")
    assert agent.page.inner_text("#o") == "enter:ab"
    # An empty quote empties the field (not two quote marks typed).
    for empty in ('""', "''"):
        agent.run("type alice into Email")
        assert agent.run(f"type {empty} into Email")["held"] == ""
        assert agent.page.input_value("#e") == ""


@pytest.mark.parametrize("step, expected", [
    ("verify Save is disabled", "to be disabled, but it is not"),
    ("verify text Hidden note is visible", "no text on the page contains 'Hidden note'"),
    ("verify text right of Total is $99", "found '$10'"),
    ("click fifth Save", "only 2 element(s) match"),
    ("find exact text Tot", "no text on the page reads exactly 'Tot'"),
    ("wait soon", "not valid"),
    ("type abc into first Save", "takes no typing"),
    ("type abc into Save", "'Save' matches 2 elements equally"),
])
def test_failed_checks_say_what_was_seen(make_agent, step, expected):
    agent = make_agent("<button>Save</button><button>Save</button>"
                       "<span style='visibility:hidden'>Hidden note</span>"
                       "<div><span>Total</span> <span>$10</span></div>", timeout=0.5)
    with pytest.raises(AssertionError, match="(?s)" + re.escape(expected)):
        agent.run(step)
    assert agent._steps[-1]["status"] == "failed"


def test_strategy_order_relational_first_quoted_text_only(make_agent):
    agent = make_agent(
        "<div><span>Name</span> <input> <button onclick=\"o.textContent='row'\">Edit</button></div>"
        "<div style='margin-top:60px'><button onclick=\"o.textContent='literal'\">Next to nothing</button></div>"
        "<p id=o>-</p>")
    assert agent.run("click the button next to Name")["strategy"] == "spatial"
    assert agent.page.inner_text("#o") == "row"
    assert agent.run('click "Next to nothing"')["strategy"] == "text"
    assert agent.page.inner_text("#o") == "literal"
    # Unquoted, the layout resolver finds no anchor "nothing"; the text
    # strategy then finds the button.
    assert agent.run("click Next to nothing")["strategy"] == "text"


def test_dialogs_with_run_and_run_all(make_agent):
    page = ("<button onclick=\"o.textContent = confirm('Really delete?') ? 'yes' : 'no'\">Delete</button>"
            "<p id=o>-</p>")
    agent = make_agent(page)
    # Step by step: a dialog nobody asked about is accepted, and checked after.
    agent.run("click Delete")
    agent.run("verify dialog says Really delete?")
    agent.run("accept dialog")
    assert agent.page.inner_text("#o") == "yes"
    # Armed beforehand.
    agent.run("dismiss dialog")
    agent.run("click Delete")
    assert agent.page.inner_text("#o") == "no"
    # Asked for too late: the dialog was already accepted; say so.
    agent.run("click Delete")
    with pytest.raises(AssertionError, match="was accepted when it opened"):
        agent.run("dismiss dialog")
    # run_all looks ahead to the answer.
    agent.run_all(["click Delete", "verify dialog says delete", "dismiss dialog"])
    assert agent.page.inner_text("#o") == "no"
    with pytest.raises(AssertionError, match="the dialog said 'Really delete\\?', expected 'Sure'"):
        agent.run_all(["click Delete", "verify dialog says Sure", "accept dialog"])
    assert agent._steps[-1]["status"] == "skipped"


def test_remote_browser_over_cdp(devtools_chromium):
    proc, port = devtools_chromium
    out = _run_python(
        "from quelvar_web import WebAgent\n"
        f"a = WebAgent(endpoint='http://127.0.0.1:{port}', timeout=2)\n"
        "a.page.set_content(\"<button onclick=\\\"o.textContent='remote'\\\">Ping</button><p id=o>-</p>\")\n"
        "a.run('click Ping')\n"
        "print(a.page.inner_text('#o'))\n"
        "a.close()\n")
    assert out.returncode == 0, out.stderr[-3000:]
    assert out.stdout.strip() == "remote"
    assert proc.poll() is None      # closing the agent leaves a remote browser running


# ------------------------------------------------------------ example suite

def _plugin_args():
    import importlib.metadata

    names = {e.value for e in importlib.metadata.entry_points(group="pytest11")}
    return [] if "quelvar_web.harness.fixtures" in names else ["-p", "quelvar_web.harness.fixtures"]


def _run_examples(*args, tmp):
    env = dict(os.environ, PYTHONPATH=str(SRC), QUELVAR_SCREENSHOT_DIR=str(tmp / "shots"))
    env.pop("QUELVAR_DEMO_URL", None)
    cmd = [sys.executable, "-m", "pytest", *_plugin_args(), "-q", "-p", "no:cacheprovider",
           "--quelvar-report", str(tmp / "report.html"), *args]
    return subprocess.run(cmd, cwd=ROOT / "examples", env=env, capture_output=True,
                          text=True, timeout=900)


def test_example_suite_passes_and_the_failing_example_fails_readably():
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        run = _run_examples("-n", "2", tmp=tmp)
        assert run.returncode == 0, run.stdout[-4000:] + run.stderr[-2000:]
        assert " failed" not in run.stdout and " passed" in run.stdout
        assert (tmp / "report.html").exists()

        bad = _run_examples("failing_example.py", tmp=tmp)
        assert bad.returncode == 1, bad.stdout[-4000:]
        out = bad.stdout
        assert "Step 'click Add to basket' failed" in out
        assert "Closest candidates:" in out and "  1. button 'Add to cart' at (x=" in out
        shots = list((tmp / "shots").glob("*.png"))
        assert len(shots) == 1 and f"Screenshot: {shots[0]}" in out


def test_upload_gives_a_file_to_the_field_a_label_names(make_agent, tmp_path):
    report = tmp_path / "report.csv"
    report.write_text("name\nZed\n")
    agent = make_agent("<label>Attachment <input id=a type=file style='display:none'></label>"
                       "<label for=p class=btn>Choose photo</label><input type=file id=p hidden>"
                       "<label for=n>Notes</label><input id=n><button>Send</button>", timeout=0.5)
    files = "id => Array.from(document.getElementById(id).files, f => f.name)"
    record = agent.run(f"upload {report} to Attachment")
    assert agent.page.evaluate(files, "a") == ["report.csv"] and record["held"] == "report.csv"
    agent.run(f"upload '{report}' into Choose photo")
    assert agent.page.evaluate(files, "p") == ["report.csv"]
    for step, says in [(f"upload {report} to Send", r"button 'Send' .* is no file field"),
                       (f"upload {report} to Notes", r"named 'Notes' .* is no file field"),
                       (f"upload {tmp_path / 'none.csv'} to Attachment", r"there is no file at .*none\.csv")]:
        with pytest.raises(AssertionError, match=says):
            agent.run(step)


def test_press_takes_key_names_as_people_write_them(make_agent):
    agent = make_agent("<input id=a value=hello><p id=keys></p><script>"
                       "addEventListener('keydown', e => keys.textContent += e.key + ' ')</script>")
    agent.page.focus("#a")
    for step in ("press ctrl+a", "press backspace", "press enter", "press down", "press esc", "press f5",
                 "press Return"):
        agent.run(step)
    assert agent.page.input_value("#a") == ""
    assert agent.page.inner_text("#keys").split() == ["Control", "a", "Backspace", "Enter", "ArrowDown",
                                                       "Escape", "F5", "Enter"]
    # A word is typed by sendkeys; only a step that can mean nothing but a key presses it.
    agent.run("sendkeys down")
    assert agent.page.input_value("#a") == "down"
    with pytest.raises(AssertionError, match="'Hyper' is no key; name one as Enter"):
        agent.run("press Hyper")


@pytest.mark.parametrize("step, said, action", [
    ("double click Item", "click Item", "double_click"),
    ("double-click on the Item", "click the Item", "double_click"),
    ("right click Item", "click Item", "right_click"),
    ("navigate to shop.html", "navigate shop.html", None),
    ("go to https://example.com/a", "navigate https://example.com/a", None),
    ("go to Settings", "go to Settings", None),   # a link's words: not an address
    ("wait 2 seconds", "wait 2000", None),
    ("wait for 1.5 s", "wait 1500", None),
    ("wait 500ms", "wait 500", None),
    ("fill Email with a@b.c", "type a@b.c into Email", None),
    ("enter alice into Email", "type alice into Email", None),
    ("type alice in Email", "type alice into Email", None),
    ("type sign in into Email", "type sign in into Email", None),   # its own "into"
    ("input 5 in Qty in the row of Bob", "type 5 into Qty in the row of Bob", None),
    ("clear the Notes", 'type "" into Notes', None),
])
def test_steps_written_other_ways_read_as_the_step_meant(step, said, action):
    from quelvar_web.agent import _grammar_form

    assert _grammar_form(step)[:2] == (said, action)


def test_fill_enter_and_clear_type_into_the_field(make_agent):
    agent = make_agent("<label for=e>Email</label><input id=e><label for=n>Notes</label><input id=n value=old>"
                       "<label for=p>Password</label><input id=p type=password>")
    agent.run("fill Email with alice@example.com")
    agent.run("clear Notes")
    assert [agent.page.input_value("#e"), agent.page.input_value("#n")] == ["alice@example.com", ""]
    agent.run("enter hello in Notes")
    record = agent.run("fill Password with hunter2")
    assert agent.page.input_value("#n") == "hello" and agent.page.input_value("#p") == "hunter2"
    assert "hunter2" not in repr(record)


def test_double_and_right_click_act_on_the_element_a_click_would(make_agent):
    agent = make_agent("<button ondblclick='window.done = \"double\"' "
                       "oncontextmenu='window.menu = true; return false'>Item</button>")
    agent.run("double click Item")
    agent.run("right-click on Item")
    assert agent.page.evaluate("[window.done, window.menu]") == ["double", True]
    with pytest.raises(AssertionError, match="no element matches 'Other'"):
        agent.run("double click Other")
