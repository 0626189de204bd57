# SPDX-License-Identifier: GPL-3.0-or-later
"""Ending the program: File, Exit and the close box, connected and not, and
the settings file each leaves; a settings write that fails keeps the window
open, and a later close writes."""

import shutil

import pytest

from desktop import settled, settings_file, type_text, press, wait_for

DEFAULTS = settings_file()


def connect(program, port):
    program.control("Connect").click()
    assert settled(program.status_text, f"{port} is OPEN") == f"{port} is OPEN"


def end_by(program, way):
    if way == "exit":
        program.choose_menu("File", "Exit")
    else:
        program.click_close_box()


@pytest.mark.parametrize("way", ["exit", "close-box"])
def test_first_start_shows_the_defaults_and_the_close_writes_them(start, way):
    program = start(None)
    program.window()
    shown = {name: program.control(name).text() for name in
             ("COM name", "COM speed", "Parity", "Data Bits", "Stop bits", "Timeout, ms")}
    assert shown == {"COM name": "COM1", "COM speed": "9600", "Parity": "None", "Data Bits": "8",
                     "Stop bits": "1", "Timeout, ms": "0"}
    assert not program.control("Control RTS").checked
    assert not program.control("Auto open").checked
    assert program.status_text() == "COM1 is CLOSED"
    assert not program.settings_path.exists(), "nothing is written at start"
    end_by(program, way)
    assert program.wait_exit() == 0
    assert program.settings() == DEFAULTS


@pytest.mark.parametrize("way", ["exit", "close-box"])
def test_closing_while_connected_writes_the_locked_texts_and_ends(start, scale, way):
    sim = scale()
    program = start(settings_file(number=str(sim.link), speed="19200", parity="Even", rts="1", delay="7"))
    program.window()
    connect(program, sim.link)
    assert wait_for(lambda: sim.count("poll"), bool), "never polled"
    end_by(program, way)
    assert program.wait_exit() == 0
    assert program.settings() == settings_file(number=str(sim.link), speed="19200", parity="Even", rts="1",
                                               delay="7")


@pytest.mark.parametrize("way", ["exit", "close-box"])
def test_what_the_operator_changed_is_written(start, way):
    program = start(None)
    program.window()
    speed = program.control("COM speed")
    speed.click_into_text()
    press("End", "shift+Home", "BackSpace")
    type_text("2400")
    assert settled(speed.text, "2400") == "2400"
    program.control("Control RTS").click()
    program.control("Auto open").click()
    assert wait_for(lambda: program.control("Auto open").checked, bool)
    program.control("Increase timeout").click()
    assert settled(program.control("Timeout, ms").text, "1") == "1"
    end_by(program, way)
    assert program.wait_exit() == 0
    assert program.settings() == settings_file(speed="2400", rts="1", auto="1", delay="1")


@pytest.mark.parametrize("way", ["exit", "close-box"])
def test_failed_settings_write_keeps_the_window_open_and_a_later_close_writes(start, scale, way):
    sim = scale()
    program = start(None)
    program.window()
    program.settings_path.mkdir()  # a folder where the file should be
    com = program.control("COM name")
    com.click_into_text()
    press("End", "shift+Home", "BackSpace")
    type_text(str(sim.link))
    assert settled(com.text, str(sim.link)) == str(sim.link)
    connect(program, sim.link)

    end_by(program, way)
    box = program.box()
    assert box.caption == "scale-display"
    assert box.text == f"Unable to write to {program.settings_path}."
    assert [b.name for b in box.buttons] == ["OK"]
    program.close_box(box)
    assert program.running(), "the window stays open"
    program.window()
    if way == "close-box":
        # No disconnect ran: still connected and polling.
        assert program.status_text() == f"{sim.link} is OPEN"
        polls = len(sim.replies(1234))
        assert wait_for(lambda: len(sim.replies(1234)), lambda n: n > polls) > polls
        assert not program.control("COM name").enabled
    else:
        # File, Exit closed the port first; the window keeps its connected look
        # until Connect disconnects it.
        assert program.status_text() == f"{sim.link} is OPEN"
        program.control("Connect").click()
        assert settled(program.status_text, f"{sim.link} is CLOSED") == f"{sim.link} is CLOSED"

    shutil.rmtree(program.settings_path)
    end_by(program, way)
    assert program.wait_exit() == 0
    assert program.settings() == settings_file(number=str(sim.link))


@pytest.mark.parametrize("way", ["exit", "close-box"])
def test_a_save_that_fails_again_offers_to_close_without_saving(start, way):
    program = start(None)
    program.window()
    program.settings_path.mkdir()  # a folder where the file should be: no save can work
    unable = f"Unable to write to {program.settings_path}."

    # The first failure: the error box alone, and the window stays.
    end_by(program, way)
    box = program.box()
    assert (box.text, [b.name for b in box.buttons]) == (unable, ["OK"])
    program.close_box(box)
    assert program.running()
    program.window()

    # The next close tries again and, failing, asks; Cancel stays.
    end_by(program, way)
    box = program.box()
    assert box.caption == "scale-display"
    assert box.text.startswith(unable) and "Close without saving" in box.text
    assert sorted(b.name for b in box.buttons) == ["Cancel", "Close without saving"]
    program.close_box(box, "Cancel")
    assert program.running(), "Cancel keeps the window open"
    program.window()

    end_by(program, way)
    program.close_box(program.box(), "Close without saving")
    assert program.wait_exit() == 0
    assert program.settings_path.is_dir(), "nothing was written in its place"
