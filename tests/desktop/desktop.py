# SPDX-License-Identifier: GPL-3.0-or-later
"""Drives the real scale-display on a virtual X screen as an operator would.

Input goes in only as real key presses and mouse clicks through the X
server's test extension (xdotool), aimed at the middle of a control as the
accessibility tree places it on screen. What the window shows comes back
through the accessibility tree (AT-SPI), found by the names a screen reader
announces. The program runs inside the D-Bus session that dbus-run-session
gives the test run; this module starts the accessibility bus in it.
"""

import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
import screen_and_scale  # noqa: E402 (found through the path above)
from screen_and_scale import NoXServer, Simulator, TIMEOUT, wait_for  # noqa: E402,F401 (the tests' names)

TITLE = screen_and_scale.window_caption()
PROGRAM = "scale-display"
SETTLE = 0.15  # seconds a value must hold before it counts as the final one


def settled(read, expected, timeout=TIMEOUT):
    """The value once it equals expected and keeps it for a moment, or the
    value it ends with after the time is up. Keys reach the program while its
    accessibility answers come back, so a value is only final once it holds."""
    value = wait_for(read, lambda v: v == expected, timeout)
    if value != expected:
        return value
    time.sleep(SETTLE)
    return read()


# ---------------------------------------------------------------------------
# The virtual screen and the accessibility bus


class VirtualScreen:
    """Xvfb on a display number of its own, with the accessibility bus."""

    def __init__(self, displays, workdir):
        self.workdir = Path(workdir)
        self.xvfb = screen_and_scale.VirtualScreen(displays, self.workdir / "xvfb.log")
        self.bus_launcher = None

    @property
    def display(self):
        return self.xvfb.display

    def start(self):
        os.environ["DISPLAY"] = self.xvfb.start()
        if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
            raise RuntimeError("no D-Bus session: run the desktop tests under dbus-run-session")
        with open(self.workdir / "a11y-bus.log", "wb") as log:
            self.bus_launcher = subprocess.Popen(
                ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                stdout=subprocess.DEVNULL, stderr=log)
        self._wait_for_accessibility_bus()

    @staticmethod
    def _wait_for_accessibility_bus():
        from gi.repository import Gio, GLib
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                              GLib.VariantType("(s)"), Gio.DBusCallFlags.NO_AUTO_START, 1000, None)
                return
            except GLib.Error:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def stop(self):
        screen_and_scale.stop_process(self.bus_launcher)
        self.xvfb.stop()


# ---------------------------------------------------------------------------
# Real input through XTEST


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def click_at(x, y):
    xdotool("mousemove", str(x), str(y), "click", "1")


def press(*keys):
    """Presses keys by their X names, e.g. "BackSpace", "shift+Tab"."""
    xdotool("key", "--delay", "20", *keys)


def type_text(text):
    xdotool("type", "--delay", "20", "--", text)


def send_text(window_id, text):
    """Types text as synthetic key events sent to one X window (XSendEvent),
    as automation tools do. The "--" matters: without it xdotool takes a
    text such as "-5" for options, fails and types nothing at all."""
    xdotool("type", "--window", str(window_id), "--delay", "20", "--", text)


# ---------------------------------------------------------------------------
# The accessibility tree


def _atspi():
    import pyatspi
    from gi.repository import Atspi
    desktop = pyatspi.Registry.getDesktop(0)
    # Every read asks the program afresh: a cached answer would be as old as
    # the last accessibility event this process happened to handle.
    desktop.set_cache_mask(Atspi.Cache.NONE)
    return pyatspi, desktop


def _children(node):
    try:
        return [child for child in node if child is not None]
    except Exception:  # a node that went away while we looked
        return []


def _walk(node):
    yield node
    for child in _children(node):
        if child.getRoleName() == "list":  # the 24 port names: never searched
            continue
        yield from _walk(child)


def _labelled_by(node, pyatspi):
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for i in range(relation.getNTargets()):
                yield relation.getTarget(i).name


class Control:
    """One control as the accessibility tree shows it."""

    def __init__(self, node, pyatspi):
        self.node = node
        self._pyatspi = pyatspi

    @property
    def role(self):
        return self.node.getRoleName()

    @property
    def name(self):
        return self.node.name

    def _states(self):
        return self.node.getState()

    @property
    def enabled(self):
        return self._states().contains(self._pyatspi.STATE_ENABLED)

    @property
    def focused(self):
        return self._states().contains(self._pyatspi.STATE_FOCUSED)

    @property
    def checked(self):
        return self._states().contains(self._pyatspi.STATE_CHECKED)

    def _text_node(self):
        if self.role == "combo box":
            for child in _children(self.node):
                if child.getRoleName() == "text":
                    return child
        return self.node

    def text(self):
        """The text the control holds: a box's edit field, a label's caption."""
        node = self._text_node()
        try:
            return node.queryText().getText(0, -1)
        except NotImplementedError:
            return node.name

    def selected_text(self):
        text = self._text_node().queryText()
        if text.getNSelections() == 0:
            return ""
        start, end = text.getSelection(0)
        return text.getText(start, end)

    def typed_text(self):
        """The text without the part that completion from the list added
        (selected, at the end)."""
        node = self._text_node().queryText()
        text = node.getText(0, -1)
        if node.getNSelections() > 0:
            start, end = node.getSelection(0)
            if start < end == len(text):
                return text[:start]
        return text

    def list_entries(self):
        for child in _children(self.node):
            if child.getRoleName() == "list":
                return [item.name for item in _children(child)]
        return []

    def extents(self):
        box = self.node.queryComponent().getExtents(self._pyatspi.DESKTOP_COORDS)
        return box.x, box.y, box.width, box.height

    def click(self):
        x, y, width, height = self.extents()
        assert width > 0 and height > 0, f"{self.name!r} has no place on screen"
        click_at(x + width // 2, y + height // 2)

    def text_extents(self):
        """Where a box's edit field is on screen: x, y, width, height."""
        return Control(self._text_node(), self._pyatspi).extents()

    def click_into_text(self):
        """Clicks into a box's edit field, so the caret lands in its text."""
        x, y, width, height = Control(self._text_node(), self._pyatspi).extents()
        click_at(x + width // 2, y + height // 2)

    def __repr__(self):
        return f"<{self.role} {self.name!r}>"


class Box:
    """A message or error box: caption, text, buttons."""

    def __init__(self, node, pyatspi):
        nodes = list(_walk(node))
        self.caption = node.name
        self.texts = [n.name for n in nodes if n.getRoleName() == "label" and n.name]
        self.buttons = [Control(n, pyatspi) for n in nodes if n.getRoleName() == "push button"]
        # The icon is an image with a place in the box; a box without one
        # keeps an empty label of no size.
        self.has_icon = any(n.getRoleName() == "image" and Control(n, pyatspi).extents()[2] > 0 for n in nodes)

    @property
    def text(self):
        return "\n".join(self.texts)

    def button(self, name):
        for button in self.buttons:
            if button.name == name:
                return button
        raise LookupError(f"no button {name!r} in the box; it has {[b.name for b in self.buttons]}")


# ---------------------------------------------------------------------------
# The program


class Program:
    """One run of the built program, copied into a folder of its own: the
    settings file lives beside the program, so each run has its own. The
    publishing module (SCALE_DISPLAY_PUBLISHER_MODULE) goes beside it too,
    as the package has it."""

    def __init__(self, executable, folder, settings=None, numeric_locale=None):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.path = self.folder / PROGRAM
        shutil.copy2(executable, self.path)
        module = os.environ.get("SCALE_DISPLAY_PUBLISHER_MODULE")
        if module:
            shutil.copy2(module, self.folder / Path(module).name)
        self.settings_path = self.folder / f"{PROGRAM}.ini"
        if settings is not None:
            self.settings_path.write_bytes(settings.encode())
        env = dict(os.environ)
        env.update(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", LC_ALL="C.UTF-8")
        if numeric_locale:
            # An operator who writes numbers the way of another country
            # (numeric_locale, e.g. "bg_BG.UTF-8"), all else as in C.UTF-8.
            for name in [name for name in env if name.startswith("LC_")]:
                del env[name]
            env.update(LANG="C.UTF-8", LC_NUMERIC=numeric_locale)
        env.pop("QT_ACCESSIBILITY", None)
        self.stderr = open(self.folder / "stderr.log", "wb")
        self.process = subprocess.Popen([str(self.path)], env=env, cwd=self.folder,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr)
        self._pyatspi, self._desktop = _atspi()
        self._app = None
        self._controls = {}

    # -- the program's place in the accessibility tree

    def application(self):
        if self._app is None:
            def find():
                for app in _children(self._desktop):
                    try:
                        if app.get_process_id() == self.process.pid:
                            return app
                    except Exception:
                        pass
                return None
            self._app = wait_for(find, lambda a: a is not None or self.process.poll() is not None)
            assert self._app is not None, f"{PROGRAM} never appeared on the accessibility bus"
        return self._app

    def _top_levels(self):
        return _children(self.application())

    def _frame(self):
        for node in self._top_levels():
            if node.getRoleName() == "frame" and node.name == TITLE:
                return node
        return None

    def window(self):
        """Waits for the main window and makes it the active window, as a
        window manager does with a window that opens."""
        frame = wait_for(self._frame, lambda f: f is not None and f.getState().contains(
            self._pyatspi.STATE_SHOWING))
        assert frame is not None, "the main window never showed"
        self.activate()
        return frame

    def activate(self):
        from Xlib import X
        desktop = _x_desktop()
        try:
            window = wait_for(lambda: _main_x_window(desktop, self.process.pid), lambda w: w is not None)
            assert window is not None, "the main window has no X window"
            window.set_input_focus(X.RevertToParent, X.CurrentTime)
            desktop.display.sync()
        finally:
            desktop.display.close()
        # Active once the program has handled the focus, and with it every X
        # event before it: the window is mapped where it says and takes
        # clicks. A click sent earlier, on a loaded machine, may reach a
        # window that is not yet there.
        active = wait_for(lambda: self._frame() is not None and self._frame().getState().contains(
            self._pyatspi.STATE_ACTIVE), bool)
        assert active, "the main window never became active"

    def x_window_id(self):
        desktop = _x_desktop()
        try:
            window = wait_for(lambda: _main_x_window(desktop, self.process.pid), lambda w: w is not None)
            assert window is not None, "the main window has no X window"
            return window.id
        finally:
            desktop.display.close()

    def control(self, name):
        """The control that a screen reader announces by this name: its own
        name, or the caption of the label that names it."""
        if name in self._controls:
            return self._controls[name]
        frame = self._frame() or self.window()
        found = None
        for node in _walk(frame):
            role = node.getRoleName()
            if role == "label":
                continue
            if node.name == name or name in _labelled_by(node, self._pyatspi):
                found = node
                if node.name == name:
                    break
        assert found is not None, f"no control is announced as {name!r}"
        control = Control(found, self._pyatspi)
        self._controls[name] = control
        return control

    def status_text(self):
        return self.status_panels()[0]

    def status_panels(self):
        frame = self._frame()
        for node in _children(frame):
            if node.getRoleName() == "status bar":
                return [n.name for n in _children(node) if n.getRoleName() == "label"]
        raise LookupError("no status bar")

    # -- boxes

    def _box_node(self):
        for node in self._top_levels():
            if node.getRoleName() in ("dialog", "alert") and node.getState().contains(
                    self._pyatspi.STATE_SHOWING):
                return node
        return None

    def box(self, timeout=TIMEOUT):
        """The message or error box that is open, waiting for one to show."""
        node = wait_for(self._box_node, lambda n: n is not None, timeout)
        assert node is not None, "no box showed"
        return Box(node, self._pyatspi)

    def no_box_open(self):
        return self._box_node() is None

    def close_box(self, box, button="OK"):
        box.button(button).click()
        closed = wait_for(self._box_node, lambda n: n is None)
        assert closed is None, "the box stayed open after its button was clicked"

    # -- the menu and the close box

    def menu_item(self, name):
        """A menu item on screen named name, "&" and shortcut left out, in
        any of the program's menus (the context menu of a box included)."""
        for top in self._top_levels():
            for node in _walk(top):
                if node.getRoleName() != "menu item":
                    continue
                if node.name.replace("&", "").split("\t")[0] != name:
                    continue
                x, y, width, height = Control(node, self._pyatspi).extents()
                if width > 0 and node.getState().contains(self._pyatspi.STATE_SHOWING):
                    return Control(node, self._pyatspi)
        return None

    def choose_menu(self, menu, item):
        self.control(menu).click()
        def find_item():
            for node in _walk(self._frame()):
                if node.getRoleName() == "menu item" and node.name == item:
                    x, y, width, height = Control(node, self._pyatspi).extents()
                    if width > 0 and node.getState().contains(self._pyatspi.STATE_SHOWING) and (x, y) != (0, 0):
                        return Control(node, self._pyatspi)
            return None
        entry = wait_for(find_item, lambda n: n is not None)
        assert entry is not None, f"{menu}, {item} never showed"
        entry.click()

    def click_close_box(self):
        """What the window manager sends when the title bar's close box is
        clicked (the virtual screen has no window manager to draw one)."""
        desktop = _x_desktop()
        try:
            window = _main_x_window(desktop, self.process.pid)
            assert window is not None, "the main window has no X window"
            desktop.ask_to_close(window)
            desktop.display.sync()
        finally:
            desktop.display.close()

    # -- the end

    def wait_exit(self, timeout=TIMEOUT):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def running(self):
        return self.process.poll() is None

    def stop(self):
        if self.running():
            self.process.kill()
            self.process.wait()
        self.stderr.close()

    def settings(self):
        return self.settings_path.read_bytes().decode()


def _x_desktop():
    """The X display as the project's window helper (tools/xwindow.py) sees it."""
    from xwindow import Desktop
    return Desktop()


def _main_x_window(desktop, pid):
    """The shown top-level X window of the process with the main window's title."""
    from Xlib.error import XError
    try:
        return next((w for w in desktop.shown_windows_of(pid) if desktop.title_of(w) == TITLE), None)
    except XError:  # a window that went away meanwhile
        return None


# ---------------------------------------------------------------------------
# The settings file


def settings_file(number="COM1", speed="9600", parity="None", stop_bits="1", data_bits="8",
                  rts="0", auto="0", delay="0"):
    """A settings file as the program writes it."""
    lines = ["[Com port]", f"Number={number}", f"Speed, bps={speed}", f"Parity={parity}",
             f"Stop bits={stop_bits}", f"Data bits={data_bits}", f"RTS control={rts}", f"Auto={auto}",
             "[Misc]", f"Delay={delay}"]
    return "".join(line + "\r\n" for line in lines)
