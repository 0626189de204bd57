#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that every tracked C++ file is as clang-format-14 would write it
# with the project's .clang-format; lists what it would change otherwise.
# To format the tree:
#   git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 -i
# Needs (Debian 12): clang-format-14 (tools/setup-debian.sh --ci installs it).
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$root"

need_tools clang-format-14 git
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror ||
    die "run  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 -i"
echo "format: every C++ file as clang-format-14 writes it"
