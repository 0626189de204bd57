# SPDX-License-Identifier: GPL-3.0-or-later
"""The operator's side of a board test: the real program on a virtual X
screen of its own, the simulated scale behind it, real clicks through the
X test extension and the window read back through the accessibility bus,
all with the desktop tests' own helpers (tests/desktop/desktop.py).

Run under dbus-run-session. A board test in Node sends one JSON request a
line on standard input, {"call": NAME, "args": {...}}, and reads one answer a
line on standard output, {"value": ...} or {"error": "..."}, in the order
asked. Between requests it watches the texts asked for with "record", so
that every text the window shows is seen, however busy the test's side is.

SCALE_DISPLAY_EXE, SCALE_SIM_EXE: the built program and simulator (ctest sets them).
"""

import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "desktop"))
import desktop  # noqa: E402 (found through the path above)

RECORD_EVERY_S = 0.02


def _executable(variable):
    path = os.environ.get(variable)
    if not path or not Path(path).is_file():
        raise RuntimeError(f"{variable} must name the built program (ctest sets it)")
    return path


def _displays():
    """Display numbers to try, as the desktop tests take them."""
    first, _, last = os.environ.get("SCALE_DISPLAY_XDISPLAYS", "400-449").partition("-")
    return list(range(int(first), int(last or first) + 1))


def _locale_installed(name):
    wanted = name.lower().replace("utf-8", "utf8")
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True, check=True).stdout
    return any(line.strip().lower().replace("utf-8", "utf8") == wanted for line in listed.splitlines())


class Recorder:
    """The texts one control showed, in order, each once when it changed."""

    def __init__(self, control):
        self.control = control
        self.texts = []

    def poll(self):
        try:
            text = self.control.text()
        except Exception:  # the program went away: nothing more to see
            return
        if not self.texts or self.texts[-1] != text:
            self.texts.append(text)


class Operator:
    def __init__(self):
        self.folder = Path(tempfile.mkdtemp(prefix="board-station-"))
        self.screen = desktop.VirtualScreen(_displays(), self.folder)
        self.program = None
        self.scale = None
        self.scales = 0
        self.recorders = {}

    # -- requests

    def start_screen(self):
        self.screen.start()
        return self.screen.display

    def start_scale(self, script):
        """The scale on a pseudo-terminal behind a link that stays where it
        is: a scale plugged in again takes the same name."""
        self.stop_scale()
        self.scales += 1
        folder = self.folder / f"scale{self.scales}"
        self.scale = desktop.Simulator(_executable("SCALE_SIM_EXE"), folder, self.folder / "ttyScale", script)
        return str(self.scale.link)

    def unplug(self):
        """The scale's device goes, as an unplugged adapter's does."""
        self.stop_scale()

    def start_program(self, publish=None, numeric_locale=None):
        """The program in its own folder, until its window is the active one.
        publish: the [Publish] keys of a settings file, written beside it
        for the scale's link (None: the file there stays as the last run
        left it)."""
        if numeric_locale and not _locale_installed(numeric_locale):
            raise RuntimeError(f"the locale {numeric_locale} is not installed (tools/setup-debian.sh makes it)")
        settings = None
        if publish is not None:
            settings = desktop.settings_file(number=str(self.folder / "ttyScale")) + "[Publish]\r\n" + "".join(
                f"{key}={value}\r\n" for key, value in publish.items())
        self.recorders = {}
        if self.program is not None:
            self.program.stop()
        self.program = desktop.Program(_executable("SCALE_DISPLAY_EXE"), self.folder / "app", settings,
                                       numeric_locale=numeric_locale)
        self.program.window()
        return self.program.process.pid

    def click(self, name):
        self.program.control(name).click()

    def text(self, name):
        return self.program.control(name).text()

    def status(self):
        return self.program.status_panels()

    def box(self):
        box = self.program.box()
        return {"caption": box.caption, "text": box.text, "buttons": [b.name for b in box.buttons]}

    def close_box(self, button="OK"):
        self.program.close_box(self.program.box(), button)

    def kill(self):
        """kill -9: the program ends with no chance to say goodbye."""
        self.recorders = {}
        self.program.process.send_signal(signal.SIGKILL)
        self.program.process.wait()
        self.program.stop()
        return self.program.process.returncode

    def record(self, name):
        recorder = Recorder(self.program.control(name))
        recorder.poll()
        self.recorders[name] = recorder

    def recorded(self, name):
        return self.recorders[name].texts

    def logs(self):
        """What the program, the scale and the screen left, for a failure's report."""
        return {str(path.relative_to(self.folder)): path.read_text(errors="replace")
                for path in sorted(self.folder.rglob("*.log")) if path.is_file()}

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.screen.display, "-window", "root", path],
                       check=True, capture_output=True, timeout=desktop.TIMEOUT)

    # -- the end

    def stop_scale(self):
        if self.scale is not None:
            self.scale.stop()
            self.scale = None

    def stop(self):
        if self.program is not None:
            self.program.stop()
        self.stop_scale()
        self.screen.stop()
        shutil.rmtree(self.folder, ignore_errors=True)


def serve(operator):
    stdin = sys.stdin.fileno()
    pending = b""
    while True:
        watching = list(operator.recorders.values())
        readable, _, _ = select.select([stdin], [], [], RECORD_EVERY_S if watching else None)
        for recorder in watching:
            recorder.poll()
        if not readable:
            continue
        chunk = os.read(stdin, 65536)
        if not chunk:
            return
        pending += chunk
        *lines, pending = pending.split(b"\n")
        for line in lines:
            if not line.strip():
                continue
            request = json.loads(line)
            try:
                answer = {"value": getattr(operator, request["call"])(**request.get("args", {}))}
            except Exception as error:  # the test's side reports it, with where it came from
                answer = {"error": f"{type(error).__name__}: {error}\n{traceback.format_exc()}"}
            sys.stdout.write(json.dumps(answer) + "\n")
            sys.stdout.flush()


def main():
    operator = Operator()
    try:
        serve(operator)
    finally:
        operator.stop()


if __name__ == "__main__":
    main()
