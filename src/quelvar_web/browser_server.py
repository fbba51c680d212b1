"""A Playwright browser server over this machine's Chromium, for runs on
other machines (or other processes) to connect to:

    python -m quelvar_web.browser_server [--port 3000] [--host 0.0.0.0]

then on the machine that runs the tests: ``pytest -n 4 --quelvar-endpoint
ws://this-host:3000/``. It is ``playwright run-server`` with Playwright's
browser layout pointed at the local Chromium."""
from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile

from quelvar_web._chromium import browsers_path


def command(port: int, host: str) -> list:
    return [sys.executable, "-m", "playwright", "run-server", "--port", str(port), "--host", host]


def environment(directory: str) -> dict:
    return dict(os.environ, PLAYWRIGHT_BROWSERS_PATH=browsers_path(directory))


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m quelvar_web.browser_server",
                                     description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=3000)
    parser.add_argument("--host", default="127.0.0.1",
                        help="address to listen on (0.0.0.0 for other machines)")
    args = parser.parse_args(argv)
    with tempfile.TemporaryDirectory(prefix="quelvar-browsers-") as directory:
        try:
            return subprocess.call(command(args.port, args.host), env=environment(directory))
        except KeyboardInterrupt:
            return 0


if __name__ == "__main__":
    raise SystemExit(main())
