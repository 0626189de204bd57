#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Prints the path of a native scale simulator for the Wine tests, which link
# its pseudo-terminal into the Wine prefix as a COM port. Any native build
# has one, brought up to date here; the release one is made only when there
# is none.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$root"

for candidate in build build-release-strict build-release; do
    if [[ -x $candidate/tools/scale-sim ]]; then
        cmake --build "$candidate" --target scale-sim >&2
        echo "$PWD/$candidate/tools/scale-sim"
        exit 0
    fi
done
cmake --preset release >&2
cmake --build --preset release --target scale-sim >&2
echo "$PWD/build-release/tools/scale-sim"
