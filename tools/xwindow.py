#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Starts a program on the X display and handles its window as a desktop
would, with no window manager and no tool but python3-xlib.

  xwindow.py run-and-close [--log FILE] [--run SECONDS] -- COMMAND [ARG...]
      waits for the program's window, lets it run, then asks the window to
      close with WM_DELETE_WINDOW, which is what a window manager's close box
      sends, and expects the program to end with exit code 0.
  xwindow.py screenshot --out FILE [--run SECONDS] -- COMMAND [ARG...]
      waits for the window, lets the program run, saves a picture of the
      window alone (ImageMagick's import) and ends the program.

Exit codes: 0 done, 1 usage or display error, 2 no window, 3 the program
ended by itself, 4 it did not close, 5 it closed with another exit code,
6 no picture.
"""
import argparse
import subprocess
import sys
import time

from Xlib import X
from Xlib import display as xdisplay
from Xlib.error import DisplayError, XError
from Xlib.protocol import event

WINDOW_LIMIT_S = 30
CLOSE_LIMIT_S = 20


class Failure(Exception):
    def __init__(self, message, code):
        super().__init__(message)
        self.code = code


class Desktop:
    def __init__(self):
        try:
            self.display = xdisplay.Display()
        except DisplayError as error:
            raise Failure("cannot open the X display: %s" % error, 1) from error
        self.root = self.display.screen().root
        self.net_wm_pid = self.display.intern_atom("_NET_WM_PID")
        self.net_wm_name = self.display.intern_atom("_NET_WM_NAME")
        self.utf8_string = self.display.intern_atom("UTF8_STRING")
        self.wm_protocols = self.display.intern_atom("WM_PROTOCOLS")
        self.wm_delete_window = self.display.intern_atom("WM_DELETE_WINDOW")

    def shown_windows_of(self, pid):
        """The program's top-level windows that are on screen."""
        found = []
        for window in self.root.query_tree().children:
            try:
                attributes = window.get_attributes()
                if attributes.map_state != X.IsViewable or attributes.override_redirect:
                    continue
                owner = window.get_full_property(self.net_wm_pid, X.AnyPropertyType)
            except XError:
                continue  # gone in the meantime
            if owner is not None and list(owner.value) == [pid]:
                found.append(window)
        return found

    def title_of(self, window):
        name = window.get_full_property(self.net_wm_name, self.utf8_string)
        if name is not None:
            value = name.value
            return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
        return window.get_wm_name() or ""

    def ask_to_close(self, window):
        message = event.ClientMessage(
            window=window, client_type=self.wm_protocols,
            data=(32, [self.wm_delete_window, X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=X.NoEventMask)
        self.display.flush()


class Program:
    def __init__(self, command, log_path):
        with open(log_path, "wb") as log:
            try:
                self.process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT)
            except OSError as error:
                raise Failure("cannot start %s: %s" % (command[0], error), 2) from error

    def ended(self):
        return self.process.poll() is not None

    def stop(self):
        if not self.ended():
            self.process.kill()
            self.process.wait()

    def wait_for_window(self, desktop):
        deadline = time.monotonic() + WINDOW_LIMIT_S
        while True:
            if self.ended():
                raise Failure("the program ended with code %d before showing a window"
                              % self.process.returncode, 2)
            windows = desktop.shown_windows_of(self.process.pid)
            if windows:
                return windows[0]
            if time.monotonic() > deadline:
                raise Failure("no window appeared within %d s" % WINDOW_LIMIT_S, 2)
            time.sleep(0.2)

    def keep_running(self, seconds):
        time.sleep(seconds)
        if self.ended():
            raise Failure("the program ended by itself with code %d" % self.process.returncode, 3)
        print("still running after %g s" % seconds)


def run_and_close(desktop, program, window, arguments):
    program.keep_running(arguments.run)
    desktop.ask_to_close(window)
    try:
        code = program.process.wait(timeout=CLOSE_LIMIT_S)
    except subprocess.TimeoutExpired as error:
        raise Failure("the window did not close within %d s of the close request"
                      " (an error box is open if the settings could not be written)" % CLOSE_LIMIT_S, 4) from error
    if code != 0:
        raise Failure("the program ended with code %d after the close request" % code, 5)
    print("closed by the close request, exit code 0")


def screenshot(desktop, program, window, arguments):
    program.keep_running(arguments.run)
    taken = subprocess.run(["import", "-window", hex(window.id), arguments.out], check=False)
    if taken.returncode != 0:
        raise Failure("import could not take the picture", 6)
    print("picture of the window: %s" % arguments.out)


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    actions = parser.add_subparsers(dest="action", required=True)
    close = actions.add_parser("run-and-close")
    close.add_argument("--run", type=float, default=2, help="seconds to let it run")
    close.add_argument("--log", default="/dev/null", help="where the program's output goes")
    close.set_defaults(work=run_and_close)
    shot = actions.add_parser("screenshot")
    shot.add_argument("--run", type=float, default=5, help="seconds to let it run first")
    shot.add_argument("--log", default="/dev/null", help="where the program's output goes")
    shot.add_argument("--out", required=True, help="the picture file")
    shot.set_defaults(work=screenshot)
    for action in (close, shot):
        action.add_argument("command", nargs="+", help="the program and its arguments, after --")
    return parser.parse_args()


def main():
    arguments = parse_arguments()
    program = None
    try:
        desktop = Desktop()
        program = Program(arguments.command, arguments.log)
        window = program.wait_for_window(desktop)
        print('window shown: "%s"' % desktop.title_of(window))
        arguments.work(desktop, program, window, arguments)
    except Failure as failure:
        print(failure)
        return failure.code
    finally:
        if program is not None:
            program.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
