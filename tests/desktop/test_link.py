# SPDX-License-Identifier: GPL-3.0-or-later
"""Connect and Disconnect against the scale simulator, clicked as an
operator clicks: the locks, the status text, the weight, Tare and Zero
reaching the scale, and the boxes of a busy port and of a speed that is no
number, each closed by a click on its button."""

import fcntl
import os

import pytest

from desktop import settled, settings_file, wait_for

# Locked while connected, in this order.
LINE_CONTROLS = ["COM name", "COM speed", "Parity", "Data Bits", "Stop bits", "Control RTS", "Auto open"]
# Never locked by the link.
ALWAYS_USABLE = ["Connect", "Tare", "Zero", "Timeout, ms", "Increase timeout", "Decrease timeout"]
BUSY_TEXT = "Избраният COM порт за везна 1 се използува от друга програма!"
TITLE = "scale-display"  # the program file's name: the caption of its boxes


def enabled_states(program, names):
    return {name: program.control(name).enabled for name in names}


def test_connect_disconnect_with_the_scale(start, scale):
    sim = scale("weight 1234\n")
    program = start(settings_file(number=str(sim.link)))
    program.window()
    assert program.status_text() == f"{sim.link} is CLOSED"

    program.control("Connect").click()
    assert settled(program.status_text, f"{sim.link} is OPEN") == f"{sim.link} is OPEN"
    assert program.status_panels()[1:] == ["", "", ""]
    assert enabled_states(program, LINE_CONTROLS) == dict.fromkeys(LINE_CONTROLS, False)
    assert enabled_states(program, ALWAYS_USABLE) == dict.fromkeys(ALWAYS_USABLE, True)
    weight = program.control("Current weight")
    assert settled(weight.text, "1234.0") == "1234.0"

    for button, command in [("Tare", "tare"), ("Zero", "zero"), ("Tare", "tare")]:
        before = sim.count(command)
        program.control(button).click()
        assert wait_for(lambda: sim.count(command), lambda n: n == before + 1) == before + 1, \
            f"{button} never reached the scale"

    program.control("Connect").click()
    assert settled(program.status_text, f"{sim.link} is CLOSED") == f"{sim.link} is CLOSED"
    assert enabled_states(program, LINE_CONTROLS) == dict.fromkeys(LINE_CONTROLS, True)
    assert sim.replies(1234), "no reply of 1234 went out"
    assert weight.text() != "", "the weight box keeps its last text"

    # Disconnected, Tare and Zero send nothing.
    sent = (sim.count("tare"), sim.count("zero"))
    program.control("Tare").click()
    program.control("Zero").click()
    program.control("Timeout, ms").click()  # a round trip through the event loop
    assert (sim.count("tare"), sim.count("zero")) == sent

    # And the same port connects again: Disconnect released it.
    program.control("Connect").click()
    assert settled(program.status_text, f"{sim.link} is OPEN") == f"{sim.link} is OPEN"


def busy_box_closed_by_click(program, port_name):
    program.control("Connect").click()
    box = program.box()
    assert (box.caption, box.text) == (TITLE, BUSY_TEXT)
    assert [b.name for b in box.buttons] == ["OK"]
    assert not box.has_icon
    program.close_box(box)
    assert settled(program.status_text, f"{port_name} is CLOSED") == f"{port_name} is CLOSED"
    assert enabled_states(program, LINE_CONTROLS) == dict.fromkeys(LINE_CONTROLS, True)


def test_port_held_by_another_program_gives_the_busy_box(start, scale):
    sim = scale()
    holder = os.open(sim.link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        program = start(settings_file(number=str(sim.link)))
        program.window()
        busy_box_closed_by_click(program, str(sim.link))
    finally:
        os.close(holder)
    # Released by the other program, the port connects.
    program.control("Connect").click()
    assert settled(program.status_text, f"{sim.link} is OPEN") == f"{sim.link} is OPEN"


def test_port_that_does_not_exist_gives_the_busy_box(start, tmp_path):
    missing = str(tmp_path / "ttyNothing")
    program = start(settings_file(number=missing))
    program.window()
    busy_box_closed_by_click(program, missing)


@pytest.mark.parametrize("speed", ["abc", "96 00", ""])
def test_speed_that_is_no_number_gives_the_conversion_error(start, scale, speed):
    sim = scale()
    program = start(settings_file(number=str(sim.link), speed=speed))
    program.window()
    program.control("Connect").click()
    if speed == "":
        # An empty text: Connect does nothing at all.
        program.control("Timeout, ms").click()
        assert program.no_box_open()
        assert program.status_text() == f"{sim.link} is CLOSED"
        return
    box = program.box()
    assert (box.caption, box.text) == (TITLE, f"'{speed}' is not a valid integer value.")
    assert [b.name for b in box.buttons] == ["OK"]
    assert box.has_icon, "the error box shows the error icon"
    program.close_box(box)
    assert program.status_text() == f"{sim.link} is CLOSED"
    assert enabled_states(program, LINE_CONTROLS) == dict.fromkeys(LINE_CONTROLS, True)
    assert sim.commands() == [], "nothing was polled"
