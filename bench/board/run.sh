#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The plant board's benchmark, in the tests' private network namespace, with
# the npm packages the build installed for the board's tests: the page's
# own figures, then a plant of plant-stations on one board.
#   bench/board/run.sh [build folder, default build]
#   PLANT_SIZES=50,200   other plant sizes (default 50,200,1000)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
modules=$(cd "$build/tests/board/node_modules" && pwd) || {
    echo "no $build/tests/board/node_modules: build first (cmake --build --preset dev)" >&2
    exit 1
}
player=$(cd "$build/tools" && pwd)/plant-stations
[ -x "$player" ] || {
    echo "no $player: build it first (cmake --build build -t plant-stations)" >&2
    exit 1
}
net="$here/../../tests/support/private-net.sh"
NODE_PATH=$modules "$net" node "$here/bench-board.cjs"
echo
NODE_PATH=$modules PLANT_STATIONS=$player exec "$net" node "$here/bench-plant.cjs"
