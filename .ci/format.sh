#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that every tracked C++ file is as clang-format-14 would write it
# with the project's .clang-format; lists what it would change otherwise.
# To format the tree:
#   git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 -i
# Needs (Debian 12): clang-format-14 (tools/setup-debian.sh --ci installs it).
set -euo pipefail
cd "$(dirname "$0")/.."

command -v clang-format-14 >/dev/null || { echo "format.sh: clang-format-14 is missing" >&2; exit 1; }
if git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror; then
    echo "format: every C++ file as clang-format-14 writes it"
else
    echo "FAIL: format: run  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 -i" >&2
    exit 1
fi
