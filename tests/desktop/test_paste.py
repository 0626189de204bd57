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


@pytest.fixture
def drag_source():
    """drag_source(text): another program's window holding text, all of it
    selected; its middle on screen is returned."""
    processes = []

    def show(text):
        executable = os.environ.get("SCALE_DRAG_SOURCE_EXE")
        if not executable:
            pytest.fail("SCALE_DRAG_SOURCE_EXE must name the built drag source (ctest sets it)", pytrace=False)
        env = dict(os.environ, QT_QPA_PLATFORM="xcb")
        process = subprocess.Popen([executable, text, *map(str, SOURCE_AT)], stdout=subprocess.PIPE, env=env,
                                   text=True)
        processes.append(process)
        readable, _, _ = select.select([process.stdout], [], [], TIMEOUT)
        assert readable and process.stdout.readline().strip() == "ready", "the drag source never showed"
        # On the text's first letters, inside the selection.
        return SOURCE_AT[0] + 12, SOURCE_AT[1] + 20

    yield show
    for process in processes:
        process.kill()
        process.wait()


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
    target = end_of_text(speed)
    # The hand of an operator: press on the selected text, move away in
    # steps (a drag starts after a few pixels), rest on the box, release.
    xdotool("mousemove", "--sync", *map(str, source), "mousedown", "1")
    steps = 8
    for step in range(1, steps + 1):
        x = source[0] + (target[0] - source[0]) * step // steps
        y = source[1] + (target[1] - source[1]) * step // steps
        xdotool("mousemove", "--sync", str(x), str(y))
    # The dragging program tells the box where the text is only once the box
    # has answered the last place: small moves on the box until it shows a
    # drop place off the start (an empty box has no other place).
    wiggle = iter(range(10**6))

    def caret_while_moving():
        xdotool("mousemove", "--sync", str(target[0] - next(wiggle) % 2), str(target[1]))
        return caret(speed)

    seen = wait_for(caret_while_moving, lambda offset: offset > 0 or not before, interval=0.1)
    assert seen > 0 or not before, "the box never showed the dragged text over it"
    xdotool("mouseup", "1")
    check_speed_and_close(program, speed, before, after)
