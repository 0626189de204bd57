# SPDX-License-Identifier: GPL-3.0-or-later
"""What the desktop tests, the Wine cases and the start-time benchmark each
need around the program: a virtual X screen (Xvfb) on a display number of
its own, the simulated scale (scale-sim) on a pseudo-terminal behind a fixed
link, and the window's caption as the program sets it.

The scale's side is read from the simulator's event lines (--events), which
keep one fixed form; its log on stderr is kept beside them for people.
"""

import os
import re
import select
import shutil
import subprocess
import time
from pathlib import Path
from urllib.parse import unquote

TIMEOUT = 30.0  # seconds; generous for a loaded machine, never reached when all is well
_ROOT = Path(__file__).resolve().parents[1]


def window_caption():
    """The main window's caption, from the one line the program is built with."""
    header = _ROOT / "src" / "app" / "window_caption.h"
    found = re.search(r'kWindowCaption\[\] = "([^"\\]*)";', header.read_text(encoding="utf-8"))
    if not found:
        raise LookupError(f"no kWindowCaption in {header}")
    return found.group(1)


def wait_for(read, accept, timeout=TIMEOUT, interval=0.02):
    """Polls read() until accept(value) holds; returns the last value read."""
    deadline = time.monotonic() + timeout
    while True:
        value = read()
        if accept(value) or time.monotonic() > deadline:
            return value
        time.sleep(interval)


def stop_process(process, limit=5):
    """Ends a child that may still run: politely, then for sure."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(limit)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


# ---------------------------------------------------------------------------
# The virtual screen


class NoXServer(Exception):
    """No X server could be started on this machine."""


class VirtualScreen:
    """Xvfb on a display of its own. It writes the number it took to a pipe
    once it accepts clients (-displayfd), so nothing waits on a guess.

    displays: the numbers to try, skipping those another server holds; None
    lets Xvfb pick the first free one. log: a file for Xvfb's messages.
    """

    def __init__(self, displays=None, log=None):
        self.displays = displays
        self.log = Path(log) if log else None
        self.process = None
        self.display = None  # ":N" once started

    def start(self):
        if not shutil.which("Xvfb"):
            raise NoXServer("Xvfb is not installed (Debian package xvfb)")
        # Each child has its own copy of the log's descriptor: ours closes here.
        with open(self.log or os.devnull, "wb") as log:
            if self.displays is None:
                started = self._try_display(None, log)
            else:
                started = any(not Path(f"/tmp/.X{number}-lock").exists() and self._try_display(number, log)
                              for number in self.displays)
        if not started:
            where = "any display" if self.displays is None else f"any of :{self.displays[0]} to :{self.displays[-1]}"
            raise NoXServer(f"Xvfb could not start on {where}" + (f" (see {self.log})" if self.log else ""))
        return self.display

    def _try_display(self, number, log):
        ready_r, ready_w = os.pipe()
        # No key repeat: on a loaded machine xdotool may hold a key past the
        # repeat delay, and the window then gets a tap as many presses.
        command = ["Xvfb"] + ([f":{number}"] if number is not None else []) + [
            "-noreset", "-nolisten", "tcp", "-r", "-screen", "0", "1024x768x24", "-displayfd", str(ready_w)]
        process = subprocess.Popen(command, pass_fds=(ready_w,), stdout=subprocess.DEVNULL, stderr=log)
        os.close(ready_w)
        answer = b""
        deadline = time.monotonic() + TIMEOUT
        while not answer.endswith(b"\n") and time.monotonic() < deadline:
            readable, _, _ = select.select([ready_r], [], [], 0.1)
            if readable:
                chunk = os.read(ready_r, 16)
                if not chunk:
                    break  # Xvfb gave up, most likely the number is taken
                answer += chunk
        os.close(ready_r)
        if not answer.endswith(b"\n"):
            process.kill()
            process.wait()
            return False
        self.process = process
        self.display = f":{answer.decode().strip()}"
        return True

    def stop(self):
        stop_process(self.process)

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *_):
        self.stop()


# ---------------------------------------------------------------------------
# The simulated scale


class Event:
    """One event line of the simulator: its name, its time in seconds on the
    simulator's clock, and its fields."""

    def __init__(self, line):
        words = line.split()
        if len(words) < 3 or words[0] != "EVENT":
            raise ValueError(f"not an event line: {line!r}")
        self.name = words[1]
        self.fields = {}
        for word in words[2:]:
            key, _, value = word.partition("=")
            self.fields[key] = unquote(value)
        self.time = float(self.fields.pop("t"))

    def __getitem__(self, key):
        return self.fields[key]

    def get(self, key, default=None):
        return self.fields.get(key, default)

    def __repr__(self):
        return f"<{self.name} {self.time:.3f} {self.fields}>"


class Simulator:
    """scale-sim on a pseudo-terminal behind a fixed link, playing a script.

    settings, port: a settings file for the program that opens this scale at
    start, written by the program's own writer before the simulator says its
    device (the program under Wine opens it as the COM port named).
    """

    def __init__(self, executable, folder, link, script="weight 1234\n", settings=None, port=None):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.link = Path(link)
        script_path = self.folder / "scale.script"
        script_path.write_text(script)
        self.events_path = self.folder / "scale-sim.events"
        self.log_path = self.folder / "scale-sim.log"
        command = [str(executable), "--link", str(self.link), "--script", str(script_path),
                   "--events", str(self.events_path)]
        if settings:
            command += ["--display-settings", str(settings)]
        if port:
            command += ["--display-port", port]
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=log, text=True)
        # The first line comes once the device is there and the link made.
        readable, _, _ = select.select([self.process.stdout], [], [], TIMEOUT)
        line = self.process.stdout.readline() if readable else ""
        if not line.startswith("device: "):
            self.stop()
            raise RuntimeError(f"the simulator did not start: {line!r}; its log: {self.log()!r}")
        self.device = line.split(": ", 1)[1].strip()

    def log(self):
        """The log for people, for a failure's report."""
        return self.log_path.read_text(errors="replace")

    def events(self, name=None):
        """The events so far, or those of one name; a line still being written is left for later."""
        try:
            text = self.events_path.read_text()
        except FileNotFoundError:
            return []
        complete = text[:text.rfind("\n") + 1]
        found = [Event(line) for line in complete.splitlines()]
        return [e for e in found if name is None or e.name == name]

    def commands(self, name=None):
        """The commands that arrived, or those of one name ("poll", "tare", "zero")."""
        return [e for e in self.events("command") if name is None or e["name"] == name]

    def count(self, command):
        return len(self.commands(command))

    def replies(self, weight=None):
        """The replies sent, or those carrying this weight."""
        return [e for e in self.events("reply") if weight is None or e.get("weight") == str(weight)]

    def stop(self):
        """Ends the simulator; the device goes with it, as an unplugged adapter's does."""
        stop_process(self.process, TIMEOUT)
        self.process.stdout.close()
