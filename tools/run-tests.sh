#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything with warnings as errors and runs every test. The window
# tests run on Qt's offscreen platform, the serial tests on pseudo-terminals.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SCALE_DISPLAY_BUILD_DIR:-$root/build}

"$root/tools/setup-debian.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCALE_DISPLAY_WERROR=ON
cmake --build "$build" -j"$(nproc)"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 600
