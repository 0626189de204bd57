#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Start-to-window time and memory of programs on a virtual X display of
their own.

Usage: window_start.py RUNS NAME=PROGRAM [NAME=PROGRAM ...]

Each program is started RUNS times, the programs taking turns so that a busy
moment of the machine falls on all of them alike. Nothing is polled: this X
client selects SubstructureNotify on the root window, so the server tells it
of every top-level window as it is created and mapped. A run ends when the
program has drawn into its first mapped top-level window (the one whose
_NET_WM_PID names the process), as the server's DAMAGE extension reports:
that is when the operator sees it. The time is from just before the start
to that first drawing; the time to the window's MapNotify is shown too, and the time
the process's threads had run on a processor by the drawing (schedstat),
which a busy machine disturbs far less than the time on the clock. The
memory is the process's resident set (VmRSS) and its proportional set (Pss:
shared pages divided among the processes that use them) SETTLE_S after the
drawing.
Prints every start as a row, then the medians, the fastest start and each
program's ratios to the first two named (the yardsticks: a bare window, and
one with a menu and a line of text), with the machine's load average before
and after, since the machine may be shared.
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

SETTLE_S = 1.2
TIMEOUT_S = 30.0


def window_pid(d, window):
    atom = d.intern_atom("_NET_WM_PID")
    try:
        prop = window.get_full_property(atom, X.AnyPropertyType)
    except Exception:  # the window went away meanwhile
        return None
    return prop.value[0] if prop and len(prop.value) else None


def stop_and_drain(d, process):
    """Ends a started program and drops the X events it left behind, so the
    next start sees only its own."""
    process.send_signal(signal.SIGTERM)
    process.wait()
    d.sync()
    while d.pending_events():
        d.next_event()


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


def cpu_ms(pid):
    """Time the process's threads have run on a processor, in ms: on a
    shared machine it varies far less than the time on the clock, which
    includes waiting for the processor."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as stat:
                total += int(stat.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return total / 1e6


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
                cpu = cpu_ms(process.pid)
                break
        time.sleep(SETTLE_S)
        figures = memory_kib(process.pid)
        figures["map"] = (mapped[0] - start) * 1000.0
        figures["ms"] = (drawn - start) * 1000.0
        figures["cpu"] = cpu
        return figures
    finally:
        stop_and_drain(d, process)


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
    print("load average before: {:.2f} {:.2f} {:.2f}".format(*os.getloadavg()))
    print(f"{'run':>4} {'program':<22}{'drawn ms':>9}{'map ms':>8}{'CPU ms':>8}{'RSS KiB':>9}{'PSS KiB':>9}")
    results = {name: [] for name, _ in programs}
    for run in range(1, runs + 1):
        for name, program in programs:
            figures = one_run(d, program)
            results[name].append(figures)
            print(f"{run:>4} {name:<22}{figures['ms']:>9.1f}{figures['map']:>8.1f}{figures['cpu']:>8.1f}"
                  f"{figures['rss']:>9}{figures['pss']:>9}",
                  flush=True)
    print("load average after: {:.2f} {:.2f} {:.2f}".format(*os.getloadavg()))

    print(f"\n{runs} runs each, medians; time from start to the window drawn (and to its map), memory {SETTLE_S} s later")
    medians = {}
    for name, _ in programs:
        rows = results[name]
        medians[name] = {
            "ms": statistics.median(r["ms"] for r in rows),
            "min": min(r["ms"] for r in rows),
            "map": statistics.median(r["map"] for r in rows),
            "cpu": statistics.median(r["cpu"] for r in rows),
            "rss": statistics.median(r["rss"] for r in rows),
            "pss": statistics.median(r["pss"] for r in rows),
        }
    yardsticks = [name for name, _ in programs][:2]
    print(f"{'program':<22}{'drawn ms':>9}{'min ms':>8}{'map ms':>8}{'CPU ms':>8}{'RSS KiB':>9}{'PSS KiB':>9}")
    for name, _ in programs:
        row = medians[name]
        print(f"{name:<22}{row['ms']:>9.1f}{row['min']:>8.1f}{row['map']:>8.1f}{row['cpu']:>8.1f}"
              f"{row['rss']:>9.0f}{row['pss']:>9.0f}")
    print(f"\nratios (drawn, map, CPU, RSS, PSS) to {' and to '.join(yardsticks)}")
    for name, _ in programs:
        row = medians[name]
        parts = []
        for yardstick in yardsticks:
            base = medians[yardstick]
            parts.append(f"{row['ms'] / base['ms']:.2f} {row['map'] / base['map']:.2f} {row['cpu'] / base['cpu']:.2f} "
                         f"{row['rss'] / base['rss']:.2f} {row['pss'] / base['pss']:.2f}")
        print(f"{name:<22}" + "   ".join(f"{p:>27}" for p in parts))
    d.close()


if __name__ == "__main__":
    main()
