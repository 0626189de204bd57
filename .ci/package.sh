#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package in build-package and proves it on this machine:
# installs it, checks that the program's folder is root's and the settings
# folder the operators', starts the program from its menu entry as an
# operator in the dialout group on a virtual screen, closes the window the way
# the close box does, checks the settings file the close wrote through the
# link beside the program, then removes, reinstalls and purges the package
# again. Run as root. Extra arguments go to the cmake configure step,
# e.g. .ci/package.sh -DSCALE_DISPLAY_WERROR=OFF
#
# Debian 12 packages needed besides the build tools (cmake, g++, qt6-base-dev):
#   dpkg-dev xvfb xauth python3 libx11-6
set -u

cd "$(dirname "$0")/.." || exit 1
source_dir=$PWD
build_dir=$source_dir/build-package
package=scale-display
program_dir=/opt/scale-display
program=$program_dir/scale-display
settings_link=$program_dir/scale-display.ini
settings_dir=/var/lib/scale-display
settings=$settings_dir/scale-display.ini
desktop_file=/usr/share/applications/scale-display.desktop
operator=scaleop

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
die() { echo "FAIL: $*"; exit 1; }
check() { # check "what" command...
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

# --- build ---------------------------------------------------------------

mkdir -p "$build_dir" || die "cannot create $build_dir"
build_log=$build_dir/package-build.log
rm -f "$build_dir"/${package}_*.deb
if ! {
    cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
        -DSCALE_DISPLAY_GUI=ON -DSCALE_DISPLAY_TESTS=OFF -DSCALE_DISPLAY_BENCH=OFF \
        -DSCALE_DISPLAY_WERROR=ON "$@" &&
        cmake --build "$build_dir" -j2 &&
        (cd "$build_dir" && cpack -G DEB)
} >"$build_log" 2>&1; then
    tail -n 40 "$build_log"
    die "build and cpack (full log: $build_log)"
fi
deb=$(ls "$build_dir"/${package}_*_amd64.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || die "cpack made no ${package}_*_amd64.deb"
pass "package built: $deb"

depends=$(dpkg-deb --field "$deb" Depends)
echo "      Depends: $depends"
missing=
for needed in libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins fonts-dejavu-core fonts-liberation; do
    [[ ", $depends," == *", $needed"[\ ,]* ]] || missing="$missing $needed"
done
check "package depends on Qt, its platform plugins and the fonts${missing:+ (missing:$missing)}" test -z "$missing"

# --- install -------------------------------------------------------------

[ "$(id -u)" -eq 0 ] || die "installing the package needs root"
for tool in apt-get dpkg-query dpkg-reconfigure runuser useradd xvfb-run xauth /usr/bin/python3; do
    command -v "$tool" >/dev/null || die "missing $tool (see the package list at the top of this script)"
done
# The test purges the package at the end: never on a machine that uses it.
if dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qv '^not-installed$' ||
    [ -e "$program_dir" ] || [ -e "$settings_dir" ]; then
    die "$package is already on this machine; purge it first (apt-get purge $package)"
fi

work=$(mktemp -d) || die "mktemp"
chmod 0755 "$work"
installed=false
created_operator=false
cleanup() {
    if $installed && dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qv '^not-installed$'; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$package" >/dev/null 2>&1
    fi
    if $created_operator; then userdel "$operator" >/dev/null 2>&1; fi
    rm -rf "$work"
}
trap cleanup EXIT

if DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$work/install.log" 2>&1; then
    installed=true
    pass "apt-get install $deb"
else
    cat "$work/install.log"
    installed=true # a half-installed package is purged on the way out too
    die "apt-get install $deb"
fi

owner_and_mode() { stat -c '%U:%G %a' "$1" 2>/dev/null; }
check "program installed at $program, root:root, mode 755" \
    test -x "$program" -a "$(owner_and_mode "$program")" = "root:root 755"
check "$program_dir is root:root, mode 755" test "$(owner_and_mode "$program_dir")" = "root:root 755"
check "$settings_dir is root:dialout, mode 2775" test "$(owner_and_mode "$settings_dir")" = "root:dialout 2775"
leads_to_settings() { test -L "$settings_link" -a "$(readlink "$settings_link")" = "$settings"; }
check "$settings_link is a link to $settings" leads_to_settings
owned_by_package() { dpkg-query -S "$1" >/dev/null 2>&1; }
check "the package owns $settings_link" owned_by_package "$settings_link"
check "/usr/bin/scale-display leads to $program" \
    test "$(readlink -f /usr/bin/scale-display)" = "$program"
check "icon installed" test -f /usr/share/icons/hicolor/scalable/apps/scale-display.svg
check "menu entry installed" test -f "$desktop_file"
if command -v desktop-file-validate >/dev/null; then
    check "menu entry is valid" desktop-file-validate "$desktop_file"
fi

# --- run as an operator -----------------------------------------------------

if ! id "$operator" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
        --groups dialout "$operator" || die "useradd $operator"
    created_operator=true
fi
id -nG "$operator" | grep -qw dialout || usermod -aG dialout "$operator" ||
    die "cannot put $operator into dialout"

exec_command=$(sed -n 's/^Exec=//p' "$desktop_file" | head -n 1 | sed 's/ *%[a-zA-Z]//g')
[ -n "$exec_command" ] || die "no Exec line in $desktop_file"
echo "      Exec: $exec_command"

# Starts the menu entry's command, waits for its window, lets it run for a
# while and then asks the window to close with WM_DELETE_WINDOW, which is what
# the close box of a window manager sends. Talks to libX11 directly so that no
# window manager or extra tool is needed.
cat >"$work/run_and_close.py" <<'PY'
import ctypes
import os
import shlex
import subprocess
import sys
import time
from ctypes import POINTER, Structure, Union, byref, c_char_p, c_int, c_long, c_uint, c_ulong, c_void_p

command, log_path = sys.argv[1], sys.argv[2]
x11 = ctypes.CDLL("libX11.so.6")
Window = Atom = c_ulong


class XWindowAttributes(Structure):
    _fields_ = [("x", c_int), ("y", c_int), ("width", c_int), ("height", c_int),
                ("border_width", c_int), ("depth", c_int), ("visual", c_void_p), ("root", Window),
                ("c_class", c_int), ("bit_gravity", c_int), ("win_gravity", c_int),
                ("backing_store", c_int), ("backing_planes", c_ulong), ("backing_pixel", c_ulong),
                ("save_under", c_int), ("colormap", c_ulong), ("map_installed", c_int),
                ("map_state", c_int), ("all_event_masks", c_long), ("your_event_mask", c_long),
                ("do_not_propagate_mask", c_long), ("override_redirect", c_int), ("screen", c_void_p)]


class ClientMessageData(Union):
    _fields_ = [("l", c_long * 5)]


class XClientMessageEvent(Structure):
    _fields_ = [("type", c_int), ("serial", c_ulong), ("send_event", c_int), ("display", c_void_p),
                ("window", Window), ("message_type", Atom), ("format", c_int), ("data", ClientMessageData)]


class XEvent(Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", c_long * 24)]


x11.XOpenDisplay.restype = c_void_p
x11.XOpenDisplay.argtypes = [c_char_p]
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [c_void_p]
x11.XInternAtom.restype = Atom
x11.XInternAtom.argtypes = [c_void_p, c_char_p, c_int]
x11.XQueryTree.argtypes = [c_void_p, Window, POINTER(Window), POINTER(Window),
                           POINTER(POINTER(Window)), POINTER(c_uint)]
x11.XGetWindowAttributes.argtypes = [c_void_p, Window, POINTER(XWindowAttributes)]
x11.XGetWindowProperty.argtypes = [c_void_p, Window, Atom, c_long, c_long, c_int, Atom, POINTER(Atom),
                                   POINTER(c_int), POINTER(c_ulong), POINTER(c_ulong), POINTER(c_void_p)]
x11.XFetchName.argtypes = [c_void_p, Window, POINTER(c_char_p)]
x11.XSendEvent.argtypes = [c_void_p, Window, c_int, c_long, POINTER(XEvent)]
x11.XFlush.argtypes = [c_void_p]
x11.XFree.argtypes = [c_void_p]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the X display " + os.environ.get("DISPLAY", "(unset)"))
root = x11.XDefaultRootWindow(display)
net_wm_pid = x11.XInternAtom(display, b"_NET_WM_PID", 0)
wm_protocols = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
wm_delete_window = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
XA_CARDINAL = 6
IsViewable = 2
ClientMessage = 33


def window_pid(window):
    kind, size, count, after, data = Atom(), c_int(), c_ulong(), c_ulong(), c_void_p()
    if x11.XGetWindowProperty(display, window, net_wm_pid, 0, 1, 0, XA_CARDINAL, byref(kind), byref(size),
                              byref(count), byref(after), byref(data)) != 0 or not data.value:
        return None
    pid = ctypes.cast(data, POINTER(c_ulong))[0] if count.value == 1 else None
    x11.XFree(data)
    return pid


def shown_windows_of(pid):
    parent, top, children, count = Window(), Window(), POINTER(Window)(), c_uint()
    if not x11.XQueryTree(display, root, byref(top), byref(parent), byref(children), byref(count)):
        return []
    found = []
    for i in range(count.value):
        window = children[i]
        attributes = XWindowAttributes()
        if (x11.XGetWindowAttributes(display, window, byref(attributes))
                and attributes.map_state == IsViewable and not attributes.override_redirect
                and window_pid(window) == pid):
            found.append(window)
    if children:
        x11.XFree(children)
    return found


def title_of(window):
    name = c_char_p()
    if not x11.XFetchName(display, window, byref(name)) or name.value is None:
        return ""
    title = name.value.decode("latin-1")
    x11.XFree(name)
    return title


with open(log_path, "wb") as log:
    program = subprocess.Popen(shlex.split(command), stdout=log, stderr=subprocess.STDOUT)


def finish(message, code):
    if program.poll() is None:
        program.kill()
        program.wait()
    print(message)
    sys.exit(code)


windows = []
deadline = time.monotonic() + 30
while not windows:
    if program.poll() is not None:
        finish("the program ended with code %d before showing a window" % program.returncode, 2)
    if time.monotonic() > deadline:
        finish("no window appeared within 30 s", 2)
    time.sleep(0.2)
    windows = shown_windows_of(program.pid)
print('window shown: "%s"' % title_of(windows[0]))

time.sleep(2)
if program.poll() is not None:
    finish("the program ended by itself with code %d" % program.returncode, 3)
print("still running after 2 s")

event = XEvent()
event.xclient.type = ClientMessage
event.xclient.window = windows[0]
event.xclient.message_type = wm_protocols
event.xclient.format = 32
event.xclient.data.l[0] = wm_delete_window
event.xclient.data.l[1] = 0  # CurrentTime
x11.XSendEvent(display, windows[0], 0, 0, byref(event))
x11.XFlush(display)

try:
    code = program.wait(timeout=20)
except subprocess.TimeoutExpired:
    finish("the window did not close within 20 s of the close request"
           " (an error box is open if the settings could not be written)", 4)
if code != 0:
    finish("the program ended with code %d after the close request" % code, 5)
print("closed by the close request, exit code 0")
PY

operator_home=$work/home
runtime_dir=$work/runtime
mkdir "$operator_home" "$runtime_dir" && chmod 0700 "$runtime_dir" &&
    chown "$operator:" "$operator_home" "$runtime_dir" || die "cannot make a home for $operator"
check "settings file prepared: empty, root:dialout, mode 664" \
    test "$(stat -c '%s %U:%G %a' "$settings" 2>/dev/null)" = "0 root:dialout 664"

# True when the operator can neither create nor change the file.
operator_cannot_touch() {
    if runuser -u "$operator" -- touch "$1" 2>/dev/null; then
        [ "$1" = "$program" ] || rm -f "$1"
        return 1
    fi
}
check "$operator cannot create files in $program_dir" operator_cannot_touch "$program_dir/x"
check "$operator cannot change $program" operator_cannot_touch "$program"

echo "      starting the menu entry's command as $operator on a virtual screen"
if runuser -u "$operator" -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$operator_home" \
    XDG_RUNTIME_DIR="$runtime_dir" USER="$operator" LOGNAME="$operator" LANG=C.UTF-8 \
    xvfb-run -a -s "-screen 0 1280x1024x24" \
    /usr/bin/python3 "$work/run_and_close.py" "$exec_command" "$operator_home/program.log" \
    >"$work/run.log" 2>&1; then
    sed 's/^/      /' "$work/run.log"
    pass "program started from the menu entry, ran and closed on request"
else
    sed 's/^/      /' "$work/run.log"
    echo "      program output:"
    sed 's/^/      /' "$operator_home/program.log" 2>/dev/null
    fail "program started from the menu entry, ran and closed on request"
fi

# The operator may not write in the program's folder, so the close above could
# only save by putting its temporary file beside the file the link leads to.
echo "      $(stat -c '%U:%G %a %s bytes' "$settings" 2>/dev/null) $settings"
check "settings file written by $operator, still group dialout and group-writable" \
    test "$(owner_and_mode "$settings")" = "$operator:dialout 664"
holds_both_sections() { grep -q '^\[Com port\]' "$settings" && grep -q '^\[Misc\]' "$settings"; }
check "settings file holds both sections" holds_both_sections
check "settings file holds the default port COM1" grep -q '^Number=COM1' "$settings"
check "$settings_link is still a link to $settings" leads_to_settings
only_the_settings_file() { test "$(ls -A "$1")" = "$2"; }
check "no temporary file left in $settings_dir" only_the_settings_file "$settings_dir" scale-display.ini
check "no temporary file left in $program_dir" \
    only_the_settings_file "$program_dir" "$(printf '%s\n' scale-display scale-display.ini)"
saved=$(cat "$settings" 2>/dev/null)

if DEBIAN_FRONTEND=noninteractive dpkg-reconfigure scale-display >"$work/reconfigure.log" 2>&1; then
    pass "dpkg-reconfigure $package"
else
    cat "$work/reconfigure.log"
    fail "dpkg-reconfigure $package"
fi
check "configuring again keeps the folders and the operator's settings" \
    test "$(owner_and_mode "$program_dir"; owner_and_mode "$settings_dir"; owner_and_mode "$settings"; cat "$settings")" \
    = "$(printf 'root:root 755\nroot:dialout 2775\n%s\n%s' "$operator:dialout 664" "$saved")"

# --- remove and purge ------------------------------------------------------

if DEBIAN_FRONTEND=noninteractive apt-get remove -y -q "$package" >"$work/remove.log" 2>&1; then
    pass "apt-get remove $package"
else
    cat "$work/remove.log"
    fail "apt-get remove $package"
fi
check "program, menu entry, icon and links gone" \
    test ! -e "$program" -a ! -e "$desktop_file" -a ! -L /usr/bin/scale-display \
    -a ! -L "$settings_link" -a ! -e /usr/share/icons/hicolor/scalable/apps/scale-display.svg
check "$program_dir gone after remove" test ! -e "$program_dir"
check "settings kept after remove" test "$(cat "$settings" 2>/dev/null)" = "$saved" -a -n "$saved"

if DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$work/reinstall.log" 2>&1; then
    pass "apt-get install $deb again"
else
    cat "$work/reinstall.log"
    fail "apt-get install $deb again"
fi
check "reinstalling finds the operator's settings through the link" \
    test "$(owner_and_mode "$settings"; cat "$settings_link" 2>/dev/null)" \
    = "$(printf '%s\n%s' "$operator:dialout 664" "$saved")"

# The earlier packages' layout: the settings file itself beside the program,
# in a folder the operators could write. Installing over it moves the file to
# where the link leads and takes the folder back for root.
rm -rf "$settings_dir" && rm -f "$settings_link" &&
    printf '[Com port]\r\nNumber=COM7\r\n' >"$settings_link" &&
    chown "$operator:dialout" "$settings_link" && chmod 0664 "$settings_link" &&
    chgrp dialout "$program_dir" && chmod 2775 "$program_dir" ||
    fail "cannot set up the earlier packages' layout"
if DEBIAN_FRONTEND=noninteractive dpkg -i "$deb" >"$work/upgrade.log" 2>&1; then
    pass "dpkg -i $deb over the earlier layout"
else
    cat "$work/upgrade.log"
    fail "dpkg -i $deb over the earlier layout"
fi
check "the earlier layout's settings moved to $settings, the folders made safe" \
    test "$(owner_and_mode "$program_dir"; owner_and_mode "$settings_dir"; owner_and_mode "$settings"
        readlink "$settings_link"; cat "$settings_link" 2>/dev/null)" \
    = "$(printf 'root:root 755\nroot:dialout 2775\n%s\n%s\n[Com port]\r\nNumber=COM7\r' \
        "$operator:dialout 664" "$settings")"

if DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$package" >"$work/purge.log" 2>&1; then
    pass "apt-get purge $package"
else
    cat "$work/purge.log"
    fail "apt-get purge $package"
fi
check "$program_dir and $settings_dir gone after purge" test ! -e "$program_dir" -a ! -e "$settings_dir"

if [ "$failures" -eq 0 ]; then
    echo "PASS: all package checks"
else
    echo "FAIL: $failures package check(s)"
    exit 1
fi
