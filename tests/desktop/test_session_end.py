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

from desktop import TIMEOUT, settings_file
from screen_and_scale import stop_process
from test_box_text import speed_box_holding

STORED = settings_file(number="COM3", speed="19200")


class SessionManager:
    """tests/desktop/session_manager: one word a line in, one event a line out."""

    def __init__(self):
        executable = os.environ.get("SCALE_SESSION_MANAGER_EXE")
        if not executable:
            missing = "no session manager was built (libSM missing)"
            if os.environ.get("SCALE_DISPLAY_REQUIRE_DESKTOP") == "1":
                pytest.fail(f"{missing}, and the desktop tests are required here", pytrace=False)
            pytest.skip(missing)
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
        # It ends by itself at the end of its input; stopped if it hangs.
        self.process.stdin.close()
        try:
            self.process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            stop_process(self.process)


@pytest.fixture
def session(monkeypatch):
    manager = SessionManager()
    # The program finds its session manager as a desktop session tells it.
    monkeypatch.setenv("SESSION_MANAGER", manager.address)
    yield manager
    manager.stop()


@pytest.mark.parametrize("request_, ends", [
    ("logout", True),
    ("cancelled-logout", False),
    ("checkpoint", False),
])
def test_the_end_of_the_session_ends_the_program_without_the_close(start, session, request_, ends):
    program = start(STORED)
    program.window()
    assert session.next_line() == "registered"
    speed_box_holding(program, "2400")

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
