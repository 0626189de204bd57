#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what building and testing need on Debian 12, once: packages that
# are already there are not asked for again. "--ci" adds the tools of the
# extra CI jobs (sanitizers, fuzzing, the Windows cross build, the Windows
# program under Wine, packaging, the QEMU machine of the serial drivers) and
# what they need of the system: APT's source entries for the Qt that is
# built for Windows. A Bulgarian locale is made either way: the board's test
# of the real program and the Wine case of a Bulgarian Windows need it.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../.ci/lib.sh"

ci=false
[[ "${1:-}" == "--ci" ]] && ci=true

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-qpa-plugins librsvg2-bin
    # publishing to an MQTT broker: TLS from OpenSSL; the tests start a
    # broker of their own, subscribe with libmosquitto, make certificates
    # with openssl and run in a network namespace
    libssl-dev libmosquitto-dev mosquitto mosquitto-clients openssl iproute2
    libgtest-dev googletest libbenchmark-dev
    fonts-dejavu-core fonts-liberation
    xvfb xauth imagemagick
    # the desktop tests: X test extension, accessibility bus, pytest
    xdotool dbus-daemon at-spi2-core python3-pyatspi python3-xlib python3-pytest
    # a session manager of the tests' own, to end the desktop session
    libsm-dev
    # the plant board's tests: a real browser, driven from Node; a locale
    # whose decimal separator is a comma
    chromium locales
    # cutting the package's move of the publishing settings short (tests/attack)
    strace
)
# Node and npm from Debian only where no node is installed already: another
# one (a newer Node with its own npm) serves as well.
command -v node >/dev/null || packages+=(nodejs npm)
if $ci; then
    packages+=(
        clang libclang-rt-14-dev
        g++-mingw-w64-x86-64-posix wine wine64
        dpkg-dev file lintian appstream desktop-file-utils git clang-format-14 shellcheck
        # stopping the background builds of a run that failed
        procps
        nsis tesseract-ocr tesseract-ocr-eng tesseract-ocr-bul
        # the test machine of the real serial drivers (tests/vm)
        qemu-system-x86 busybox-static cpio
    )
fi

sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    log "installing ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update
    # Recommended packages too: Wine, for one, is only known to work with them.
    "${sudo_cmd[@]}" apt-get install -y "${missing[@]}"
fi

# The board's test of the real program runs it with LC_NUMERIC=bg_BG.UTF-8,
# the Wine case of a Bulgarian Windows runs Wine with LANG=bg_BG.UTF-8.
if ! locale -a 2>/dev/null | grep -qix 'bg_BG\.utf-\?8'; then
    log "generating the locale bg_BG.UTF-8"
    "${sudo_cmd[@]}" sed -i 's/^# *\(bg_BG\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^bg_BG\.UTF-8 UTF-8' /etc/locale.gen || echo 'bg_BG.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
    "${sudo_cmd[@]}" locale-gen
fi
$ci || exit 0

# tools/build-qt-windows.sh fetches Debian's source of Qt through APT: the
# archive's entries again, for sources.
if [[ -z $(apt-cache showsrc qt6-base 2>/dev/null) ]]; then
    log "adding APT's source entries (deb-src)"
    list=/etc/apt/sources.list.d/debian.sources
    if [[ -f $list ]]; then
        # The first entry (the main archive), its type changed.
        awk 'BEGIN { RS = ""; ORS = "\n" } NR == 1 { sub(/Types: *deb\n/, "Types: deb-src\n"); print }' "$list" |
            "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
    else
        grep '^deb ' /etc/apt/sources.list | grep -v security | sed 's/^deb /deb-src /' |
            "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/debian-src.list >/dev/null
    fi
    "${sudo_cmd[@]}" apt-get update
fi
