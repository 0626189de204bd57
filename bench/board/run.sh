#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The plant board's benchmark, in the tests' private network namespace, with
# the npm packages the build installed for the board's tests.
#   bench/board/run.sh [build folder, default build]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
modules=$(cd "$build/tests/board/node_modules" && pwd) || {
    echo "no $build/tests/board/node_modules: build first (cmake --build --preset dev)" >&2
    exit 1
}
NODE_PATH=$modules exec "$here/../../tests/support/private-net.sh" node "$here/bench-board.cjs"
