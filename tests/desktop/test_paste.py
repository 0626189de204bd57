# SPDX-License-Identifier: GPL-3.0-or-later
"""Text put into the speed box without keys: Paste from the edit field's
context menu, and a text dragged from another program's window and dropped
on the box. Either way the box keeps at most six characters, and the close
writes what it holds."""

import os
import select
import subprocess

import pytest

from Xlib import X, display
from Xlib.error import XError

from desktop import TIMEOUT, click_at, press, wait_for, xdotool
from test_box_text import (CLIPPED, check_speed_and_close, copy_from_port_name_box, end_of_text,
                           speed_box_holding)

# Before and after, as the speed box holds them; letters, since the key
# filter is for typing only.
FITS = [
    ("", "abcdef"),
    ("77", "77abcd"),
    ("777777", "777777"),
]

# Where the other program's window goes: below the program's window, which
# the screen's middle holds.
SOURCE_AT = (20, 660)


def popups_of(program):
    """The program's menus on screen (override-redirect windows)."""
    screen = display.Display()
    try:
        pid_atom = screen.intern_atom("_NET_WM_PID")
        found = []
        for window in screen.screen().root.query_tree().children:
            try:
                attributes = window.get_attributes()
                owner = window.get_full_property(pid_atom, X.AnyPropertyType)
            except XError:
                continue  # gone meanwhile
            if (attributes.map_state == X.IsViewable and attributes.override_redirect and owner is not None
                    and list(owner.value) == [program.process.pid]):
                found.append(window.id)
        return found
    finally:
        screen.close()


class DragSource:
    """tests/desktop/drag_source: another program's window holding text, all
    of it selected, which tells what the window under a drag answers."""

    def __init__(self, text):
        executable = os.environ.get("SCALE_DRAG_SOURCE_EXE")
        if not executable:
            pytest.fail("SCALE_DRAG_SOURCE_EXE must name the built drag source (ctest sets it)", pytrace=False)
        env = dict(os.environ, QT_QPA_PLATFORM="xcb")
        self.process = subprocess.Popen([executable, text, *map(str, SOURCE_AT)], stdout=subprocess.PIPE, env=env)
        self.received = b""
        self.lines = []
        assert wait_for(lambda: self._read(TIMEOUT), lambda lines: "ready" in lines, timeout=TIMEOUT), \
            "the drag source never showed"
        # On the text's first letters, inside the selection.
        self.at = SOURCE_AT[0] + 12, SOURCE_AT[1] + 20

    def _read(self, timeout=0):
        """Its lines so far, after taking in what has come (raw reads: two
        lines may come in one)."""
        readable, _, _ = select.select([self.process.stdout], [], [], timeout)
        if readable:
            chunk = os.read(self.process.stdout.fileno(), 4096)
            assert chunk, "the drag source ended"
            self.received += chunk
            *complete, self.received = self.received.split(b"\n")
            self.lines += [line.decode() for line in complete]
        return self.lines

    def accepted(self):
        """Whether the window under the drag last answered that it takes a drop."""
        answers = [line for line in self._read() if line in ("accepted", "refused")]
        return bool(answers) and answers[-1] == "accepted"

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


@pytest.fixture
def drag_source():
    """drag_source(text): a DragSource showing text."""
    sources = []

    def show(text):
        sources.append(DragSource(text))
        return sources[-1]

    yield show
    for source in sources:
        source.stop()


@pytest.mark.parametrize("before, after", FITS)
def test_paste_from_the_context_menu_keeps_six_characters(start, before, after):
    program = start(None)
    program.window()
    speed = speed_box_holding(program, before)
    copy_from_port_name_box(program)
    x, y = end_of_text(speed)
    click_at(x, y)
    assert wait_for(lambda: speed.focused, bool), "the speed box never took the focus"
    xdotool("mousemove", str(x), str(y), "click", "3")
    # The edit field's own menu is not announced to screen readers: it is
    # found on the screen, and Paste chosen by its underlined letter.
    menu = wait_for(lambda: popups_of(program), bool)
    assert menu, "the context menu never opened"
    press("p")
    assert not wait_for(lambda: popups_of(program), lambda shown: not shown), "the context menu stayed open"
    check_speed_and_close(program, speed, before, after)


def caret(box):
    return box._text_node().queryText().caretOffset


@pytest.mark.parametrize("before, after", FITS)
def test_a_text_dropped_from_another_program_keeps_six_characters(start, drag_source, before, after):
    program = start(None)
    program.window()
    speed = speed_box_holding(program, before)
    # The caret at the start: the box moves it under a text dragged over it,
    # which tells when the box has seen the drag where it is to drop.
    press("Home")
    assert wait_for(lambda: caret(speed), lambda offset: offset == 0) == 0
    source = drag_source(CLIPPED)
    start_at = source.at
    target = end_of_text(speed)
    # The hand of an operator: press on the selected text, move away in
    # steps (a drag starts after a few pixels), rest on the box, release.
    xdotool("mousemove", "--sync", *map(str, start_at), "mousedown", "1")
    steps = 8
    for step in range(1, steps + 1):
        x = start_at[0] + (target[0] - start_at[0]) * step // steps
        y = start_at[1] + (target[1] - start_at[1]) * step // steps
        xdotool("mousemove", "--sync", str(x), str(y))
    # The dragging program tells the box where the text is only once the box
    # has answered the last place, and drops on release only after the box
    # has said it takes the text: small moves on the box until it has, and
    # until it shows a drop place off the start (an empty box has no other).
    wiggle = iter(range(10**6))

    def box_answered():
        xdotool("mousemove", "--sync", str(target[0] - next(wiggle) % 2), str(target[1]))
        return source.accepted() and (caret(speed) > 0 or not before)

    assert wait_for(box_answered, bool, interval=0.1), "the box never took the dragged text over it"
    xdotool("mouseup", "1")
    check_speed_and_close(program, speed, before, after)
