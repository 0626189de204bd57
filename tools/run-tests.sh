#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything with warnings as errors (the dev preset, into build/) and
# runs every test. The window tests run on Qt's offscreen platform, the
# serial tests on pseudo-terminals. Extra arguments go to ctest, e.g.
#   tools/run-tests.sh -R Connect
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../.ci/lib.sh"
cd "$root"

tools/setup-debian.sh
cmake --preset dev
cmake --build --preset dev
ctest --preset dev -j"$(nproc)" "$@"
