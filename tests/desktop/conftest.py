# SPDX-License-Identifier: GPL-3.0-or-later
"""Fixtures of the desktop tests: one virtual screen per run, a fresh copy of
the program per test, and the scale simulator where a test needs a scale.

SCALE_DISPLAY_EXE, SCALE_SIM_EXE: the built program and simulator (ctest sets them).
SCALE_DISPLAY_XDISPLAYS: display numbers to try, as "70-79" (default 400-449, clear
of the numbers desktops and other virtual screens usually take).
SCALE_DISPLAY_REQUIRE_DESKTOP=1: no X server is a failure, not a skip (CI sets it).
"""

import os
import shutil
import tempfile
from pathlib import Path

import pytest

import desktop

# What ctest reports as skipped (SKIP_RETURN_CODE).
SKIPPED = 77


def _displays():
    first, _, last = os.environ.get("SCALE_DISPLAY_XDISPLAYS", "400-449").partition("-")
    return list(range(int(first), int(last or first) + 1))


def _required():
    return os.environ.get("SCALE_DISPLAY_REQUIRE_DESKTOP") == "1"


@pytest.fixture(scope="session")
def screen():
    workdir = Path(tempfile.mkdtemp(prefix="scale-display-desktop-"))
    virtual = desktop.VirtualScreen(_displays(), workdir)
    try:
        virtual.start()
    except desktop.NoXServer as reason:
        virtual.stop()
        if _required():
            pytest.fail(f"no X server, and the desktop tests are required here: {reason}", pytrace=False)
        pytest.exit(f"desktop tests skipped: no X server can be started: {reason}", returncode=SKIPPED)
    yield virtual
    virtual.stop()
    shutil.rmtree(workdir, ignore_errors=True)


def _executable(variable):
    path = os.environ.get(variable)
    if not path or not Path(path).is_file():
        pytest.fail(f"{variable} must name the built program (ctest sets it)", pytrace=False)
    return path


@pytest.fixture
def start(screen, tmp_path):
    """start(settings=None): the program running in a folder of its own,
    with that settings file beside it (None: no file, a first start)."""
    programs = []

    def start_program(settings=None, folder="app"):
        program = desktop.Program(_executable("SCALE_DISPLAY_EXE"), tmp_path / folder, settings)
        programs.append(program)
        return program

    yield start_program
    for program in programs:
        program.stop()


@pytest.fixture
def scale(tmp_path):
    """start_scale(script): the scale simulator; stopped after the test."""
    simulators = []

    def start_scale(script="weight 1234\n"):
        folder = tmp_path / f"scale{len(simulators)}"
        simulator = desktop.Simulator(_executable("SCALE_SIM_EXE"), folder, folder / "ttyScale", script)
        simulators.append(simulator)
        return simulator

    yield start_scale
    for simulator in simulators:
        simulator.stop()


@pytest.fixture(scope="module")
def window(screen, tmp_path_factory):
    """One program shared by the cases of a module that leave nothing behind
    but box texts, which each case sets for itself."""
    program = desktop.Program(_executable("SCALE_DISPLAY_EXE"), tmp_path_factory.mktemp("shared"))
    program.window()
    yield program
    program.stop()
