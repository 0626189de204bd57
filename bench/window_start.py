#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Start-to-window time and memory of programs on a virtual X display of
their own.

Usage: window_start.py RUNS NAME=PROGRAM [NAME=PROGRAM ...]

Each program is started RUNS times, the programs taking turns so that a busy
moment of the machine falls on all of them alike. A run ends when the
program has drawn into its first top-level window (its _NET_WM_PID names
the process), as the X server's DAMAGE extension reports: that is when the
operator sees it. The time is from just before the start to that first
drawing; the time to the window's map is shown too. The memory is the
process's resident set (VmRSS) and its proportional set (Pss: shared pages
divided among the processes that use them) half a second after the drawing.
Prints the medians and the fastest run of each, and each program's ratio to
the first one named.
"""

import os
import select
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

from Xlib import X, display
from Xlib.ext import damage

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from screen_and_scale import VirtualScreen  # noqa: E402 (found through the path above)

SETTLE_S = 0.5
TIMEOUT_S = 30.0


def window_pid(d, window):
    atom = d.intern_atom("_NET_WM_PID")
    try:
        prop = window.get_full_property(atom, X.AnyPropertyType)
    except Exception:  # the window went away meanwhile
        return None
    return prop.value[0] if prop and len(prop.value) else None


def memory_kib(pid):
    figures = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                figures["rss"] = int(line.split()[1])
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            if line.startswith("Pss:"):
                figures["pss"] = int(line.split()[1])
    return figures


def one_run(d, program):
    folder = os.path.dirname(program)
    damage_event = d.query_extension("DAMAGE").first_event + damage.DamageNotifyCode
    watched = {}  # window -> its damage object, from the window's creation on (gone with it)
    mapped = None
    start = time.monotonic()
    process = subprocess.Popen([program], cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while True:
            left = start + TIMEOUT_S - time.monotonic()
            if left <= 0:
                raise RuntimeError(f"{program}: no window drawn within {TIMEOUT_S} s")
            if not d.pending_events():
                select.select([d.fileno()], [], [], left)
                continue
            event = d.next_event()
            if event.type == X.CreateNotify:
                watched[event.window.id] = event.window.damage_create(damage.DamageReportNonEmpty)
            elif event.type == X.MapNotify and mapped is None and window_pid(d, event.window) == process.pid:
                mapped = (time.monotonic(), event.window.id)
            elif event.type == damage_event and mapped is not None and event.drawable.id == mapped[1]:
                drawn = time.monotonic()
                break
        time.sleep(SETTLE_S)
        figures = memory_kib(process.pid)
        figures["map"] = (mapped[0] - start) * 1000.0
        figures["ms"] = (drawn - start) * 1000.0
        return figures
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait()
        d.sync()
        while d.pending_events():  # what the ended program left behind
            d.next_event()


def main():
    runs = int(sys.argv[1])
    programs = [arg.split("=", 1) for arg in sys.argv[2:]]
    with VirtualScreen() as screen:
        os.environ["DISPLAY"] = screen.display
        measure(runs, programs)


def measure(runs, programs):
    d = display.Display()
    # Windows that take no drawing refuse a damage object, and the objects
    # go with their windows: neither is worth a word.
    d.set_error_handler(lambda *_: None)
    d.damage_query_version()
    d.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
    d.sync()

    for _, program in programs:  # warm the page cache and the font cache
        one_run(d, program)
    results = {name: [] for name, _ in programs}
    for _ in range(runs):
        for name, program in programs:
            results[name].append(one_run(d, program))

    print(f"{runs} runs each; time from start to the window drawn (and to its map), memory {SETTLE_S} s later")
    print(f"{'program':<22}{'drawn ms':>9}{'min ms':>8}{'map ms':>8}{'RSS KiB':>9}{'PSS KiB':>9}"
          f"{'time x':>8}{'RSS x':>7}{'PSS x':>7}")
    base = None
    for name, _ in programs:
        rows = results[name]
        row = {
            "ms": statistics.median(r["ms"] for r in rows),
            "min": min(r["ms"] for r in rows),
            "map": statistics.median(r["map"] for r in rows),
            "rss": statistics.median(r["rss"] for r in rows),
            "pss": statistics.median(r["pss"] for r in rows),
        }
        base = base or row
        print(f"{name:<22}{row['ms']:>9.1f}{row['min']:>8.1f}{row['map']:>8.1f}{row['rss']:>9.0f}{row['pss']:>9.0f}"
              f"{row['ms'] / base['ms']:>8.2f}{row['rss'] / base['rss']:>7.2f}{row['pss'] / base['pss']:>7.2f}")
    d.close()


if __name__ == "__main__":
    main()
