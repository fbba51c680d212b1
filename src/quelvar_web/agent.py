"""The agent: runs plain-English steps in a real Chromium page.

One step goes: validate, parse, survey the page, resolve the target (text
strategy or layout, see docs/agent.md for the order), act through Playwright,
and append one record to ``_steps``. A target that is not on the page yet is
looked for again until the step's timeout, the way Playwright's own locators
wait.
"""
from __future__ import annotations

import atexit
import contextlib
import difflib
import heapq
import itertools
import json
import math
import os
import re
import sys
import threading
import time
import uuid
import weakref
from pathlib import Path
from urllib.parse import urljoin, urlparse

import greenlet

from ._chromium import launch_options

DEFAULT_TIMEOUT = 5.0
DEFAULT_VIEWPORT = {"width": 1280, "height": 800}
DEFAULT_SCREENSHOT_DIR = os.path.join("test_report", "screenshots")
_POLL_SECONDS = 0.1
# How long a click or hover looks for a control before words that stand
# only as text answer it.
_TEXT_AFTER_MS = 1000.0
_MIN_ACTION_MS = 2000.0
_MAX_WAIT_MS = 3_600_000
# Fields that take a value whole: typed key by key they would read it by
# the locale's own format, if at all.
_FILLED_TYPES = {"date", "time", "datetime-local", "month", "week", "color"}
# The most key presses a slider is moved by.
_SLIDER_PRESSES = 1000
# Text runs read when a caption is no element of its own.
_TEXT_RUN_LIMIT = 20_000

# Option name -> environment variable that supplies it when the caller does not.
_ENV = {
    "headed": "QUELVAR_HEADED",
    "viewport": "QUELVAR_VIEWPORT",
    "timeout": "QUELVAR_TIMEOUT",
    "endpoint": "QUELVAR_BROWSER_ENDPOINT",
    "screenshot_dir": "QUELVAR_SCREENSHOT_DIR",
    "dialog": "QUELVAR_DIALOG_DEFAULT",
}


_CHECK_ACTIONS = {"check", "uncheck"}
# "verify X is checked" / "is unchecked": the agent's, read as a check is.
_CHECKED_VERIFY = {"verify_checked", "verify_unchecked"}
_BOX_ACTIONS = _CHECK_ACTIONS | _CHECKED_VERIFY
# Clicks of another kind: the agent's own, found as a click finds its
# element.
_OTHER_CLICKS = {"double_click", "right_click"}
# Steps whose survey may be narrowed to their target's words (see
# WebAgent._narrow_words): the whole test suite, its real applications
# included, makes each such choice again on the whole page.
# Of those, the checks of a text: a look-only step's whole survey is kept
# for the next step, which reuses it while the page is unchanged (one cheap
# call), so narrowing one pays only where a whole survey costs far more
# than that: after a whole survey of at least _NARROW_LOOK_SIZE descriptors
# (on 2,000 buttons, 4,000 descriptors, a check took 54.6 ms whole and
# 18.3 ms narrowed). Its choice stands only on a text found and shown.
_NARROW_LOOKS = {"verify_text_visible", "verify_text_present"}
_NARROW_LOOK_SIZE = 1000
_NARROW_ACTIONS = {"click", "hover"} | _OTHER_CLICKS | _NARROW_LOOKS
# Whether each choice made on a narrowed survey is made again on the whole
# page, a difference failing the step (QUELVAR_CHECK_NARROWED=1; the test
# suite runs so).
_CHECK_NARROWED = os.environ.get("QUELVAR_CHECK_NARROWED", "") not in ("", "0")
# Steps of the agent's own that find their element as a click does.
_AS_CLICKED = _BOX_ACTIONS | {"upload"} | _OTHER_CLICKS
# Checks of what a field or select holds: the agent's, found as typing
# finds its field (else as a select finds its list).
_VALUE_CHECKS = {"verify_value", "verify_contains"}
_ELEMENT_ACTIONS = {"click", "type", "select", "hover", "extract_text"} | _AS_CLICKED | _VALUE_CHECKS
_VERIFY_ELEMENT = {"verify_present", "verify_visible", "verify_enabled", "verify_disabled"}
# The agent's negative text checks, each the check it holds the opposite
# of: "verify text Error is not visible" holds while the positive one fails.
_NEGATED = {"verify_text_hidden": "verify_text_visible", "verify_text_absent": "verify_text_present"}
_TEXT_ACTIONS = {
    "find_text", "find_exact_text", "verify_text_present", "verify_text_visible",
    "verify_spatial_text", "extract_text_spatial",
} | set(_NEGATED)
_DIALOG_ACTIONS = {"accept_dialog", "dismiss_dialog"}
# The control a caption in its row names, for a step whose target no label
# names: its kind and where it stands from the caption.
_CAPTIONED = {"type": (("field",), "right of"), "select": (("dropdown",), "right of"),
              **{action: (("field",), "right of") for action in _VALUE_CHECKS},
              **{action: (("checkbox", "radio"), "next to") for action in _BOX_ACTIONS}}
# Why a text that reads a step's target does not answer the step.
_AS_TEXT_CANNOT = {
    "type": "a text takes no typing", "select": "a text has no options to select",
    "check": "a text cannot be checked", "uncheck": "a text cannot be unchecked",
    "verify_checked": "a text is neither checked nor unchecked",
    "verify_unchecked": "a text is neither checked nor unchecked",
    "verify_enabled": "a text is neither enabled nor disabled",
    "verify_disabled": "a text is neither enabled nor disabled",
    # (a check of a control that is not there must not pass on words that
    # happen to read alike: the hidden Submit button, a heading "Submit")
    **{action: "a text holds no value to check (the text beside it: 'verify text right of {target} is ...')"
       for action in _VALUE_CHECKS},
    "verify_present": "a text is checked by 'verify text {target} is present'",
    "verify_visible": "a text is checked by 'verify text {target} is visible'",
}
# Steps a text that no control reads can answer: a person clicks or points
# at the words, or picks a file through them (the label of a hidden field).
_AT_A_TEXT = {"click", "hover", "upload"} | _OTHER_CLICKS
# Steps whose target is chosen on the page model.
_RESOLVED = _ELEMENT_ACTIONS | _VERIFY_ELEMENT | _TEXT_ACTIONS
# Steps that only look: the page model survives them.
_LOOK_ONLY = (_TEXT_ACTIONS | _VERIFY_ELEMENT | _CHECKED_VERIFY | _VALUE_CHECKS
              | {"extract_text", "wait", "verify_dialog"})
_STATE_WORD = {
    "verify_present": "present", "verify_visible": "visible",
    "verify_enabled": "enabled", "verify_disabled": "disabled",
    "verify_text_present": "present", "verify_text_visible": "visible",
}
# Key names as a step may write them (any case), as Playwright names them.
_KEYS = {
    "enter": "Enter", "tab": "Tab", "escape": "Escape", "esc": "Escape", "backspace": "Backspace",
    "delete": "Delete", "del": "Delete", "space": "Space", "home": "Home", "end": "End",
    "pageup": "PageUp", "pgup": "PageUp", "pagedown": "PageDown", "pgdn": "PageDown",
    "arrowup": "ArrowUp", "arrowdown": "ArrowDown", "arrowleft": "ArrowLeft",
    "arrowright": "ArrowRight", "insert": "Insert", "shift": "Shift", "control": "Control",
    "ctrl": "Control", "alt": "Alt", "meta": "Meta", "cmd": "Meta",
    **{f"f{i}": f"F{i}" for i in range(1, 25)},
}
# Words that are keys only where a key is all a step can mean ("press
# down"); sendkeys types them as words.
_KEY_WORDS = {"return": "Enter", "up": "ArrowUp", "down": "ArrowDown", "left": "ArrowLeft",
              "right": "ArrowRight", "command": "Meta", "option": "Alt"}
# A sendkeys value made only of these is pressed key by key, anything else
# is typed as text.
_KEY_NAMES = set(_KEYS)


# One Playwright per thread, shared by the agents of that thread: Playwright's
# sync API refuses a second instance while one is running on the thread.
_PLAYWRIGHT = threading.local()


def _acquire_playwright():
    if getattr(_PLAYWRIGHT, "instance", None) is None:
        from playwright.sync_api import sync_playwright

        _PLAYWRIGHT.instance = sync_playwright().start()
        _PLAYWRIGHT.users = 0
    _PLAYWRIGHT.users += 1
    return _PLAYWRIGHT.instance


# The agent's selector engine (SURVEY_ENGINE_JS), run in Playwright's
# utility world: a world of the page that the page's own scripts cannot see
# or change, where Playwright runs its own actions. The survey, the change
# watch and the held nodes live there, so a page that replaces what the
# survey calls cannot mislead it, and an action on a held node is one
# locator of that world: the page needs no second copy of Playwright's own
# script, which a handle in the main world costs on every new document.
_ENGINE = "quelvar"
_GONE = "quelvar: the held node left the page"
_NONE_HELD = "quelvar: no node held at"
# Actions whose control must be read where the page's own scripts are (a
# code editor's document comes from its API), or is read back in the call
# that changes it once the page has answered (a select: a script that waits
# a task, which a selector engine cannot): their step surveys in the main
# world. A check or a toggle's click reads what every world sees alike.
_MAIN_WORLD_ACTIONS = {"type", "select"}
# Past this many descriptors, the last survey's page is surveyed in the main
# world: Blink keeps an isolated world's node wrappers in a table, and on
# pages this large that costs each survey more (0-25 % at 2,000-4,000
# descriptors, 15-45 % at 8,000-16,000) than Playwright's script in the main
# world costs once a document (20-30 ms).
_MAIN_WORLD_SIZE = 2000
# Where a document keeps the survey's function in its main world once
# surveyed there (see WebAgent._main_survey), and the call of it: null when
# the document keeps none.
_KEPT_SURVEY = "Symbol.for('quelvar.survey')"
_KEPT_SURVEY_CALL_JS = (f"w => {{ const survey = window[{_KEPT_SURVEY}];\n"
                        "  return typeof survey === 'function' ? survey(w) : null;\n}")
# A typing step on a page of at most this many descriptors surveys the page
# again in the call that reads the field back (about a millisecond there),
# and a typing or select step after it chooses on that survey: the step's
# first page call asks the change watch before it does anything, and a page
# changed since has the step survey and choose again (see _HeldControl).
_RESURVEY_SIZE = 300


def register_selector_engine(playwright):
    """Registers the agent's selector engine with `playwright` (a sync
    Playwright), for the pages of its browser contexts: agents on them
    survey in Playwright's utility world. An agent that starts its own
    Playwright does this itself; the plug-in does it for pytest-playwright's.
    A page whose document Playwright acted on before the registration (or
    a Playwright without it) is surveyed in its main world instead.
    Registering again does nothing."""
    from .engine.model.pagemodel import SURVEY_ENGINE_JS

    try:
        playwright.selectors.register(_ENGINE, SURVEY_ENGINE_JS, content_script=True)
    except Exception as exc:
        if "already registered" not in str(exc):
            raise


# What a survey says when the page changed under it (it is asked again).
_CHANGED = "the page changed while the survey read it"


def _engine_answer(page, request):
    """What the agent's selector engine answers to `request` ("survey",
    "unchanged", "state:<path>", "checked:<path>") on `page`: one call in
    Playwright's utility world."""
    return page.locator(f"{_ENGINE}={request}").get_attribute("a")


def _equal_matches(target, elements, what="elements equally"):
    """The refusal of a step whose words several elements answer alike,
    each listed: a step must name one."""
    listed = "\n".join(f"  - {_describe(e)}" for e in elements)
    return StepFailure(f"{target!r} matches {len(elements)} {what}, so it acts on none of them; "
                       f"a step must name one:\n{listed}", retry=False)


class _Watchdog:
    """One daemon thread that calls each armed function once its time has
    come, unless it was cancelled first: a bounded page call costs a lock
    and a heap entry, not a thread of its own (a thread's start is about
    0.2 ms here, and a step makes several such calls)."""

    def __init__(self):
        self._lock = threading.Condition()
        self._heap = []   # (when, order, [function, or None once cancelled or called])
        self._order = itertools.count()
        self._thread = None

    def arm(self, seconds, function):
        """Calls `function` in `seconds` (from the watchdog's thread); the
        entry returned is what cancel takes."""
        entry = [function]
        when = time.monotonic() + seconds
        with self._lock:
            if self._thread is None or not self._thread.is_alive():
                self._thread = threading.Thread(target=self._serve, name="quelvar watchdog",
                                                daemon=True)
                self._thread.start()
            sooner = not self._heap or when < self._heap[0][0]
            heapq.heappush(self._heap, (when, next(self._order), entry))
            if sooner:
                self._lock.notify()
        return entry

    @staticmethod
    def cancel(entry):
        """The function of `entry` is not called, unless its call began."""
        entry[0] = None

    def _serve(self):
        while True:
            with self._lock:
                # (cancelled entries leave when they come first)
                while self._heap and self._heap[0][2][0] is None:
                    heapq.heappop(self._heap)
                if not self._heap:
                    self._lock.wait()
                    continue
                wait = self._heap[0][0] - time.monotonic()
                if wait > 0:
                    self._lock.wait(wait)
                    continue
                entry = heapq.heappop(self._heap)[2]
                function, entry[0] = entry[0], None
            if function is not None:
                with contextlib.suppress(Exception):
                    function()


_WATCHDOG = _Watchdog()


def _release_playwright():
    _PLAYWRIGHT.users -= 1
    if _PLAYWRIGHT.users == 0:
        instance, _PLAYWRIGHT.instance = _PLAYWRIGHT.instance, None
        instance.stop()


# Closings that came due inside Playwright's own dispatch (a dropped agent
# collected while Playwright runs a call), where closing would deadlock; done
# at the next safe moment of that thread (an agent starting, running or
# closing) or at interpreter exit.
_DEFERRED = []


def _close_held(held):
    """Close what an agent opened: its context, its browser when it
    launched or connected to it, and its share of the thread's Playwright.
    Runs once, from close() or when a dropped agent is collected (or at
    interpreter exit). Playwright's objects answer only on their own thread
    and outside its dispatch: from another thread nothing is touched, from
    inside the dispatch the closing waits for the next safe moment."""
    if threading.get_ident() != held["thread"]:
        return
    if greenlet.getcurrent() is not held["greenlet"]:
        _DEFERRED.append(held)
        return
    try:
        for thing in held["close"]:
            try:
                thing.close()
            except Exception:  # the browser may already be gone
                pass
    finally:
        if held["playwright"]:
            _release_playwright()


def _close_deferred():
    here = [h for h in _DEFERRED if h["thread"] == threading.get_ident()
            and h["greenlet"] is greenlet.getcurrent()]
    for held in here:
        _DEFERRED.remove(held)
        _close_held(held)


atexit.register(_close_deferred)


def _page_handlers(agent):
    """The agent's handlers of its page's events, by event, holding the
    agent weakly: the page is kept alive by Playwright's connection, and a
    strong reference from it would keep a dropped agent, and its browser,
    alive too.
    - dialog: the agent answers it (dismissed once the agent is gone);
    - domcontentloaded: a new document in the main frame (a load, a
      set_content) drops the last survey, which saw another one, so the
      next step surveys without asking the page first whether anything
      changed; and the document has loaded. A document put in by
      set_content (document.open) keeps its window, and the survey's
      function kept there (_main_survey); a new window comes with a
      navigation;
    - framenavigated (main frame): a document is on its way, so a survey
      first waits for it (as Playwright's wait_for_load_state would tell,
      a call each step)."""
    ref = weakref.ref(agent)

    def on_dialog(dialog):
        agent = ref()
        if agent is not None:
            agent._on_dialog(dialog)
            return
        with contextlib.suppress(Exception):
            dialog.dismiss()

    def on_loaded(_page):
        agent = ref()
        if agent is not None:
            agent._model = None
            agent._read_back_survey = agent._asked_survey = None
            agent._loaded = True

    def on_navigated(frame):
        agent = ref()
        if agent is not None and frame.parent_frame is None:
            agent._loaded = False
            agent._navigations += 1
            agent._main_kept = False
            agent._read_back_survey = agent._asked_survey = None

    return {"dialog": on_dialog, "domcontentloaded": on_loaded, "framenavigated": on_navigated}


def _env_bool(text):
    return str(text).strip().lower() in {"1", "true", "yes", "on"}


def _parse_viewport(value):
    """(w, h), {"width", "height"} or "1280x800" -> {"width", "height"};
    ValueError (TypeError for another kind) naming the option otherwise."""
    if value is None:
        return dict(DEFAULT_VIEWPORT)
    if isinstance(value, dict):
        try:
            size = (value["width"], value["height"])
        except KeyError:
            raise ValueError(f"viewport needs width and height, got {value!r}") from None
    elif isinstance(value, str):
        m = re.fullmatch(r"\s*(\d+)\s*[x,X ]\s*(\d+)\s*", value)
        if not m:
            raise ValueError(f"viewport must look like 1280x800, got {value!r}")
        size = (int(m.group(1)), int(m.group(2)))
    elif isinstance(value, (tuple, list)) and len(value) == 2:
        size = tuple(value)
    else:
        raise TypeError(f"viewport must be (width, height), a dict or 'WxH', got {value!r}")
    if not all(isinstance(n, int) and not isinstance(n, bool) and 0 < n <= 100_000 for n in size):
        raise ValueError(f"viewport width and height must be whole numbers of pixels "
                         f"above 0, got {value!r}")
    return {"width": size[0], "height": size[1]}


def _parse_timeout(value):
    """Seconds a step may take: a finite number above 0."""
    try:
        seconds = float(value)
    except (TypeError, ValueError):
        raise (TypeError if not isinstance(value, str) else ValueError)(
            f"timeout must be a number of seconds, got {value!r}") from None
    if not math.isfinite(seconds) or seconds <= 0:
        raise ValueError(f"timeout must be a finite number of seconds above 0, got {value!r}")
    return seconds


def _box_text(element):
    box = element.get("bounding_box") or {}
    return "at (x={:.0f}, y={:.0f}, {:.0f}x{:.0f})".format(
        box.get("x", 0), box.get("y", 0), box.get("width", 0), box.get("height", 0))


# What a control drawn with divs shows: the lines of its text and the
# values of the fields in it.
_SHOWN_JS = ("el => { const out = (el.innerText || '').split('\\n').map(s => s.trim()).filter(Boolean);"
             " const fields = el.matches('input, textarea') ? [el] : el.querySelectorAll('input, textarea');"
             " for (const f of fields) if (f.value && f.value.trim()) out.push(f.value.trim());"
             # (the chips of a list that takes several, which innerText runs together)
             " for (const n of el.querySelectorAll('*')) if (!n.firstElementChild"
             " && n.getClientRects().length && n.textContent.trim()) out.push(n.textContent.trim());"
             " return out; }")

# Controls that take no typing: a step that types into one of them looks
# further for what the person meant.
_NO_TYPING_ROLES = {"button", "link", "checkbox", "radio", "switch", "tab", "menuitem", "option"}
_NO_TYPING_INPUTS = {"button", "submit", "reset", "checkbox", "radio", "image"}


def _takes_no_typing(element) -> bool:
    if not isinstance(element, dict):
        return True
    attrs = element.get("attributes") or {}
    tag = element.get("tag")
    if tag in ("button", "a", "img") or attrs.get("role") in _NO_TYPING_ROLES:
        return True
    return tag == "input" and (attrs.get("type") or "").lower() in _NO_TYPING_INPUTS


def _may_toggle(element):
    """Whether a click on the element may check, uncheck, open or close
    something (then the agent reads the change back)."""
    attrs = element.get("attributes") or {}
    return (element.get("tag") in ("input", "label", "summary")
            or attrs.get("role") in ("checkbox", "radio", "switch"))


class _Answered:
    """The page as the survey asks it, with the held survey already
    answered (by the agent's selector engine): that script's first answer
    is `answer`; every other call, and that script asked again (the page
    changed under the first answer), goes to the page."""

    def __init__(self, page, script, answer):
        self._page, self._script, self._answer = page, script, answer

    def evaluate(self, expression, arg=None):
        if expression == self._script and arg is None and self._answer is not None:
            answer, self._answer = self._answer, None
            return answer
        return self._page.evaluate(expression, arg)

    def __getattr__(self, name):
        return getattr(self._page, name)


def _element_handle(target, timeout):
    """The page's node for `target`: itself when it is one, else the node
    its locator finds (or that the survey held)."""
    if isinstance(target, _HeldControl):
        target = target.handle()
    return target if hasattr(target, "as_element") else target.element_handle(timeout=timeout)


class _NoneHeld(Exception):
    """The survey held no node at an element's path (two shared it)."""


class _Stale(Exception):
    """The page changed since the survey that a step chose on without
    asking first (one made by the last step's read-back): the step
    surveys and chooses again, at once; on `survey` (a held survey's
    answer) where the call that asked made one."""

    def __init__(self, survey=None):
        super().__init__()
        self.survey = survey


def _held_read_js(model, what):
    """The main world's held read `what` ("state", "chosen", "checked") of
    [path, arg], from the page model's module `model`."""
    return {"state": model.HELD_CONTROL_STATE_JS, "chosen": model.HELD_CHOSEN_STATE_JS,
            "checked": model.HELD_CHECKED_STATE_JS}[what]


class _HeldControl:
    """The control the survey held for `element`, read and acted on
    without first taking an ElementHandle: its state is one call (in the
    main world an evaluate of the held control-state script, in the
    utility world a request of the agent's selector engine); Playwright's
    actions (fill, click, select_option, ...) go to the engine's locator in
    the utility world and to the held node's handle, taken at the first
    action, in the main world. _NoneHeld when the survey held no node
    there; a StepFailure when typing finds the node gone from the page.
    Once a read or an action has reached the node, a page that no longer
    holds it has changed to another document (the action made it
    navigate): the step fails saying so, and is not tried again, which
    would act a second time, on the new document's control."""

    def __init__(self, agent, element):
        self._agent, self._element = agent, element
        self._path = element.get("xpath") or ""
        self.world = agent._surveyed_in
        self._handle = None
        self._reached = False
        # With `resurvey`, a read of the state or a choice also surveys the
        # page (main world), its answer left in `survey` (see _RESURVEY_SIZE).
        self.resurvey = False
        self.survey = None

    def state(self, typing=None):
        """The control-state script's answer; with `typing`, the field
        about to be typed into takes it (main world only)."""
        return self._read("state", typing)

    def checked(self):
        """The checked-state script's answer: on, off or None."""
        return self._read("checked", None)

    def choose(self, option):
        """A select (main world only) takes `option` (a value or a label)
        in the page, as Playwright's select_option does, and is read back
        once the page's own handlers have answered: the control-state
        script's answer ("chosen" once it took it; "disabled", "missing"
        when it took nothing)."""
        return self._read("chosen", {"option": option})

    def _read(self, what, arg):
        """A read of the held node (with `arg`, one that types into it or
        chooses in it first), as the page answers it."""
        from playwright.sync_api import Error as PlaywrightError

        page = self._agent.page
        model = self._agent._engines()["model"]
        resurvey = self.resurvey and what != "checked"
        try:
            if self.world == "utility":
                found = [json.loads(_engine_answer(page, f"{what}:{self._path}"))]
            elif self._agent._unchecked or resurvey:
                # (the survey chosen on is asked about first, in this call)
                guard, self._agent._unchecked = self._agent._unchecked, False
                found = page.evaluate(self._agent._held_call_js(what),
                                      [self._path, arg, guard, resurvey])
                if isinstance(found, list) and found and found[0] == "changed":
                    raise _Stale(found[1])
                if resurvey:
                    found, self.survey = found
            else:
                found = page.evaluate(_held_read_js(model, what), [self._path, arg])
        except PlaywrightError as exc:
            if _NONE_HELD in str(exc):
                found = "none"
            elif "Execution context was destroyed" not in str(exc):
                raise
            elif self._reached or arg is not None:
                # (a read that types or chooses may have done so before the
                # page went)
                self._moved_on()
            else:
                # Navigating before anything was done: the step looks again.
                self._agent._model = None
                raise StepFailure(f"the page changed to another document before "
                                  f"{_describe(self._element)} could be acted on") from None
        if found == "none":
            if self._reached:
                self._moved_on()
            raise _NoneHeld(self._path)
        if found == "gone":
            raise self._agent._gone(self._element)
        self._reached = True
        return found[0]

    def _moved_on(self):
        self._agent._model = None
        raise StepFailure(f"{_describe(self._element)} was acted on, but the page changed to "
                          "another document before it could be read back", retry=False)

    def handle(self):
        """What Playwright acts on: the engine's locator of the held node
        (utility world) or its ElementHandle (main world)."""
        if self._handle is None:
            self._handle = self._agent._held(self._element)
            if self._handle is None:
                raise _NoneHeld(self._path)
        self._reached = True
        return self._handle

    def __getattr__(self, name):
        return getattr(self.handle(), name)


def _undecided(result):
    """Whether a choice neither took, refused nor found several equal: a
    later reading of the step may answer it."""
    return not (result.get("resolved") or result.get("refused") or result.get("ambiguous"))


def _describe(element):
    """The element as a failure names it: its tag, text and box; for one
    that shows no text, its "_name" (the name the page gives it, see
    _named) or else the first of its attributes that names it. What a
    password field holds is never shown."""
    text = (element.get("text") or "").replace("\n", " ")
    if text and _is_secret(element):
        text = _MASK
    if len(text) > 60:
        text = text[:57] + "..."
    attrs = element.get("attributes") or {}
    extra = ""
    name = element.get("_name")
    if not text and name:
        extra = f" named {name!r}"
    elif not text:
        for key in ("aria-label", "_label", "placeholder", "name", "id"):
            if attrs.get(key):
                extra = f" [{key}={attrs[key]!r}]"
                break
    return f"{element.get('tag', '?')} {text!r}{extra} {_box_text(element)}"


def _element_record(element):
    if element is None:
        return None
    return {
        "tag": element.get("tag"),
        # (what a password field holds stays out of the record and report)
        "text": _MASK if element.get("text") and _is_secret(element) else element.get("text"),
        "xpath": element.get("xpath"),
        "box": dict(element.get("bounding_box") or {}),
    }


def _named(model):
    """The model's interactable descriptors, each that the page names
    carrying that name under "_name" (a failure lists it by that name, not
    by a label found by position, which may be another field's)."""
    elements = model.dom_elements
    for element, name in zip(elements, model.control_names):
        if name:
            element["_name"] = name
    return elements


def _surfaces(element):
    """The strings a reader could call the element by."""
    attrs = element.get("attributes") or {}
    out = [element.get("text") or "", element.get("_name") or ""]
    out += [attrs.get(k) or "" for k in ("aria-label", "_label", "placeholder", "name", "title")]
    return [s for s in out if s.strip()]


def _anchor_of(target):
    """The anchor words of a relational target: "right of the Total" -> "Total"."""
    from .engine.model.pagemodel import RELATION_PHRASES

    phrases = "|".join(re.escape(p) for p in sorted(RELATION_PHRASES, key=len, reverse=True))
    m = re.match(rf"\s*({phrases})\s+(?:(?:the|a|an)\s+)?(.*)", target or "", re.I | re.S)
    return m.group(2).strip() if m else (target or "")


def _closest(target, elements, limit=3):
    """The elements whose surfaces read most like ``target``, best first."""
    goal = (target or "").lower()
    scored = []
    for i, el in enumerate(elements):
        best = 0.0
        for s in _surfaces(el):
            s = s.lower()
            ratio = difflib.SequenceMatcher(None, goal, s[:200]).ratio()
            words, have = set(goal.split()), set(s.split())
            if words and have:
                ratio = max(ratio, len(words & have) / len(words | have))
            if goal and goal in s:
                ratio = max(ratio, 0.9)
            best = max(best, ratio)
        # (below this, a listed candidate shares a few letters by chance:
        # "Cart (1)" for "Checkout now" is noise, not a hint)
        if best >= 0.4:
            scored.append((-best, i, el))
    scored.sort(key=lambda t: (t[0], t[1]))
    return [el for _, _, el in scored[:limit]]


class PageLoadError(Exception):
    """The page to test could not be loaded: one line, the address and why."""


# Chromium's network errors as a person would say them.
_NET_ERRORS = {
    "ERR_CONNECTION_REFUSED": "connection refused (is the server running?)",
    "ERR_NAME_NOT_RESOLVED": "the host name does not resolve (DNS)",
    "ERR_CONNECTION_TIMED_OUT": "the connection timed out",
    "ERR_TIMED_OUT": "the connection timed out",
    "ERR_ADDRESS_UNREACHABLE": "the address is unreachable",
    "ERR_CONNECTION_RESET": "the connection was reset",
    "ERR_FILE_NOT_FOUND": "no such file",
    "ERR_CERT_AUTHORITY_INVALID": "the certificate is not trusted",
    "ERR_INVALID_URL": "the address is not valid",
}


def _load_failure(exc):
    """The reason a navigation failed, in one line."""
    text = str(exc)
    m = re.search(r"net::(ERR_[A-Z_]+)", text)
    if m:
        return f"{_NET_ERRORS.get(m.group(1), m.group(1).lower().replace('_', ' '))} ({m.group(0)})"
    if "Timeout" in text:
        return "the page did not load in time"
    return text.splitlines()[0]


# What Playwright's call log says it kept waiting for, in the words of a
# step's failure; the last such line of the log stands.
_WAITED_FOR = [
    (re.compile(r"^(.*) intercepts pointer events$"), "another element covers it: {}"),
    (re.compile(r"^element is not enabled$"), "it is disabled"),
    (re.compile(r"^element is not visible$"), "it is not visible"),
    (re.compile(r"^element is not stable$"), "it keeps moving"),
    (re.compile(r"^element is outside of the viewport$"), "it is outside the page's viewport"),
    (re.compile(r"^element is not editable$"), "it cannot be edited"),
    (re.compile(r"^element was detached from the DOM"), "it left the page"),
]


def _acting_failure(exc):
    """A Playwright error while acting, in one line: its first line, and
    when it ran out of time, what it was waiting for."""
    text = str(exc).strip()
    if not text:
        return type(exc).__name__
    lines = text.splitlines()
    if "Timeout" in lines[0]:
        for line in reversed(lines[1:]):
            line = line.strip().lstrip("- ").strip()
            for pattern, says in _WAITED_FOR:
                m = pattern.match(line)
                if m:
                    what = m.group(1) if m.groups() else ""
                    what = what if len(what) <= 160 else what[:157] + "..."
                    return f"{lines[0].rstrip('.')}: {says.format(what)}"
    return lines[0]


class StepFailure(Exception):
    """One attempt at a step did not succeed; ``message`` says why."""

    def __init__(self, message, pool=None, looked_for=None, retry=True):
        super().__init__(message)
        self.message = message
        # pool: elements to pick the closest candidates from (None: the
        # message already says what was found); looked_for: what to compare.
        self.pool = pool
        self.looked_for = looked_for
        self.retry = retry


class _Run:
    """One step being run: its record, when it started, when its time is up
    and, once parsed, its instruction."""

    __slots__ = ("record", "started", "deadline", "parsed", "runs", "model", "row_of", "within", "item_of",
                 "narrowed")

    def __init__(self, record, timeout):
        self.record = record
        self.started = time.perf_counter()
        self.deadline = self.started + timeout
        self.parsed = None
        # The page's text runs, read at most once an attempt: (attempt, runs).
        self.runs = None
        # The page model the attempt chose on.
        self.model = None
        # The anchor of "X in the row of Y": the step names one element in
        # that row, not the nearest of several.
        self.row_of = None
        # The part of the page the step names its target in ("Save in the
        # dialog"): (its word, the selector of such parts), or None.
        self.within = None
        # The anchor of "X in the Y card": X is the one inside the item of
        # a list (a card, a list item) that holds Y.
        self.item_of = None
        # The model of a survey narrowed to the step's words (None: none
        # made yet; False: none to be made, the step reads the whole page).
        self.narrowed = None

    @property
    def step(self):
        return self.record["step"]

    def elapsed_ms(self):
        return (time.perf_counter() - self.started) * 1000


class WebAgent:
    """Runs plain-English steps in a real Chromium page.

    ``WebAgent(url=None, screenshots=False, **options)`` starts Chromium (or
    connects to a remote one) and opens ``url`` when given. Options, each also
    read from an environment variable when not passed:

    - ``headed`` (QUELVAR_HEADED): show the browser window; default False.
    - ``viewport`` (QUELVAR_VIEWPORT): ``(w, h)``, ``{"width","height"}`` or
      "1280x800"; default 1280x800.
    - ``timeout`` (QUELVAR_TIMEOUT): seconds a step waits for its target;
      default 5.
    - ``endpoint`` (QUELVAR_BROWSER_ENDPOINT): a remote browser instead of a
      local process: "ws://..." for a Playwright browser server,
      "http://host:port" (or "cdp:" + a ws/http address) for Chrome DevTools.
    - ``screenshot_dir`` (QUELVAR_SCREENSHOT_DIR): where failure screenshots
      go; default test_report/screenshots.
    - ``dialog`` (QUELVAR_DIALOG_DEFAULT): "accept" or "dismiss", what to do
      with a dialog no step has asked about; default "accept".
    - ``browser``: a Playwright ``Browser`` that is already open (for example
      a test session's); the agent opens its own context in it and closes
      only that.
    - ``page``: a Playwright ``Page`` that is already open (pytest-playwright's
      ``page``); the agent works in it and closes nothing of it.

    A ``url`` that cannot be loaded raises PageLoadError, one line naming
    the address and the reason.

    With the attribute ``step_pictures`` set (the plug-in sets it under
    pytest-playwright's ``--screenshot on``), every step's record carries a
    small picture of the page as the step left it (``"thumbnail"``, a JPEG
    file in ``screenshot_dir``).
    """

    def __init__(self, url=None, screenshots=False, **options):
        given_browser = options.pop("browser", None)
        given_page = options.pop("page", None)
        unknown = sorted(set(options) - set(_ENV))
        if unknown:
            raise TypeError(f"WebAgent got unknown option(s): {', '.join(unknown)}; "
                            f"known: {', '.join(sorted([*_ENV, 'browser', 'page']))}")
        for name, var in _ENV.items():
            if name not in options and os.environ.get(var):
                options[name] = os.environ[var]
        headed = options.get("headed", False)
        self.headed = _env_bool(headed) if isinstance(headed, str) else bool(headed)
        self.viewport = _parse_viewport(options.get("viewport"))
        self.timeout = _parse_timeout(options.get("timeout", DEFAULT_TIMEOUT))
        self.endpoint = options.get("endpoint") or None
        for name, given in (("endpoint", self.endpoint), ("url", url)):
            if given is not None and not isinstance(given, str):
                raise TypeError(f"{name} must be a string, got {given!r}")
        self.screenshot_dir = str(options.get("screenshot_dir") or DEFAULT_SCREENSHOT_DIR)
        self.dialog_default = str(options.get("dialog") or "accept").strip().lower()
        if self.dialog_default not in ("accept", "dismiss"):
            raise ValueError(f"dialog must be 'accept' or 'dismiss', got {self.dialog_default!r}")
        self.screenshots = bool(screenshots)
        self.step_pictures = False
        self.url = url
        self._steps = []
        self._pw = None
        self._browser = None
        self._context = None
        self.page = None
        self._closed = False
        self._run_id = uuid.uuid4().hex[:8]
        self._engine = None
        # The last survey of the page, reused while the page says nothing
        # has changed since (see _model_for); dropped after every action.
        self._model = None
        # Whether the page's document has reached DOMContentLoaded, as
        # Playwright's events tell (see _page_handlers) or the page itself
        # answered; and how many navigations the events told of, so that a
        # page's answer stands only for the document it came from.
        self._loaded = False
        self._navigations = 0
        # Where that survey ran, and so where its held nodes and change
        # watch are: "utility" (through the agent's selector engine) or
        # "main"; and whether the engine is worth asking (False once
        # Playwright said it has none).
        self._surveyed_in = None
        self._engine_known = True
        self._surveyed_size = 0  # descriptors in the last survey
        self._narrowed_answer = False  # whether the last survey was narrowed
        # Whether the page's document keeps the survey in its main world
        # (see _main_survey); a new document keeps none.
        self._main_kept = False
        self._keep_survey_js = None
        # The survey a typing step's read-back made (its JSON answer), for
        # the next step if it types or selects; whether the model in use
        # came from one and the change watch has not been asked since (the
        # step's first page call asks it: _HeldControl); and the held reads
        # that ask it (_held_call_js).
        self._read_back_survey = None
        self._unchecked = False
        self._held_call = {}
        # The survey that a step's call which found the page changed made
        # (_Stale), for that step's next attempt.
        self._asked_survey = None
        # The longest a page call bounded by _bounded has taken (seconds).
        self._slowest = 0.0
        # Dialogs: a Playwright page stalls until a dialog is answered, so the
        # handler answers at once; steps decide the answer beforehand (see
        # docs/agent.md) and check the recorded dialogs afterwards.
        self._dialogs = []
        self._armed_dialog = None
        self._planned_dialog = None

        self._own_browser = given_browser is None and given_page is None
        # Where a step should say how to name the page to test, when the
        # page is still blank (the plug-in sets it when no URL is set).
        self._unset_url_hint = None
        # What close() (or collection of a dropped agent) closes, in order;
        # filled as each thing opens so a failed start closes what it got.
        _close_deferred()
        self._owned = {"close": [], "playwright": False, "thread": threading.get_ident(),
                       "greenlet": greenlet.getcurrent()}
        self._release = weakref.finalize(self, _close_held, self._owned)
        try:
            if given_page is not None:
                self.page = given_page
                self._context = given_page.context
                self._browser = self._context.browser
            else:
                if given_browser is not None:
                    self._browser = given_browser
                else:
                    self._pw = _acquire_playwright()
                    self._owned["playwright"] = True
                    register_selector_engine(self._pw)
                    self._browser = self._open_browser()
                    self._owned["close"].append(self._browser)
                self._context = self._browser.new_context(viewport=self.viewport)
                self._owned["close"].insert(0, self._context)
                self.page = self._context.new_page()
            self._context.set_default_timeout(max(self.timeout * 1000, _MIN_ACTION_MS))
            self._page_handlers = _page_handlers(self)
            for event, handler in self._page_handlers.items():
                self.page.on(event, handler)
            if url:
                self._goto(url)
        except BaseException:
            self.close()
            raise

    def _goto(self, url):
        from playwright.sync_api import Error as PlaywrightError

        try:
            self.page.goto(url)
        except PlaywrightError as exc:
            raise PageLoadError(f"could not load {url}: {_load_failure(exc)}") from None

    # ----------------------------------------------------------- life cycle

    def _open_browser(self):
        chromium = self._pw.chromium
        endpoint = self.endpoint
        if endpoint:
            if endpoint.startswith("cdp:"):
                return chromium.connect_over_cdp(endpoint[4:])
            if endpoint.startswith(("ws://", "wss://")):
                return chromium.connect(endpoint)
            return chromium.connect_over_cdp(endpoint)
        return chromium.launch(**launch_options(headless=not self.headed))

    def close(self):
        """Close the page, the browser (or the connection to it) and Playwright.

        Safe to call more than once; later calls do nothing."""
        if self._closed:
            return
        self._closed = True
        self._pw = None
        if not self._own_browser and self.page is not None and not self._owned["close"]:
            # A page lent to the agent stays open for its owner, without our
            # dialog answers or our watch of its documents.
            for event, handler in getattr(self, "_page_handlers", {}).items():
                with contextlib.suppress(Exception):
                    self.page.remove_listener(event, handler)
        self._release()
        _close_deferred()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -------------------------------------------------------------- engine

    def _engines(self):
        if self._engine is None:
            from .engine.agent.stepgrammar import InstructionParser
            from .engine.model import pagemodel

            # The page model runs the survey and the strategies itself.
            self._engine = {"parser": InstructionParser(), "model": pagemodel}
        return self._engine

    # --------------------------------------------------------------- steps

    def run(self, step):
        """Run one step; return its record. A failed step raises AssertionError
        (after its record, with screenshot when enabled, is in ``_steps``)."""
        __tracebackhide__ = True  # failures point at the test's step, not here
        _close_deferred()
        issues = self._issues(step)
        if issues:
            self._fail(_Run(self._new_record(step), self.timeout),
                       f"Step {step!r} is not valid: " + " ".join(issues), screenshot=False)
        return self._run_one(step)

    def run_all(self, steps):
        """Validate every step, then run them in order; return their records.

        Nothing touches the browser when a step is faulty: the AssertionError
        lists each faulty step with its number and validation messages."""
        __tracebackhide__ = True  # failures point at the test's step, not here
        if isinstance(steps, (str, bytes)):
            raise TypeError("run_all takes a list of steps, got one string; "
                            "use run(step) for a single step")
        steps = list(steps)
        problems = {n: issues for n, step in enumerate(steps, 1) if (issues := self._issues(step))}
        if problems:
            lines = []
            for number, messages in problems.items():
                step = steps[number - 1]
                record = self._new_record(step)
                record["status"] = "failed"
                record["error"] = " ".join(messages)
                self._steps.append(record)
                lines.append(f"  step {number} {step!r}: " + " ".join(messages))
            for number, step in enumerate(steps, 1):
                if number not in problems:
                    record = self._new_record(step)
                    record["status"] = "skipped"
                    self._steps.append(record)
            raise AssertionError(f"{len(problems)} of {len(steps)} steps are not valid; "
                                 "nothing was run:\n" + "\n".join(lines))
        records = []
        for i, step in enumerate(steps):
            self._planned_dialog = self._dialog_plan(steps, i)
            try:
                records.append(self._run_one(step))
            except AssertionError:
                for rest in steps[i + 1:]:
                    record = self._new_record(rest)
                    record["status"] = "skipped"
                    self._steps.append(record)
                raise
            finally:
                self._planned_dialog = None
        return records

    def _issues(self, step):
        """The validation messages of a step; a step the validator cannot
        read at all ("type into Email") is one more invalid step."""
        try:
            return self._engines()["parser"].validate(_grammar_form(step)[0])
        except ValueError as exc:
            return [str(exc)]

    def _dialog_plan(self, steps, i):
        """The answer for a dialog that step ``i`` opens: the next accept or
        dismiss step, looking past dialog checks and waits."""
        for later in steps[i + 1:]:
            low = " ".join(later.lower().split())
            if low == "accept dialog":
                return "accept"
            if low == "dismiss dialog":
                return "dismiss"
            if low.startswith(("verify dialog says ", "wait ")):
                continue
            return None
        return None

    def _new_record(self, step):
        return {
            "index": len(self._steps) + 1,
            "step": step,
            "action": None,
            "instruction": None,
            "status": "running",
            "strategy": None,
            "element": None,
            "candidates": 0,
            "runners_up": [],
            "extracted": None,
            "held": None,
            "verified": None,
            "duration_ms": 0.0,
            "timings": {"survey_ms": 0.0, "resolve_ms": 0.0, "act_ms": 0.0},
            "why": None,
            "attempts": 0,
            "surveys": 0,
            "error": None,
            "screenshot": None,
            "thumbnail": None,
        }

    def _run_one(self, step):
        __tracebackhide__ = True  # failures point at the test's step, not here
        run = _Run(self._new_record(step), self.timeout)
        try:
            self._run_step(run)
        finally:
            # What a step did to the page (or began to do before it failed)
            # can change it in ways no watch sees, such as hover styles; a
            # typing step's read-back surveyed it after that (_type).
            read_back, self._read_back_survey = self._read_back_survey, None
            self._asked_survey = None
            if run.record["action"] not in _LOOK_ONLY:
                self._model = None
                self._unchecked = False
                if run.record.get("status") == "passed":
                    self._read_back_survey = read_back
        return run.record

    def _run_step(self, run):
        __tracebackhide__ = True  # failures point at the test's step, not here
        step, record = run.step, run.record
        low = " ".join(str(step).lower().split())
        try:
            if low in ("back", "refresh"):
                # The validator accepts these two words; the grammar has no
                # rule for them, so the agent serves them itself.
                record["action"] = low
                record["instruction"] = {"action": low, "target": None, "value": None,
                                         "_literal_target": False}
                t0 = time.perf_counter()
                if low == "back":
                    self.page.go_back()
                else:
                    self.page.reload()
                record["timings"]["act_ms"] = (time.perf_counter() - t0) * 1000
            else:
                said, own_action, own_value = _grammar_form(step)
                said, run.within = _within_phrase(said)
                said, run.row_of = _row_phrase(said)
                said, run.item_of = _item_phrase(said)
                try:
                    parsed = self._engines()["parser"].parse(said)
                except ValueError as exc:
                    self._fail(run, f"Step {step!r} failed: {exc}", screenshot=False)
                parsed = self._target_as_written(run, said, parsed)
                if parsed["action"] == "type" and parsed.get("value") in ('""', "''"):
                    # (the grammar keeps an empty quote as its two marks: the
                    # author means an empty field, not two quote marks)
                    parsed = dict(parsed, value="")
                if own_action:
                    parsed = dict(parsed, action=own_action)
                if own_value is not None:
                    parsed = dict(parsed, value=own_value)
                if own_action == "upload" and not os.path.isfile(own_value):
                    self._fail(run, f"Step {step!r} failed: there is no file at {own_value!r} "
                                    f"(from {os.getcwd()!r})", screenshot=False)
                run.parsed = parsed
                record["instruction"] = parsed
                record["action"] = parsed["action"]
                self._dispatch(run)
        except AssertionError:
            raise
        except Exception as exc:  # a Playwright or page error while acting
            self._fail(run, f"Step {step!r} failed: {_acting_failure(exc)}")
        record["status"] = "passed"
        record["duration_ms"] = run.elapsed_ms()
        if self.step_pictures:
            record["thumbnail"] = self._picture(run)
        self._steps.append(record)

    def _target_as_written(self, run, said, parsed):
        """A target that taking off stop words left empty ("click A": "A" is
        an article to the grammar), or that is an ordinal word alone ("click
        First"), is matched as the step wrote it, as quoted words; a target
        with no words at all fails the step, since an empty target would
        match every element."""
        __tracebackhide__ = True  # failures point at the test's step, not here
        action = parsed["action"]
        if action not in _RESOLVED:
            return parsed
        if (parsed.get("target") or "").strip():
            return self._place_as_written(said, parsed)
        written = (self._engines()["model"].target_as_written(said) or "").strip()
        words = said.split()[1:]
        if not written and len(words) == 1 and words[0].lower() in self._engines()["model"].ORDINALS:
            # "click First": the ordinal is all the step wrote, so it is the
            # words to find (a pager's First), not a place among everything.
            written = words[0]
        if written:
            return dict(parsed, target=written, _literal_target=True)
        self._fail(run, f"Step {run.step!r} failed: its target is empty, so it names no "
                   "element or text to look for.", screenshot=False)

    def _place_as_written(self, said, parsed):
        """ "click First button": the grammar takes the ordinal off and
        leaves a kind alone; the model reads a place among a kind (and a
        capital's First as a pager's words) from the target as written, so
        the ordinal's word goes back in front of it."""
        from .engine.strategies.textlocator import _TYPE_DESCRIPTORS

        kinds = parsed["target"].split()
        words = said.split()
        if (all(w.lower() in _TYPE_DESCRIPTORS for w in kinds) and len(words) > len(kinds) + 1
                and [w.lower() for w in words[-len(kinds):]] == [w.lower() for w in kinds]
                and words[-len(kinds) - 1].lower() in self._engines()["model"].ORDINALS):
            return dict(parsed, target=" ".join(words[-len(kinds) - 1:]), ordinal=1)
        return parsed

    def _fail(self, run, message, screenshot=True, marks=()):
        __tracebackhide__ = True  # failures point at the test's step, not here
        record = run.record
        if screenshot and self.screenshots and self.page is not None:
            path = self._screenshot(run, marks)
            if path:
                record["screenshot"] = path
                message += f"\nScreenshot: {path}"
        record["status"] = "failed"
        record["error"] = message
        record["duration_ms"] = run.elapsed_ms()
        if self.step_pictures and not record["screenshot"] and self.page is not None:
            record["thumbnail"] = self._picture(run)
        self._steps.append(record)
        raise AssertionError(message)

    def _shot_path(self, run, ext):
        """Where a picture of this step goes: the run, the step's number and
        its words, in the screenshot folder."""
        record = run.record
        slug = re.sub(r"[^A-Za-z0-9]+", "-", record["step"]).strip("-")[:40] or "step"
        return os.path.join(self.screenshot_dir, f"{self._run_id}-{record['index']:02d}-{slug}.{ext}")

    def _picture(self, run):
        """A small picture of the page as the step left it (JPEG, the
        viewport); the file's path, or None when the page cannot be shot."""
        path = self._shot_path(run, "jpg")
        try:
            Path(self.screenshot_dir).mkdir(parents=True, exist_ok=True)
            self.page.screenshot(path=path, type="jpeg", quality=40, timeout=5000)
        except Exception:
            return None
        return os.path.abspath(path)

    def _screenshot(self, run, marks=()):
        """The page as the step left it, with `marks` ((label, box) of the
        closest candidates, and of the chosen element as a check mark)
        outlined on it; the file's path, or None."""
        path = self._shot_path(run, "png")
        boxes = [[label, b["x"], b["y"], b["width"], b["height"]] for label, b in marks
                 if isinstance(b, dict) and all(isinstance(b.get(k), (int, float))
                                                for k in ("x", "y", "width", "height"))]
        mark = self._engines()["model"].MARK_BOXES_JS if boxes else None
        try:
            Path(self.screenshot_dir).mkdir(parents=True, exist_ok=True)
            if mark:
                with contextlib.suppress(Exception), self._bounded(run):
                    self.page.evaluate(mark, boxes)
            self.page.screenshot(path=path, timeout=5000)
        except Exception:
            return None
        finally:
            if mark:
                with contextlib.suppress(Exception), self._bounded(run):
                    self.page.evaluate(mark, None)
        return os.path.abspath(path)

    # ------------------------------------------------------------ dispatch

    def _dispatch(self, run):
        __tracebackhide__ = True  # failures point at the test's step, not here
        parsed, record = run.parsed, run.record
        action = parsed["action"]
        page = self.page
        t0 = time.perf_counter()
        if action not in ("navigate", "wait") and self._unset_url_hint and page.url == "about:blank" \
                and page.evaluate("() => !document.body || !document.body.childElementCount"):
            self._fail(run, f"Step {run.step!r} failed: no page to test (the browser shows "
                            f"about:blank): {self._unset_url_hint}", screenshot=False)
        if action == "navigate":
            try:
                self._goto(self._absolute(parsed["target"]))
            except PageLoadError as exc:
                self._fail(run, f"Step {run.step!r} failed: {exc}", screenshot=False)
        elif action == "press_key":
            key = _fix_key_case(parsed["target"].strip(), words=True)
            try:
                page.keyboard.press(key)
            except Exception as exc:
                if "Unknown key" not in str(exc):
                    raise
                self._fail(run, f"Step {run.step!r} failed: {parsed['target']!r} is no key; name one "
                                f"as Enter, Tab, Escape, ArrowDown, Control+A or F5, or a single "
                                f"character", screenshot=False)
        elif action == "sendkeys":
            self._sendkeys(parsed["target"])
        elif action == "wait":
            text = parsed["target"]
            if not text.isdigit():
                self._fail(run, f"Step {run.step!r} failed: wait needs a "
                           f"number of milliseconds, got {text!r}", screenshot=False)
            if int(text) > _MAX_WAIT_MS:
                # (the browser's timers would cut a longer one to nothing)
                self._fail(run, f"Step {run.step!r} failed: a wait is at most "
                           f"{_MAX_WAIT_MS:,} ms (an hour), got {int(text):,}", screenshot=False)
            page.wait_for_timeout(int(text))
        elif action in _DIALOG_ACTIONS:
            self._answer_dialog(run, action)
        elif action == "verify_dialog":
            self._verify_dialog(run, parsed["value"])
        else:
            self._resolve_and_act(run)
            return
        record["timings"]["act_ms"] = (time.perf_counter() - t0) * 1000

    def _absolute(self, url):
        if urlparse(url).scheme:
            return url
        base = self.page.url if urlparse(self.page.url).scheme in ("http", "https", "file") else self.url
        return urljoin(base or "", url)

    def _sendkeys(self, keys):
        """Keys to the focused element: "Tab Tab Enter" or "Control+A" are
        pressed key by key; any other text is typed."""
        words = keys.split()

        def is_combo(word):
            parts = word.split("+")
            return (all(p.lower() in _KEY_NAMES or len(p) == 1 for p in parts)
                    and any(p.lower() in _KEY_NAMES for p in parts))

        if words and all(is_combo(w) for w in words):
            for w in words:
                self.page.keyboard.press(_fix_key_case(w))
        else:
            self.page.keyboard.type(keys)

    # -------------------------------------------------------------- dialogs

    def _on_dialog(self, dialog):
        choice = self._armed_dialog or self._planned_dialog or self.dialog_default
        self._armed_dialog = None
        entry = {"type": dialog.type, "message": dialog.message, "choice": choice,
                 "checked": False, "answered_step": False}
        self._dialogs.append(entry)
        try:
            if choice == "accept":
                dialog.accept()
            else:
                dialog.dismiss()
        except Exception:  # the page may have gone meanwhile
            pass

    def _answer_dialog(self, run, action):
        __tracebackhide__ = True  # failures point at the test's step, not here
        record = run.record
        choice = "accept" if action == "accept_dialog" else "dismiss"
        open_ones = [d for d in self._dialogs if not d["answered_step"]]
        if not open_ones:
            # No dialog yet: the answer is armed for the next one.
            self._armed_dialog = choice
            record["extracted"] = f"armed: the next dialog will be {choice}ed"
            return
        last = open_ones[-1]
        for d in open_ones:
            d["answered_step"] = True
        record["extracted"] = last["message"]
        # An alert has only OK: either answer is what happened.
        if last["choice"] != choice and last["type"] != "alert":
            self._fail(run,
                       f"Step {run.step!r} failed: the dialog {last['message']!r} was "
                       f"{last['choice']}ed when it opened, because no step had asked to "
                       f"{choice} it. Run the steps with run_all (which looks ahead), or put "
                       f"{record['step']!r} before the step that opens the dialog.")

    def _verify_dialog(self, run, expected):
        __tracebackhide__ = True  # failures point at the test's step, not here
        record, deadline = run.record, run.deadline
        while True:
            unchecked = [d for d in self._dialogs if not d["checked"]]
            if unchecked or time.perf_counter() >= deadline:
                break
            self.page.wait_for_timeout(_POLL_SECONDS * 1000)
        if not unchecked:
            seen = self._dialogs[-1]["message"] if self._dialogs else None
            note = f" The last dialog, already checked, said {seen!r}." if seen else ""
            self._fail(run, f"Step {run.step!r} failed: no dialog opened "
                       f"within {self.timeout:g} s.{note}")
        last = unchecked[-1]
        for d in unchecked:
            d["checked"] = True
        record["extracted"] = last["message"]
        want = " ".join(expected.split()).lower()
        got = " ".join(last["message"].split()).lower()
        record["verified"] = bool(want) and want in got
        if not record["verified"]:
            self._fail(run, f"Step {run.step!r} failed: the dialog said "
                       f"{last['message']!r}, expected {expected.strip()!r}.")

    # ------------------------------------------------ resolution and acting

    def _resolve_and_act(self, run):
        __tracebackhide__ = True  # failures point at the test's step, not here
        parsed, record = run.parsed, run.record
        failure = None
        while True:
            record["attempts"] += 1
            try:
                self._attempt(run)
                return
            except _Stale as stale:
                # (the survey chosen on was the last read-back's, and the
                # page changed since: survey and choose again, at once, on
                # the survey the call that asked made where it made one)
                self._model = None
                self._asked_survey = stale.survey
                continue
            except StepFailure as exc:
                failure = exc
                if self._unchecked:
                    # A failure on the last read-back's survey, before the
                    # step asked the page anything, is the page's to give
                    # only if it has not changed since.
                    try:
                        same = self._unchanged_now(run)
                    except StepFailure as late:  # (the page did not answer)
                        failure, same = late, True
                    if not same:
                        self._model = None
                        continue
                if not failure.retry or time.perf_counter() >= run.deadline:
                    break
            self.page.wait_for_timeout(_POLL_SECONDS * 1000)
        message = (f"Step {run.step!r} failed after {record['attempts']} "
                   f"attempt(s) in {run.elapsed_ms() / 1000:.1f} s: {failure.message}")
        marks = []
        if failure.pool is not None:
            looked_for = failure.looked_for or parsed.get("target") or ""
            pool = failure.pool() if callable(failure.pool) else failure.pool
            closest = _closest(looked_for, pool)
            if closest:
                message += "\nClosest candidates:\n" + "\n".join(
                    f"  {i}. " + _describe(e) for i, e in enumerate(closest, 1))
                marks = [(str(i), e.get("bounding_box")) for i, e in enumerate(closest, 1)]
            else:
                message += "\nNothing on the page reads anything like it."
            # (Playwright keeps the frame tree here: no page call)
            frames = len(self.page.frames) - 1
            if frames > 0:
                message += (f"\nThe page holds {frames} frame{'s' if frames > 1 else ''} (iframe); "
                            f"steps read only the page's own document, not what a frame shows.")
        if record.get("element"):
            marks.append(("\u2713", record["element"].get("box")))
        self._fail(run, message, marks=marks)

    @contextlib.contextmanager
    def _bounded(self, run):
        """Page calls that Playwright does not time out itself (scripts run
        in the page) may take until the step's deadline and one second
        more. A page whose own script never yields would otherwise hold
        the step, and the test, forever: then the page is closed, which
        ends the call, and the step fails saying so."""
        # A page that has answered slowly before (a very large one) gets
        # twice its slowest answer.
        seconds = max(0.25, run.deadline + 1.0 - time.perf_counter(), 2 * self._slowest + 1.0)
        page, fired, started = self.page, [], time.perf_counter()

        def fire():
            fired.append(True)
            try:
                page._loop.call_soon_threadsafe(lambda: page._loop.create_task(
                    page._impl_obj.close(run_before_unload=False,
                                         reason="the page did not answer")))
            except Exception:  # the loop is gone: nothing is waiting on it
                pass

        timer = _WATCHDOG.arm(seconds, fire)
        said = (f"the page did not answer within {seconds:.3g} s, so it was closed: a script "
                "in it never yields, or the page is too large to read in that time (a longer "
                "timeout gives it more)")
        try:
            yield
        except Exception:
            if fired:
                raise StepFailure(said, retry=False) from None
            raise
        finally:
            _WATCHDOG.cancel(timer)
        if fired:
            # The answer came as the time ran out: the page is closing all
            # the same, and the step must say why.
            raise StepFailure(said, retry=False)
        self._slowest = max(self._slowest, time.perf_counter() - started)

    def _model_for(self, run):
        """The page model for this attempt: the last survey while the page
        says that nothing it saw has changed since, else a new survey."""
        eng = self._engines()
        t0 = time.perf_counter()
        try:
            read_back, self._read_back_survey = self._read_back_survey, None
            asked, self._asked_survey = self._asked_survey, None
            if asked is not None:
                # This step's call that found the page changed surveyed it.
                run.record["surveys"] += 1
                return self._main_model(eng["model"], asked, unchecked=False)
            if read_back is not None and run.parsed["action"] in _MAIN_WORLD_ACTIONS:
                # The last step's read-back surveyed the page: this step
                # chooses on it, and its first page call asks the change
                # watch before it does anything (_HeldControl).
                return self._main_model(eng["model"], read_back, unchecked=True)
            if self._model is not None:
                self._unchecked = False
                try:
                    if self._unchanged():
                        return self._model
                except Exception:  # a page in the middle of navigating: survey
                    pass
                self._model = None
            words = self._narrow_words(run) if run.narrowed is None else None
            made = self._survey(eng["model"], run.parsed["action"], words, loading=not self._loaded)
            run.record["surveys"] += 1
            if words and self._narrowed_answer:
                run.narrowed = made
            else:
                # (a page where narrowing does not pay is surveyed whole)
                self._model = made
            return made
        except Exception as exc:
            # A page in the middle of navigating, or re-drawn while the
            # survey read it, cannot be read; try again.
            if type(exc).__name__ in ("Error", "TimeoutError") or _CHANGED in str(exc):
                raise StepFailure(f"the page could not be read ({str(exc).splitlines()[0]})")
            raise
        finally:
            run.record["timings"]["survey_ms"] += (time.perf_counter() - t0) * 1000

    def _main_model(self, model, answer, unchecked):
        """The model in use from a survey of the main world made in a call
        that read or acted (its JSON `answer`); `unchecked`: made before
        this step, so its first page call asks the change watch."""
        made = self._held_model(model, answer)
        self._model, self._surveyed_in = made, "main"
        self._surveyed_size = sum(made.counts)
        self._unchecked = unchecked
        return made

    def _narrow_words(self, run):
        """The words a survey for this step may be narrowed to (lower-case
        runs of letters and digits, one space between), or None when the
        step needs the whole page.

        Only a click or hover on plain words: its choice by the text
        strategy reads only the elements that show the words (the
        candidates, the ones that show them elsewhere, the links around
        them) and the names of fields, which the narrowed survey reads in
        full, so it chooses as the whole page's does. So does a check that
        a text is there or shown, on a large page (_NARROW_LOOK_SIZE): its
        candidates are the texts that hold the words (one not shown, or
        none, is the whole page's to say; "is not visible" passes on none,
        so it surveys whole). Typing and select
        also read the page's texts around a field (the caption in its
        row), which a narrowed survey does not hold alike; relations,
        ordinals, parts, rows and cards, kinds and places read the
        elements around a target; a target of other letters than ASCII's
        may fold to its page's letters in ways the page cannot compare."""
        parsed = run.parsed
        target = parsed.get("target") or ""
        if (parsed["action"] not in _NARROW_ACTIONS or run.within is not None
                or run.row_of is not None or run.item_of is not None
                or not target.isascii()
                or parsed["action"] in _NARROW_LOOKS and self._surveyed_size < _NARROW_LOOK_SIZE):
            return None
        if self._wrote_ordinal(run) or self._engines()["model"].is_relational(target):
            return None
        from .engine.strategies.textlocator import _TYPE_DESCRIPTORS

        # (the type words at either end, which the text strategy leaves out,
        # are no words the element must read; "the Security tab" and "the
        # last Delete" are read again without "tab" and "last", on every
        # element that reads the rest)
        words = target.split()
        core = [re.sub(r"[^a-z0-9]+", "", w.lower()) for w in words]
        if {"tab", "tabs", "last"} & set(core):
            return None
        lo, hi = 0, len(words)
        while hi > lo and core[hi - 1] in _TYPE_DESCRIPTORS:
            hi -= 1
        while lo < hi and core[lo] in _TYPE_DESCRIPTORS:
            lo += 1
        runs = re.findall(r"[a-z0-9]+", " ".join(words[lo:hi]).lower())
        return " ".join(runs) or None

    def _wrote_ordinal(self, run):
        """Whether the step as written holds an ordinal word ("second",
        "3rd"): it chooses among equals itself."""
        ordinals = self._engines()["model"].ORDINALS
        return any(w in ordinals for w in run.step.lower().split())

    def _check_narrowed(self, run, asked, strict, result, strategy="text",
                        made_on="the survey narrowed to the step's words"):
        """The choice made on a narrowed survey (or, as `made_on` says, on
        the last read-back's), made again on a survey of the whole page
        (with _CHECK_NARROWED): a step whose two choices differ fails,
        naming both. The agent's world and page size stay the first
        survey's."""
        world, size = self._surveyed_in, self._surveyed_size
        try:
            found, how = self._survey(self._engines()["model"], run.parsed["action"]).choose(
                asked, strict)
        finally:
            self._surveyed_in, self._surveyed_size = world, size

        def said(r, strategy):
            if r.get("ambiguous") or r.get("refused") or not r.get("resolved"):
                return f"no element by the {strategy} ({r.get('why') or 'unresolved'})"
            return f"{_describe(r.get('element'))} by the {strategy} ({r.get('why')})"

        def choice(r, strategy):
            # (the element by its path: a box may move between two surveys)
            return (bool(r.get("resolved")) and not r.get("ambiguous") and not r.get("refused"),
                    (r.get("element") or {}).get("xpath"), strategy, r.get("why"),
                    r.get("verified"))

        if choice(result, strategy) != choice(found, how):
            first, whole = said(result, strategy), said(found, how)
            raise StepFailure(f"{made_on} chose {first}; the whole page's chooses {whole}",
                              retry=False)

    def _survey(self, model, action, words=None, loading=False):
        """A new page model for a step of `action`: surveyed in Playwright's
        utility world through the agent's selector engine; in the page's
        main world for an action that reads the control back there, after a
        survey of a large page, or where the engine is not there. With
        `words` (see _narrow_words), of the elements that could read them.
        `loading`: a document is on its way (_page_handlers), and is
        surveyed once it has loaded. In the utility world the page is asked
        first, so that Playwright sets up its script there (tens of ms of a
        new document's first call there, on a large page) while the
        document still comes in."""
        made = None
        self._narrowed_answer = False
        navigations = self._navigations
        # (a narrowed survey gives few descriptors, and a click in the
        # utility world needs no second copy of Playwright's script: on a
        # page of 2,000 buttons it takes 30 ms there, 45 in the main world;
        # at 8,000 both worlds cost alike)
        if (self._engine_known and action not in _MAIN_WORLD_ACTIONS
                and (words or self._surveyed_size <= _MAIN_WORLD_SIZE)):
            answer = self._engine_survey("survey:" + words if words else "survey", loading)
            if answer is not None:
                self._surveyed_in = "utility"
                made = self._held_model(model, answer)
        if made is None:
            self._surveyed_in = "main"
            answer = self._main_survey(model, words, loading and not self._loaded)
            made = self._held_model(model, answer)
        if loading and self._navigations == navigations:
            # (the page surveyed has loaded, and no other is on its way)
            self._loaded = True
        # (the walk says when it narrowed: a page where that does not pay,
        # or with shadow roots, it surveys whole)
        self._narrowed_answer = bool(words) and answer.endswith(',"k":1}')
        if not self._narrowed_answer:
            self._surveyed_size = sum(made.counts)
        return made

    def _engine_survey(self, request, loading):
        """The agent's selector engine's answer to `request` ("survey" or
        "survey:<words>"), `loading` as _survey takes it; None where the
        engine is not there."""
        answer = self._ask_engine("loaded-" + request if loading else request)
        if answer != "loading":
            return answer
        self._wait_loaded()
        return self._ask_engine(request)

    def _ask_engine(self, request):
        """The agent's selector engine's answer to `request`; None where it
        is not there: not registered with this Playwright ("Unknown
        engine"), or registered after Playwright acted on this document."""
        from playwright.sync_api import Error as PlaywrightError

        try:
            return _engine_answer(self.page, request)
        except PlaywrightError as exc:
            self._engine_known = "Unknown engine" not in str(exc)
            return None

    def _wait_loaded(self):
        """Waits for the document on its way to load (its DOMContentLoaded
        listeners run)."""
        self.page.wait_for_load_state("domcontentloaded")
        self._loaded = True

    def _held_model(self, model, answer):
        """The page model of the held survey's `answer` (its JSON text)."""
        return model.PageModel.survey(_Answered(self.page, model.HELD_SURVEY_JS, answer))

    def _main_survey(self, model, words, loading=False):
        """The held survey's answer from the page's main world, `words` and
        `loading` as _survey takes them. The first survey of a document
        leaves the survey's function in the page, and later ones call it:
        the survey is 37 KB of script, about 0.9 ms of each call that sends
        it on a small page. A document that keeps none (a new one, which
        the page's events may not have told of yet) is sent it again. A
        document on its way is sent it at once, and surveyed once it has
        loaded: the script is read while the document comes in."""
        evaluate = self.page.evaluate
        if self._main_kept and not loading:
            answer = evaluate(_KEPT_SURVEY_CALL_JS, words)
            if answer is not None:
                return answer
        if self._keep_survey_js is None:
            self._keep_survey_js = (
                "([w, loading]) => {\n  const survey = " + model.HELD_SURVEY_JS + ";\n"
                f"  window[{_KEPT_SURVEY}] = survey;\n"
                f"  return loading && !({model.DOCUMENT_LOADED_JS})() ? 'loading' : survey(w);\n}}")
        answer = evaluate(self._keep_survey_js, [words, loading])
        if answer == "loading":
            if self._engine_known:
                # Playwright sets up its script in the utility world at the
                # first call there, which an acting step after this one
                # makes: asked a question that costs the page nothing now,
                # it does so while the document comes in.
                self._ask_engine("unchanged")
            self._wait_loaded()
            answer = evaluate(_KEPT_SURVEY_CALL_JS, words)
            if answer is None:  # (another document by now)
                answer = evaluate(self._keep_survey_js, [words, False])
        self._main_kept = True
        return answer

    def _unchanged(self):
        """Whether nothing the last survey saw can have changed since."""
        if self._surveyed_in == "utility":
            return _engine_answer(self.page, "unchanged") == "1"
        return bool(self.page.evaluate(self._engines()["model"].UNCHANGED_JS))

    def _unchanged_now(self, run):
        """_unchanged, asked of the page within the step's time (see
        _bounded), and False for a page that cannot tell (navigating); the
        survey in use counts as asked about since."""
        self._unchecked = False
        try:
            with self._bounded(run):
                return self._unchanged()
        except StepFailure:
            raise
        except Exception:
            return False

    def _held_call_js(self, what):
        """The main world's held read `what` ("state", "chosen", "checked")
        of [path, arg, guard, resurvey]. With `guard`, the change watch is
        asked first; where it says the page changed since the last survey,
        the page is surveyed again, and unless that survey reads exactly as
        the last one did (what changed, a hover say, changed nothing a
        survey sees), the call answers ["changed", that survey] and does
        nothing more. With `resurvey` (a state read or a choice), [the
        read's answer, the page surveyed again after it]. A survey is null
        where the document keeps none (_main_survey) or an animation moves
        boxes. A choice's read is a promise (it waits for the page's
        handlers), and so is the call."""
        if what not in self._held_call:
            model = self._engines()["model"]
            waits = "async " if what == "chosen" else ""
            self._held_call[what] = (
                f"{waits}([path, arg, guard, resurvey]) => {{\n"
                "  // (boxes on the move: the next call would refuse the survey)\n"
                f"  const again = () => ({model.BOXES_MOVING_JS})() ? null "
                f": ({_KEPT_SURVEY_CALL_JS})(null);\n"
                f"  if (guard && !({model.UNCHANGED_JS})()) {{\n"
                "    const watch = window[Symbol.for('quelvar.watch')];\n"
                "    const before = watch && watch.answer;\n"
                "    const now = again();\n"
                "    // (a survey that reads as the one chosen on: nothing it sees changed)\n"
                "    if (now === null || now !== before) return ['changed', now];\n"
                "  }\n"
                f"  const found = {waits and 'await '}({_held_read_js(model, what)})([path, arg]);\n"
                "  return resurvey ? [found, again()] : found;\n}")
        return self._held_call[what]

    def _attempt(self, run):
        parsed, record = run.parsed, run.record
        action = parsed["action"]
        with self._bounded(run):
            model = run.model = self._model_for(run)
            if run.within is not None:
                model = run.model = self._narrowed(run, model)
        t0 = time.perf_counter()
        try:
            # A step that wrote an ordinal chose among equals itself; any
            # other acting step must name one element.
            strict = not self._wrote_ordinal(run)
            asked = (dict(parsed, action="click") if action in _AS_CLICKED
                     else dict(parsed, action="type") if action in _VALUE_CHECKS
                     else dict(parsed, action=_NEGATED[action]) if action in _NEGATED else parsed)
            result, strategy = model.choose(asked, strict)
            if action in _VALUE_CHECKS and _undecided(result):
                # (a list holds a value too: "verify Country is Peru")
                found, how = model.choose(dict(parsed, action="select"), strict)
                if found.get("resolved") or found.get("ambiguous"):
                    result, strategy = found, how
        finally:
            record["timings"]["resolve_ms"] += (time.perf_counter() - t0) * 1000
        if model is run.narrowed:
            run.narrowed = False
            if not (result.get("resolved") and strategy == "text" and not result.get("refused")
                    and not result.get("ambiguous")
                    and (action not in _NARROW_LOOKS or result.get("verified"))):
                # Only a choice by the words stands on the elements that show
                # them; anything else (a refusal naming others, a layout's
                # answer, nothing found, a text not shown) is the whole
                # page's to give.
                return self._attempt(run)
            if _CHECK_NARROWED:
                self._check_narrowed(run, asked, strict, result)
        elif self._unchecked and _CHECK_NARROWED:
            # (a page changed since is the step's first call's to tell)
            if self._unchanged_now(run):
                self._check_narrowed(run, asked, strict, result, strategy,
                                     "the survey the last step's read-back made")
            self._unchecked = True
        if run.item_of is not None:
            target = parsed.get("target") or ""
            result, strategy = self._in_item_of(run, model, asked, target, run.item_of) or (
                {"refused": True, "why": f"no item of a list (a card, a list item) that holds "
                                         f"{run.item_of!r} holds one {target!r}"}, "item")
        if action not in _TEXT_ACTIONS:
            model, result, strategy = self._anchor_in_text_runs(run, model, asked, strict,
                                                                result, strategy)
        if action in ("click", "select") and _undecided(result):
            found = self._led_to_by_text_runs(run, "clickable" if action == "click" else "select")
            if found is not None:
                result, strategy = found, "text runs"
        if action in _BOX_ACTIONS and _undecided(result):
            # A switch drawn by CSS over a box no survey lists (hidden, or
            # of no size): its label, which a click on switches it.
            found = self._led_to_by_text_runs(run, "box")
            if found is not None:
                result, strategy = found, "text runs"
        if action in _AT_A_TEXT and strict and self._waited_for_controls(run) and _undecided(result):
            found = self._text_no_control(run, model)
            if found is not None:
                result, strategy = found, "text"
        if action == "type" and not (result.get("refused") or result.get("ambiguous")) \
                and (not result.get("resolved") or _takes_no_typing(result.get("element"))):
            # A slider drawn without a native input is no surveyed control;
            # the caption over it names it.
            found = self._led_to_by_text_runs(run, "slider")
            if found is not None:
                result, strategy = found, "text runs"
        if action == "type" and _undecided(result):
            # A text box drawn as an editable element, by its own name.
            found = self._led_to_by_text_runs(run, "editor")
            if found is not None:
                result, strategy = found, "text runs"
        if action in _CAPTIONED and _undecided(result):
            model, result, strategy = self._field_by_caption(run, model, asked, result, strategy)
        if action in _ROW_ACTIONS and run.row_of is None and _undecided(result):
            found = self._for_in_row(run, model, asked, strict)
            if found is not None:
                (result, strategy), parsed = found, run.parsed
        target = parsed.get("target") or ""

        def pool():
            # Converted only when a failure names the closest candidates.
            if action in _TEXT_ACTIONS:
                return model.text_elements
            return _named(model) + (model.text_elements if action == "extract_text" else [])

        record["strategy"] = strategy
        record["why"] = result.get("why")
        record["candidates"] = result.get("candidate_count", 0)
        record["runners_up"] = [_element_record(e) for e in result.get("runners_up") or []
                                if isinstance(e, dict)]
        element = result.get("element")
        record["element"] = _element_record(element)
        if isinstance(element, dict) and result.get("element_name"):
            element["_name"] = result["element_name"]

        if action in _TEXT_ACTIONS:
            self._check_text(run, result, pool)
            return
        if result.get("ambiguous"):
            result = self._outside_inert(result)
            element = result.get("element")
            record["element"] = _element_record(element)
            record["why"] = result.get("why")
        if result.get("ambiguous"):
            raise StepFailure(self._ambiguity(run, result), retry=False)
        if result.get("refused"):
            raise StepFailure(result["why"], pool)
        if not result.get("resolved") or element is None:
            why = f": {result['why']}" if result.get("why") else ""
            texts = [] if why or self._engines()["model"].is_relational(target) \
                else model.texts_reading(target)
            if texts:
                # (a text, where the step needs a control)
                listed = "\n".join(f"  - {_describe(e)}" for e in texts[:5])
                cannot = _AS_TEXT_CANNOT.get(action, "an ordinal counts controls").format(
                    target=target)
                raise StepFailure(f"no control matches {target!r} (looked by text and by layout); "
                                  f"it stands on the page only as text, and {cannot}:\n{listed}")
            where = f" in the {run.within[0]}" if run.within else ""
            if run.row_of is not None:
                # (as the step wrote it, not as the layout reads it)
                target = f"{target.rsplit(' next to ', 1)[0]} in the row of {run.row_of}"
            raise StepFailure(f"no element matches {target!r}{where} "
                              f"(looked by text and by layout){why}", pool)
        if run.within is not None and not _under(element, run.within[2]):
            # (a fallback that reads the whole page found it elsewhere)
            raise StepFailure(f"no element matches {target!r} in the {run.within[0]} "
                              f"(one outside it does: {_describe(element)})")
        if run.row_of is not None:
            self._one_in_row(run, model, element)
        if action in _VERIFY_ELEMENT:
            self._check_state(run, result, element)
            return
        ordinal = parsed.get("ordinal", 1)
        if strategy == "text" and ordinal > 1 and record["candidates"] < ordinal:
            # The text strategy falls back to the last match; asking for the
            # fifth of three is a fault in the step, not a match.
            words = self._engines()["model"].ORDINAL_WORDS
            raise StepFailure(f"asked for the {words.get(ordinal, ordinal)} "
                              f"{target!r} but only {record['candidates']} element(s) match",
                              pool)
        if self._unchecked and not (action == "type" or action == "select"
                                    and element.get("tag") == "select"):
            # (only typing and a select's choice ask the change watch in
            # their first page call)
            if not self._unchanged_now(run):
                raise _Stale()
        t1 = time.perf_counter()
        try:
            self._act(run, element)
        finally:
            record["timings"]["act_ms"] += (time.perf_counter() - t1) * 1000

    def _narrowed(self, run, model):
        """The model narrowed to the visible parts of the page the step's
        words name ("in the dialog"); their paths kept in run.within."""
        word, selector = run.within[:2]
        from .engine.browser import pagesurvey

        script = (f"sel => {{ const pathOf = {pagesurvey._XPATH_JS}; return Array.from("
                  "document.querySelectorAll(sel), e => e.checkVisibility() ? pathOf(e) : null)"
                  ".filter(Boolean); }")
        paths = self.page.evaluate(script, selector)
        if not paths:
            raise StepFailure(f"no {word} is shown on the page (looked for {selector})")
        run.within = (word, selector, paths)
        return model.within(paths)

    def _for_in_row(self, run, model, asked, strict):
        """ "Delete for Bob", where nothing reads those words whole: the
        Delete in Bob's row ("in the row of Bob", which names one there).
        (the choice, its strategy), with the step's instruction so read; or
        None."""
        said = re.fullmatch(r"(?P<what>.*\S)\s+for\s+(?P<anchor>\S.*)", asked.get("target") or "", re.S)
        if not said or said.group("anchor").count('"') % 2:
            return None
        what, anchor = said.group("what"), said.group("anchor")
        row = dict(asked, target=f"{what} next to {anchor}")
        result, strategy = model.choose(row, strict)
        if result.get("resolved"):
            run.parsed = dict(run.parsed, target=row["target"])
            run.record["instruction"] = run.parsed
            run.row_of = anchor
            return result, strategy
        return self._in_item_of(run, model, asked, what, anchor)

    def _in_item_of(self, run, model, asked, what, anchor):
        """ "Add to cart for Blue Shirt" on a list of cards: the one `what`
        inside the item of the list that holds `anchor` (asked of the page).
        (the choice, "item"), with the step's instruction so read; or None
        where no item holds exactly one, or the anchor's item holds none
        while others do."""
        result, _ = model.choose(dict(asked, target=what), True)
        if result.get("ambiguous"):
            matches = [c["element"] for c in result["ambiguous"]]
        elif result.get("resolved") and result.get("element"):
            matches = [result["element"]]
        else:
            return None
        anchors = model.texts_reading(anchor)
        paths = [m.get("xpath") or "" for m in matches]
        found = {self.page.evaluate(_ITEM_OF_JS, [a.get("xpath") or "", paths]) for a in anchors[:5]}
        found.discard(None)
        if len(found) != 1:
            return None
        at = found.pop()
        if at < 0:
            holds = "none" if at == -1 else "several"
            return ({"refused": True, "why": f"the item that holds {anchor!r} holds {holds} of the "
                                             f"{len(matches)} {what!r} on the page"}, "item")
        element = matches[at]
        run.record["instruction"] = dict(run.parsed, target=f"{what} in the item of {anchor}")
        return ({"resolved": True, "element": element, "candidate_count": len(matches),
                 "why": f"the one {what!r} in the item of the list that holds {anchor!r}"}, "item")

    def _one_in_row(self, run, model, element):
        """Refuses "X in the row of Y" where X's equals stand in the row of
        the one chosen ("next to" would take the nearest): the same kind,
        showing the same words where the step named it by its words. A
        target named by other words (a column's header) is the model's."""
        said = (run.parsed.get("target") or "").rsplit(" next to ", 1)[0]
        words = [w for w in said.lower().split() if w not in _ROW_KIND_WORDS]
        ordinals = self._engines()["model"].ORDINALS
        if run.parsed.get("ordinal", 1) != 1 or any(w in ordinals or w == "last" for w in words):
            return  # (a place among the row's equals, as the author chose)
        shown = _shown_words(element)
        if words and " ".join(words) != shown:
            return
        box = element.get("bounding_box") or {}

        def kind(e):
            return e.get("tag"), (e.get("attributes") or {}).get("type")

        def in_row(e):
            b = e.get("bounding_box") or {}
            if not b or not box:
                return False
            top, bottom = max(b["y"], box["y"]), min(b["y"] + b["height"], box["y"] + box["height"])
            return bottom - top >= min(b["height"], box["height"]) / 2

        rivals = [e for e in _named(model)
                  if e.get("xpath") != element.get("xpath") and kind(e) == kind(element)
                  and in_row(e) and (not words or _shown_words(e) == shown)]
        if rivals:
            raise _equal_matches(f"{said} in the row of {run.row_of}", [element] + rivals,
                                 f"elements in the row of {run.row_of!r}")

    def _outside_inert(self, result):
        """Of equal matches, the one a person can reach while an open modal
        dialog (a <dialog>, an aria-modal one, or an inert ancestor) makes
        the others inert, or a layer over the whole window (a modal drawn
        with divs) covers them: the dialog's Cancel, not the page's beneath
        it. `result` itself when the page has no such dialog or layer, or
        not exactly one match is within reach (one page call, on ambiguity
        only)."""
        listed = result["ambiguous"]
        try:
            inert = self.page.evaluate(_INERT_JS, [c["element"].get("xpath") or "" for c in listed])
        except Exception:
            return result
        if not inert or None in inert or inert.count(False) != 1:
            return result
        element = listed[inert.index(False)]["element"]
        return {"resolved": True, "element": element, "candidate_count": len(listed),
                "why": f"{result['why']}; the only one that an open dialog, an inert "
                       f"ancestor or a layer over the page leaves within reach"}

    def _ambiguity(self, run, result):
        """The refusal of a step that matches several elements equally: each
        candidate, and a way of writing the step that names it."""
        target = run.parsed.get("target") or ""
        words = self._engines()["model"].ORDINAL_WORDS
        listed = result["ambiguous"]
        captions = [c["caption"] for c in listed]

        def phrased(new_target, article=False):
            step = run.step
            # ("the checkbox" becomes "the first checkbox", not "the the first")
            said = re.search(r"\b(?:the|a|an)\s+" + re.escape(target), step, re.I) if article else None
            if said:
                return repr(step[:said.start()] + new_target + step[said.end():])
            return repr(step.replace(target, new_target, 1) if target in step else new_target)

        places = [[None, None]] * len(listed)
        if (run.within is None and run.row_of is None and run.item_of is None and _ROW_STEPS.match(run.step)
                and not re.search(r"\bnext to\b", target)):
            # The part of the page each stands in, and the item of a list
            # ("click Home in the footer", "click Add to cart for Red
            # Shirt"): asked of the page on ambiguity only.
            with contextlib.suppress(Exception):
                places = self.page.evaluate(_PART_OF_JS, [[c["element"].get("xpath") or "" for c in listed],
                                                          list(_PART_WORDS.items())]) or places
        parts, titles = [p for p, _ in places], [t for _, t in places]
        lines = []
        for c, part, title in zip(listed, parts, titles):
            ways = []
            if part and parts.count(part) == 1:
                ways.append(repr(f"{run.step.rstrip()} in the {part}"))
            if title and titles.count(title) == 1 and len(title) <= 40 and '"' not in title:
                ways.append(repr(f"{run.step.rstrip()} for {title}"))
            if c["caption"] and captions.count(c["caption"]) == 1:
                ways.append(phrased(f"{target} next to {c['caption']}"))
            if c["ordinal"] in words:
                ways.append(phrased(f"the {words[c['ordinal']]} {target}", article=True))
            say = f": say {' or '.join(ways)}" if ways else ""
            lines.append(f"  - {_describe(dict(c['element'], _name=c.get('name')))}{say}")
        does = "checks" if run.parsed["action"] in _VERIFY_ELEMENT else "acts on"
        return (f"{result['why']}, so it {does} none of them; a step must name one:\n"
                + "\n".join(lines))

    def _check_text(self, run, result, pool):
        parsed, record = run.parsed, run.record
        action = parsed["action"]
        target = parsed.get("target") or ""
        if action in _NEGATED:
            # Holds while the positive check fails; tried again while the
            # text is still there (it may be on its way out).
            run.parsed = dict(parsed, action=_NEGATED[action])
            try:
                self._check_text(run, result, pool)
            except StepFailure:
                # (and not in what the page renders, or holds at all: a text
                # no survey lists still counts against the check)
                shown = action == "verify_text_hidden"
                with self._bounded(run):
                    there = self.page.evaluate(_TEXT_IN_PAGE_JS, [target, shown])
                if not there:
                    record["verified"] = True
                    return
                record["verified"] = False
                raise StepFailure(f"the text {target!r} is still "
                                  f"{'in the text the page renders' if shown else 'in the page'}") from None
            finally:
                run.parsed = parsed
            record["verified"] = False
            where = f": {_describe(result['element'])}" if result.get("element") else " (a field holds it)"
            raise StepFailure(f"the text {target!r} is still {_STATE_WORD[_NEGATED[action]]}{where}")
        if action in ("extract_text_spatial", "verify_spatial_text") and not result.get("resolved"):
            result = self._beside_caption(run, result)
        if action in ("extract_text_spatial", "verify_spatial_text") and result.get("resolved") \
                and not result.get("candidate_count"):
            # The anchor found, no text that way of it: a field there may
            # hold the value. (The text strategy's extract gives the
            # anchor's own text then; a caption is not its value.)
            result = self._value_beside(run, result)
        if action == "extract_text_spatial":
            if not result.get("resolved"):
                raise StepFailure(f"found no text {target!r}: no anchor "
                                  f"{_anchor_of(target)!r} on the page", pool, _anchor_of(target))
            if not result.get("candidate_count"):
                actual = ((result.get("state") or {}).get("actual")
                          or f"nothing stands that way of {_anchor_of(target)!r}")
                raise StepFailure(f"found no text {target!r}: {actual}")
            record["extracted"] = result.get("extracted")
            return
        if action in ("find_text", "find_exact_text"):
            if not result.get("resolved"):
                if result.get("why"):
                    raise StepFailure(f"no text on the page shows {target!r} as words of its own: "
                                      f"{result['why']}", pool)
                how = "exactly " if action == "find_exact_text" else ""
                raise StepFailure(f"no text on the page reads {how}{target!r}", pool)
            record["extracted"] = (result["element"] or {}).get("text")
            return
        state = result.get("state") or {}
        record["verified"] = bool(result.get("verified"))
        if action == "verify_spatial_text":
            record["extracted"] = state.get("actual")
            if not result.get("verified"):
                if not result.get("resolved"):
                    why = "" if state.get("actual") else " (the target names no direction)"
                    raise StepFailure(f"no anchor {_anchor_of(target)!r} on the page{why}",
                                      pool, _anchor_of(target))
                found = state.get("actual")
                where = f" ({_describe(result['element'])})" if result.get("candidate_count") else ""
                raise StepFailure(f"expected the text {target} to be "
                                  f"{state.get('expected')!r}, found {found!r}{where}")
            return
        # verify_text_present / verify_text_visible
        if not result.get("resolved") or not result.get("verified"):
            # What a field holds is text a person sees, though no text
            # element carries it.
            with self._bounded(run):
                held = self.page.evaluate(self._engines()["model"].FIELD_VALUE_JS,
                                          [target, action == "verify_text_visible"])
            if held is not None:
                record["verified"] = True
                record["extracted"] = held
                return
        if not result.get("resolved"):
            if result.get("why"):
                raise StepFailure(f"no text on the page shows {target!r} as words of its own: "
                                  f"{result['why']}", pool)
            raise StepFailure(f"no text on the page contains {target!r}", pool)
        if not result.get("verified"):
            raise StepFailure(f"the text {target!r} is on the page but not "
                              f"{_STATE_WORD[action]}: {_describe(result['element'])}")

    def _text_runs(self, run):
        """The page's text runs for this attempt of the step, read once
        however many fallbacks ask for them."""
        attempt = run.record["attempts"]
        if run.runs is None or run.runs[0] != attempt:
            with self._bounded(run):
                runs = self.page.evaluate(self._engines()["model"].TEXT_RUNS_JS, _TEXT_RUN_LIMIT)
            run.runs = (attempt, runs)
        return run.runs[1]

    def _anchor_in_text_runs(self, run, model, asked, strict, result, strategy):
        """A relation whose anchor is no element of its own ("Total" in
        "<p>Total <input></p>", a name in bold inside a row) asked again
        with the page's text runs as anchors; the first answer stands
        unless that one resolves cleanly."""
        eng = self._engines()["model"]
        target = asked.get("target") or ""
        if (result.get("resolved") and not result.get("refused")) or result.get("ambiguous") \
                or not eng.is_relational(target):
            return model, result, strategy
        runs = self._text_runs(run)
        t0 = time.perf_counter()
        try:
            wider = model.with_text_runs(runs)
            again, how = wider.choose(asked, strict)
        finally:
            run.record["timings"]["resolve_ms"] += (time.perf_counter() - t0) * 1000
        if again.get("resolved") and not again.get("refused") and not again.get("ambiguous"):
            return wider, again, how
        return model, result, strategy

    def _field_by_caption(self, run, model, asked, result, strategy):
        """A field that no label names, captioned by a text before it in its
        row ("Quantity" in a table cell or a div before the input): the one
        field right of that text, as *the field right of Quantity* finds
        it; for a select, the one list there; for check and uncheck, the
        checkbox beside its words ("[x] Newsletter" with no label). Two
        there are refused, naming both; no caption, or nothing beside it,
        leaves the first answer."""
        eng = self._engines()["model"]
        target = run.parsed.get("target") or ""
        if not target.strip() or eng.is_relational(target):
            return model, result, strategy
        kinds, relation = _CAPTIONED[run.parsed["action"]]
        refused = None
        for kind in kinds:
            beside = dict(asked, target=f"{kind} {relation} {target}")
            t0 = time.perf_counter()
            try:
                again, how = model.choose(beside, False)
            finally:
                run.record["timings"]["resolve_ms"] += (time.perf_counter() - t0) * 1000
            wider, again, how = self._anchor_in_text_runs(run, model, beside, False, again, how)
            if again.get("refused") and not again.get("ambiguous"):
                refused = refused or (again, how)   # (none of this kind there: the next kind)
                continue
            if again.get("ambiguous"):
                return model, again, how   # (a caption in two rows, each with a field)
            if not again.get("resolved"):
                continue
            second, _ = wider.choose(dict(beside, target=f"second {kind} {relation} {target}"), False)
            if second.get("resolved") and second.get("element") != again.get("element"):
                listed = "\n".join(f"  - {_describe(e)}" for e in (again["element"], second["element"]))
                raise StepFailure(f"{target!r} captions more than one {kind} in its row, so it acts "
                                  f"on none of them; a step must name one:\n{listed}", retry=False)
            return wider, again, how
        if refused:
            return (model, *refused)
        return model, result, strategy

    @staticmethod
    def _waited_for_controls(run):
        """Whether a step has looked for a control long enough that words
        standing as text may answer it: a page that draws its button late
        may show the same words as text first (a heading "Checkout" before
        its Checkout button)."""
        waited = run.elapsed_ms() >= _TEXT_AFTER_MS
        return waited or time.perf_counter() + _POLL_SECONDS >= run.deadline

    def _text_no_control(self, run, model):
        """A text that no control reads, for a click or a hover: the one
        text on the page that reads the target, whole ("Account" on a menu
        drawn as a span), as a person clicks or points at the words; for a
        click, the checkbox or radio those words stand beside. None when no
        text reads it or the target is relational; a refusal naming them
        when several do."""
        target = run.parsed.get("target") or ""
        if self._engines()["model"].is_relational(target):
            return None
        found = model.texts_reading(target)
        if not found:
            return None
        action = run.parsed["action"]
        if action == "click" and len(found) == 1:
            # Words beside a checkbox or radio, with no label to tie them
            # (the two side by side in one element): a click on them means
            # the box, as a click on the words alone does nothing. A table
            # row's words beside its box are the row's, not the box's.
            parent = (found[0].get("xpath") or "").rsplit("/", 1)[0]
            for kind in ("checkbox", "radio"):
                beside, _ = model.choose(dict(run.parsed, target=f"{kind} next to {target}"), False)
                box = beside.get("element") or {}
                if beside.get("resolved") and parent and \
                        (box.get("xpath") or "").rsplit("/", 1)[0] == parent:
                    beside.update(candidate_count=1, why=f"the {kind} beside the words {target!r}")
                    return beside
        if len(found) > 1:
            raise _equal_matches(target, found, "texts equally and no control")
        element = found[0]
        return {"resolved": True, "element": element, "candidate_count": 1,
                "why": f"its text reads {element.get('text', '').strip()!r} (a text, no control)"}

    def _led_to_by_text_runs(self, run, key):
        """An element no survey of controls lists, found by its text among
        the page's text runs: for a click a summary, tab, menu item or
        option (key "clickable"), for a select the <select> a label names,
        though a script hides it under a list of its own (key "select"),
        for check and uncheck the label of a checkbox or radio (key "box").
        A slider drawn without a native input (key "slider") by its
        caption. A text box drawn as an editable element (contenteditable:
        a chat's message box), which the survey does not list either, by
        the name it gives itself (key "editor"). None when no such element
        reads the target, a refusal naming them when several do."""
        eng = self._engines()["model"]
        target = run.parsed.get("target") or ""
        runs = self._text_runs(run)
        found = eng.runs_leading_to(runs, target, key)
        if not found:
            return None
        elements = [{"tag": re.sub(r"\[\d+\]$", "", r[key].rsplit("/", 1)[-1]),
                     "text": r["text"] if key in ("clickable", "box") else "", "attributes": {},
                     "bounding_box": r["bounding_box"], "xpath": r[key],
                     "is_visible": key != "select"} for r in found]
        if len(elements) > 1:
            raise _equal_matches(target, elements)
        how = {"clickable": "its name reads" if found[0].get("named") else "its text reads",
               "select": "its label reads", "editor": "its name reads",
               "box": "its label reads"}.get(key, "its caption reads")
        return {"resolved": True, "element": elements[0], "candidate_count": 1,
                "why": f"{how} {found[0]['text']!r}"}

    def _beside_caption(self, run, result):
        """A caption that is no element of its own ("Total" in "<p>Total
        <span>$10</span></p>", a definition list's term) read from the
        page's text runs; the documented result when no run reads it."""
        model = self._engines()["model"]
        runs = self._text_runs(run)
        found = model.beside_caption(runs, run.parsed.get("target") or "",
                                     run.parsed.get("value") or "")
        if found is None:
            return result
        if found.get("refused"):
            raise StepFailure(found["why"], retry=False)
        found["candidate_count"] = len(found.pop("candidates", None) or [])
        run.record.update(strategy="text runs", why=f"the text beside the caption "
                          f"{_anchor_of(run.parsed.get('target') or '')!r}",
                          candidates=found["candidate_count"],
                          element=_element_record(found.get("element")))
        return found

    def _value_beside(self, run, result):
        """What the one field that way of the caption holds, when no text
        stands there (a form that shows a saved value in its input: *verify
        text right of Email is ada@example.com*), as a result of the text
        strategy's shape; `result` itself when no field stands there."""
        eng = self._engines()["model"]
        target = run.parsed.get("target") or ""
        asked = dict(run.parsed, action="extract_text", target=f"field {target}")
        found, _ = run.model.choose(asked, False)
        element = found.get("element")
        if not found.get("resolved") or not element or _takes_no_typing(element):
            return result
        xpath = element.get("xpath") or ""
        if not xpath.startswith("/html["):
            return result
        with self._bounded(run):
            held = self.page.locator("xpath=" + xpath).input_value(timeout=_MIN_ACTION_MS)
        expected = run.parsed.get("value") or ""
        run.record.update(strategy="spatial", why=f"the field {target} holds it",
                          element=_element_record(element))
        return {"resolved": True, "element": element, "extracted": held, "candidate_count": 1,
                "verified": bool(expected.strip()) and eng.reads_as_value(expected, held),
                "state": {"expected": expected, "actual": held}}

    def _check_state(self, run, result, element):
        parsed, record = run.parsed, run.record
        action = parsed["action"]
        record["verified"] = bool(result.get("verified"))
        if not record["verified"]:
            state = result.get("state") or {}
            seen = ", ".join(f"{k}={v}" for k, v in state.items())
            raise StepFailure(f"expected {parsed.get('target')!r} to be {_STATE_WORD[action]}, "
                              f"but it is not ({seen}): {_describe(element)}")

    # --------------------------------------------------------------- acting

    def _remaining_ms(self, run):
        # Once the target is found, acting gets the rest of the step's time,
        # but never less than Playwright needs to see a busy page settle.
        return max(_MIN_ACTION_MS, (run.deadline - time.perf_counter()) * 1000)

    def _locate(self, element):
        """A Playwright locator for one descriptor: by its document path, or,
        for shadow-tree paths and changed pages, by tag, text and box."""
        from playwright.sync_api import Error as PlaywrightError

        xpath = element.get("xpath") or ""
        text = (element.get("text") or "").strip()
        if xpath.startswith("/html["):
            loc = self.page.locator("xpath=" + xpath)
            try:
                # One round trip: how many elements the path finds, and the text.
                found = loc.evaluate_all(
                    "els => els.length === 1 ? (els[0].innerText || els[0].value || '').trim()"
                    " : null")
                if found is not None and (not text or found == text or text in found):
                    return loc
            except PlaywrightError:
                pass
        last = xpath.rstrip("/").rsplit("/", 1)[-1]
        tag = re.sub(r"\[\d+\]$", "", last) or element.get("tag") or "*"
        if not re.fullmatch(r"[a-z][a-z0-9-]*", tag):
            tag = "*"
        # CSS locators pierce open shadow roots, where xpath does not reach.
        loc = self.page.locator(tag)
        rows = loc.evaluate_all(
            "els => els.map(e => { const r = e.getBoundingClientRect();"
            " return [(e.innerText || e.value || '').trim(), r.x, r.y, r.width, r.height]; })")
        box = element.get("bounding_box") or {}
        bx, by = box.get("x", 0), box.get("y", 0)
        best, best_d = None, None
        for i, (live, x, y, w, h) in enumerate(rows):
            if text and live != text:
                continue
            d = abs(x - bx) + abs(y - by) + abs(w - box.get("width", 0)) + abs(h - box.get("height", 0))
            if best_d is None or d < best_d:
                best, best_d = i, d
        if best is None or (not text and best_d > 4):
            raise StepFailure(f"the element {_describe(element)} changed before it could be "
                              "acted on")
        return loc.nth(best)

    def _option_of(self, run, target, element, value):
        """The option of a select that `value` names: as written (its label
        or value), else the one label that reads so in another case, else
        the one label that holds it as whole words ("Japan" for "Japan
        (JP)"). A list with no such option, or several that hold it, fails
        the step at once, naming its options, instead of waiting for one
        to appear."""
        # (the survey the step chose on holds a visible select's options)
        options = (run.model.select_options(element.get("xpath") or "")
                   if run.model is not None else None)
        if options is None:
            options = (self._control_state(run, target) or {}).get("options") or []
        if any(value in (label, val) for label, val, _ in options):
            return value
        folded = [val for label, val, _ in options if label.strip().casefold() == value.casefold()]
        if len(folded) == 1:
            return folded[0]
        words = re.compile(r"(?<!\w)" + re.escape(value.strip().casefold()) + r"(?!\w)")
        holding = [(label, val) for label, val, _ in options
                   if value.strip() and words.search(label.casefold())]
        if len(holding) == 1:
            return holding[0][1]
        if len(holding) > 1:
            shown = ", ".join(repr(label) for label, _ in holding)
            raise StepFailure(f"{_describe(element)} has no option {value!r}, and "
                              f"{len(holding)} hold it: {shown}; a step must name one", retry=False)
        shown = ", ".join(repr(label) for label, _, _ in options[:12]) + (", ..." if len(options) > 12 else "")
        raise StepFailure(f"{_describe(element)} has no option {value!r}; its options: {shown}",
                          retry=False)

    def _open_list(self, target, timeout):
        """Opens a list drawn with divs by a click on its caption, as a
        person does. A caption the widget draws under its own box (Quasar's
        label, once floated over a chosen value) takes no pointer events:
        the click lands on the widget around it, so the click goes there, at
        the caption's point. The element clicked: what shows the choice."""
        target.scroll_into_view_if_needed(timeout=timeout)
        if target.evaluate(_LIST_OPEN_JS):
            # Still open from the last choice (a list that takes several):
            # a click would close it.
            return target
        around = target.evaluate_handle(_AROUND_JS).as_element()
        if around is None:
            target.click(timeout=timeout)
            return target
        x, y = around.evaluate(_POINT_IN_JS, _element_handle(target, timeout))
        around.click(position={"x": x, "y": y}, timeout=timeout)
        return around

    def _pick_option(self, value, timeout):
        """In a list drawn with divs that has just opened, the option that
        reads ``value``: exactly (by role, then by text) before containing
        it, and containing it only when it is the one option that does.
        Several options of equal standing are refused, naming them. The
        text of the option clicked."""
        from playwright.sync_api import Error as PlaywrightError

        options = self.page.get_by_role("option")
        try:
            options.first.wait_for(state="visible", timeout=min(timeout, _MIN_ACTION_MS))
        except PlaywrightError:
            pass  # a list without option roles: found by its text below
        def refuse(message):
            # Close the list the step opened, as a person would, so that the
            # next step finds the page as it was.
            self.page.keyboard.press("Escape")
            return StepFailure(message, retry=False)

        def pick(option):
            text = " ".join(option.inner_text(timeout=timeout).split())
            option.click(timeout=timeout)
            return text

        for option in (self.page.get_by_role("option", name=value, exact=True),
                       self.page.get_by_text(value, exact=True)):
            n = option.count()
            if n == 1:
                return pick(option)
            if n > 1:
                raise refuse(f"{n} options read {value!r} in the list that opened; "
                             "name the list more closely")
        loose = self.page.get_by_role("option", name=value)
        if loose.count() == 1:
            return pick(loose)
        if loose.count() > 1:
            raise refuse(f"no option reads {value!r} exactly, and {loose.count()} contain "
                         f"it: {_quoted_list(loose.all_inner_texts())}; say which")
        offered = options.all_inner_texts()
        raise refuse(f"no option reads {value!r} in the list that opened"
                     + (f"; it offers {_quoted_list(offered)}" if offered else ""))

    def _held(self, element, timeout=None):
        """The page's own node that the survey chose, as an ElementHandle;
        None when the survey held none for it (then it is found again by
        path). StepFailure when that node has left the document: the page
        changed under the step, so it surveys again. In the utility world
        the node is a locator of the agent's selector engine, which fails
        at once if the node leaves the page during the action; with a
        `timeout`, its ElementHandle."""
        from playwright.sync_api import Error as PlaywrightError

        if self._surveyed_in == "utility":
            held = self.page.locator(f"{_ENGINE}=held:{element.get('xpath') or ''}")
            if timeout is None:
                # Asked nothing now: the action's own lookup fails at once
                # when no node was held there (see _act).
                return held
            try:
                return held.element_handle(timeout=timeout)
            except PlaywrightError as exc:
                if _NONE_HELD in str(exc):
                    return None
                if _GONE not in str(exc):
                    raise
                raise self._gone(element) from None
        found = self.page.evaluate_handle(self._engines()["model"].HELD_NODE_JS,
                                          element.get("xpath") or "")
        handle = found.as_element()
        if handle is None:
            gone = found.json_value() == "gone"
            found.dispose()
            if gone:
                raise self._gone(element)
        return handle

    def _gone(self, element):
        """The failure of an attempt whose chosen node left the document
        before the action: the survey is dropped, and the step surveys and
        chooses again."""
        self._model = None
        return StepFailure(f"the element {_describe(element)} left the page before it "
                           "could be acted on")

    def _target(self, element, timeout=None, held=True):
        """What to act on: the held node (unless not `held`), or a locator
        by path and text. With a `timeout`, a held node is an ElementHandle
        in every world: what reads a control back after the action then
        reads the node acted on, even once the page has put another in its
        place."""
        return (held and self._held(element, timeout)) or self._locate(element)

    def _act(self, run, element):
        from playwright.sync_api import Error as PlaywrightError

        try:
            try:
                self._act_on(run, element)
            except (PlaywrightError, _NoneHeld) as exc:
                if not isinstance(exc, _NoneHeld) and _NONE_HELD not in str(exc):
                    raise
                # The survey held no node at that path (two shared it), and
                # the action failed on looking it up, before doing anything.
                self._act_on(run, element, held=False)
        except PlaywrightError as exc:
            if "not attached" not in str(exc) and _GONE not in str(exc):
                raise
            # The node left the document between the choice and the action.
            raise self._gone(element)

    def _set_checked(self, run, target, element, want, timeout):
        """Clicks a checkbox, radio or switch only when its state differs
        from `want`, then waits (within the step's time) until the page
        shows that state: a widget drawn by a script may change only once
        its application has answered the click."""
        if not isinstance(target, _HeldControl):
            # (one node for every read below, not a lookup each)
            with self._bounded(run):
                target = _element_handle(target, timeout)
        name = _describe(element)
        state = self._checked_state(run, target)
        if state is None:
            raise StepFailure(f"{name} is not a checkbox, radio or switch")
        if state != want:
            target.click(timeout=timeout)
            deadline = time.monotonic() + self._remaining_ms(run) / 1000
            while self._checked_state(run, target) != want:
                if time.monotonic() >= deadline:
                    now = "checked" if not want else "unchecked"
                    raise StepFailure(f"{name} is still {now} after the click", retry=False)
                time.sleep(_POLL_SECONDS / 2)
        run.record["extracted"] = "checked" if want else "unchecked"

    # ------------------------------------------------- acting, read back

    def _control_state(self, run, handle, typing=None):
        with self._bounded(run):
            if isinstance(handle, _HeldControl):
                return handle.state(typing)
            return handle.evaluate(self._engines()["model"].CONTROL_STATE_JS, typing)

    def _checked_state(self, run, handle):
        with self._bounded(run):
            if isinstance(handle, _HeldControl):
                return handle.checked()
            return handle.evaluate(self._engines()["model"].CHECKED_STATE_JS)

    def _expect(self, run, handle, element, ok, says, secret=False, first=None):
        """Reads the control back until `ok` holds of its state, within the
        step's time (an application may answer the action only after a
        round of its own); the value read goes into the record. Fails
        with `says(state)` ("holds '' after typing 'x'") when it never
        holds. `first`: the state the action itself read back, if it did."""
        deadline = time.monotonic() + self._remaining_ms(run) / 1000
        while True:
            state = first if first is not None else self._control_state(run, handle)
            first = None
            if state is not None:
                held = _held_text(state)
                run.record["held"] = _MASK if secret and held else held
            if ok(state):
                return state
            if time.monotonic() >= deadline:
                raise StepFailure(f"{_describe(element)} {says(state)}", retry=False)
            time.sleep(_POLL_SECONDS / 2)

    def _choose(self, run, target, element, option):
        """Chooses `option` in the select held for the step, in the page,
        as Playwright's select_option does (see _HeldControl.choose), and
        reads it back in the same call (which surveys the page again for the
        next step, as typing's read-back does); a select that is disabled
        (the page may enable it) or no longer has the option fails the
        attempt, and the step looks again within its time."""
        self._resurveys(target)
        with self._bounded(run):
            state = target.choose(option)
        if state.get("disabled"):
            raise StepFailure(f"{_describe(element)} is disabled, so no option can be chosen in it")
        if state.get("missing"):
            raise StepFailure(f"{_describe(element)} no longer has the option {option!r}")
        return state

    def _resurveys(self, control):
        """Has the read-back of `control` (a _HeldControl of the main world
        on a small page: see _RESURVEY_SIZE) survey the page again."""
        if (isinstance(control, _HeldControl) and control.world == "main"
                and self._surveyed_size <= _RESURVEY_SIZE):
            control.resurvey = True

    def _expect_shown(self, run, target, element, value, chosen):
        """After an option of a drawn list was clicked, the control that
        opened the list must show it (a line of its text, or the value of a
        field in it, reads as the option did), within the step's time."""
        want = chosen.casefold()
        deadline = time.monotonic() + self._remaining_ms(run) / 1000
        while True:
            with self._bounded(run):
                shown = target.evaluate(_SHOWN_JS)
            match = next((line for line in shown if " ".join(line.split()).casefold() == want), None)
            run.record["held"] = match if match is not None else " / ".join(shown)
            if match is not None:
                return
            if time.monotonic() >= deadline:
                raise StepFailure(f"{_describe(element)} shows {run.record['held']!r} after "
                                  f"choosing {value!r}", retry=False)
            time.sleep(_POLL_SECONDS / 2)

    def _click(self, run, target, element, timeout):
        """A click; on a checkbox, radio, switch (or its label) or a
        disclosure, the change it makes is read back."""
        # Only an element that may be one is read first: a click on a button
        # or link costs no more than the click.
        before = self._control_state(run, target) if _may_toggle(element) else None
        target.click(timeout=timeout)
        kind = (before or {}).get("kind")
        if kind == "toggle":
            want = True if before["radio"] else not before["on"]
            self._expect(run, target, element, lambda s: bool(s) and s.get("on") == want,
                         lambda s: f"is still {'checked' if not want else 'unchecked'} "
                                   "after the click")
        elif kind == "disclosure":
            # A <details> tells its page with a toggle event, a task queued
            # by the click: its listeners (which may close it again) run
            # before the state is read back.
            with self._bounded(run):
                self.page.evaluate(_TASKS_RUN_JS)
            self._expect(run, target, element,
                         lambda s: bool(s) and s.get("open") != before["open"],
                         lambda s: f"is still {'open' if before['open'] else 'closed'} "
                                   "after the click")

    def _type(self, run, target, element, value, timeout):
        """Types as a person does: the field cleared, then key by key, so
        that listeners on keys and input run; date, time and colour fields
        take the value whole; a slider moves by keyboard (_slide). Then the
        field must hold what was typed (_holds_typed)."""
        state = self._control_state(run, target, typing=value[:-1])
        kind = (state or {}).get("kind")
        if kind == "slider":
            self._slide(run, target, element, state, value, timeout)
            return
        if kind == "field" and (state.get("disabled") or state.get("readonly")):
            # As Playwright waits for a field to take text: the step tries
            # again within its time (the page may yet enable it), then says why.
            now = "disabled" if state.get("disabled") else "read-only"
            raise StepFailure(f"{_describe(element)} is {now}, so it takes no typing")
        field = target
        if kind == "editor":
            # As a person does: into the editor, all of its text selected,
            # the new text over it. Editors take a paste whole; the last
            # character comes as a key, as above.
            with self._bounded(run):
                _element_handle(target, timeout).focus()
            self.page.keyboard.press("Meta+A" if sys.platform == "darwin" else "Control+A")
            self._key_in(value, inserted=False, clear=True)
            self._expect(run, field, element,
                         lambda s: bool(s) and (s.get("value") or "").rstrip("\n") == value,
                         lambda s: f"holds {(s or {}).get('value')!r} after typing {value!r}")
            return
        if kind == "field" and state.get("type") in _FILLED_TYPES:
            target.fill(value, timeout=timeout)
        elif kind == "field":
            # The read gave it the focus, selected its text and put in its
            # place all but the last character, as the browser inserts
            # typed text (input events); the last comes as a key press
            # (key, input and keyup events). What listens to the field sees
            # its whole value with a key, at a tenth of the cost of a press
            # per character.
            self._key_in(value, inserted=state.get("inserted"), clear=bool(state.get("value")))
        else:
            # A field drawn with divs: focus it with a click and type where
            # the keyboard went, if that takes text.
            target.click(timeout=timeout)
            with self._bounded(run):
                field = self.page.evaluate_handle("() => document.activeElement")
            if (self._control_state(run, field) or {}).get("kind") != "field":
                raise StepFailure(f"{_describe(element)} takes no typing", retry=False)
            field.fill("", timeout=timeout)
            field.type(value, timeout=timeout)
        secret = _is_secret(element) or (state or {}).get("type") == "password"
        shown = (lambda v: _MASK if v else v) if secret else (lambda v: v)
        self._resurveys(field)
        self._expect(run, field, element,
                     lambda s: bool(s) and _holds_typed(s.get("value"), value),
                     lambda s: f"holds {shown((s or {}).get('value'))!r} after typing {shown(value)!r}",
                     secret=secret)
        if isinstance(field, _HeldControl):
            self._read_back_survey = field.survey

    def _check_value(self, run, target, element, value, part):
        """What the field, select, slider or editor holds is `value` (with
        `part`, holds it as a part), read until it does within the step's
        time: whitespace runs count as one space; a select's option is read
        by its text or its value."""
        want = " ".join(value.split())

        def holds(state):
            if not state or state.get("kind") in ("toggle", "disclosure"):
                return False
            held = " ".join(str(_held_text(state) or "").split())
            values = [held] + ([state.get("value") or ""] if state.get("kind") == "select" else [])
            return any(want in v if part else v == want for v in values)

        state = self._control_state(run, target)
        if not state or state.get("kind") in ("toggle", "disclosure"):
            named = run.parsed.get("target") or ""
            raise StepFailure(f"no field or list is named {named!r} ({_describe(element)} was found "
                              f"for it, and holds no value); for the text beside {named!r} write "
                              f"'verify text right of {named} is {value}'", retry=False)
        secret = _is_secret(element) or state.get("type") == "password"
        if secret and value:
            # (a password expected is as secret as one typed)
            run.record["step"] = run.record["step"].replace(value, _MASK)
            if isinstance(run.record.get("instruction"), dict):
                run.record["instruction"] = dict(run.record["instruction"], value=_MASK)
        verb = "contain" if part else "hold"
        self._expect(run, target, element, holds,
                     lambda s: f"holds {_MASK if secret else _held_text(s or {})!r}, "
                               f"expected it to {verb} {_MASK if secret else value!r}", secret=secret)
        run.record["extracted"] = run.record.get("held")
        run.record["verified"] = True

    def _upload(self, run, target, element, path, timeout):
        """Gives the file at `path` to the file field the element is, or
        that it labels or holds (a label or button over a hidden field), as
        a person picks it in the chooser; then the field must hold it."""
        with self._bounded(run):
            found = _element_handle(target, timeout).evaluate_handle(_FILE_FIELD_JS)
        field = found.as_element()
        if field is None:
            raise StepFailure(f"{_describe(element)} is no file field, and labels or holds none",
                              retry=False)
        field.set_input_files(path, timeout=timeout)
        with self._bounded(run):
            names = field.evaluate("el => Array.from(el.files || [], f => f.name)")
        run.record["held"] = run.record["extracted"] = ", ".join(names)
        if os.path.basename(path) not in names:
            raise StepFailure(f"{_describe(element)} holds {names!r} after the upload of {path!r}",
                              retry=False)

    def _key_in(self, value, inserted, clear):
        """Types `value` over the selected text where the focus is: all but
        the last character as the browser inserts text (unless `inserted`
        already), the last as a key; nothing typed deletes the selection
        when there is one to `clear`."""
        keyboard = self.page.keyboard
        if not inserted and len(value) > 1:
            keyboard.insert_text(value[:-1])
        if value:
            keyboard.type(value[-1])
        elif clear:
            keyboard.press("Delete")

    def _slide(self, run, target, element, state, value, timeout):
        """Moves a slider to `value` with the keyboard, as a person does
        (Home, End, arrows), and reads it back."""
        name = _describe(element)
        try:
            want = float(value)
        except ValueError:
            raise StepFailure(f"{name} is a slider: it takes a number, not {value!r}",
                              retry=False) from None
        lo, hi = state["min"], state["max"]
        if not (math.isfinite(want) and lo <= want <= hi):
            raise StepFailure(f"{name} goes from {_number(lo)} to {_number(hi)}; "
                              f"{value!r} is outside it", retry=False)
        step = state.get("step") or 0
        if step and not math.isclose((want - lo) / step, round((want - lo) / step), abs_tol=1e-9):
            raise StepFailure(f"{name} moves in steps of {_number(step)} from {_number(lo)}; "
                              f"{value!r} is not one of its values", retry=False)
        with self._bounded(run):
            handle = _element_handle(target, timeout)
            # The keys go where the slider takes the focus: itself, or the
            # part of it that a script made focusable (a drawn track).
            knob = handle.evaluate_handle(
                "el => { const s = el.matches('input[type=range], [role=slider]') ? el"
                " : el.querySelector('input[type=range], [role=slider]');"
                " return s && s.tabIndex < 0 && s.tagName !== 'INPUT'"
                " ? s.querySelector('[tabindex]:not([tabindex=\"-1\"])') || s : s; }")
            drawn = not handle.evaluate(
                "el => el.matches('input[type=range]') || !!el.querySelector('input[type=range]')")
        knob.focus()

        def now():
            # A drawn slider may show a key's effect a frame or a server
            # round trip later (its application echoing the value back):
            # its value counts once it has stood still for a moment.
            value = self._control_state(run, handle)["value"]
            if not drawn:
                return value
            for _ in range(20):
                time.sleep(0.15)
                again = self._control_state(run, handle)["value"]
                if again == value:
                    break
                value = again
            return value

        def press(key, times=1):
            for _ in range(times):
                knob.press(key, timeout=timeout)

        if want in (lo, hi):
            press("Home" if want == lo else "End")
        else:
            start = now()
            if start is None:
                press("Home")
                start = now()
            key = "ArrowRight" if want > start else "ArrowLeft"
            press(key)
            moved = now()
            step = abs(moved - start) if moved is not None else 0
            if step > 0:
                press(key, min(_SLIDER_PRESSES, max(0, round(abs(want - moved) / step))))
            # Close in one key at a time where the step did not divide evenly.
            for _ in range(_SLIDER_PRESSES if step == 0 else 4):
                at = now()
                if at is None or abs(at - want) < 1e-9:
                    break
                press("ArrowRight" if at < want else "ArrowLeft")
        self._expect(run, handle, element,
                     lambda s: bool(s) and s.get("value") is not None
                     and abs(s["value"] - want) < 1e-9,
                     lambda s: f"is at {(s or {}).get('text')!r} after moving it to {value!r}")

    def _act_on(self, run, element, held=True):
        parsed, record = run.parsed, run.record
        action = parsed["action"]
        if action == "extract_text":
            value = element.get("text") or ""
            if element.get("tag") in ("input", "textarea", "select"):
                with self._bounded(run):
                    target = self._target(element, held=held)
                value = target.input_value(timeout=self._remaining_ms(run))
            record["extracted"] = value
            return
        # Playwright's actions scroll the element into view and wait until it
        # can take the action (visible, stable, enabled, receiving events).
        # Only an action that reads nothing back acts through the held
        # locator itself.
        alone = action == "hover" or (action == "click" and not _may_toggle(element))
        if held and (action == "type" and self._surveyed_in == "main"
                     or action == "select" and element.get("tag") == "select"
                     or action == "click" and not alone or action in _BOX_ACTIONS
                     or action in _VALUE_CHECKS):
            # A control read back: read by its path in one call, acted on
            # by Playwright (see _HeldControl).
            target = _HeldControl(self, element)
        else:
            with self._bounded(run):
                target = self._target(element, None if alone else self._remaining_ms(run), held)
        timeout = self._remaining_ms(run)
        if action in _CHECK_ACTIONS:
            self._set_checked(run, target, element, action == "check", timeout)
            return
        if action in _CHECKED_VERIFY:
            state = self._checked_state(run, target)
            if state is None:
                raise StepFailure(f"{_describe(element)} is not a checkbox, radio or switch")
            record["extracted"] = "checked" if state else "unchecked"
            record["verified"] = state == (action == "verify_checked")
            if not record["verified"]:
                raise StepFailure(f"expected {parsed.get('target')!r} to be "
                                  f"{'checked' if action == 'verify_checked' else 'unchecked'}, "
                                  f"but it is {record['extracted']}: {_describe(element)}")
            return
        if action == "upload":
            self._upload(run, target, element, parsed.get("value") or "", timeout)
            return
        if action in _VALUE_CHECKS:
            self._check_value(run, target, element, parsed.get("value") or "", action == "verify_contains")
            return
        if action == "click":
            self._click(run, target, element, timeout)
        elif action == "double_click":
            target.dblclick(timeout=timeout)
        elif action == "right_click":
            target.click(button="right", timeout=timeout)
        elif action == "hover":
            target.hover(timeout=timeout)
        elif action == "type":
            value = parsed.get("value") or ""
            if _is_secret(element) and value:
                # What goes into a password field is never shown: not in the
                # record, the report or a message.
                record["step"] = record["step"].replace(value, _MASK)
                if isinstance(record.get("instruction"), dict):
                    record["instruction"] = dict(record["instruction"], value=_MASK)
            self._type(run, target, element, value, timeout)
        elif action == "select":
            value = (parsed.get("value") or "").strip()
            if element.get("tag") == "select":
                # A select a script hides under its own list is set directly;
                # the change event tells the script.
                option = self._option_of(run, target, element, value)
                chosen = None
                if isinstance(target, _HeldControl) and target.world == "main":
                    chosen = self._choose(run, target, element, option)
                else:
                    target.select_option(option, timeout=timeout,
                                         force=element.get("is_visible") is False)
                self._expect(run, target, element, lambda s: bool(s) and (
                    s.get("text", "").casefold() == value.casefold() or s.get("value") == option),
                    lambda s: f"shows {(s or {}).get('text')!r} after choosing {value!r}",
                    first=chosen)
                if chosen is not None:
                    self._read_back_survey = target.survey
            else:
                # A list drawn with divs: open it, pick the option by text;
                # then the control must show the option chosen.
                opener = self._open_list(target, timeout)
                chosen = self._pick_option(value, timeout)
                self._expect_shown(run, opener, element, value, chosen)
                if opener.evaluate(_LIST_OPEN_JS):
                    # A list that takes several stays open, over what is
                    # below it: closed, as a person closes it once done.
                    self.page.keyboard.press("Escape")
        record["extracted"] = parsed.get("value") if action in ("type", "select") else None
        if action == "type" and _is_secret(element) and record["extracted"]:
            record["extracted"] = _MASK


_MASK = "\u2022" * 6

# Script parts: `at(path)`, the element at a document path as the survey
# writes it ("/html[1]/body[1]/..."), or null; `peers(u)`, the elements
# beside `u` of its tag and first class (where there are some, `u` is an
# item of a list: a card, a list item).
_AT_PATH_JS = """
  const at = p => p.startsWith('/html[') ? document.evaluate(
      p, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue : null;"""
_PEERS_JS = """
  const kind = e => e.tagName + ' ' + ((e.getAttribute('class') || '').trim().split(/\\s+/)[0] || '');
  const peers = u => Array.from(u.parentElement ? u.parentElement.children : [])
      .filter(s => s !== u && kind(s) === kind(u));"""

# The element around a given one that a click at its centre lands on
# instead of it; null when the click lands on the element itself (or on
# something not around it, which Playwright's own checks then report).
_AROUND_JS = """el => {
  const r = el.getBoundingClientRect();
  const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
  return hit && hit !== el && !el.contains(hit) && hit.contains(el) ? hit : null;
}"""
# For each path, whether its element is inert (an open modal dialog holds
# it not, or an ancestor is inert); null for a path that finds none; null
# for all when nothing on the page is inert.
_INERT_JS = """paths => {""" + _AT_PATH_JS + """
  const els = paths.map(at);
  if (els.includes(null)) return null;
  const shown = e => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
  const modal = document.querySelector('dialog:modal') ||
      Array.from(document.querySelectorAll('[aria-modal=true]')).find(shown) || null;
  if (modal || document.querySelector('[inert]'))
    return els.map(el => !!el.closest('[inert]') || (!!modal && !modal.contains(el)));
  // A modal drawn with divs: a fixed layer over the whole window (the
  // overlay that holds the dialog, or a backdrop) takes the pointer where
  // the others stand. Unknown (null) for one out of sight, or covered by
  // anything else (a sticky header: a scroll reaches it).
  const w = innerWidth, h = innerHeight;
  const layer = e => {
    for (let a = e; a; a = a.parentElement) {
      if (getComputedStyle(a).position !== 'fixed') continue;
      const r = a.getBoundingClientRect();
      return r.width >= 0.9 * w && r.height >= 0.9 * h ? a : null;
    }
    return null;
  };
  return els.map(el => {
    const r = el.getBoundingClientRect();
    const x = r.x + r.width / 2, y = r.y + r.height / 2;
    if (!(x >= 0 && y >= 0 && x < w && y < h)) return null;
    const hit = document.elementFromPoint(x, y);
    if (!hit) return null;
    if (el === hit || el.contains(hit)) return false;
    const over = layer(hit);
    return over && !over.contains(el) ? true : null;
  });
}"""
# Resolves once the tasks the page had queued have run (a frame, then a
# task after it).
_TASKS_RUN_JS = "() => new Promise(done => requestAnimationFrame(() => setTimeout(done, 0)))"
# The centre of `el`, relative to the element it is called on.
_POINT_IN_JS = """(around, el) => {
  const r = el.getBoundingClientRect(), a = around.getBoundingClientRect();
  return [r.x + r.width / 2 - a.x, r.y + r.height / 2 - a.y];
}"""


def _is_secret(element):
    """Whether a field takes a secret: a password field, by type or by the
    autocomplete hint."""
    attrs = (element or {}).get("attributes") or {}
    return (str(attrs.get("type", "")).lower() == "password"
            or str(attrs.get("autocomplete", "")).lower() in ("current-password", "new-password"))


def _held_text(state):
    """What a control holds, as the record shows it."""
    kind = state.get("kind")
    if kind == "toggle":
        return "checked" if state.get("on") else "unchecked"
    if kind == "disclosure":
        return "open" if state.get("open") else "closed"
    return state.get("text") if kind in ("select", "slider") else state.get("value")


def _folded(text):
    return "".join(c for c in str(text or "").casefold() if c.isalnum())


def _holds_typed(held, typed):
    """Whether a field holds what was typed: the same text, or the same
    letters and digits in the same order (a field that formats what it is
    given: "5551234" shown as "555-1234"), or those among more (a unit or
    suggestion the page adds). Typing nothing must leave it empty."""
    if held is None:
        return False
    if typed == "" or held == typed:
        return held == typed
    want = _folded(typed)
    return bool(want) and want in _folded(held)


def _number(x):
    return str(int(x)) if float(x).is_integer() else str(x)


def _quoted_list(texts, limit=10):
    names = [" ".join(t.split()) for t in texts][:limit]
    return ", ".join(repr(n) for n in names)


# Whether a drawn list says it is open: the control, the widget around
# it or its trigger inside it has aria-expanded="true", and an option shows.
_LIST_OPEN_JS = """el => {
  const says = el.closest('[aria-expanded]') || el.querySelector('[aria-expanded]');
  if (!says || says.getAttribute('aria-expanded') !== 'true') return false;
  return Array.from(document.querySelectorAll('[role=option]'))
    .some(o => o.getClientRects().length > 0);
}"""

# The file field an element is, labels (a label, for= or around it) or
# holds (a drop zone, a button with a field inside); null when none.
_FILE_FIELD_JS = """el => {
  const file = e => e && e.tagName === 'INPUT' && e.type === 'file' ? e : null;
  return file(el) || (el.tagName === 'LABEL' && file(el.control))
    || el.querySelector('input[type=file]')
    || (el.closest('label') && file(el.closest('label').control)) || null;
}"""


# Whether the page's rendered text (innerText of the body; with shown
# false, all of its text) holds `t`, case and whitespace runs aside.
_TEXT_IN_PAGE_JS = """([t, shown]) => {
  const norm = s => String(s || '').replace(/\\s+/g, ' ').trim().toLowerCase();
  const all = shown ? (document.body && document.body.innerText) : document.documentElement.textContent;
  return norm(all).includes(norm(t));
}"""
# "verify text Error is not visible" (hidden, gone, not shown; "not
# present" for a text not in the page at all).
_NOT_SHOWN = re.compile(r"\s*verify\s+text\s+(?P<what>\S.*?)\s+is\s+"
                        r"(?P<state>not\s+visible|not\s+shown|not\s+present|hidden|gone|invisible)\s*",
                        re.I | re.S)
# "verify Email is alice@example.com" (has value, holds, reads, shows,
# equals; "contains" for a part of it): what a field or select holds.
_VALUE_CHECK = re.compile(
    r"\s*verify\s+(?!text\s|dialog\s)(?:the\s+value\s+of\s+)?(?P<what>\S.*?)\s+"
    r"(?P<verb>is|equals|contains|holds|reads|shows|has(?:\s+the)?\s+value)\s+(?P<value>\S.*?)\s*",
    re.I | re.S)
# The states a verify step of the grammar (or the agent's own) ends with,
# and those it has no check for (its message says which it has).
_STATES = (r"present|visible|enabled|disabled|checked|unchecked|not\s+checked|hidden|invisible"
           r"|not\s+(?:visible|present|enabled|disabled)|selected|focused")


# "double click X" (double-click, doubleclick, dblclick), "right click X"
# (right-click, rightclick, context click).
_OTHER_CLICK = re.compile(r"\s*(?P<how>double[ -]?click|dblclick|right[ -]?click|context[ -]?click)"
                          r"\s+(?:on\s+)?(?P<what>\S.*?)\s*", re.I | re.S)
# "navigate to X"; "go to X" and "visit X" where X is an address.
_GO_TO = re.compile(r"\s*(?P<verb>navigate\s+to|go\s+to|visit|browse\s+to)\s+(?P<where>\S+)\s*", re.I)
# "fill Email with alice" (fill in, fill out); "enter alice into Email"
# (input, put, write, fill in; "in" for "into"), and "type alice in Email"
# where the step has no "into": typing.
_FILL_WITH = re.compile(r"\s*fill(?:\s+(?:in|out))?\s+(?P<what>\S.*?)\s+with\s+(?P<value>\S.*?)\s*",
                        re.I | re.S)
_ENTER_INTO = re.compile(r"\s*(?:enter|input|put|write|fill\s+in)\s+(?P<value>\S.*?)\s+into\s+"
                         r"(?P<what>\S.*?)\s*", re.I | re.S)
_TYPE_IN = re.compile(r"\s*(?:enter|input|put|write|fill\s+in|type)\s+(?!.*\sinto\s)(?P<value>\S.*?)"
                      r"\s+in\s+(?P<what>\S.*?)\s*", re.I | re.S)
# "clear Email": the field emptied.
_CLEAR = re.compile(r"\s*clear\s+(?:the\s+(?:text\s+)?(?:of\s+)?)?(?P<what>\S.*?)\s*", re.I | re.S)
# "wait 2 seconds", "wait 500 ms", "wait 1.5s".
_WAIT_FOR = re.compile(r"\s*wait\s+(?:for\s+)?(?P<n>\d+(?:\.\d+)?)\s*"
                       r"(?P<unit>ms|msecs?|milliseconds?|s|secs?|seconds?)\s*", re.I)


def _looks_like_address(where):
    """Whether a word is a web address or a page's path, not a link's words."""
    return bool(re.match(r"[a-z][a-z0-9+.-]*:|/|\.{1,2}/", where, re.I)
                or re.search(r"\.(?:html?|php|aspx?)(?:[?#].*)?$", where, re.I))


def _grammar_form(step):
    """(the step as the grammar reads it, the agent's own action or None,
    that action's value or None). "check X", "uncheck X", "verify X is
    checked", "verify X is unchecked" (or "is not checked") and "upload
    FILE to X" are the agent's: the grammar reads their target as it
    reads "click X"'s; the file is the upload's value (quotes taken off)."""
    text = str(step) if isinstance(step, str) else step
    if isinstance(text, str):
        said = _OTHER_CLICK.fullmatch(text)
        if said:
            return "click " + said.group("what"), ("double_click" if said.group("how").lower().startswith("d")
                                                    else "right_click"), None
        said = _GO_TO.fullmatch(text)
        if said and (said.group("verb").lower().startswith("navigate") or _looks_like_address(said.group("where"))):
            return "navigate " + said.group("where"), None, None
        said = _FILL_WITH.fullmatch(text) or _ENTER_INTO.fullmatch(text) or _TYPE_IN.fullmatch(text)
        if said and not said.group("value").count('"') % 2:
            return f"type {said.group('value')} into {said.group('what')}", None, None
        said = _CLEAR.fullmatch(text)
        if said:
            return f'type "" into {said.group("what")}', None, None
        said = _WAIT_FOR.fullmatch(text)
        if said:
            ms = float(said.group("n")) * (1 if said.group("unit").lower().startswith("m") else 1000)
            return f"wait {round(ms)}", None, None
        head, _, rest = text.strip().partition(" ")
        if head.lower() in _CHECK_ACTIONS and rest.strip():
            return "click " + rest, head.lower(), None
        said = re.fullmatch(r"\s*verify\s+(.+?)\s+is\s+(checked|unchecked|not\s+checked)\s*", text, re.I | re.S)
        if said:
            state = said.group(2).lower()
            return "click " + said.group(1), "verify_checked" if state == "checked" else "verify_unchecked", None
        said = _NOT_SHOWN.fullmatch(text)
        if said:
            gone = said.group("state").lower().replace(" ", "") != "notpresent"
            return (f"verify text {said.group('what')} is {'visible' if gone else 'present'}",
                    "verify_text_hidden" if gone else "verify_text_absent", None)
        said = _VALUE_CHECK.fullmatch(text)
        if said and not re.fullmatch(_STATES, said.group("value"), re.I):
            verb, value = said.group("verb").lower(), said.group("value")
            how = "verify_contains" if verb == "contains" else "verify_value"
            # ("is empty": holds nothing)
            return "type x into " + said.group("what"), how, "" if value.lower() == "empty" and verb == "is" else value
        said = re.fullmatch(r"\s*upload\s+(\"[^\"]+\"|'[^']+'|\S+)\s+(?:to|into|in|on|for)\s+(\S.*?)\s*",
                            text, re.I | re.S)
        if said:
            path = said.group(1)
            return "click " + said.group(2), "upload", path[1:-1] if path[0] in "\"'" else path
    return step, None, None


# "X in the row of Y" ("in the same row as", "with", "for", "containing";
# "in Y's row"; "on" for "in"), written after a target that ends the step: the row
# relation of "X next to Y", with one element of X's kind in that row.
_ROW_OF = re.compile(
    r"(?:the\s+(?:same\s+)?row\s+(?:of|with|for|containing|as)\s+(?P<of>\S.*?)"
    r"|(?P<own>\S.*?)['\u2019]s\s+row)\s*", re.I | re.S)
_ITEM_OF = re.compile(
    r"(?:the\s+(?:card|tile|panel|item)\s+(?:of|for|with|containing)\s+(?P<of>\S.*?)"
    r"|(?:the\s+)?(?P<own>\S.*?)(?:['\u2019]s)?\s+(?:card|tile|panel))\s*", re.I | re.S)
_ROW_STEPS = re.compile(r"\s*(?:click|double[ -]click|right[ -]click|hover|type|select)\s", re.I)


# "X in the dialog" (inside, within; the modal, the header, ...), written
# after a target that ends the step: X among the elements of the shown
# parts of the page of that kind.
_DIALOGS = "dialog[open], [role=dialog], [role=alertdialog], [aria-modal=true]"
# (a sidebar is often a nav or div that says so in its name: Django's
# admin has <nav id="nav-sidebar" aria-label="Sidebar">)
_SIDEBARS = ("aside, [role=complementary], [aria-label*=sidebar i], [id*=sidebar i], "
             "[class*=sidebar i]")
_PARTS = {
    "dialog": _DIALOGS, "dialogue": _DIALOGS, "modal": _DIALOGS, "popup": _DIALOGS,
    "pop-up": _DIALOGS,
    "header": "header, [role=banner]", "footer": "footer, [role=contentinfo]",
    "nav": "nav, [role=navigation]", "navigation": "nav, [role=navigation]",
    "navbar": "nav, [role=navigation]", "nav bar": "nav, [role=navigation]",
    "navigation bar": "nav, [role=navigation]",
    "sidebar": _SIDEBARS, "side bar": _SIDEBARS,
    "menu": "[role=menu], [role=menubar]", "toolbar": "[role=toolbar]",
    "form": "form", "table": "table, [role=table], [role=grid], [role=treegrid]",
    "main content": "main, [role=main]",
}
# Of the elements at `paths`, the index of the one inside the item (an
# element beside another of its tag and first class: a card, a list item)
# that holds the element at `anchor`: the innermost such item that holds
# any, unless another item beside it holds some while it holds none (-1);
# -2 where it holds several; null where no item tells.
_ITEM_OF_JS = """([anchor, paths]) => {""" + _AT_PATH_JS + _PEERS_JS + """
  const a = at(anchor), els = paths.map(at);
  if (!a || els.includes(null)) return null;
  for (let u = a; u && u !== document.body && u !== document.documentElement; u = u.parentElement) {
    const others = peers(u);
    if (!others.length) continue;
    const inside = els.flatMap((e, i) => u.contains(e) ? [i] : []);
    if (inside.some(i => els[i].contains(a))) return null;
    if (inside.length) return inside.length === 1 ? inside[0] : -2;
    if (others.some(s => els.some(e => s.contains(e)))) return -1;
  }
  return null;
}"""
# The word a refusal suggests for each kind of part.
_PART_WORDS = {"dialog": _DIALOGS, "header": _PARTS["header"], "footer": _PARTS["footer"],
               "navigation": _PARTS["nav"], "sidebar": _PARTS["sidebar"], "menu": _PARTS["menu"],
               "toolbar": _PARTS["toolbar"], "form": "form", "table": _PARTS["table"],
               "main content": _PARTS["main content"]}
# For each path, [the word of the innermost shown part that holds its
# element (of [word, selector] pairs), the title of the item of a list it
# stands in (as _ITEM_OF_JS finds items: the first line of the item's
# heading, else of its words, that is not the element's own)], each null
# where there is none.
_PART_OF_JS = """([paths, parts]) => {""" + _AT_PATH_JS + _PEERS_JS + """
  return paths.map(p => {
    const el = at(p);
    if (!el) return [null, null];
    let best = null, depth = -1;
    for (const [word, sel] of parts) {
      const part = el.closest(sel);
      if (!part || !part.checkVisibility()) continue;
      let d = 0;
      for (let e = part; e; e = e.parentElement) d++;
      if (d > depth) { best = word; depth = d; }
    }
    const own = (el.innerText || '').trim();
    let title = null;
    for (let u = el; u && u !== document.body && u !== document.documentElement; u = u.parentElement) {
      if (!peers(u).length) continue;
      const heading = u.querySelector('h1, h2, h3, h4, h5, h6');
      const lines = ((heading || u).innerText || '').split('\\n').map(s => s.trim())
          .filter(s => s && s !== own);
      title = lines.length ? lines[0] : null;
      break;
    }
    return [best, title];
  });
}"""
_WITHIN = re.compile(
    r"(?P<head>.*\S)\s+(?:in|inside|within)\s+the\s+(?P<part>" +
    "|".join(sorted((re.escape(w) for w in _PARTS), key=len, reverse=True)) +
    r")(?:\s+(?:window|box|bar))?\s*", re.I | re.S)


def _within_phrase(said):
    """(the step without a closing "in the dialog" phrase, (the part's
    word, its selector) or None). Inside double quotes it is the text
    sought."""
    if not isinstance(said, str) or not _ROW_STEPS.match(said):
        return said, None
    found = _WITHIN.fullmatch(said)
    if not found or found.group("head").count('"') % 2 or len(found.group("head").split()) < 2:
        return said, None
    word = " ".join(found.group("part").lower().split())
    return found.group("head"), (word, _PARTS[word])


def _under(element, paths):
    """Whether the element's path is one of `paths` or below one."""
    at = (element or {}).get("xpath") or ""
    return any(at == p or at.startswith(p + "/") for p in paths)


# Steps whose target a row names ("Delete in the row of Bob", "for Bob").
_ROW_ACTIONS = {"click", "hover", "type", "select"} | _AS_CLICKED

# Words that name a kind of element, not one element ("the button").
_ROW_KIND_WORDS = {"the", "a", "an", "button", "link", "checkbox", "box", "check", "radio",
                   "field", "input", "textbox", "text", "textarea", "area", "dropdown", "select",
                   "list", "switch", "toggle", "image", "icon", "tab", "option"}


def _shown_words(element):
    """The words an element shows, lower case, as one string: its text,
    else the name the page gives it."""
    attrs = element.get("attributes") or {}
    words = element.get("text") or element.get("_name") or attrs.get("aria-label") or ""
    return " ".join(words.lower().split())


# Words that point at a row or card without naming what it holds.
_NO_ANCHOR = {"the", "a", "an", "this", "that", "same", "each", "every", "one", "first", "last",
              "next", "previous", "selected", "current"}


def _closing_phrase(said, phrase):
    """(the step before a closing `phrase` (a pattern with an "of" or "own"
    group: the anchor), that anchor), or (said, None). The last "in" (or
    "on") that starts one counts; one inside double quotes is part of the
    text sought."""
    if not isinstance(said, str) or not _ROW_STEPS.match(said):
        return said, None
    for at in reversed(list(re.finditer(r"(?<=\s)(?:in|on)\s+", said, re.I))):
        found = phrase.fullmatch(said, at.end())
        head = said[:at.start()].rstrip()
        if not found or head.count('"') % 2 or not head.split(maxsplit=1)[1:]:
            continue
        anchor = (found.group("of") or found.group("own")).strip()
        if anchor.count('"') % 2 or anchor.lower() in _NO_ANCHOR:
            continue
        return head, anchor
    return said, None


def _row_phrase(said):
    """(the step with a closing row phrase written as "next to", the
    phrase's anchor or None)."""
    head, anchor = _closing_phrase(said, _ROW_OF)
    return (said, None) if anchor is None else (f"{head} next to {anchor}", anchor)


def _item_phrase(said):
    """(the step without a closing card phrase ("in the Blue Shirt card",
    "in the card of Blue Shirt", "in Blue Shirt's card"; tile, panel,
    item), the phrase's anchor or None)."""
    return _closing_phrase(said, _ITEM_OF)


def _fix_key_case(combo, words=False):
    """Playwright's key names: Enter, ArrowDown, PageUp, F5, Control+A
    (any case, ctrl and cmd too; with `words`, "down" and the like); any
    other part as written."""
    names = {**_KEYS, **_KEY_WORDS} if words else _KEYS
    return "+".join(names.get(k.lower(), k) for k in combo.split("+"))
