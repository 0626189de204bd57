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

# shellcheck source=bench/program_folders.sh
source "$root/bench/program_folders.sh"
add bare-window "$build/bench/bench_bare_window"
add bare-text-window "$build/bench/bench_bare_text_window"
add scale-display "$build/src/scale-display"
for extra in ${EXTRA:-}; do add "${extra%%=*}" "${extra#*=}"; done

# window_start.py starts the virtual display (tools/screen_and_scale.py).
export QT_QPA_PLATFORM=xcb
unset QT_LINUX_ACCESSIBILITY_ALWAYS_ON
/usr/bin/python3 "$root/bench/window_start.py" "$runs" "${programs[@]}"
