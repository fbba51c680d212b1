"""Finding and launching the local Chromium.

Playwright's own browser download does not work everywhere we run, so the
browser is taken from QUELVAR_CHROMIUM when set, else ``chromium`` on PATH,
else Playwright's bundled build.
"""
from __future__ import annotations

import os
import shutil

LAUNCH_ARGS = [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
]


def find_chromium() -> str | None:
    """Path of the Chromium to launch, or None for Playwright's bundled one."""
    explicit = os.environ.get("QUELVAR_CHROMIUM")
    if explicit:
        return explicit
    return shutil.which("chromium")


def launch_options(headless: bool = True) -> dict:
    """Keyword arguments for ``playwright.chromium.launch``."""
    opts: dict = {"headless": headless, "args": list(LAUNCH_ARGS)}
    path = find_chromium()
    if path:
        opts["executable_path"] = path
    return opts


def browsers_path(directory: str) -> str:
    """A PLAYWRIGHT_BROWSERS_PATH under `directory` where Playwright finds
    the local Chromium as its own headless build: for a Playwright browser
    server (`playwright run-server`), which launches only the browsers of
    its own layout. Returns `directory`."""
    import json
    from pathlib import Path

    import playwright

    browsers = Path(playwright.__file__).parent / "driver" / "package" / "browsers.json"
    revisions = {b["name"]: b["revision"] for b in json.loads(browsers.read_text())["browsers"]}
    chromium = find_chromium()
    if not chromium:
        raise RuntimeError("no local Chromium: install Debian's chromium or set QUELVAR_CHROMIUM")
    where = (Path(directory) / f"chromium_headless_shell-{revisions['chromium-headless-shell']}"
             / "chrome-headless-shell-linux64")
    where.mkdir(parents=True, exist_ok=True)
    link = where / "chrome-headless-shell"
    if not link.exists():
        link.symlink_to(chromium)
    return directory
