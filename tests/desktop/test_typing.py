# SPDX-License-Identifier: GPL-3.0-or-later
"""Typing into the five boxes with real key presses: the key filters of the
speed, data-bits and stop-bits boxes, the six-character speed box, the free
port-name and parity boxes, completion from the list and Enter."""

import pytest

from desktop import press, send_text, settled, type_text

FILTERED = ["COM speed", "Data Bits", "Stop bits"]


def clear(box):
    """Empties a box as an operator does: click, select to the start, Backspace."""
    box.click_into_text()
    press("End", "shift+Home", "BackSpace")
    assert settled(box.text, "") == ""


def typed(window, name, keys):
    box = window.control(name)
    clear(box)
    type_text(keys)
    return box


# Typed, then what the box must hold. Each ends in an accepted key where it
# can, so that the expected text is only reached once every key has arrived.
REFUSED = [
    pytest.param("x7.", "7", id="letter-digit-dot"),
    pytest.param("x2.4", "24", id="letter-dot-between-digits"),
    pytest.param("Q1w2", "12", id="upper-and-lower-case"),
    pytest.param("3 4", "34", id="blank"),
    pytest.param("-5-6", "56", id="minus"),
    pytest.param("+,/;9", "9", id="other-signs"),
]


@pytest.mark.parametrize("keys, expected", REFUSED)
@pytest.mark.parametrize("name", FILTERED)
def test_filtered_box_enters_only_digits(window, name, keys, expected):
    box = typed(window, name, keys)
    # In the speed box "12" completes to "1200": the typed part counts here.
    assert settled(box.typed_text, expected) == expected


@pytest.mark.parametrize("keys, expected", REFUSED + [
    pytest.param("-5", "5", id="minus-first"),
    pytest.param("x5", "5", id="letter-first"),
    pytest.param(".5", "5", id="dot-first"),
])
@pytest.mark.parametrize("name", FILTERED)
def test_synthetic_key_events_are_filtered_as_real_presses(window, name, keys, expected):
    """Keys that an automation tool sends to the window as synthetic events
    (not through the X server's input) pass the same filter."""
    box = window.control(name)
    clear(box)
    send_text(window.x_window_id(), keys)
    assert settled(box.typed_text, expected) == expected


@pytest.mark.parametrize("name", FILTERED)
def test_digits_and_backspace_work_in_a_filtered_box(window, name):
    box = typed(window, name, "123")
    assert settled(box.text, "123") == "123"
    press("BackSpace")
    assert settled(box.text, "12") == "12"


# Keys that type no character edit and move as ever. On X11 Delete carries
# the character U+007F: it is still an editing key, not a typed one.
EDITING = [
    pytest.param(["Left", "Left"], "5", "10523", id="left"),
    pytest.param(["Home", "Right"], "5", "15023", id="home-right"),
    pytest.param(["Home", "Delete"], "5", "5023", id="home-delete"),
    pytest.param(["Left", "Delete"], "5", "1025", id="left-delete"),
    pytest.param(["Home", "End", "BackSpace"], "5", "1025", id="end-backspace"),
    pytest.param(["Home", "shift+End", "Delete"], "5", "5", id="select-delete"),
]


@pytest.mark.parametrize("keys, then, expected", EDITING)
@pytest.mark.parametrize("name", FILTERED + ["COM name"])
def test_editing_keys_edit_and_move(window, name, keys, then, expected):
    box = typed(window, name, "1023")
    assert settled(box.text, "1023") == "1023"
    press(*keys)
    type_text(then)
    assert settled(box.text, expected) == expected


def test_speed_box_takes_six_typed_characters(window):
    box = typed(window, "COM speed", "1234567")
    assert settled(box.text, "123456") == "123456"
    press("Left", "Left")
    type_text("9")
    assert settled(box.text, "123456") == "123456", "no seventh character in the middle either"
    press("BackSpace")
    type_text("8")
    assert settled(box.text, "123856") == "123856", "room made by Backspace takes a digit"
    press("End", "shift+Home")
    type_text("7")
    assert settled(box.text, "7") == "7", "typing over a selection stays possible"


@pytest.mark.parametrize("name", ["Data Bits", "Stop bits"])
def test_other_filtered_boxes_take_any_number_of_digits(window, name):
    box = typed(window, name, "12345678")
    assert settled(box.text, "12345678") == "12345678"


@pytest.mark.parametrize("name, keys", [
    ("COM name", "ttyUSB0 x"),
    ("COM name", "/dev/tty-S.1"),
    ("Parity", "none "),
    ("Parity", "od d-."),
])
def test_port_name_and_parity_take_any_text(window, name, keys):
    box = typed(window, name, keys)
    assert settled(box.text, keys) == keys


@pytest.mark.parametrize("name, keys, shown, completed", [
    ("COM name", "COM2", "COM2", ""),
    ("COM name", "COM1", "COM1", ""),
    ("COM name", "COM23", "COM23", ""),
    ("Parity", "Sp", "Space", "ace"),
    ("Parity", "E", "Even", "ven"),
    ("COM speed", "115", "115200", "200"),
    ("COM speed", "96", "9600", "00"),
])
def test_typing_the_start_of_an_entry_completes_it(window, name, keys, shown, completed):
    box = typed(window, name, keys)
    assert settled(box.text, shown) == shown
    assert box.selected_text() == completed


@pytest.mark.parametrize("name, keys, entries", [
    ("COM name", "ttyUSB0", 24),
    ("COM speed", "14400", 8),
    ("Parity", "Odd ", 5),
])
def test_enter_keeps_a_hand_typed_text_out_of_the_list(window, name, keys, entries):
    box = typed(window, name, keys)
    assert settled(box.text, keys) == keys
    before = box.list_entries()
    assert len(before) == entries
    press("Return")
    assert settled(box.text, keys) == keys
    assert box.list_entries() == before
