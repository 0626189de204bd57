# SPDX-License-Identifier: GPL-3.0-or-later
"""The port-name list: COM1 to COM24, then the serial ports present when the
list opens, found in a folder that stands for "/" (its sys/class/tty and its
dev, where pseudo-terminals stand in for the devices). Ports come and go
between two openings; the text in the box stays as it is."""

import os

import pytest

from desktop import click_at, press, settings_file, wait_for

COM = [f"COM{n}" for n in range(1, 25)]


class Devices:
    """A folder that stands for "/" as far as the port list looks."""

    def __init__(self, root):
        self.root = root
        (root / "sys/class/tty").mkdir(parents=True)
        (root / "dev").mkdir()
        self.master, self.slave = os.openpty()
        self.pty = os.ttyname(self.slave)

    def plug(self, name, uart_type=None):
        entry = self.root / "sys/class/tty" / name
        entry.mkdir()
        if uart_type is not None:
            (entry / "type").write_text(f"{uart_type}\n")
        (self.root / "dev" / name).symlink_to(self.pty)

    def unplug(self, name):
        (self.root / "dev" / name).unlink()
        entry = self.root / "sys/class/tty" / name
        for child in entry.iterdir():
            child.unlink()
        entry.rmdir()

    def close(self):
        os.close(self.master)
        os.close(self.slave)


@pytest.fixture
def devices(tmp_path, monkeypatch):
    found = Devices(tmp_path / "root")
    monkeypatch.setenv("SCALE_DISPLAY_DEVICE_ROOT", str(found.root))
    yield found
    found.close()


def _list_node(box):
    for child in box.node:
        if child is not None and child.getRoleName() == "list":
            return child
    return None


def list_is_open(box, program):
    node = _list_node(box)
    return node is not None and node.getState().contains(program._pyatspi.STATE_SHOWING)


def open_list(program, box):
    x, y, width, height = box.extents()
    click_at(x + width - 6, y + height // 2)  # the arrow
    assert wait_for(lambda: list_is_open(box, program), bool), "the list never opened"


def close_list(program, box):
    press("Escape")
    assert wait_for(lambda: not list_is_open(box, program), bool), "the list stayed open"


def test_present_ports_follow_the_fixed_entries_each_time_the_list_opens(start, devices):
    devices.plug("ttyUSB0")
    devices.plug("ttyS0", uart_type=4)
    devices.plug("ttyS1", uart_type=0)  # no UART behind it
    program = start(settings_file(number="com7"))
    program.window()
    box = program.control("COM name")

    open_list(program, box)
    expected = COM + ["ttyS0", "ttyUSB0"]
    assert wait_for(box.list_entries, lambda e: e == expected) == expected
    close_list(program, box)
    assert box.text() == "com7", "the stored text stays as it is"

    devices.unplug("ttyUSB0")
    devices.plug("ttyACM0")
    open_list(program, box)
    expected = COM + ["ttyACM0", "ttyS0"]
    assert wait_for(box.list_entries, lambda e: e == expected) == expected
    close_list(program, box)

    devices.unplug("ttyACM0")
    devices.unplug("ttyS0")
    open_list(program, box)
    assert wait_for(box.list_entries, lambda e: e == COM) == COM
    close_list(program, box)
    assert box.text() == "com7"


def test_the_open_list_is_as_wide_as_its_longest_entry(start, devices):
    program = start(None)
    program.window()
    box = program.control("COM name")
    open_list(program, box)
    narrow = _list_node(box).queryComponent().getExtents(program._pyatspi.DESKTOP_COORDS).width
    close_list(program, box)

    devices.plug("ttyUSB0123456789012")
    open_list(program, box)
    assert wait_for(box.list_entries, lambda e: e[-1:] == ["ttyUSB0123456789012"])
    wide = _list_node(box).queryComponent().getExtents(program._pyatspi.DESKTOP_COORDS).width
    close_list(program, box)
    assert wide > narrow + 40, f"the list stayed {wide} pixels wide (without the long name {narrow})"
