#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The serial port and the link steps on the Linux kernel's own drivers: a
QEMU machine with an FTDI USB-serial adapter on xHCI (the kernel's ftdi_sio,
/dev/ttyUSB0) and a 16550 UART (the kernel's 8250, /dev/ttyS1), each played
by the scale simulator on a host pty. The program's code runs in the guest as
vm-guest-driver; this script unplugs and plugs the adapter over QEMU's
monitor, reads what the emulated chips were told from QEMU's trace, and
checks what the guest saw. Exits 1 on the first failed case; never skips.

usage: run_vm_cases.py DRIVER SCALE_SIM [CASE...]"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from machine import LIMIT, Failure, Machine, Simulator  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

# The guest's usb-serial devices come and go; each plug gets a chardev of its own.
plug_count = 0


def field(lines, key):
    """The first "key ..." line of a case, split into words after the key."""
    for line in lines:
        if line.startswith(key + " "):
            return line[len(key) + 1:]
    raise Failure(f"no '{key}' line in {lines}")


def values(text):
    """'a=1 b=x' -> {'a': '1', 'b': 'x'}"""
    return dict(re.findall(r"(\S+?)=(\S+)", text))


def check(condition, what, lines=None):
    if not condition:
        detail = "\n  ".join(lines or [])
        raise Failure(what + (f"\n  guest:\n  {detail}" if detail else ""))


class Bench:
    def __init__(self, driver, sim, folder):
        self.driver = driver
        self.sim_command = sim
        self.folder = folder
        self.uart_sim = Simulator(sim, "weight -1234\n", folder, "uart")
        self.machine = build_and_boot(driver, folder, self.uart_sim.device)
        self.usb_sim = None
        self.chardev = None
        self.notes = []

    def note(self, text):
        self.notes.append(text)
        print("    " + text, flush=True)

    def guest(self, command, on_line=None):
        lines, status = self.machine.run(command, on_line)
        check(status == 0, f"'{command}' ended with {status}", lines)
        return lines

    def plug(self, script, node="ttyUSB0"):
        """A fresh scale behind a fresh adapter, plugged in; waits for its node."""
        global plug_count
        self.unplug_adapter()
        if self.usb_sim:
            self.usb_sim.stop()
        plug_count += 1
        self.usb_sim = Simulator(self.sim_command, script, self.folder, f"usb{plug_count}")
        self.chardev = f"cu{plug_count}"
        self.machine.hmp(f"chardev-add serial,id={self.chardev},path={self.usb_sim.device}")
        self.replug(node)

    def ensure_adapter(self):
        if not self.usb_sim:
            self.plug("weight 98765\n")

    def replug(self, node="ttyUSB0"):
        # QEMU lets go of the chardev a little after the unplugged device has
        # left its tree: until then device_add says it is in use.
        command = f"device_add usb-serial,chardev={self.chardev},id=adapter"
        reply = self.machine.wait_hmp(command, lambda r: "is in use" not in r)
        check(reply == "", f"device_add: {reply}")
        self.guest(f"vm-guest-driver wait-node /dev/{node} present")

    def device_del(self):
        self.machine.hmp("device_del adapter")

    def unplug_adapter(self):
        """device_del, and waits until QEMU has let go of the device."""
        if 'id "adapter"' not in self.machine.hmp("info qtree"):
            return
        self.device_del()
        self.machine.wait_hmp("info qtree", lambda r: "id \"adapter\"" not in r)

    def dmesg(self):
        """Kernel messages since the last call."""
        return [l[len("kernel "):] for l in self.guest("dmesg -c | sed 's/^/@@ kernel /'")]

    def stop(self):
        self.machine.stop()
        for s in (self.usb_sim, self.uart_sim):
            if s:
                s.stop()


def build_and_boot(driver, folder, uart_device):
    cache = subprocess.run([os.path.join(HERE, "build-guest.sh")], check=True, stdout=subprocess.PIPE,
                           text=True).stdout.strip().splitlines()[-1]
    overlay = os.path.join(folder, "overlay")
    os.makedirs(os.path.join(overlay, "bin"))
    subprocess.run(["cp", os.path.join(HERE, "init"), os.path.join(overlay, "init")], check=True)
    subprocess.run(["cp", driver, os.path.join(overlay, "bin", "vm-guest-driver")], check=True)
    initrd = os.path.join(folder, "initrd.gz")
    # Concatenated archives: the kernel unpacks the cached base, then ours over it.
    with open(initrd, "wb") as out:
        with open(os.path.join(cache, "base.cpio.gz"), "rb") as base:
            out.write(base.read())
        files = subprocess.run("find . | cpio --quiet -o -H newc | gzip -1", shell=True, cwd=overlay,
                               check=True, stdout=subprocess.PIPE).stdout
        out.write(files)
    return Machine(os.path.join(cache, "vmlinuz"), initrd, folder, uart_device)


def check_readings(lines, expected):
    """Every reading shown is the scale's; a negative one is first set
    without its sign and then with it, as the window's box is."""
    shown = [l.split(" ", 1)[1] for l in lines if l.startswith("weight ")]
    unsigned = expected.lstrip("-")
    check(expected in shown and all(w in (expected, unsigned) for w in shown),
          f"readings {shown}, expected {expected}", lines)
    check(field(lines, "result").startswith("ok errors=0"), "readings ended with errors", lines)
    return shown


# Cases ---------------------------------------------------------------------

def case_readings(b):
    """Connect, poll, decode over the UART and over the adapter, as on a pty."""
    lines = b.guest("vm-guest-driver readings ttyS1 4")
    check_readings(lines, "-1234.0")
    b.note("ttyS1: " + field(lines, "readings"))
    b.plug("weight 98765\n")
    lines = b.guest("vm-guest-driver readings ttyUSB0 3")
    check_readings(lines, "98765.0")
    b.note("ttyUSB0: " + field(lines, "readings"))


def case_busy(b):
    """A second opener of a held port is refused; after Disconnect it is not."""
    b.ensure_adapter()
    for port in ("ttyS1", "ttyUSB0"):
        lines = b.guest(f"vm-guest-driver busy {port}")
        held = values(field(lines, "held"))
        pid = field(lines, "held").split("pid=")[1]
        check(held["probe"] == "0", f"{port}: the busy probe passed on a held port", lines)
        check(held["other-user-errno"] == "16", f"{port}: another user's open gave {held['other-user-errno']}",
              lines)
        check(held["root-flock-errno"] == "11", f"{port}: a root flock gave {held['root-flock-errno']}", lines)
        check(held["lock"] == pid, f"{port}: lock file holds {held['lock']!r}, pid {pid}", lines)
        second = values(field(lines, "second-copy"))
        check(second == {"connected": "0", "message-boxes": "1"}, f"{port}: a second copy {second}", lines)
        released = values(field(lines, "released"))
        check(released == {"probe": "1", "other-user-errno": "0", "root-flock-errno": "0", "lock": "none"},
              f"{port}: after Disconnect {released}", lines)
        b.note(f"{port}: held: " + field(lines, "held") + "; released: " + field(lines, "released"))


SPEEDS = ["300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "115200"]
LINE_TABLE = [(s, "None", "8", "1") for s in SPEEDS] + [
    ("9600", p, d, st) for p in ("None", "Odd", "Even", "Mark", "Space") for d in ("7", "8") for st in ("1", "2")
]
PARITY_LCR = {"None": 0x00, "Odd": 0x08, "Even": 0x18, "Mark": 0x28, "Space": 0x38}
PARITY_FTDI = {"None": 0, "Odd": 1, "Even": 2, "Mark": 3, "Space": 4}


def run_lines(b, port, compare):
    """Each line setting of the table set by Connect; compare(setting, new
    trace lines) says what the chip was told, or raises."""
    args = " ".join(" ".join(row) for row in LINE_TABLE)
    seen = {"mark": len(b.machine.trace_lines()), "rows": 0}
    wrong = []

    def on_line(line):
        if not line.startswith("applied "):
            return
        row = tuple(line.split()[1:])
        trace = b.machine.trace_lines()
        try:
            compare(row, trace[seen["mark"]:])
        except (Failure, IndexError) as e:
            wrong.append(str(e))
        seen["mark"] = len(trace)
        seen["rows"] += 1
        b.machine.send("next")

    lines = b.guest(f"vm-guest-driver lines {port} {args}", on_line)
    check(not wrong, f"{port}: {len(wrong)} settings wrong:\n  " + "\n  ".join(wrong))
    check(field(lines, "result") == "ok errors=0", f"{port}: line settings", lines)
    check(seen["rows"] == len(LINE_TABLE), f"{port}: {seen['rows']} settings of {len(LINE_TABLE)}", lines)


def case_lines_uart(b):
    """Every value of the tables reaches the 16550's registers."""
    b.machine.hmp("trace-event serial_write on")

    def compare(row, trace):
        speed, parity, data, stop = row
        params = [l for l in trace if "serial_update_parameters" in l]
        check(params, f"ttyS1 {row}: no update of the UART's parameters")
        m = re.search(r"baudrate=(\d+) parity='(.)' data=(\d) stop=(\d)", params[-1])
        letter = {"None": "N", "Odd": "O", "Even": "E", "Mark": "O", "Space": "E"}[parity]
        check(m and m.groups() == (speed, letter, data, stop), f"ttyS1 {row}: the UART shows {params[-1]}")
        # The line control register, without the divisor latch bit: stick parity
        # shows only here.
        regs = [int(v, 16) for a, v in re.findall(r"serial_write write addr 0x(0[34]) val 0x(\w+)",
                                                    "\n".join(trace)) if a == "03"]
        lcr = [v for v in regs if not v & 0x80][-1]
        if not lcr & 0x08:
            lcr &= ~0x30  # even and stick parity mean nothing without a parity bit
        want = (0x02 if data == "7" else 0x03) | (0x04 if stop == "2" else 0) | PARITY_LCR[parity]
        check(lcr == want, f"ttyS1 {row}: LCR {lcr:#04x}, expected {want:#04x}")
        mcr = [int(v, 16) for v in re.findall(r"serial_write write addr 0x04 val 0x(\w+)", "\n".join(trace))]
        check(mcr and mcr[-1] & 0x03 == 0, f"ttyS1 {row}: DTR/RTS in MCR {mcr}")

    try:
        run_lines(b, "ttyS1", compare)
    finally:
        b.machine.hmp("trace-event serial_write off")
    b.note(f"ttyS1: {len(LINE_TABLE)} settings, speed, parity (stick bit in LCR), data, stop bits and DTR/RTS "
           "off as the UART registers show them")


def case_lines_adapter(b):
    """What ftdi_sio tells the adapter: its control requests."""
    b.ensure_adapter()
    rates = []

    def compare(row, trace):
        speed, parity, data, stop = row
        controls = [(int(r, 16), int(v, 16)) for r, v in
                    re.findall(r"usb_serial_handle_control dev \S+ got control 0x(\w+), value 0x(\w+)", "\n".join(trace))]
        sets = [v for r, v in controls if r == 0x4004]
        check(sets, f"ttyUSB0 {row}: no SET_DATA request")
        want = int(data) | PARITY_FTDI[parity] << 8 | (2 if stop == "2" else 0) << 11
        check(sets[-1] == want, f"ttyUSB0 {row}: SET_DATA {sets[-1]:#06x}, expected {want:#06x}")
        bauds = re.findall(r"usb_serial_set_baud dev \S+ baud rate (\d+)", "\n".join(trace))
        check(bauds and abs(int(bauds[-1]) - int(speed)) <= int(speed) * 0.01,
              f"ttyUSB0 {row}: baud {bauds}")
        rates.append((speed, bauds[-1]))
        modem = [v for r, v in controls if r == 0x4001]
        check(modem and modem[-1] == 0x0300, f"ttyUSB0 {row}: modem control {[hex(v) for v in modem]}")
        flow = [v for r, v in controls if r == 0x4002]
        check(flow and flow[-1] == 0, f"ttyUSB0 {row}: flow control {flow}")

    run_lines(b, "ttyUSB0", compare)
    odd_rates = ", ".join(f"{s} -> {r}" for s, r in rates if s != r)
    b.note(f"ttyUSB0: {len(LINE_TABLE)} settings as SET_DATA, SET_BAUD_RATE, no flow control, DTR/RTS "
           f"cleared; the FTDI divisor gives {odd_rates or 'every rate exactly'}")


def unplug_case(b, how, script):
    """The adapter unplugged with the port open, then what the guest saw."""
    b.plug(script)
    b.dmesg()

    def on_line(line):
        if line.startswith("unplug-now"):
            b.device_del()

    lines = b.guest(f"vm-guest-driver unplug ttyUSB0 {how}", on_line)
    result = values(field(lines, "result"))
    check(result == {"errors": "1", "closed-status": "1", "connected": "0"},
          f"unplug {how}: {field(lines, 'result')}", lines)
    cpu = int(values(field(lines, "idle"))["cpu-ms"])
    check(cpu < 200, f"unplug {how}: {cpu} ms of CPU in 2 s after the loss", lines)
    leaks = field(lines, "leaks")
    m = re.match(r"fds=(\d+)->(\d+) threads=(\d+)->(\d+)", leaks)
    check(m and m.group(1) == m.group(2) and m.group(3) == m.group(4), f"unplug {how}: leaks {leaks}", lines)
    b.machine.wait_hmp("info qtree", lambda r: "id \"adapter\"" not in r)
    kernel = [l for l in b.dmesg() if "ftdi" in l or "ttyUSB" in l]
    b.note(f"{how}: {field(lines, 'error')}; {field(lines, 'closed')}; idle {field(lines, 'idle')}; {leaks}"
           + (f"; {field(lines, 'during')}" if how == "write" else "")
           + (f"; {field(lines, 'node-gone')}" if how == "pause" else ""))
    b.note(f"  kernel: {' | '.join(k.split('] ', 1)[-1] for k in kernel) or 'nothing above its log level'}")
    return lines


def case_unplug_connected(b):
    unplug_case(b, "connected", "weight 98765\n")


def case_plug_back(b):
    """The same adapter back: the same name, as the program let go of it;
    and under another name while something else still holds the old one."""
    b.replug("ttyUSB0")
    lines = b.guest("vm-guest-driver readings ttyUSB0 2")
    check_readings(lines, "98765.0")
    b.note("back as ttyUSB0: " + field(lines, "readings"))
    # A holder of the old node keeps its number taken: the adapter comes back
    # as ttyUSB1. The guest's shell itself holds it, opened before the unplug.
    b.guest("exec 7</dev/ttyUSB0")
    try:
        b.unplug_adapter()
        b.guest("vm-guest-driver wait-node /dev/ttyUSB0 gone")
        b.replug("ttyUSB1")
        lines = b.guest("vm-guest-driver connect ttyUSB0")
        check(field(lines, "result") == "connected=0 message-boxes=1 errors=0",
              "Connect on the vanished name", lines)
        b.note("old name ttyUSB0 while held elsewhere: " + [l for l in lines if "message-box" in l][0])
        lines = b.guest("vm-guest-driver readings ttyUSB1 2")
        check_readings(lines, "98765.0")
        b.note("new name ttyUSB1: " + field(lines, "readings"))
    finally:
        # The next cases expect the adapter as ttyUSB0 again.
        b.guest("exec 7<&-")
        b.unplug_adapter()


def case_unplug_pause(b):
    unplug_case(b, "pause", "weight 98765\n")


def case_unplug_flood(b):
    unplug_case(b, "flood", "weight 98765\nflood 120 115200\n")


def case_unplug_write(b):
    unplug_case(b, "write", "silence 600000\n")


def case_line_closed(b):
    """The host's end of the UART closed: the guest's kernel delivers nothing
    more, and reports nothing either."""

    def on_line(line):
        if line.startswith("close-line-now"):
            b.uart_sim.stop()
            b.machine.send("closed")

    lines = b.guest("vm-guest-driver stall ttyS1 3", on_line)
    after = field(lines, "after-close")
    got = values(after)
    check(got["readings"] == "0" and got["errors"] == "0" and got["connected"] == "1",
          f"the closed line: {after}", lines)
    b.note("ttyS1 with its host end closed: " + after)

    # The same driver on the host, on a pty whose master closes: a lost device.
    sim = Simulator(b.sim_command, "weight -1234\n", b.folder, "pty")
    try:
        driver = subprocess.Popen([b.driver, "stall", sim.device, "3"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        pty_lines = []
        for line in driver.stdout:
            pty_lines.append(line.rstrip("\n")[3:])
            if line.startswith("@@ close-line-now"):
                sim.stop()
                driver.stdin.write("closed\n")
                driver.stdin.flush()
        driver.wait(timeout=LIMIT)
    finally:
        sim.stop()
    after = field(pty_lines, "after-close")
    got = values(after)
    check(got["errors"] == "1" and got["connected"] == "0", f"the pty closed under the port: {after}", pty_lines)
    b.note(f"a host pty closed the same way: {after}; "
           + [l for l in pty_lines if "error-box" in l][0].split(" ", 2)[2])


CASES = [
    ("readings", case_readings),
    ("busy", case_busy),
    ("lines-uart", case_lines_uart),
    ("lines-adapter", case_lines_adapter),
    ("unplug-connected", case_unplug_connected),
    ("plug-back", case_plug_back),
    ("unplug-pause", case_unplug_pause),
    ("unplug-flood", case_unplug_flood),
    ("unplug-write", case_unplug_write),
    ("line-closed", case_line_closed),  # last: the UART's scale is gone for good
]


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    driver, sim = sys.argv[1], sys.argv[2]
    wanted = sys.argv[3:]
    unknown = [w for w in wanted if w not in dict(CASES)]
    if unknown:
        print(f"unknown cases {unknown}; there are {[n for n, _ in CASES]}", file=sys.stderr)
        return 2
    folder = tempfile.mkdtemp(prefix="scale-display-vm.")
    started = time.monotonic()
    failed = []
    bench = None
    try:
        bench = Bench(driver, sim, folder)
        print(f"machine up in {time.monotonic() - started:.1f} s ({folder})", flush=True)
        for name, run in CASES:
            if wanted and name not in wanted:
                continue
            t0 = time.monotonic()
            print(f"[ RUN  ] {name}", flush=True)
            try:
                run(bench)
                print(f"[  OK  ] {name} ({time.monotonic() - t0:.1f} s)", flush=True)
            except (Failure, KeyError, IndexError, ValueError) as e:
                print(f"[ FAIL ] {name}: {type(e).__name__}: {e}", flush=True)
                failed.append(name)
    except Failure as e:
        print(f"FAIL: the machine: {e} (transcript in {folder})", flush=True)
        return 1
    finally:
        if bench:
            bench.stop()
    if failed:
        print(f"{len(failed)} failed in {time.monotonic() - started:.1f} s; console and QEMU trace in {folder}")
        return 1
    print(f"all passed in {time.monotonic() - started:.1f} s")
    shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
