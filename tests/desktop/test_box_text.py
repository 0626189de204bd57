# SPDX-License-Identifier: GPL-3.0-or-later
"""Text that reaches a box other than by typing it: a stored text keeps its
letter case when the focus leaves the box or Enter is pressed, and a pasted
text keeps the speed box's length limit (but not its key filter). Ctrl+V types
the control character ^V, which the speed box's key filter refuses as the
original's did: Shift+Insert and the middle button paste there."""

import pytest

from desktop import click_at, press, settled, settings_file, type_text, wait_for, xdotool


def focus_elsewhere(program):
    """Clicks into the timeout box and waits until it has the focus, so the
    box left behind has had its focus-out."""
    timeout = program.control("Timeout, ms")
    timeout.click()
    assert wait_for(lambda: timeout.focused, bool), "the timeout box never took the focus"


@pytest.mark.parametrize("name, key, stored", [
    ("Parity", "parity", "none"),
    ("Parity", "parity", "eVEN"),
    ("COM name", "number", "com3"),
    ("COM name", "number", "Com12"),
])
def test_stored_text_keeps_its_case_when_the_focus_leaves_the_box(start, name, key, stored):
    program = start(settings_file(**{key: stored}))
    program.window()
    box = program.control(name)
    box.click_into_text()
    assert wait_for(lambda: box.focused or program.control(name).focused, bool)
    focus_elsewhere(program)
    assert box.text() == stored
    program.click_close_box()
    assert program.wait_exit() == 0
    assert f"={stored}\r\n" in program.settings()


def test_stored_lower_case_parity_still_ends_connect_silently(start, scale):
    sim = scale()
    program = start(settings_file(number=str(sim.link), parity="none"))
    program.window()
    program.control("Parity").click_into_text()
    program.control("Connect").click()
    focus_elsewhere(program)  # after the click on Connect has been handled
    assert program.no_box_open()
    assert program.status_text() == f"{sim.link} is CLOSED"
    assert program.control("Parity").text() == "none"
    assert sim.commands() == [], "nothing was polled"
    program.click_close_box()
    assert program.wait_exit() == 0
    assert "Parity=none\r\n" in program.settings()


@pytest.mark.parametrize("name, keys", [("Parity", "odd"), ("COM name", "com2")])
def test_enter_keeps_the_letter_case_that_was_typed(window, name, keys):
    box = window.control(name)
    box.click_into_text()
    press("End", "shift+Home", "BackSpace")
    assert settled(box.text, "") == ""
    type_text(keys)
    assert settled(box.text, keys) == keys
    press("Return")
    focus_elsewhere(window)
    assert box.text() == keys


# ---------------------------------------------------------------------------
# Pasting into the speed box

CLIPPED = "abcdefgh"  # letters: the key filter is for typing only


def copy_from_port_name_box(program):
    """Puts CLIPPED into the port-name box, selected (the X selection) and
    copied (the clipboard)."""
    com = program.control("COM name")
    com.click_into_text()
    press("End", "shift+Home", "BackSpace")
    type_text(CLIPPED)
    assert settled(com.text, CLIPPED) == CLIPPED
    press("End", "shift+Home", "ctrl+c")
    assert settled(com.selected_text, CLIPPED) == CLIPPED
    return com


def speed_box_holding(program, digits):
    speed = program.control("COM speed")
    speed.click_into_text()
    press("End", "shift+Home", "BackSpace")
    type_text(digits)
    assert settled(speed.text, digits) == digits
    return speed


def end_of_text(box):
    """A point in the box's edit field right of its text."""
    x, y, width, height = box.text_extents()
    return x + width - 4, y + height // 2


def paste_by_keys(keys):
    def paste(program, speed):
        press(keys)
    return paste


def paste_by_middle_button(program, speed):
    x, y = end_of_text(speed)
    xdotool("mousemove", str(x), str(y), "click", "2")


WAYS = [
    pytest.param(paste_by_keys("shift+Insert"), id="shift-insert"),
    pytest.param(paste_by_middle_button, id="middle-button"),
]


@pytest.mark.parametrize("way", WAYS)
@pytest.mark.parametrize("before, after", [
    ("", "abcdef"),
    ("77", "77abcd"),
    ("77777", "77777a"),
    ("777777", "777777"),
])
def test_speed_box_takes_only_what_fits_of_a_pasted_text(start, way, before, after):
    program = start(None)
    program.window()
    # The speed box first: clearing it selects its text, which would take
    # the place of the text to paste in the X selection.
    speed = speed_box_holding(program, before)
    copy_from_port_name_box(program)
    click_at(*end_of_text(speed))
    assert wait_for(lambda: speed.focused, bool), "the speed box never took the focus"
    way(program, speed)
    check_speed_and_close(program, speed, before, after)


def check_speed_and_close(program, speed, before, after):
    """The speed box shows `after` once the paste is handled, and the close
    stores it."""
    if after == before:
        # Nothing fits: wait for the paste to have been handled by a round
        # trip through the program (the next click is handled after it).
        focus_elsewhere(program)
        assert speed.text() == before
    else:
        assert settled(speed.text, after) == after
    program.click_close_box()
    assert program.wait_exit() == 0
    assert f"Speed, bps={after}\r\n" in program.settings()


def test_a_longer_stored_speed_is_kept_but_a_paste_does_not_grow_it(start):
    program = start(settings_file(speed="1234567890"))
    program.window()
    speed = program.control("COM speed")
    assert speed.text() == "1234567890"
    speed.click_into_text()
    press("End", "BackSpace", "BackSpace", "BackSpace")
    copy_from_port_name_box(program)
    click_at(*end_of_text(speed))
    assert settled(speed.text, "1234567") == "1234567"
    press("shift+Insert")
    focus_elsewhere(program)
    assert speed.text() == "1234567"
