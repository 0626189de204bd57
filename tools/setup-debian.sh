#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what building and testing need on Debian 12, once: packages that
# are already there are not asked for again. "--ci" adds the tools of the
# extra CI jobs (sanitizers, fuzzing, the Windows cross build, packaging).
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-qpa-plugins librsvg2-bin
    libgtest-dev googletest libbenchmark-dev
    fonts-dejavu-core fonts-liberation
    xvfb xauth imagemagick
)
if [[ "${1:-}" == "--ci" ]]; then
    packages+=(
        clang libclang-rt-14-dev
        g++-mingw-w64-x86-64-posix wine wine64
        dpkg-dev file xdotool
    )
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
# Recommended packages too: Wine, for one, is only known to work with them.
"${sudo_cmd[@]}" apt-get install -y "${missing[@]}"
