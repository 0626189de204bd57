#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows program, end to end:
#   1. the static MinGW Qt, built when it is not cached (tools/build-qt-windows.sh),
#      and the static OpenSSL the publisher's TLS uses (tools/build-openssl-windows.sh);
#   2. scale-display.exe cross-built with them: one file, no DLL beside it;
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
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build=$root/build-winapp  # the windows-app preset's

step "static Qt for Windows"
qt=$("$root/tools/build-qt-windows.sh" | tail -n 1)
[[ -f $qt/.complete ]] || die "no Qt for Windows"
echo "Qt: $qt"

step "OpenSSL for Windows"
openssl=$("$root/tools/build-openssl-windows.sh" | tail -n 1)
[[ -f $openssl/.complete ]] || die "no OpenSSL for Windows"
echo "OpenSSL: $openssl"

step "native scale simulator"
sim=$("$root/.ci/native-sim.sh")
echo "$sim"

step "scale-display.exe"
export SCALE_DISPLAY_QT_WINDOWS=$qt SCALE_DISPLAY_OPENSSL_WINDOWS=$openssl
(cd "$root" && cmake --preset windows-app >/dev/null && cmake --build --preset windows-app)
exe=$build/src/scale-display.exe
file "$exe"
# One file: it may import from Windows itself only.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | sort -f | tr '\n' ' ')
echo "imports: $imports"
if grep -qiE 'qt6|libstdc|libgcc|winpthread|zlib|png|mosquitto|libssl|libcrypto' <<<"$imports"; then
    die "scale-display.exe needs a DLL beside it"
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
log "$((SECONDS / 60)) min $((SECONDS % 60)) s in all"
exit $status
