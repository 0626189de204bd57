# SPDX-License-Identifier: GPL-3.0-or-later
"""The test machine: QEMU with an xHCI controller for the USB-serial adapter
and a 16550 as the guest's ttyS1, the console on QEMU's stdio, the monitor on
a socket; and the scale simulators on the host's pseudo-terminals behind
them. Every wait is on a state, with a generous limit."""

import os
import queue
import re
import socket
import subprocess
import threading
import time

LIMIT = 60.0  # seconds; only a fault waits this long


class Failure(Exception):
    pass


class Simulator:
    """build/tools/scale-sim playing a script on a pty of its own."""

    def __init__(self, command, script_text, folder, name):
        self.script = os.path.join(folder, name + ".script")
        with open(self.script, "w") as f:
            f.write(script_text)
        self.process = subprocess.Popen([command, "--script", self.script, "--quiet"],
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("device: "):
            raise Failure(f"scale-sim printed {line!r}")
        self.device = line.split(": ", 1)[1].strip()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=LIMIT)


class Machine:
    def __init__(self, kernel, initrd, folder, uart_device):
        self.folder = folder
        self.trace_path = os.path.join(folder, "qemu-trace.log")
        self.monitor_path = os.path.join(folder, "monitor.sock")
        self.transcript = open(os.path.join(folder, "console.log"), "w")
        self.lines = queue.Queue()
        command = [
            "qemu-system-x86_64", "-accel", "tcg", "-cpu", "max", "-m", "256", "-smp", "1",
            "-display", "none", "-no-reboot", "-nodefaults",
            "-kernel", kernel, "-initrd", initrd,
            "-append", "console=ttyS0 panic=-1 quiet",
            "-serial", "stdio",
            "-monitor", f"unix:{self.monitor_path},server=on,wait=off",
            "-D", self.trace_path,
            "-trace", "serial_update_parameters",
            "-trace", "usb_serial_set_*",
            "-trace", "usb_serial_handle_control",
            "-trace", "usb_serial_unsupported_*",
            "-device", "qemu-xhci,id=xhci",
            # The 16550 on the host's pty: the guest's ttyS1.
            "-chardev", f"serial,id=uart,path={uart_device}",
            "-device", "isa-serial,chardev=uart,index=1",
        ]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        self.started = time.monotonic()
        threading.Thread(target=self._read_console, daemon=True).start()
        self.expect(r"^@@ ready", LIMIT * 3)
        self.monitor = socket.socket(socket.AF_UNIX)
        self.monitor.connect(self.monitor_path)
        self._monitor_reply()

    def _read_console(self):
        for raw in self.process.stdout:
            line = raw.decode(errors="replace").rstrip("\r\n")
            self.transcript.write(f"{time.monotonic() - self.started:8.3f} {line}\n")
            self.transcript.flush()
            self.lines.put(line)
        self.lines.put(None)

    def expect(self, pattern, limit=LIMIT):
        """The next console line that matches; kernel lines in between are kept
        in the transcript only."""
        deadline = time.monotonic() + limit
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise Failure(f"no console line like {pattern!r} within {limit} s")
            if line is None:
                raise Failure("the machine stopped")
            if re.search(pattern, line):
                return line

    def send(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def run(self, command, on_line=None, limit=LIMIT * 2):
        """Runs a shell command in the guest; its "@@" lines, and its exit
        status. on_line(line) answers the driver's requests as they come."""
        self.send(command)
        seen = []
        deadline = time.monotonic() + limit
        while True:
            line = self.expect(r"^@@ ", max(0.0, deadline - time.monotonic()))
            m = re.match(r"^@@ exit (\d+)$", line)
            if m:
                return seen, int(m.group(1))
            seen.append(line[3:])
            if on_line:
                on_line(line[3:])

    def _monitor_reply(self):
        data = b""
        deadline = time.monotonic() + LIMIT
        self.monitor.settimeout(LIMIT)
        while not data.endswith(b"(qemu) "):
            if time.monotonic() > deadline:
                raise Failure("the monitor did not answer")
            chunk = self.monitor.recv(4096)
            if not chunk:
                raise Failure("the monitor closed")
            data += chunk
        text = re.sub(r"\x1b\[[0-9;]*[A-Za-z]|\r", "", data.decode(errors="replace"))
        return text

    def hmp(self, command):
        self.monitor.sendall((command + "\n").encode())
        reply = self._monitor_reply()
        # The echo of the command comes first, the prompt last.
        lines = [l for l in reply.split("\n") if l.strip() and not l.startswith("(qemu)")]
        return "\n".join(l for l in lines if command not in l)

    def wait_hmp(self, command, predicate, limit=LIMIT):
        deadline = time.monotonic() + limit
        while True:
            reply = self.hmp(command)
            if predicate(reply):
                return reply
            if time.monotonic() > deadline:
                raise Failure(f"{command!r} still answers {reply!r}")
            time.sleep(0.05)

    def trace_lines(self):
        with open(self.trace_path, errors="replace") as f:
            return f.read().splitlines()

    def stop(self):
        if self.process.poll() is None:
            try:
                self.send("poweroff -f")
                self.process.wait(timeout=LIMIT)
            except Exception:
                self.process.kill()
                self.process.wait()
        self.transcript.close()
