# SPDX-License-Identifier: GPL-3.0-or-later
"""The timeout spinner by mouse and keys, and the keyboard focus: Tare at
start, Tab through Tare, Zero and the weight box, and Tab out of a box."""

import pytest

from desktop import press, settled, settings_file, wait_for


@pytest.mark.parametrize("delay, clicks, expected", [
    pytest.param("0", ["up", "up"], "2", id="up"),
    pytest.param("0", ["up", "up", "down"], "1", id="up-down"),
    pytest.param("0", ["down"], "0", id="stops-at-0"),
    pytest.param("2", ["down", "down", "down", "down"], "0", id="down-to-0-and-stops"),
    pytest.param("998", ["up", "up", "up"], "999", id="stops-at-999"),
    pytest.param("999", ["down"], "998", id="down-from-999"),
])
def test_spinner_arrows_by_mouse(start, delay, clicks, expected):
    program = start(settings_file(delay=delay))
    program.window()
    timeout = program.control("Timeout, ms")
    assert timeout.text() == delay
    arrows = {"up": program.control("Increase timeout"), "down": program.control("Decrease timeout")}
    for arrow in clicks:
        arrows[arrow].click()
    assert settled(timeout.text, expected) == expected


@pytest.mark.parametrize("delay, keys, expected", [
    pytest.param("0", ["Up", "Up", "Up"], "3", id="up"),
    pytest.param("0", ["Up", "Down"], "0", id="up-down"),
    pytest.param("0", ["Down"], "0", id="stops-at-0"),
    pytest.param("998", ["Up", "Up"], "999", id="stops-at-999"),
    pytest.param("5", ["Down", "Down", "7"], "3", id="typing-changes-nothing"),
])
def test_spinner_by_up_and_down_keys_in_the_timeout_box(start, delay, keys, expected):
    program = start(settings_file(delay=delay))
    program.window()
    timeout = program.control("Timeout, ms")
    timeout.click()
    assert wait_for(lambda: timeout.focused, bool)
    press(*keys)
    assert settled(timeout.text, expected) == expected


def test_tab_order_is_tare_zero_weight_with_tare_focused_at_start(start):
    program = start()
    program.window()
    tare, zero, weight = (program.control(n) for n in ("Tare", "Zero", "Current weight"))
    assert wait_for(lambda: tare.focused, bool), "Tare has the focus when the window opens"
    for key, expected in [("Tab", zero), ("Tab", weight), ("Tab", tare),
                          ("shift+Tab", weight), ("shift+Tab", zero), ("shift+Tab", tare)]:
        press(key)
        assert wait_for(lambda: expected.focused, bool), f"{key} should move the focus to {expected.name}"


@pytest.mark.parametrize("name", ["COM name", "COM speed", "Parity", "Data Bits", "Stop bits"])
@pytest.mark.parametrize("key", ["Tab", "shift+Tab"])
def test_tab_moves_the_focus_out_of_a_box(start, name, key):
    program = start()
    program.window()
    box = program.control(name)
    before = box.text()
    box.click_into_text()
    assert wait_for(lambda: box.focused, bool)
    press(key)
    stops = [program.control(n) for n in ("Tare", "Zero", "Current weight")]
    assert wait_for(lambda: any(stop.focused for stop in stops), bool), f"{key} left the focus in {name}"
    assert not box.focused
    assert box.text() == before
