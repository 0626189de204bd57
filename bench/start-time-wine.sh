#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Start-to-window time of scale-display.exe under Wine beside bare Windows Qt
# main windows built the same way (bench/wine/), all under one Wine on a
# virtual X display of its own: from the exec of `wine PROGRAM` to the X
# server's map of its window (bench/wine_start.py). Prints each start as a
# row, then the medians and the ratios to the bare window; fails only when a
# program maps no window.
#   bench/start-time-wine.sh [runs]
# Builds what is missing as .ci/windows-app.sh does: the static Qt and
# OpenSSL (cached outside the clone), scale-display.exe in build-winapp/.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../.ci/lib.sh"
runs=${1:-10}
build=$root/build-winapp  # the windows-app preset's
need_tools wine wineserver wineboot Xvfb

SCALE_DISPLAY_QT_WINDOWS=$("$root/tools/build-qt-windows.sh" | tail -n 1)
SCALE_DISPLAY_OPENSSL_WINDOWS=$("$root/tools/build-openssl-windows.sh" | tail -n 1)
export SCALE_DISPLAY_QT_WINDOWS SCALE_DISPLAY_OPENSSL_WINDOWS
(cd "$root" && cmake --preset windows-app >/dev/null && cmake --build --preset windows-app >/dev/null)
cmake -S "$root/bench/wine" -B "$build/bench-wine" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$SCALE_DISPLAY_QT_WINDOWS/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build/bench-wine" >/dev/null

# shellcheck source=bench/program_folders.sh
source "$root/bench/program_folders.sh"
add bare-window "$build/bench-wine/bare-window.exe"
add bare-text-window "$build/bench-wine/bare-text-window.exe"
add scale-display "$build/src/scale-display.exe"
stat -c '%s bytes  %n' "$build/bench-wine/bare-window.exe" "$build/bench-wine/bare-text-window.exe" \
    "$build/src/scale-display.exe"
/usr/bin/python3 "$root/bench/wine_start.py" "$runs" "${programs[@]}"
