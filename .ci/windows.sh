#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows build, tested under Wine: cross-builds the toolkit-free parts
# with MinGW-w64, runs their tests with ctest under Wine, and runs the serial
# end-to-end test against the native scale simulator, whose pseudo-terminal
# the Wine prefix maps to COM5, and against a second one on COM6 that hangs
# up and comes back about once a second.
#
# The cross build is the windows preset (CMakePresets.json); the window itself
# needs a Qt built for MinGW, which Debian does not have.
#
# Needs (Debian 12): cmake ninja-build g++ googletest g++-mingw-w64-x86-64-posix
# wine wine64 (tools/setup-debian.sh --ci installs them).
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$root"
cross=$root/build-win

need_tools x86_64-w64-mingw32-g++-posix wine cmake ninja

step "native scale simulator"
sim=$(.ci/native-sim.sh)
echo "$sim"

step "cross build for Windows"
cmake --preset windows >/dev/null
cmake --build --preset windows

step "Wine prefix"
export WINEPREFIX=$cross/wineprefix
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers want a display.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
# One server for all the test programs: starting it for each costs seconds.
# (It fails when one runs already, which does as well.)
wineserver -p 2>/dev/null || true
if [[ ! -f $WINEPREFIX/system.reg ]]; then
    wineboot -i >/dev/null 2>&1
else
    wineboot >/dev/null 2>&1
fi

work=$(mktemp -d)
sim_pid=
lost_pid=
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    for pid in $sim_pid $lost_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -f "$WINEPREFIX/dosdevices/com5" "$WINEPREFIX/dosdevices/com6"
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

step "scale simulator on COM5"
printf 'weight 1234\n' >"$work/scale.txt"
"$sim" --script "$work/scale.txt" --events "$work/sim.events" >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
device=
for _ in $(seq 100); do
    device=$(sed -n 's/^device: //p' "$work/sim.out")
    [[ -n $device ]] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
done
[[ -n $device ]] || { cat "$work/sim.log" >&2; die "the simulator did not start"; }
ln -sfn "$device" "$WINEPREFIX/dosdevices/com5"
echo "COM5 -> $device"

step "scale simulator on COM6, hanging up"
# The simulator keeps the link pointing at its current device.
printf 'weight 5\nwait 700\nhangup\nwait 300\nreopen\nloop\n' >"$work/lost.txt"
"$sim" --quiet --script "$work/lost.txt" --link "$WINEPREFIX/dosdevices/com6" >/dev/null 2>"$work/lost.log" &
lost_pid=$!

step "tests under Wine"
export SCALE_SIM_PORT=COM5
export SCALE_SIM_EVENTS=$work/sim.events
export SCALE_SIM_LOST_PORT=COM6
status=0
read -ra extra <<<"${CTEST_ARGS:-}"
ctest --preset windows "${extra[@]}" || status=$?

# The end-to-end cases must have talked to the simulator, not skipped.
for command in poll tare zero; do
    grep -q "^EVENT command .* name=$command " "$work/sim.events" || { log "the simulator never saw a $command"; status=1; }
done
if [[ $status -ne 0 ]]; then
    echo "--- simulator log" >&2
    cat "$work/sim.log" >&2
fi
exit $status
