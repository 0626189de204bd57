# SPDX-License-Identifier: GPL-3.0-or-later
"""The end of the desktop session, told by a real X session manager (XSMP):
a logout ends the program without the close, so the settings file stays as
it was; a save that is no logout, or a logout called off, leaves the close
as it was, and the next close writes what the operator changed."""

import os
import select
import subprocess
import time

import pytest

from desktop import TIMEOUT, press, settings_file, settled, type_text

STORED = settings_file(number="COM3", speed="19200")


class SessionManager:
    """tests/desktop/session_manager: one word a line in, one event a line out."""

    def __init__(self):
        executable = os.environ.get("SCALE_SESSION_MANAGER_EXE")
        if not executable:
            pytest.fail("SCALE_SESSION_MANAGER_EXE must name the built session manager (ctest sets it)",
                        pytrace=False)
        self.process = subprocess.Popen([executable], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        # Read unbuffered: two lines may come in one read.
        self.received = b""
        self.address = self.next_line()

    def next_line(self, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.received:
            readable, _, _ = select.select([self.process.stdout], [], [], max(0, deadline - time.monotonic()))
            assert readable, f"the session manager said nothing within {timeout} s"
            chunk = os.read(self.process.stdout.fileno(), 4096)
            assert chunk, "the session manager ended"
            self.received += chunk
        line, _, self.received = self.received.partition(b"\n")
        return line.decode()

    def ask(self, request):
        self.process.stdin.write(request + "\n")
        self.process.stdin.flush()

    def stop(self):
        self.process.stdin.close()
        self.process.wait(TIMEOUT)


@pytest.fixture
def session(monkeypatch):
    manager = SessionManager()
    # The program finds its session manager as a desktop session tells it.
    monkeypatch.setenv("SESSION_MANAGER", manager.address)
    yield manager
    manager.stop()


def change_speed(program, text):
    speed = program.control("COM speed")
    speed.click_into_text()
    press("End", "shift+Home", "BackSpace")
    type_text(text)
    assert settled(speed.text, text) == text


@pytest.mark.parametrize("request_, ends", [
    ("logout", True),
    ("cancelled-logout", False),
    ("checkpoint", False),
])
def test_the_end_of_the_session_ends_the_program_without_the_close(start, session, request_, ends):
    program = start(STORED)
    program.window()
    assert session.next_line() == "registered"
    change_speed(program, "2400")

    session.ask(request_)
    # Nothing to ask the operator: the program answers the save at once.
    assert session.next_line() == "saved 1"
    if ends:
        assert session.next_line() == "closed"
        assert program.wait_exit() == 0, "the program ended with the session"
        assert program.settings() == STORED, "nothing written at the end of the session"
    else:
        program.window()
        assert program.running()
        assert program.settings() == STORED, "a save of the session writes nothing"
        program.click_close_box()
        assert program.wait_exit() == 0
        assert program.settings() == settings_file(number="COM3", speed="2400")
