"""pytest plug-in of quelvar_web (loaded through the ``pytest11`` entry point).

It finds and runs the project's "quelvar.web.config.py", adds the
``--quelvar-report`` option and the ``--quelvar-...`` settings, registers the
HTML reporter and gives every test that asks for it an ``agent`` whose steps
are filed for the report.

The agent works in pytest-playwright's ``page``: one browser per session (per
xdist worker), a new context per test, and pytest-playwright's options
(``--headed``, ``--slowmo``, ``--browser-channel``, ``--base-url``,
``--tracing``, ``--video``, ``--screenshot``, ``--output``) and fixtures
(``browser_context_args``, ...) serve it. A test that asks for ``agent`` and
``page`` gets one page.

Importing this module must stay cheap: pytest loads it in every run of a
project that has quelvar_web installed, so nothing here starts a browser.
"""
from __future__ import annotations

import contextlib
import difflib
import os
import shutil

import pytest

from quelvar_web import WebAgent
from quelvar_web.harness.reporter import QuelvarReporter

_CONFIG_FILE_NAME = "quelvar.web.config.py"
_DEFAULT_RESULT_DIR = "test_report"
_REPORT_FILE_NAME = "report.html"

# Our settings where pytest-playwright has none: (WebAgent option, command
# line option, configuration key, environment variable). The option beats
# the key, the key beats the variable.
SETTINGS = (
    ("timeout", "--quelvar-timeout", "TIMEOUT", "QUELVAR_TIMEOUT",
     "seconds a step waits for its target (default 5)"),
    ("viewport", "--quelvar-viewport", "VIEWPORT", "QUELVAR_VIEWPORT",
     "page size, e.g. 1280x800 (the default)"),
    ("dialog", "--quelvar-dialog", "DIALOG", "QUELVAR_DIALOG_DEFAULT",
     "accept or dismiss a dialog no step asked about (default accept)"),
    ("endpoint", "--quelvar-endpoint", "BROWSER_ENDPOINT", "QUELVAR_BROWSER_ENDPOINT",
     "a remote browser: ws://... (Playwright server) or http://host:port (DevTools)"),
)
# Every key the configuration file may set.
_KNOWN_KEYS = ("URL", "SCREENSHOTS_ON_FAILURE", "RESULT_DIR") + tuple(k for _, _, k, _, _ in SETTINGS)
_NO_URL_HINT = (f"set URL in {_CONFIG_FILE_NAME} or pass --base-url to pytest")


def _check_keys(cfg):
    """A key that reads like one of ours but is not (a misspelling) is an
    error naming the closest; other names (helpers, imports) are the
    file's own business."""
    for name in cfg:
        if not name.isupper() or name in _KNOWN_KEYS:
            continue
        close = difflib.get_close_matches(name, _KNOWN_KEYS, n=1, cutoff=0.75)
        if close:
            raise pytest.UsageError(f"{_CONFIG_FILE_NAME}: unknown setting {name!r}; "
                                    f"did you mean {close[0]!r}? Known: {', '.join(_KNOWN_KEYS)}")


def _find_config():
    """Run the nearest "quelvar.web.config.py" at or above the current
    directory and return (names it bound, directory holding it).

    Without a file anywhere up to the root: ({}, current directory). Errors
    from reading or running the file propagate unchanged. Nothing is cached:
    every call searches and runs the file again.
    """
    path = os.getcwd()
    while True:
        candidate = os.path.join(path, _CONFIG_FILE_NAME)
        # Any entry of that name counts, so a directory or a dangling link
        # there fails loudly instead of silently using a file further up.
        if os.path.lexists(candidate):
            cfg: dict = {}
            with open(candidate) as handle:
                source = handle.read()
            # Compiled under its own path so tracebacks point into the file.
            exec(compile(source, candidate, "exec"), cfg, cfg)
            return cfg, path
        parent = os.path.dirname(path)
        if parent == path:
            break
        path = parent
    return {}, os.getcwd()


def _load_project_config():
    """The names bound by the project configuration file ({} without one)."""
    return _find_config()[0]


def pytest_addoption(parser):
    group = parser.getgroup("quelvar")
    group.addoption(
        "--quelvar-report",
        action="store",
        default=None,
        help="Path to quelvar HTML report output file",
    )
    for _, option, key, env, says in SETTINGS:
        group.addoption(option, action="store", default=None,
                        help=f"{says}; else {key} in {_CONFIG_FILE_NAME}, else ${env}")


def _settings(config, cfg):
    """WebAgent options from the command line, the configuration file and
    the environment, in that order; unset ones are left to WebAgent."""
    out = {}
    for name, option, key, env, _ in SETTINGS:
        value = config.getoption(option, default=None)
        if value is None:
            value = cfg.get(key)
        if value is None:
            value = os.environ.get(env) or None
        if value is not None:
            out[name] = value
    return out


class _PlaywrightSettings:
    """Fixtures over pytest-playwright's, registered after the plug-ins
    so that these are the ones used: the local Chromium and our launch
    arguments, our viewport, a remote Playwright server."""

    def __init__(self, cfg):
        self.cfg = cfg

    @pytest.fixture(scope="session")
    def browser_type_launch_args(self, browser_type_launch_args, pytestconfig):
        from quelvar_web._chromium import launch_options

        args = dict(browser_type_launch_args)
        if "channel" not in args and "executable_path" not in args:
            local = launch_options(headless=args.get("headless", True))
            args.setdefault("executable_path", local.get("executable_path"))
            args["args"] = [*local["args"], *args.get("args", [])]
            if args["executable_path"] is None:
                del args["executable_path"]
        return args

    @pytest.fixture(scope="session")
    def browser_context_args(self, browser_context_args, pytestconfig):
        from quelvar_web.agent import _parse_viewport

        args = dict(browser_context_args)
        viewport = _settings(pytestconfig, self.cfg).get("viewport")
        if "viewport" not in args:
            args["viewport"] = _parse_viewport(viewport)
        return args

    @pytest.fixture
    def agent(self, request, page, output_path):
        """A fresh WebAgent for one test in pytest-playwright's page (the
        test's own when it asks for `page` too). Where pytest-playwright
        leaves the test's trace, video and screenshots (--tracing, --video,
        --screenshot) is noted for the report."""
        from quelvar_web.agent import register_selector_engine

        register_selector_engine(request.getfixturevalue("playwright"))
        web_agent = _new_agent(request, page)
        yield web_agent
        _file_steps(request, web_agent)
        if not hasattr(request.config, "_quelvar_artifacts"):
            request.config._quelvar_artifacts = {}
        request.config._quelvar_artifacts[request.node.nodeid] = output_path

    @pytest.fixture(scope="session")
    def launch_browser(self, launch_browser, browser_type, pytestconfig):
        # A DevTools endpoint (http://host:port, or "cdp:" + an address):
        # pytest-playwright only connects to Playwright servers.
        endpoint = str(_settings(pytestconfig, self.cfg).get("endpoint") or "")
        if endpoint and not endpoint.startswith(("ws://", "wss://")):
            address = endpoint[4:] if endpoint.startswith("cdp:") else endpoint
            return lambda **kwargs: browser_type.connect_over_cdp(address)
        return launch_browser

    @pytest.fixture(scope="session")
    def connect_options(self, connect_options, pytestconfig):
        endpoint = _settings(pytestconfig, self.cfg).get("endpoint")
        if connect_options is None and endpoint and str(endpoint).startswith(("ws://", "wss://")):
            return {"endpoint": endpoint}
        return connect_options


def pytest_configure(config):
    cfg, config_dir = _find_config()
    _check_keys(cfg)
    if config.pluginmanager.has_plugin("playwright") and \
            not config.pluginmanager.has_plugin("quelvar_playwright"):
        config.pluginmanager.register(_PlaywrightSettings(cfg), "quelvar_playwright")
    result_dir = cfg.get("RESULT_DIR", _DEFAULT_RESULT_DIR)
    report_path = config.getoption("--quelvar-report", default=None)
    if report_path is None:
        # os.path.join lets an absolute RESULT_DIR replace config_dir.
        report_path = os.path.join(config_dir, result_dir, _REPORT_FILE_NAME)
    config._quelvar_result_dir = result_dir
    config._quelvar_url = cfg.get("URL")
    # Failure screenshots beside the report, one run's at a time (the
    # report embeds them; the files are for whoever wants them alone).
    config._quelvar_screenshot_dir = None
    if report_path and not os.environ.get("QUELVAR_SCREENSHOT_DIR"):
        shots = os.path.join(os.path.dirname(os.path.abspath(report_path)), "screenshots")
        if not hasattr(config, "workerinput") and not config.option.collectonly:
            shutil.rmtree(shots, ignore_errors=True)
        config._quelvar_screenshot_dir = shots
    reporter = QuelvarReporter(report_path, config)
    config.pluginmanager.register(reporter, "quelvar_reporter")


def _fixture_or_none(request, name):
    try:
        return request.getfixturevalue(name)
    except pytest.FixtureLookupError:
        return None


def _new_agent(request, page=None):
    """The agent of one test, configured from the project file: in `page`
    when given, else in a browser of its own. A page that cannot be loaded
    fails the set-up in one line."""
    cfg = _load_project_config()
    _check_keys(cfg)
    options = _settings(request.config, cfg)
    url = cfg.get("URL") or _fixture_or_none(request, "base_url")
    if page is not None:
        options["page"] = page
        options.pop("endpoint", None)
        options.pop("viewport", None)  # the context has it (browser_context_args)
    from quelvar_web.agent import PageLoadError

    failure = None
    try:
        web_agent = WebAgent(
            url=url,
            screenshots=cfg.get("SCREENSHOTS_ON_FAILURE", False),
            **options,
        )
    except PageLoadError as exc:
        failure = str(exc)
    if failure:
        pytest.fail(failure, pytrace=False)
    if not url:
        web_agent._unset_url_hint = _NO_URL_HINT
    shots = getattr(request.config, "_quelvar_screenshot_dir", None)
    if shots and "screenshot_dir" not in options:
        web_agent.screenshot_dir = shots
    # pytest-playwright's --screenshot on: a picture of every step as well.
    with contextlib.suppress(ValueError):
        web_agent.step_pictures = request.config.getoption("--screenshot") == "on"
    return web_agent


def _file_steps(request, web_agent):
    # A failing close is left to surface as a teardown error; the steps of
    # that test are then not filed.
    web_agent.close()
    config = request.config
    if not hasattr(config, "_quelvar_steps"):
        config._quelvar_steps = {}
    config._quelvar_steps[request.node.nodeid] = web_agent._steps


@pytest.fixture
def agent(request):
    """A fresh WebAgent for one test, configured from the project file, in a
    browser of its own (where pytest-playwright is not loaded; where it is,
    _PlaywrightSettings.agent serves instead)."""
    web_agent = _new_agent(request)
    yield web_agent
    _file_steps(request, web_agent)
