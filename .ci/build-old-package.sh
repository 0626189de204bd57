#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package an earlier commit made, with this machine's
# compiler, as .ci/upgrade-from/scale-display-<commit>.deb (or into the
# folder given second): the packages .ci/package.sh upgrades from are kept
# there, so that no run builds them again. Run it once for a commit whose
# layout the upgrade test is to start from, and commit the file.
#   .ci/build-old-package.sh d0c5481 [folder]
# Needs the commit in this clone (a shallow one fetches it), and the build
# tools of tools/setup-debian.sh.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$root"

[[ $# -ge 1 ]] || die "usage: $0 COMMIT [FOLDER]"
need_tools git cmake ninja cpack
out=${2:-$root/.ci/upgrade-from}
# A shallow clone lacks it: fetch that one commit from where the clone came from.
git cat-file -e "$1^{commit}" 2>/dev/null ||
    git fetch --quiet --depth=1 origin "$1" 2>/dev/null ||
    git fetch --quiet --unshallow origin 2>/dev/null || true
commit=$(git rev-parse --verify --quiet "$1^{commit}") || die "commit $1 is neither in this clone nor to be fetched"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git archive "$commit" | tar -x -C "$work" --one-top-level=source
cmake -S "$work/source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCALE_DISPLAY_TESTS=OFF \
    -DSCALE_DISPLAY_BENCH=OFF -DSCALE_DISPLAY_WERROR=OFF >&2
cmake --build "$work/build" >&2
(cd "$work/build" && cpack -G DEB >&2)
debs=("$work"/build/scale-display_*_amd64.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || die "the build of ${commit:0:7} made no single .deb"
mkdir -p "$out"
cp "${debs[0]}" "$out/scale-display-${commit:0:7}.deb"
echo "$out/scale-display-${commit:0:7}.deb"
