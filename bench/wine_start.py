#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Start-to-window time of Windows programs under Wine, on a virtual X
display of their own.

Usage: wine_start.py RUNS NAME=PROGRAM.exe [NAME=PROGRAM.exe ...]

One Wine prefix and one running wineserver for the whole run (WINEPREFIX
names a prefix to reuse; otherwise a new one is made and removed), so that
every start pays for the program and Wine's per-process set-up only. Each
program starts once unmeasured (the page cache, Wine's first-use work), then
RUNS times, the programs taking turns so that a busy moment of the machine
falls on all of them alike. A start is timed from just before the exec of
`wine PROGRAM` to the X server's MapNotify of the program's first top-level
window (an X client selecting SubstructureNotify on the root window sees
it), which is when the operator sees the window appear. The resident memory
of the Wine process is read half a second later. Prints every start as a row,
then the medians and each program's ratio to the first one named.
"""

import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from Xlib import X, display

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from screen_and_scale import VirtualScreen  # noqa: E402 (found through the path above)
from window_start import stop_and_drain, window_pid  # noqa: E402 (beside this file)

SETTLE_S = 0.5
TIMEOUT_S = 180.0  # a first start in a new prefix on a busy machine takes tens of seconds


def resident_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except FileNotFoundError:
        pass
    return 0


class Wine:
    def __init__(self, screen_name):
        self.own_prefix = "WINEPREFIX" not in os.environ
        self.prefix = os.environ.get("WINEPREFIX") or tempfile.mkdtemp(prefix="wine-start-")
        self.env = {
            **os.environ,
            "WINEPREFIX": self.prefix,
            "WINEDEBUG": "-all",
            # No Mono, Gecko or menu entries: nothing here needs them.
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
            "WINEARCH": "win64",
            "DISPLAY": screen_name,
        }
        if not os.path.exists(os.path.join(self.prefix, "system.reg")):
            subprocess.run(["wineboot", "-i"], env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            subprocess.run(["wineserver", "-w"], env=self.env)
        # One server for every start: starting it each time costs seconds.
        subprocess.run(["wineserver", "-p"], env=self.env, stderr=subprocess.DEVNULL)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, stderr=subprocess.DEVNULL)
        if self.own_prefix:
            shutil.rmtree(self.prefix, ignore_errors=True)


def one_run(d, wine, program):
    """Milliseconds from exec to the map of the program's first top-level
    window, and the Wine process's resident memory a little later."""
    start = time.monotonic()
    process = subprocess.Popen(["wine", program], cwd=os.path.dirname(program), env=wine.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while True:
            left = start + TIMEOUT_S - time.monotonic()
            if left <= 0:
                raise RuntimeError(f"{program}: no window mapped within {TIMEOUT_S} s")
            if process.poll() is not None:
                raise RuntimeError(f"{program}: ended with exit code {process.returncode} before its window")
            if not d.pending_events():
                select.select([d.fileno()], [], [], min(left, 0.5))
                continue
            event = d.next_event()
            # Wine names the Unix process behind each window it maps: the
            # wine command's own, which execs into the program's loader.
            if event.type == X.MapNotify and window_pid(d, event.window) == process.pid:
                mapped = time.monotonic()
                break
        time.sleep(SETTLE_S)
        return {"map": (mapped - start) * 1000.0, "rss": resident_kib(process.pid)}
    finally:
        stop_and_drain(d, process)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    runs = int(sys.argv[1])
    programs = [arg.split("=", 1) for arg in sys.argv[2:]]
    with VirtualScreen() as screen:
        wine = Wine(screen.display)
        try:
            measure(runs, programs, wine, screen.display)
        finally:
            wine.close()


def measure(runs, programs, wine, screen_name):
    d = display.Display(screen_name)
    d.set_error_handler(lambda *_: None)  # windows gone before their property is read
    d.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
    d.sync()

    for _, program in programs:  # warm the page cache and Wine's first use
        one_run(d, wine, program)
    results = {name: [] for name, _ in programs}
    print(f"{runs} starts each under Wine; time from exec to the window's map, Wine process's RSS {SETTLE_S} s later")
    print(f"{'start':>5}  {'program':<22}{'map ms':>9}{'RSS KiB':>9}")
    for run in range(1, runs + 1):
        for name, program in programs:
            figures = one_run(d, wine, program)
            results[name].append(figures)
            print(f"{run:>5}  {name:<22}{figures['map']:>9.1f}{figures['rss']:>9}", flush=True)

    print()
    print(f"{'program':<22}{'map ms':>9}{'min ms':>8}{'RSS KiB':>9}{'time x':>8}{'RSS x':>7}")
    base = None
    for name, _ in programs:
        rows = results[name]
        row = {
            "map": statistics.median(r["map"] for r in rows),
            "min": min(r["map"] for r in rows),
            "rss": statistics.median(r["rss"] for r in rows),
        }
        base = base or row
        print(f"{name:<22}{row['map']:>9.1f}{row['min']:>8.1f}{row['rss']:>9.0f}"
              f"{row['map'] / base['map']:>8.2f}{row['rss'] / max(base['rss'], 1):>7.2f}")
    d.close()


if __name__ == "__main__":
    main()
