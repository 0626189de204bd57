#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""scale-display.exe under Wine, as a Windows operator meets it.

On a virtual X display of its own, with the scale simulator's pseudo-terminal
linked as COM5 in the Wine prefix, it starts the program and works it with
the mouse and the keyboard (XTEST), reads the window from screenshots (OCR
with tesseract) and the scale's side from the simulator's event lines, and
checks:

  window    the window opens at its size with its caption
  auto      "Auto open" connects at start
  polling   the scale is asked for its weight ("GW") every 333 ms
  weight    the weight the scale sends appears in the weight box
  tare      a click on "Tare" reaches the scale
  exit      File, Exit writes scale-display.ini beside the .exe, lines in CR LF
  unplug    the scale hangs up: one error box, then a disconnected window
  bulgarian a Bulgarian Windows and a program folder in Cyrillic letters:
            decimal comma, the busy-port box and an error box naming the
            folder
  zip       the portable ZIP holds the program and a README; it runs from
            the folder it is unpacked into
  publish   with a [Publish] section, the program publishes to Debian's
            mosquitto on 127.0.0.1, plain and over TLS (a CA made here,
            named by a Z:\ path): the weight and the state reach a
            subscriber, and File, Exit leaves the state offline
  installer the installer, silent: per-user folder, Start-menu entry,
            program runs and saves its settings; the uninstaller removes
            what it installed and leaves the settings file
  ports     a serial port above COM24 (COM30: a pseudo-terminal linked in
            the prefix and listed in the system's list of serial ports,
            HKLM\HARDWARE\DEVICEMAP\SERIALCOMM) is offered in the opened
            port list after COM24, and gone from it once the port has gone
  session-end
            the Windows session ends (wineboot --end-session: the
            WM_QUERYENDSESSION and WM_ENDSESSION of a logout) while the
            operator has changed the port name: the program lets the
            session end, is gone after it (what has not quit by itself
            Wine ends after WM_ENDSESSION, as Windows does), and its
            settings file is left byte for byte as it was

Usage: wine_cases.py --exe scale-display.exe --sim scale-sim --work DIR
                     [--zip FILE] [--installer FILE] [--screenshot PNG]
                     [--only CASE,...]
Prints what each case saw; exits non-zero when one fails.
"""

import argparse
import difflib
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

from Xlib import X, Xatom, display

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from screen_and_scale import Simulator, VirtualScreen, window_caption  # noqa: E402 (found through the path above)

CAPTION = window_caption()
BOX_CAPTION = "scale-display"  # the program file's name up to its first ".", as the boxes show it
BUSY_TEXT = "Избраният COM порт за везна 1 се използува от друга програма!"
CLIENT_WIDTH, CLIENT_HEIGHT = 603, 289
POLL_MS = 333
WEIGHT = 1234

# Places in the window, in pixels from the top left of the area below the
# menu bar (the window's layout at 96 dpi).
CONNECT = (456 + 68, 16 + 12)
PORT_BOX = (16 + 20, 16 + 10)
PORT_LIST_ARROW = (16 + 65 - 8, 16 + 10)
SERIALCOMM = "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM"
TARE = (16 + 464 + 40, 72 + 72 + 12)
WEIGHT_BOX = (16 + 24, 72 + 40, 369, 115)  # left, top, width, height
STATUS_PANEL = (0, 270, 150, 19)

TESSERACT = "/usr/bin/tesseract"
CONVERT = "/usr/bin/convert"
IMPORT = "/usr/bin/import"


class Failed(Exception):
    pass


# What the ZIP and the installer put beside the program.
PACKAGED_FILES = sorted([
    "README.txt",
    "board/board-socket.js",
    "board/board.css",
    "board/board.js",
    "board/index.html",
    "board/vendor/mqtt.LICENSE.md",
    "board/vendor/mqtt.min.js",
    "examples/mosquitto-board.acl",
    "examples/mosquitto-board.conf",
    "scale-display.exe",
])

def say(text):
    print(text, flush=True)


def wait_for(what, condition, timeout, interval=0.2):
    end = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > end:
            raise Failed(f"{what}: not within {timeout} s")
        time.sleep(interval)


def similar(a, b):
    return difflib.SequenceMatcher(None, a, b).ratio()


class Screen:
    """The virtual X display, its windows, the mouse and the keyboard."""

    def __init__(self):
        self.xvfb = VirtualScreen()
        self.name = self.xvfb.start()
        self.display = display.Display(self.name)
        self.root = self.display.screen().root
        self.utf8 = self.display.intern_atom("UTF8_STRING")
        self.net_wm_name = self.display.intern_atom("_NET_WM_NAME")

    def close(self):
        self.display.close()
        self.xvfb.stop()

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], check=True, env={**os.environ, "DISPLAY": self.name})

    def windows(self, caption):
        """The shown top-level windows with this caption: (id, x, y, width, height)."""
        found = []
        for window in self.root.query_tree().children:
            try:
                if window.get_attributes().map_state != X.IsViewable:
                    continue
                prop = window.get_full_property(self.net_wm_name, self.utf8)
                name = prop.value.decode("utf-8", "replace") if prop else window.get_wm_name()
                if name != caption:
                    continue
                g = window.get_geometry()
                at = window.translate_coords(self.root, 0, 0)
                found.append((window.id, -at.x, -at.y, g.width, g.height))
            except Exception:  # gone meanwhile
                continue
        return found

    def describe(self):
        """The shown top-level windows, for a failure's report."""
        shown = []
        for window in self.root.query_tree().children:
            try:
                if window.get_attributes().map_state == X.IsViewable:
                    g = window.get_geometry()
                    prop = window.get_full_property(self.net_wm_name, self.utf8)
                    name = prop.value.decode("utf-8", "replace") if prop else window.get_wm_name()
                    shown.append(f"'{name}' {g.width}x{g.height}+{g.x}+{g.y}")
            except Exception:
                continue
        return ", ".join(shown)

    def popups(self):
        """Shown override-redirect windows (menus), largest last."""
        found = []
        for window in self.root.query_tree().children:
            try:
                attributes = window.get_attributes()
                if attributes.map_state != X.IsViewable or not attributes.override_redirect:
                    continue
                g = window.get_geometry()
                if g.width > 10 and g.height > 10:
                    found.append((window.id, g.x, g.y, g.width, g.height))
            except Exception:
                continue
        return sorted(found, key=lambda w: w[3] * w[4])

    def click(self, x, y):
        self.xdotool("mousemove", "--sync", x, y)
        time.sleep(0.15)
        self.xdotool("click", 1)

    def shot(self, window_id, path):
        # import asks for a click on the screen when the window has gone
        # meanwhile: a limit turns that wait into a failure.
        subprocess.run([IMPORT, "-display", self.name, "-window", str(window_id), path], check=True, timeout=60)


def ocr(image, box=None, language="eng", characters=None, scale=300, line=False):
    """The text in a part of a screenshot: box is (left, top, width, height)."""
    with tempfile.TemporaryDirectory() as work:
        prepared = os.path.join(work, "part.png")
        command = [CONVERT, image]
        if box:
            left, top, width, height = box
            command += ["-crop", f"{width}x{height}+{left}+{top}", "+repage"]
        command += ["-colorspace", "Gray", "-resize", f"{scale}%", "-bordercolor", "white", "-border", "20", prepared]
        subprocess.run(command, check=True)
        args = [TESSERACT, prepared, "stdout", "-l", language, "--psm", "7" if line or characters else "6"]
        if characters:
            args += ["-c", f"tessedit_char_whitelist={characters}"]
        text = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    return " ".join(text.split())


class Wine:
    def __init__(self, prefix, screen):
        self.prefix = prefix
        self.screen = screen
        self.env = {
            **os.environ,
            "WINEPREFIX": prefix,
            "WINEDEBUG": "-all",
            # No Mono, Gecko or menu entries: nothing here needs them.
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
            "WINEARCH": "win64",
            "DISPLAY": screen.name,
        }
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            started = time.monotonic()
            subprocess.run(["wineboot", "-i"], env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            subprocess.run(["wineserver", "-w"], env=self.env)
            say(f"     new Wine prefix in {time.monotonic() - started:.0f} s")
        # One server for every program of the run: starting it each time costs seconds.
        subprocess.run(["wineserver", "-p"], env=self.env, stderr=subprocess.DEVNULL)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)

    def drive_c(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)

    def user_folder(self):
        folders = [f for f in glob.glob(self.drive_c("users", "*")) if os.path.basename(f) != "Public"]
        if len(folders) != 1:
            raise Failed(f"no single user folder in the prefix: {folders}")
        return folders[0]

    def start(self, program, lang=None, args=()):
        env = dict(self.env)
        if lang:
            env.update(LANG=lang, LC_ALL=lang)
        return subprocess.Popen(["wine", program, *args], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run(self, program, *args, timeout=120):
        subprocess.run(["wine", program, *args], env=self.env, timeout=timeout,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

    def registry_has(self, key):
        return subprocess.run(["wine", "reg", "query", key], env=self.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class Display:
    """One run of scale-display.exe and its window."""

    def __init__(self, wine, exe, lang=None):
        self.wine = wine
        self.screen = wine.screen
        self.exe = exe
        # A window of an earlier run may linger for a moment: not this one.
        self.earlier = {w[0] for w in self.screen.windows(CAPTION)}
        self.process = wine.start(exe, lang)
        self.shots = tempfile.mkdtemp(prefix="wine-shots-")
        self.window = None

    def wait_for_window(self, timeout=120):
        found = wait_for("the window",
                         lambda: [w for w in self.screen.windows(CAPTION) if w[0] not in self.earlier], timeout)
        self.window = found[0]
        return self.window

    @property
    def menu_height(self):
        return self.window[4] - CLIENT_HEIGHT

    def at(self, point):
        """Screen position of a point given below the menu bar."""
        _, x, y, _, _ = self.window
        return x + point[0], y + self.menu_height + point[1]

    def click(self, point):
        self.screen.click(*self.at(point))

    def shot(self, name="window"):
        path = os.path.join(self.shots, f"{name}-{time.monotonic_ns()}.png")
        self.screen.shot(self.window[0], path)
        return path

    def below_menu(self, box):
        left, top, width, height = box
        return left, self.menu_height + top, width, height

    def status(self):
        # Eleven pixels high: tesseract may take the 5 of COM5 for an S, so
        # the status is compared with some tolerance.
        return ocr(self.shot("status"), self.below_menu(STATUS_PANEL), line=True)

    def weight(self):
        left, top, width, height = WEIGHT_BOX
        # The digits only, without the frame of the box.
        text = ocr(self.shot("weight"), self.below_menu((left + 4, top + 4, width - 8, height - 8)),
                   characters="0123456789.,-E", scale=100)
        return text.replace(" ", "")

    def wait_for_status(self, expected, timeout=10):
        seen = []

        def matches():
            seen.append(self.status())
            return similar(seen[-1], expected) > 0.85

        try:
            wait_for(f"status '{expected}'", matches, timeout, interval=0.5)
        except Failed:
            raise Failed(f"status '{expected}' not shown; read {seen[-3:]}")
        return seen[-1]

    def wait_for_weight(self, expected, timeout=10):
        seen = []

        def matches():
            seen.append(self.weight())
            return seen[-1] == expected

        try:
            wait_for(f"weight '{expected}'", matches, timeout, interval=0.5)
        except Failed:
            raise Failed(f"weight '{expected}' not shown; read {seen[-3:]}")
        return seen[-1]

    def file_exit(self):
        _, x, y, _, _ = self.window
        before = {p[0] for p in self.screen.popups()}
        self.screen.click(x + 15, y + self.menu_height // 2)
        menu = wait_for("the File menu", lambda: [p for p in self.screen.popups() if p[0] not in before], 5)[-1]
        _, mx, my, _, mh = menu
        self.screen.click(mx + 30, my + mh // 2)

    def wait_for_end(self, timeout=20):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failed(f"the program did not end within {timeout} s")

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.window:
            # Wine takes the window of a killed program down a little later.
            gone = lambda: not any(w[0] == self.window[0] for w in self.screen.windows(CAPTION))
            try:
                wait_for("the window to go", gone, 10)
            except Failed:
                pass
        shutil.rmtree(self.shots, ignore_errors=True)


def close_box(screen, box):
    """A click on the box's one button, OK, at its bottom right."""
    _, x, y, width, height = box
    screen.click(x + width - 50, y + height - 22)
    wait_for("the box to close", lambda: not any(b[0] == box[0] for b in screen.windows(BOX_CAPTION)), 5)


def box_text(screen, box, language="eng", icon=False):
    path = tempfile.mktemp(suffix=".png")
    screen.shot(box[0], path)
    _, _, _, width, height = box
    # The text above the button row, right of the icon if there is one.
    left = 60 if icon else 0
    text = ocr(path, (left, 0, width - left, height - 45), language=language, scale=200)
    os.unlink(path)
    return text


class Cases:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        os.makedirs(self.work, exist_ok=True)
        self.screen = Screen()
        self.wine = Wine(os.path.join(self.work, "wineprefix"), self.screen)
        self.com5 = os.path.join(self.wine.prefix, "dosdevices", "com5")
        self.results = []
        self.sim = None

    def close(self):
        if self.sim:
            self.sim.stop()
        self.wine.close()
        self.screen.close()

    def case(self, name, function):
        if self.args.only and name not in self.args.only:
            return
        say(f"--- {name}")
        started = time.monotonic()
        try:
            function()
            self.results.append((name, True, time.monotonic() - started))
            say(f"ok   {name}")
        except Exception as error:  # every failure is reported, the next case runs
            self.results.append((name, False, time.monotonic() - started))
            say(f"FAIL {name}: {error}")
            say(f"     windows shown: {self.screen.describe()}")
            for box in self.screen.windows(BOX_CAPTION):
                say(f"     box: '{box_text(self.screen, box, icon=True)}'")

    def new_simulator(self, name, settings=None):
        """The scale, linked as COM5; with settings, a settings file that opens COM5 at start."""
        if self.sim:
            self.sim.stop()
        self.sim = Simulator(self.args.sim, os.path.join(self.work, f"sim-{name}"), self.com5,
                             f"weight {WEIGHT}\n", settings=settings, port="COM5" if settings else None)
        say(f"     scale on COM5 -> {self.sim.device}")
        return self.sim

    def install(self, *folder):
        """The program copied into a folder of drive C: the Unix path of its .exe."""
        path = self.wine.drive_c(*folder)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        exe = os.path.join(path, "scale-display.exe")
        shutil.copy(self.args.exe, exe)
        return exe

    # --- the main run: window, Auto open, polling, weight, Tare, File Exit

    def main_run(self):
        if self.args.only and not {"window", "auto", "polling", "weight", "tare", "exit"} & set(self.args.only):
            return
        exe = self.install("scale-display")
        ini = os.path.join(os.path.dirname(exe), "scale-display.ini")
        sim = self.new_simulator("main", settings=ini)
        started = time.monotonic()
        program = Display(self.wine, exe)
        try:
            self.case("window", lambda: self.check_window(program, started))
            if program.window is None:
                return
            self.case("auto", lambda: self.check_auto_open(program, sim))
            self.case("polling", lambda: self.check_polling(sim))
            self.case("weight", lambda: self.check_weight(program, "1234.0"))
            if self.args.screenshot:
                program.shot()
                self.screen.shot(program.window[0], self.args.screenshot)
                say(f"     screenshot {self.args.screenshot}")
            self.case("tare", lambda: self.check_tare(program, sim))
            os.unlink(ini)
            self.case("exit", lambda: self.check_exit(program, ini))
        finally:
            program.end()

    def check_window(self, program, started):
        _, x, y, width, height = program.wait_for_window()
        # The menu bar is a widget of the window's client area, which is the
        # 289 rows of the layout below it; the later cases read the status bar
        # and the weight box, and click, at the places this makes.
        say(f"     window after {time.monotonic() - started:.1f} s at {x},{y}: {width} x {height} pixels, "
            f"a menu bar {program.menu_height} high over the {CLIENT_WIDTH} x {CLIENT_HEIGHT} of the layout")
        if width != CLIENT_WIDTH or not 15 <= program.menu_height <= 40:
            raise Failed(f"window {width} x {height}, expected {CLIENT_WIDTH} wide and {CLIENT_HEIGHT} "
                         "below a menu bar")
        say(f"     caption '{CAPTION}'")

    def check_auto_open(self, program, sim):
        wait_for("the first poll", lambda: sim.commands("poll"), 15)
        say(f"     status bar: '{program.wait_for_status('COM5 is OPEN')}'")

    def check_polling(self, sim):
        first = len(sim.commands("poll"))
        time.sleep(5)
        polls = [poll.time for poll in sim.commands("poll")[first:]]
        gaps = [round((b - a) * 1000) for a, b in zip(polls, polls[1:])]
        if len(gaps) < 10:
            raise Failed(f"only {len(polls)} polls in 5 s")
        median = statistics.median(gaps)
        say(f"     {len(polls)} polls in 5 s, every {median:.0f} ms (median; from {min(gaps)} to {max(gaps)} ms)")
        if abs(median - POLL_MS) > 25:
            raise Failed(f"polled every {median} ms")
        if any(poll["bytes"] != "4757" for poll in sim.commands("poll")):
            raise Failed("a poll that is not 'GW'")
        say("     each poll the two bytes 47 57 ('GW')")

    def check_weight(self, program, expected):
        say(f"     weight box reads '{program.wait_for_weight(expected)}'")

    def check_tare(self, program, sim):
        before = sim.count("tare")
        program.click(TARE)
        wait_for("the tare at the scale", lambda: sim.count("tare") > before, 5)
        sent = sim.commands("tare")[-1]["bytes"]
        if sent != "540D0A":
            raise Failed(f"the tare arrived as {sent}")
        say(f"     the scale received {sent} (T CR LF)")
        # The scale now reads its load as the tare: zero.
        say(f"     weight box then reads '{program.wait_for_weight('0.0')}'")

    def check_exit(self, program, ini):
        program.file_exit()
        code = program.wait_for_end()
        if not os.path.exists(ini):
            raise Failed("no scale-display.ini beside the program")
        data = open(ini, "rb").read()
        lines = data.split(b"\r\n")
        if b"\n" in data.replace(b"\r\n", b"") or b"\r" in data.replace(b"\r\n", b"") or lines[-1] != b"":
            raise Failed(f"line ends other than CR LF: {data!r}")
        text = data.decode()
        for expected in ("[Com port]", "Number=COM5", "Auto=1", "[Misc]", "Delay=0"):
            if expected not in text.split("\r\n"):
                raise Failed(f"'{expected}' missing from the settings: {text!r}")
        say(f"     program ended ({code}); {os.path.basename(ini)} beside it, {len(lines) - 1} lines, "
            "all ending in CR LF:")
        for line in text.split("\r\n")[:-1]:
            say(f"       {line}")

    # --- the unplug: the scale hangs up while connected

    def unplug(self):
        exe = self.install("scale-display")
        sim = self.new_simulator("unplug", settings=os.path.join(os.path.dirname(exe), "scale-display.ini"))
        program = Display(self.wine, exe)
        try:
            program.wait_for_window()
            wait_for("polls", lambda: sim.count("poll") > 3, 15)
            sim.stop()
            say("     the scale hung up")
            box = wait_for("an error box", lambda: self.screen.windows(BOX_CAPTION), 10)[0]
            time.sleep(3)
            boxes = self.screen.windows(BOX_CAPTION)
            say(f"     {len(boxes)} box '{BOX_CAPTION}' after 3 s: '{box_text(self.screen, box, icon=True)}'")
            if len(boxes) != 1:
                raise Failed(f"{len(boxes)} boxes")
            close_box(self.screen, box)
            time.sleep(2)
            if self.screen.windows(BOX_CAPTION):
                raise Failed("a second box after the first was closed")
            say(f"     no further box; status bar: '{program.wait_for_status('COM5 is CLOSED')}'")
        finally:
            program.end()

    # --- publishing to an MQTT broker on the Linux side

    def publish(self):
        folder = tempfile.mkdtemp(prefix="wine-broker-", dir=self.work)
        pki = os.path.join(folder, "pki")
        os.makedirs(pki)
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        subprocess.run(["openssl", "req", "-x509", *ec, "-days", "2", "-subj", "/CN=wine-test-ca",
                        "-keyout", f"{pki}/ca.key", "-out", f"{pki}/ca.crt"], **quiet)
        subprocess.run(["openssl", "req", *ec, "-subj", "/CN=localhost",
                        "-keyout", f"{pki}/server.key", "-out", f"{pki}/server.csr"], **quiet)
        with open(f"{pki}/server.ext", "w") as f:
            f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
        subprocess.run(["openssl", "x509", "-req", "-in", f"{pki}/server.csr", "-CA", f"{pki}/ca.crt",
                        "-CAkey", f"{pki}/ca.key", "-CAcreateserial", "-days", "2",
                        "-extfile", f"{pki}/server.ext", "-out", f"{pki}/server.crt"], **quiet)

        def free_port():
            import socket
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                return s.getsockname()[1]
        plain, tls = free_port(), free_port()
        conf = os.path.join(folder, "mosquitto.conf")
        with open(conf, "w") as f:
            # Started as root it would drop to its own user and lose these files.
            f.write(f"user root\npersistence false\nper_listener_settings false\nallow_anonymous true\n"
                    f"listener {plain} 127.0.0.1\n"
                    f"listener {tls} 127.0.0.1\ncafile {pki}/ca.crt\ncertfile {pki}/server.crt\n"
                    f"keyfile {pki}/server.key\n")
        broker_log = open(os.path.join(folder, "mosquitto.log"), "w")
        broker = subprocess.Popen(["mosquitto", "-c", conf], stdout=broker_log, stderr=broker_log)
        received = os.path.join(folder, "received.txt")
        subscriber = None
        try:
            wait_for("the broker", lambda: subprocess.run(
                ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(plain), "-t", "probe", "-E"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0, 20)
            out = open(received, "w")
            subscriber = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(plain), "-t", "wine/#", "-v"],
                                          stdout=out, stderr=subprocess.DEVNULL)

            def lines():
                with open(received) as f:
                    return f.read().splitlines()

            exe = self.install("scale-display")
            ini = os.path.join(os.path.dirname(exe), "scale-display.ini")
            ca = "Z:" + f"{pki}/ca.crt".replace("/", "\\")
            for name, section in (
                    ("plain", f"Broker=mqtt://127.0.0.1:{plain}\r\n"),
                    ("tls", f"Broker=mqtts://localhost:{tls}\r\nCA file={ca}\r\n")):
                # The simulator's writer keeps sections it does not know: the
                # section of the case before would be the one read.
                if os.path.exists(ini):
                    os.remove(ini)
                self.new_simulator(f"publish-{name}", settings=ini)
                with open(ini, "ab") as f:
                    f.write(f"[Publish]\r\n{section}Station={name}\r\nTopic=wine\r\n".encode())
                program = Display(self.wine, exe)
                try:
                    program.wait_for_window()
                    weight = f'wine/{name}/weight {{"weight": {WEIGHT}.0, "text": "{WEIGHT}.0", "unit": "kg"'
                    got = wait_for(f"the weight over {name}", lambda: [l for l in lines() if l.startswith(weight)], 60)
                    say(f"     {name}: {got[0]}")
                    opened = f'wine/{name}/state {{"online": true, "port": "COM5", "open": true}}'
                    wait_for(f"the open state over {name}", lambda: opened in lines(), 20)
                    say(f"     {name}: {opened}")
                    program.file_exit()
                    program.wait_for_end()
                    offline = f'wine/{name}/state {{"online": false}}'
                    wait_for(f"the offline state over {name}", lambda: lines() and lines()[-1] == offline, 20)
                    say(f"     {name}: after File, Exit: {offline}")
                finally:
                    program.end()
        finally:
            if subscriber:
                subscriber.terminate()
                subscriber.wait()
            broker.terminate()
            broker.wait()
            broker_log.close()

    # --- a Bulgarian Windows, a program folder in Cyrillic letters

    def bulgarian(self):
        folder = ("Програми", "Везна")
        exe = self.install(*folder)
        ini = os.path.join(os.path.dirname(exe), "scale-display.ini")
        self.new_simulator("bulgarian", settings=ini)
        program = Display(self.wine, exe, lang="bg_BG.UTF-8")
        try:
            program.wait_for_window()
            say(f"     weight box reads '{program.wait_for_weight('1234,0', timeout=15)}' (decimal comma)")
            program.click(CONNECT)
            program.wait_for_status("COM5 is CLOSED")
            program.click(PORT_BOX)
            self.screen.xdotool("key", "ctrl+a")
            self.screen.xdotool("type", "--delay", "80", "COM7")
            program.click(CONNECT)
            box = wait_for("the busy-port box", lambda: self.screen.windows(BOX_CAPTION), 10)[0]
            text = box_text(self.screen, box, language="bul+eng")
            say(f"     busy-port box: '{text}'")
            if similar(text, BUSY_TEXT) < 0.8:
                raise Failed(f"busy text read as '{text}'")
            close_box(self.screen, box)
            program.wait_for_status("COM7 is CLOSED")

            os.chmod(ini, 0o444)  # Wine: the file is read-only
            program.file_exit()
            box = wait_for("the error box", lambda: self.screen.windows(BOX_CAPTION), 10)[0]
            text = box_text(self.screen, box, language="bul+eng", icon=True)
            expected = "Unable to write to C:\\Програми\\Везна\\scale-display.ini."
            say(f"     error box: '{text}'")
            if similar(text, expected) < 0.8:
                raise Failed(f"error text read as '{text}', expected '{expected}'")
            close_box(self.screen, box)
            if program.process.poll() is not None or not self.screen.windows(CAPTION):
                raise Failed("the window closed although the settings were not written")
            say("     the window stays open")
            os.chmod(ini, 0o644)
            program.file_exit()
            program.wait_for_end()
            saved = open(ini, "rb").read().decode()
            if "Number=COM7\r\n" not in saved:
                raise Failed(f"settings after the second close: {saved!r}")
            say("     a second File, Exit saves the settings: Number=COM7")
        finally:
            if os.path.exists(ini):
                os.chmod(ini, 0o644)
            program.end()

    # --- serial ports beyond COM24

    def port_list_tail(self, program):
        """The last entries of the port list, opened as an operator opens it:
        a click on the arrow, End to its last entry; Escape closes it."""
        before = {p[0] for p in self.screen.popups()}
        program.click(PORT_LIST_ARROW)
        popup = wait_for("the port list", lambda: [p for p in self.screen.popups() if p[0] not in before], 10)[-1]
        _, _, _, width, height = popup

        def read_end():
            self.screen.xdotool("key", "End")
            path = os.path.join(program.shots, f"list-{time.monotonic_ns()}.png")
            self.screen.shot(popup[0], path)
            # The names only, without the scroll bar at the right; enlarged,
            # with the light highlight of the entry End went to turned white.
            subprocess.run([CONVERT, path, "-crop", f"{width - 20}x{height}+0+0", "+repage", "-colorspace", "Gray",
                            "-resize", "400%", "-level", "0%,80%", "-bordercolor", "white", "-border", "20", path],
                           check=True)
            text = subprocess.run([TESSERACT, path, "stdout", "--psm", "6", "-c",
                                   "tessedit_char_whitelist=COM0123456789"],
                                  check=True, capture_output=True, text=True).stdout
            return text.split()

        # COM24 is always there: once it shows, the list shows its end.
        seen = []

        def at_end():
            seen.append(read_end())
            return "COM24" in seen[-1]

        try:
            wait_for("the end of the port list", at_end, 30, interval=0.5)
        except Failed:
            raise Failed(f"the end of the port list never showed; read {seen[-1]}")
        self.screen.xdotool("key", "Escape")
        wait_for("the port list to close", lambda: not any(p[0] == popup[0] for p in self.screen.popups()), 10)
        return seen[-1]

    def ports(self):
        exe = self.install("scale-display")
        com30 = os.path.join(self.wine.prefix, "dosdevices", "com30")
        master, slave = os.openpty()
        value = "\\Device\\ScaleTestSerial30"

        def registry(*args):
            subprocess.run(["wine", "reg", *args], env=self.wine.env, check=True, timeout=120,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        program = Display(self.wine, exe)
        try:
            program.wait_for_window()
            program.wait_for_status("COM1 is CLOSED")
            if os.path.lexists(com30):
                os.unlink(com30)
            os.symlink(os.ttyname(slave), com30)
            registry("add", SERIALCOMM, "/v", value, "/t", "REG_SZ", "/d", "COM30", "/f")
            plugged = self.port_list_tail(program)
            say(f"     COM30 plugged in: the list ends {' '.join(plugged[-3:])}")
            if plugged[-2:] != ["COM24", "COM30"]:
                raise Failed(f"COM30 not offered after COM24: read {plugged}")

            registry("delete", SERIALCOMM, "/v", value, "/f")
            os.unlink(com30)
            unplugged = self.port_list_tail(program)
            say(f"     COM30 gone: the list ends {' '.join(unplugged[-3:])}")
            if unplugged[-1:] != ["COM24"] or "COM30" in unplugged:
                raise Failed(f"the list after COM30 went: read {unplugged}")
        finally:
            program.end()
            os.close(master)
            os.close(slave)
            if os.path.lexists(com30):
                os.unlink(com30)

    # --- the end of the Windows session

    def session_end(self):
        exe = self.install("scale-display")
        ini = os.path.join(os.path.dirname(exe), "scale-display.ini")
        # Fewer keys than the program writes: any write would show.
        stored = b"[Com port]\r\nNumber=COM3\r\nSpeed, bps=19200\r\n"
        with open(ini, "wb") as f:
            f.write(stored)
        program = Display(self.wine, exe)
        try:
            program.wait_for_window()
            program.wait_for_status("COM3 is CLOSED")
            program.click(PORT_BOX)
            self.screen.xdotool("key", "ctrl+a")
            self.screen.xdotool("type", "--delay", "80", "COM7")
            # Ends the session only: no reboot, no start of the next one.
            ended = subprocess.run(["wineboot", "--end-session", "--shutdown"], env=self.wine.env, timeout=120,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # Non-zero: a program refused WM_QUERYENDSESSION and the session goes on.
            if ended.returncode != 0:
                raise Failed(f"the session did not end: wineboot exit code {ended.returncode}")
            say("     wineboot --end-session --shutdown: the session ended")
            program.wait_for_end(60)
            say("     the program is gone")
            saved = open(ini, "rb").read()
            if saved != stored:
                raise Failed(f"the settings file was written at the end of the session: {saved!r}")
            say("     settings file byte for byte as it was")
        finally:
            program.end()

    # --- the packages

    def portable_zip(self):
        with zipfile.ZipFile(self.args.zip) as archive:
            names = sorted(n for n in archive.namelist() if not n.endswith("/"))
            say(f"     {os.path.basename(self.args.zip)}: {', '.join(names)}")
            # Below the one top folder: the program, its README, the plant
            # board and the broker's example configuration for it.
            inside = sorted(n.split("/", 1)[1] for n in names if "/" in n)
            if len(inside) != len(names) or inside != PACKAGED_FILES:
                raise Failed(f"the ZIP holds {names}")
            target = self.wine.drive_c("portable")
            shutil.rmtree(target, ignore_errors=True)
            archive.extractall(target)
        exe = glob.glob(os.path.join(target, "**", "scale-display.exe"), recursive=True)[0]
        self.run_and_close(exe)

    def run_and_close(self, exe):
        ini = os.path.join(os.path.dirname(exe), "scale-display.ini")
        program = Display(self.wine, exe)
        try:
            program.wait_for_window()
            say(f"     started; status bar: '{program.wait_for_status('COM1 is CLOSED')}'")
            program.file_exit()
            program.wait_for_end()
        finally:
            program.end()
        if not os.path.exists(ini):
            raise Failed("no settings file after File, Exit")
        say(f"     closed; settings file {ini.split('drive_c')[1]}")

    def installer(self):
        user = self.wine.user_folder()
        folder = os.path.join(user, "AppData", "Local", "Programs", "scale-display")
        shortcut = os.path.join(user, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                                "Scale display.lnk")
        key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\scale-display"
        shutil.rmtree(folder, ignore_errors=True)
        started = time.monotonic()
        self.wine.run(self.args.installer, "/S")
        say(f"     installed silently in {time.monotonic() - started:.1f} s")
        installed = sorted(
            os.path.relpath(os.path.join(d, f), folder).replace(os.sep, "/")
            for d, _, files in os.walk(folder)
            for f in files
        )
        say(f"     {folder.split('drive_c')[1]}: {', '.join(installed)}")
        if installed != sorted(PACKAGED_FILES + ["Uninstall.exe"]):
            raise Failed(f"installed files: {installed}")
        if not os.path.exists(shortcut):
            raise Failed("no Start-menu entry")
        say(f"     Start-menu entry {shortcut.split('drive_c')[1]}")
        if not self.wine.registry_has(key):
            raise Failed("not listed among the installed apps")
        say(f"     listed under {key}")

        self.run_and_close(os.path.join(folder, "scale-display.exe"))

        self.wine.run(os.path.join(folder, "Uninstall.exe"), "/S")
        # The uninstaller runs from a copy of itself and returns at once.
        wait_for("the uninstall", lambda: not os.path.exists(os.path.join(folder, "Uninstall.exe")), 60)
        time.sleep(1)
        left = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        say(f"     uninstalled silently; left in the folder: {', '.join(left) or 'nothing'}")
        if left != ["scale-display.ini"]:
            raise Failed(f"after the uninstall the folder holds {left}")
        if os.path.exists(shortcut) or self.wine.registry_has(key):
            raise Failed("the Start-menu entry or the uninstall entry is still there")
        say("     Start-menu entry and uninstall entry gone; the settings file stays")

    def run(self):
        self.main_run()
        self.case("unplug", self.unplug)
        self.case("bulgarian", self.bulgarian)
        self.case("publish", self.publish)
        if self.args.zip:
            self.case("zip", self.portable_zip)
        if self.args.installer:
            self.case("installer", self.installer)
        self.case("ports", self.ports)
        # Last: it ends every program of the Wine session.
        self.case("session-end", self.session_end)
        say("\n--- summary")
        for name, passed, seconds in self.results:
            say(f"{'ok  ' if passed else 'FAIL'} {name:<10} {seconds:6.1f} s")
        return all(passed for _, passed, _ in self.results) and bool(self.results)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--zip")
    parser.add_argument("--installer")
    parser.add_argument("--screenshot")
    parser.add_argument("--only", type=lambda s: s.split(","), default=[])
    args = parser.parse_args()
    cases = Cases(args)
    try:
        passed = cases.run()
    finally:
        cases.close()
    sys.exit(0 if passed else 1)


if __name__ == "__main__":
    main()
