#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Start-to-window time and memory of the display beside bare Qt main windows
# built the same way (bench/bare_window.cpp), on a virtual X display of its
# own. Prints figures; fails only when a program draws no window.
#   bench/start-time.sh [build folder] [runs]
#   EXTRA="name=/path/to/program ..."  more programs to compare, such as an
#                                       older build of the display
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-15}

cmake --build "$build" --target scale-display bench_bare_window bench_bare_text_window >/dev/null

# Each program in a folder of its own: the display finds no settings file
# there (so it starts with the defaults and does not connect).
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
programs=()
add() {
    mkdir -p "$work/$1"
    cp "$2" "$work/$1/"
    programs+=("$1=$work/$1/$(basename "$2")")
}
add bare-window "$build/bench/bench_bare_window"
add bare-text-window "$build/bench/bench_bare_text_window"
add scale-display "$build/src/scale-display"
for extra in ${EXTRA:-}; do add "${extra%%=*}" "${extra#*=}"; done

# window_start.py starts the virtual display (tools/screen_and_scale.py).
export QT_QPA_PLATFORM=xcb
unset QT_LINUX_ACCESSIBILITY_ALWAYS_ON
/usr/bin/python3 "$root/bench/window_start.py" "$runs" "${programs[@]}"
