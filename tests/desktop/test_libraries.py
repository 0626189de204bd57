# SPDX-License-Identifier: GPL-3.0-or-later
"""What a running window has mapped: publishing, which is off unless the
[Publish] section names a broker, costs a station that does not publish
nothing, so neither the publishing module nor OpenSSL is in its memory.
With a broker both are, and a module beside the program that others could
have written, or none at all, is refused and said so on the panel. The
window, drawn, reads its pictures as the PNGs they are: no image-format
plugin (nor the SVG module one of them brings) is loaded to guess their
format. (A message box's standard icon is still read by name, and loads them
when a box appears.)"""

import os
import shutil
import socket
from pathlib import Path

import pytest

from desktop import settings_file, wait_for

PUBLISHING = ("scale-display-mqtt.so", "libssl.so", "libcrypto.so")
MQTT_PANEL = 1  # the status bar's second panel


def mapped_files(pid):
    names = set()
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps:
            fields = line.split(maxsplit=5)
            if len(fields) == 6 and fields[5].startswith("/"):
                names.add(os.path.basename(fields[5].strip()))
    return names


def publishing_mapped(pid):
    names = mapped_files(pid)
    return {part for part in PUBLISHING if any(name.startswith(part) for name in names)}


def refused_port():
    """A loopback port nothing listens on: the publisher starts and retries."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def section(broker):
    return f"[Publish]\r\nBroker={broker}\r\nStation=dock-1\r\n"


def module_writable_by_others(tmp_path):
    copy = tmp_path / "others" / Path(os.environ["SCALE_DISPLAY_PUBLISHER_MODULE"]).name
    copy.parent.mkdir()
    shutil.copy2(os.environ["SCALE_DISPLAY_PUBLISHER_MODULE"], copy)
    copy.chmod(0o666)
    return str(copy)


# (case, the section, the module beside the program, what the panel says
# (None: nothing), what is mapped)
CASES = [
    ("no section", "", "built", None, set()),
    ("empty broker", "[Publish]\r\nBroker=\r\n", "built", None, set()),
    ("broker", "broker", "built", "MQTT: ", set(PUBLISHING)),
    ("broker over TLS", "tls-broker", "built", "MQTT: ", set(PUBLISHING)),
    ("broker, no module", "broker", "none", "MQTT: module missing", set()),
    ("broker, module others may change", "broker", "others", "MQTT: module not trusted", set()),
]


@pytest.mark.parametrize("case,publish,module,panel,mapped", CASES, ids=[c[0] for c in CASES])
def test_publishing_is_mapped_only_when_a_broker_is_named(start, tmp_path, monkeypatch,
                                                          case, publish, module, panel, mapped):
    if module == "none":
        monkeypatch.delenv("SCALE_DISPLAY_PUBLISHER_MODULE")
    elif module == "others":
        monkeypatch.setenv("SCALE_DISPLAY_PUBLISHER_MODULE", module_writable_by_others(tmp_path))
    if publish == "broker":
        publish = section(f"mqtt://127.0.0.1:{refused_port()}")
    elif publish == "tls-broker":
        publish = section(f"mqtts://127.0.0.1:{refused_port()}")
    program = start(settings_file() + publish)
    program.window()
    shown = wait_for(lambda: program.status_panels()[MQTT_PANEL],
                     lambda text: text.startswith(panel) if panel else text == "")
    if panel is None:
        assert shown == ""
    else:
        assert shown.startswith(panel), case
    assert publishing_mapped(program.process.pid) == mapped, case
    assert not any(name.startswith("libmosquitto") for name in mapped_files(program.process.pid))


def image_format_plugins_mapped(pid):
    with open(f"/proc/{pid}/maps") as maps:
        return {line.split()[-1] for line in maps
                if "/imageformats/" in line or "libQt6Svg" in line}


def test_a_drawn_window_loads_no_image_format_plugin(start):
    program = start(settings_file())
    # window() returns once the window is active: the X server sends its first
    # expose before the focus, and Qt draws the whole window on that expose.
    program.window()
    assert wait_for(lambda: program.status_panels()[0],
                    lambda text: text.endswith(" is CLOSED")).endswith(" is CLOSED")
    assert image_format_plugins_mapped(program.process.pid) == set()
