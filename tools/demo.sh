#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the display and shows it live, connected to the bundled scale
# simulator. The display runs as a copy in a folder of its own, with a
# settings file that the simulator writes through the display's own writer:
# its port, and "Auto open" set.
#   SCALE_DISPLAY_SCREENSHOT=shot.png  take a picture of the window after a few seconds and stop
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-release
demo=${SCALE_DISPLAY_DEMO_DIR:-/tmp/scale-display-demo}

tools/setup-debian.sh
cmake --preset release >/dev/null
cmake --build --preset release --target scale-display scale-sim

mkdir -p "$demo"
cp "$build/src/scale-display" "$demo/scale-display"
port=$demo/ttyScale
settings=$demo/scale-display.ini
# A link left by an earlier run may name a terminal someone else has now.
rm -f "$port" "$settings"

"$build/tools/scale-sim" --link "$port" --display-settings "$settings" --quiet \
    >"$demo/sim.out" 2>"$demo/sim.log" &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true' EXIT
came_up() { grep -q '^device: ' "$demo/sim.out"; }
for _ in $(seq 50); do
    came_up && break
    kill -0 "$sim" 2>/dev/null || break
    sleep 0.1
done
if ! came_up; then
    echo "demo: the scale simulator did not come up:" >&2
    cat "$demo/sim.log" >&2
    exit 1
fi

echo "Scale simulator on $port; the display polls it three times a second."
if [[ -n ${SCALE_DISPLAY_SCREENSHOT:-} ]]; then
    shot=$(realpath -m "$SCALE_DISPLAY_SCREENSHOT")
    xvfb-run -a -s "-screen 0 800x480x24" \
        /usr/bin/python3 tools/xwindow.py screenshot --out "$shot" -- "$demo/scale-display"
elif [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "No display here: running on a virtual one (xvfb-run); nothing will be visible." >&2
    xvfb-run -a "$demo/scale-display"
else
    "$demo/scale-display"
fi
