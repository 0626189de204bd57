#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the display and shows it live, connected to the bundled scale
# simulator. The display runs as a copy in a folder of its own, with its own
# settings file pointing at the simulator and "Auto open" set.
#   SCALE_DISPLAY_SCREENSHOT=shot.png  take a screenshot after a few seconds and stop
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-release
demo=${SCALE_DISPLAY_DEMO_DIR:-/tmp/scale-display-demo}

"$root/tools/setup-debian.sh"
(cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target scale-display scale-sim)

mkdir -p "$demo"
cp "$build/src/scale-display" "$demo/scale-display"
port="$demo/ttyScale"
printf '[Com port]\r\nNumber=%s\r\nSpeed, bps=9600\r\nParity=None\r\nStop bits=1\r\nData bits=8\r\nRTS control=0\r\nAuto=1\r\n[Misc]\r\nDelay=0\r\n' \
    "$port" >"$demo/scale-display.ini"

# A link left by an earlier run may name a terminal someone else has now.
rm -f "$port"
"$build/tools/scale-sim" --link "$port" --quiet &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [[ -e "$port" ]] && break; sleep 0.1; done

echo "Scale simulator on $port; the display polls it three times a second."
if [[ -n "${SCALE_DISPLAY_SCREENSHOT:-}" ]]; then
    shot=$(realpath -m "$SCALE_DISPLAY_SCREENSHOT")
    xvfb-run -a -s "-screen 0 800x480x24" bash -c \
        "'$demo/scale-display' & app=\$!; sleep 5; import -window 'KORVID-40 - SCALE DISPLAY' '$shot'; kill \$app"
    echo "Screenshot: $shot"
elif [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display here: running on a virtual one (xvfb-run); nothing will be visible." >&2
    xvfb-run -a "$demo/scale-display"
else
    "$demo/scale-display"
fi
