#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows program, end to end:
#   1. the static MinGW Qt, built when it is not cached (tools/build-qt-windows.sh);
#   2. scale-display.exe cross-built with it: one file, no DLL beside it;
#   3. the portable ZIP and the installer (cpack);
#   4. the Wine cases (tests/wine/wine_cases.py): the program against the
#      native scale simulator on COM5, a Bulgarian Windows, both packages.
# Prints how long each step took.
#   SCALE_DISPLAY_WINE_SCREENSHOT=shot.png  keep a screenshot of the window
#                                            connected to the simulator
#   WINE_CASES=window,weight,...             run only these cases
#
# Needs (Debian 12): tools/setup-debian.sh --ci.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SCALE_DISPLAY_WINAPP_BUILD_DIR:-$root/build-winapp}
native=$root/build-winsim
jobs=${JOBS:-$(nproc)}

started=$(date +%s)
step_started=$started
step() {
    local now
    now=$(date +%s)
    [[ $now -gt $started ]] && printf '   (%d s)\n' $((now - step_started))
    step_started=$now
    printf '\n== %s\n' "$*"
}

step "static Qt for Windows"
qt=$("$root/tools/build-qt-windows.sh" | tail -n 1)
[[ -f $qt/.complete ]] || { echo "windows-app.sh: no Qt for Windows" >&2; exit 1; }
echo "Qt: $qt"

step "native scale simulator"
if [[ -x $root/build/tools/scale-sim ]]; then
    sim=$root/build/tools/scale-sim  # the main build has one already
else
    if [[ ! -f $native/CMakeCache.txt ]]; then
        cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DSCALE_DISPLAY_GUI=OFF -DSCALE_DISPLAY_BENCH=OFF -DSCALE_DISPLAY_TESTS=OFF >/dev/null
    fi
    cmake --build "$native" -j "$jobs" --target scale-sim
    sim=$native/tools/scale-sim
fi

step "scale-display.exe"
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DSCALE_DISPLAY_TESTS=OFF -DSCALE_DISPLAY_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$jobs" --target scale-display
exe=$build/src/scale-display.exe
file "$exe"
# One file: it may import from Windows itself only.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | sort -f | tr '\n' ' ')
echo "imports: $imports"
if grep -qiE 'qt6|libstdc|libgcc|winpthread|zlib|png' <<<"$imports"; then
    echo "windows-app.sh: scale-display.exe needs a DLL beside it" >&2
    exit 1
fi
ls -l "$exe"

step "packages"
rm -f "$build"/scale-display-*-win64.zip "$build"/scale-display-*-win64.exe
(cd "$build" && cpack -G ZIP >/dev/null && cpack -G NSIS >/dev/null)
zip=$(ls "$build"/scale-display-*-win64.zip)
installer=$(ls "$build"/scale-display-*-win64.exe)
ls -l "$zip" "$installer"

step "Wine cases"
args=(--exe "$exe" --sim "$sim" --work "$build/wine" --zip "$zip" --installer "$installer")
[[ -n ${SCALE_DISPLAY_WINE_SCREENSHOT:-} ]] && args+=(--screenshot "$(realpath -m "$SCALE_DISPLAY_WINE_SCREENSHOT")")
[[ -n ${WINE_CASES:-} ]] && args+=(--only "$WINE_CASES")
status=0
/usr/bin/python3 "$root/tests/wine/wine_cases.py" "${args[@]}" || status=$?

step "done"
echo "windows-app.sh: $(( ($(date +%s) - started) / 60 )) min $(( ($(date +%s) - started) % 60 )) s in all"
exit $status
