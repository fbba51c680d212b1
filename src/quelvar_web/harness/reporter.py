"""The HTML report of a quelvar_web test run.

``QuelvarReporter`` is a pytest plug-in object (registered by the plug-in in
``fixtures``). It follows the run's test reports and, at the end, writes one
self-contained HTML file: a summary, then every test with its outcome,
duration and the table of agent steps, the failed step and its screenshot
shown first. Screenshots are embedded as data URIs so the file can be mailed
or archived alone.

Under pytest-xdist each worker has its own reporter: it collects the steps of
the tests it ran and hands them to the controller through xdist's
``workeroutput``; only the controller writes the file.
"""
from __future__ import annotations

import base64
import datetime
import math
import mimetypes
import os
import re
import shlex
import time

import pytest

_WORKEROUTPUT_KEY = "quelvar_steps"
_ARTIFACTS_KEY = "quelvar_artifacts"

_OUTCOME_ORDER = ("passed", "failed", "error", "skipped", "xfailed", "xpassed")


def _utf8(text: str) -> str:
    """``text`` as it can be written in UTF-8: a lone surrogate (a page can
    hold one) shown escaped, "\\ud800", instead of failing the write or the
    trip from an xdist worker."""
    try:
        text.encode("utf-8")
        return text
    except UnicodeEncodeError:
        return text.encode("utf-8", "backslashreplace").decode("utf-8")


def _portable(value, depth=0):
    """A copy of ``value`` made of dicts, lists, str, numbers, bool and None,
    so it can travel from an xdist worker and be rendered; anything else is
    shown by its repr."""
    if depth > 50:
        return repr(value)
    if isinstance(value, str):
        return _utf8(value)
    if value is None or isinstance(value, (bool, int)):
        return value
    if isinstance(value, float):
        return value if math.isfinite(value) else repr(value)
    if isinstance(value, dict):
        return {_utf8(str(k)): _portable(v, depth + 1) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_portable(v, depth + 1) for v in value]
    if isinstance(value, os.PathLike):
        return os.fspath(value)
    return repr(value)


def _data_uri(path: str) -> str | None:
    """The file at ``path`` as a data URI, or None when it cannot be read."""
    try:
        with open(path, "rb") as handle:
            data = handle.read()
    except (OSError, ValueError):
        return None
    mime = mimetypes.guess_type(path)[0] or "image/png"
    return f"data:{mime};base64,{base64.b64encode(data).decode('ascii')}"


def _portable_steps(steps):
    """The filed ``_steps`` of one test, ready to travel; the screenshot
    and the picture of a step are read now, on the machine that took them."""
    out = _portable(steps)
    if isinstance(out, list):
        for step in out:
            if not isinstance(step, dict):
                continue
            for key, data in (("screenshot", "_screenshot_data"), ("thumbnail", "_thumbnail_data")):
                shot = step.get(key)
                if isinstance(shot, str) and shot:
                    step[data] = _data_uri(shot)
    return out


def _artifacts(folder) -> list:
    """What pytest-playwright left for one test: [{name, path, kind, data}],
    kind "trace", "video" or "screenshot" (its picture read now, as a data
    URI, on the machine that took it)."""
    if not isinstance(folder, str) or not os.path.isdir(folder):
        return []
    out = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        kind = ("trace" if name.endswith(".zip") else "video" if name.endswith(".webm")
                else "screenshot" if name.endswith(".png") else None)
        if kind:
            out.append({"name": _utf8(name), "path": _utf8(os.path.abspath(path)), "kind": kind,
                        "data": _data_uri(path) if kind == "screenshot" else None})
    return out


def _crash_message(report) -> str:
    crash = getattr(getattr(report, "longrepr", None), "reprcrash", None)
    message = getattr(crash, "message", None)
    if message:
        return str(message)
    text = getattr(report, "longreprtext", "") or ""
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else ""


class _TestRecord:
    """What the reporter knows of one test: its phase reports and steps."""

    def __init__(self, nodeid: str, order: int):
        self.nodeid = nodeid
        self.order = order
        self.reports: dict = {}
        self.steps = None
        self.has_steps = False
        self.artifacts: list = []

    @property
    def duration(self) -> float:
        return sum(getattr(r, "duration", 0.0) or 0.0 for r in self.reports.values())

    @property
    def outcome(self) -> str:
        setup = self.reports.get("setup")
        call = self.reports.get("call")
        teardown = self.reports.get("teardown")
        if setup is not None and setup.failed:
            return "error"
        if setup is not None and setup.skipped:
            return "xfailed" if hasattr(setup, "wasxfail") else "skipped"
        if call is not None:
            if call.failed:
                return "failed"
            if call.skipped:
                return "xfailed" if hasattr(call, "wasxfail") else "skipped"
            if hasattr(call, "wasxfail"):
                return "xpassed"
        if teardown is not None and teardown.failed:
            return "error"
        return "passed"

    def failures(self):
        """(phase, report) of every failed phase, in run order."""
        return [(phase, self.reports[phase]) for phase in ("setup", "call", "teardown")
                if phase in self.reports and self.reports[phase].failed]


class QuelvarReporter:
    """pytest plug-in object writing the run's HTML report to ``report_path``.

    An empty ``report_path`` writes no file. A report that cannot be written
    is named in the terminal summary; it does not change the run's result.
    """

    def __init__(self, report_path, config):
        self.report_path = report_path
        self.config = config
        self._tests: dict = {}
        self._collect_errors: list = []
        self._started = time.time()
        self._write_error: str | None = None
        self._written = False

    # -- collecting -------------------------------------------------------

    def _is_worker(self) -> bool:
        return hasattr(self.config, "workerinput")

    def _record(self, nodeid: str, order: int | None = None) -> _TestRecord:
        record = self._tests.get(nodeid)
        if record is None:
            record = _TestRecord(nodeid, len(self._tests) if order is None else order)
            self._tests[nodeid] = record
        return record

    def _file_steps(self, nodeid: str, steps) -> None:
        record = self._record(nodeid)
        record.steps = steps
        record.has_steps = True

    def pytest_sessionstart(self, session):
        self._started = time.time()

    @pytest.hookimpl(wrapper=True)
    def pytest_runtest_makereport(self, item, call):
        report = yield
        # The agent fixture files its steps while the test is torn down,
        # before the teardown report is made, so they are there now.
        if call.when == "teardown":
            filed = getattr(item.config, "_quelvar_steps", None)
            if isinstance(filed, dict) and item.nodeid in filed:
                steps = _portable_steps(filed[item.nodeid])
                if self._is_worker():
                    out = self.config.workeroutput.setdefault(_WORKEROUTPUT_KEY, {})
                    out[item.nodeid] = steps
                else:
                    self._file_steps(item.nodeid, steps)
            # pytest-playwright wrote the trace, video and screenshots while
            # the context closed, just before this report.
            folders = getattr(item.config, "_quelvar_artifacts", None)
            found = _artifacts(folders.get(item.nodeid)) if isinstance(folders, dict) else []
            if found:
                if self._is_worker():
                    self.config.workeroutput.setdefault(_ARTIFACTS_KEY, {})[item.nodeid] = found
                else:
                    self._record(item.nodeid).artifacts = found
        return report

    def pytest_runtest_logreport(self, report):
        if self._is_worker():
            return
        # Reports from xdist workers carry their index in the collection,
        # which keeps the report in collection order whatever ran first.
        record = self._record(report.nodeid, getattr(report, "item_index", None))
        record.reports[report.when] = report

    def pytest_collectreport(self, report):
        if not self._is_worker() and report.failed:
            self._collect_errors.append(report)

    @pytest.hookimpl(optionalhook=True)
    def pytest_testnodedown(self, node, error):
        output = getattr(node, "workeroutput", None) or {}
        for nodeid, steps in (output.get(_WORKEROUTPUT_KEY) or {}).items():
            self._file_steps(nodeid, steps)
        for nodeid, found in (output.get(_ARTIFACTS_KEY) or {}).items():
            self._record(nodeid).artifacts = found

    # -- writing ----------------------------------------------------------

    def pytest_sessionfinish(self, session, exitstatus):
        if self._is_worker() or not self.report_path:
            return
        if getattr(self.config.option, "collectonly", False):
            return  # nothing ran: the last report stays
        duration = time.time() - self._started
        path = os.path.abspath(self.report_path)
        partial = f"{path}.{os.getpid()}.partial"
        try:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            # Written aside and renamed: a run that dies half-way leaves the
            # last whole report, never a truncated one. Whatever a test's
            # pages or messages held, the text is written (escaped where
            # UTF-8 has no form for it).
            with open(partial, "w", encoding="utf-8", errors="backslashreplace") as handle:
                handle.write(self.render(duration))
            os.replace(partial, path)
            self._written = True
        except Exception as exc:  # the run must not pass with its report lost
            self._write_error = f"{type(exc).__name__}: {exc}"
            if os.path.exists(partial):
                os.remove(partial)
            if session.exitstatus == pytest.ExitCode.OK:
                session.exitstatus = pytest.ExitCode.TESTS_FAILED

    def pytest_terminal_summary(self, terminalreporter):
        if self._written:
            terminalreporter.write_line(f"quelvar report: {os.path.abspath(self.report_path)}")
        elif self._write_error:
            terminalreporter.write_line(f"quelvar report not written: {self._write_error}")

    def summary(self) -> dict:
        """Counts of test outcomes (collection errors count as errors)."""
        counts = {name: 0 for name in _OUTCOME_ORDER}
        for record in self._tests.values():
            counts[record.outcome] += 1
        counts["error"] += len(self._collect_errors)
        return counts

    def render(self, duration: float) -> str:
        """The whole report as one HTML document (templates/report.html.j2,
        escaped by default): failed and errored tests first, then the rest
        in collection order."""
        counts = self.summary()
        tests = sorted(self._tests.values(), key=lambda r: r.order)
        tests = ([t for t in tests if t.outcome in ("failed", "error")]
                 + [t for t in tests if t.outcome not in ("failed", "error")])
        here = os.path.dirname(os.path.abspath(self.report_path or "."))
        for t in tests:
            for a in t.artifacts:
                # Linked relative to the report, so the folder can move whole.
                a["href"] = os.path.relpath(a["path"], here) if a.get("path") else ""
        shown = [_test_view(t, i) for i, t in enumerate(tests)]
        return _template().render(
            generated=datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S"),
            duration=duration,
            counts=[{"name": name, "n": counts[name], "label": "errors" if name == "error" else name}
                    for name in _OUTCOME_ORDER if name in ("passed", "failed", "error") or counts[name]],
            environment=self._environment(),
            failing=[t for t in shown if t["outcome"] in ("failed", "error")],
            collect_errors=[{"nodeid": r.nodeid or "(session)", "text": r.longreprtext}
                            for r in self._collect_errors],
            tests=shown,
        )

    def _environment(self):
        import platform
        import sys
        from importlib import metadata

        def version(name):
            try:
                return metadata.version(name)
            except metadata.PackageNotFoundError:
                return "not installed"

        from quelvar_web._chromium import find_chromium

        args = getattr(getattr(self.config, "invocation_params", None), "args", ()) or ()
        rows = [("Python", sys.version.split()[0]), ("Platform", platform.platform()),
                ("pytest", version("pytest")), ("Playwright", version("playwright")),
                ("pytest-playwright", version("pytest-playwright")),
                ("Chromium", find_chromium() or "Playwright's own"),
                ("Command", " ".join(["pytest", *map(str, args)]))]
        base_url = None
        try:
            base_url = self.config.getoption("--base-url")
        except (ValueError, AttributeError):
            pass
        base_url = base_url or getattr(self.config, "_quelvar_url", None)
        if base_url:
            rows.insert(0, ("Base URL", base_url))
        return [(k, _utf8(str(v))) for k, v in rows]


_TEMPLATE = None


def _template():
    global _TEMPLATE
    if _TEMPLATE is None:
        import jinja2

        env = jinja2.Environment(
            loader=jinja2.FileSystemLoader(os.path.join(os.path.dirname(__file__), "templates")),
            autoescape=True, trim_blocks=False, lstrip_blocks=False)
        _TEMPLATE = env.get_template("report.html.j2")
    return _TEMPLATE


def _number(value, digits=1):
    if isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value):
        return f"{value:.{digits}f}"
    return "" if value is None else str(value)


def _element_view(element):
    if not isinstance(element, dict):
        return None if element is None else {"tag": _short(element), "text": "", "where": "", "xpath": ""}
    box = element.get("box") or element.get("bounding_box") or {}
    where = ""
    if isinstance(box, dict) and all(isinstance(box.get(k), (int, float)) for k in ("x", "y")):
        where = f"at ({box['x']:.0f}, {box['y']:.0f})"
        if all(isinstance(box.get(k), (int, float)) for k in ("width", "height")):
            where += f", {box['width']:.0f}\u00d7{box['height']:.0f}"
    text = element.get("text") or element.get("label") or ""
    return {"tag": element.get("tag", element.get("tag_name", "")), "text": _short(text, 120),
            "where": where, "xpath": element.get("xpath", "")}


# Step record keys shown in the details column, with their labels.
_DETAILS = (("held", "holds"), ("extracted", "extracted"), ("verified", "verified"),
            ("candidates", "candidates"), ("attempts", "attempts"), ("surveys", "surveys"))


def _step_view(step, number, failed_number):
    if not isinstance(step, dict):
        return {"number": number, "text": _short(step), "css": "", "action": "", "status": "",
                "element": None, "strategy": "", "why": "", "ms": "", "details": [],
                "error": None, "shot": None, "is_failed_step": False}
    status = str(step.get("status", ""))
    details = []
    instruction = step.get("instruction") if isinstance(step.get("instruction"), dict) else {}
    for key in ("target", "value"):
        if instruction.get(key) not in (None, ""):
            details.append((key, _short(instruction[key])))
    for key, label in _DETAILS:
        value = step.get(key)
        if value in (None, "", [], {}) or (key in ("attempts", "surveys") and value in (0, 1)):
            continue
        details.append((label, _short(value)))
    runners = step.get("runners_up")
    if isinstance(runners, list) and runners:
        named = []
        for r in runners:
            if isinstance(r, dict):
                text = " ".join(str(r.get("text") or "").split())
                named.append(f"{r.get('tag', '')} {_short(text, 40)!r}" if text else str(r.get("tag", "")))
        if named:
            details.append(("runners-up", ", ".join(named)))
    timings = step.get("timings")
    if isinstance(timings, dict):
        parts = [f"{k.replace('_ms', '')} {_number(v)}" for k, v in timings.items()
                 if isinstance(v, (int, float)) and v]
        if parts:
            details.append(("ms", " \u00b7 ".join(parts)))
    return {
        "number": number, "text": step.get("step", ""), "action": step.get("action") or "",
        "status": status, "css": status if status in ("passed", "failed") else "",
        "element": _element_view(step.get("element")), "strategy": step.get("strategy") or "",
        "why": step.get("why") or "", "ms": _number(step.get("duration_ms")),
        "details": details, "error": step.get("error"),
        "shot": step.get("_screenshot_data") or step.get("_thumbnail_data"),
        "is_failed_step": number == failed_number,
    }


def _test_view(record: _TestRecord, index: int) -> dict:
    outcome = record.outcome
    steps = record.steps
    failed = None
    if isinstance(steps, list):
        for i, step in enumerate(steps):
            if isinstance(step, dict) and step.get("status") == "failed":
                failed = (i + 1, step)
                break
    failures = []
    for phase, report in record.failures():
        # A failed step tells its failure once, above; the traceback stays
        # at hand, folded.
        message = "" if failed and phase == "call" else _crash_message(report)
        failures.append({"phase": phase, "message": message, "traceback": report.longreprtext})
    view = {
        "nodeid": record.nodeid, "anchor": f"t{index}", "outcome": outcome,
        "duration": record.duration, "failures": failures, "has_steps": record.has_steps,
        "raw_steps": None if not record.has_steps or isinstance(steps, list) else _short(steps, 5000),
        "steps": [_step_view(s, i + 1, failed[0] if failed else None)
                  for i, s in enumerate(steps)] if isinstance(steps, list) else [],
        "failed_step": None, "collapsed": outcome == "passed",
        "rerun": f"pytest {shlex.quote(record.nodeid)}" if outcome in ("failed", "error") else "",
        "artifacts": record.artifacts,
    }
    if failed:
        number, step = failed
        error = step.get("error")
        shot = step.get("_screenshot_data") or step.get("_thumbnail_data")
        if shot and isinstance(error, str):
            # The picture is here: the file's path is no news to a reader.
            error = re.sub(r"\nScreenshot: [^\n]*$", "", error)
        view["failed_step"] = {"number": number, "text": step.get("step", ""),
                               "error": error, "shot": shot,
                               "shot_path": step.get("screenshot")}
    return view


def _short(value, limit=300) -> str:
    text = value if isinstance(value, str) else str(value)
    return text if len(text) <= limit else text[:limit] + "\u2026"
