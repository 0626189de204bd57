#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the display and shows it live, connected to the bundled scale
# simulator. The display runs as a copy in a folder of its own, with a
# settings file that the simulator writes through the display's own writer:
# its port, and "Auto open" set.
#   --publish    also start an MQTT broker (Debian's mosquitto, on a free
#                loopback port) and a subscriber beside the simulator; the
#                display publishes to the broker and the messages are printed
#   SCALE_DISPLAY_SCREENSHOT=shot.png  take a picture of the window after a few seconds and stop
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../.ci/lib.sh"
publish=false
[[ ${1:-} == --publish ]] && publish=true
cd "$root"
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
helpers=("$sim")
trap 'kill "${helpers[@]}" 2>/dev/null; wait "${helpers[@]}" 2>/dev/null || true' EXIT
came_up() { grep -q '^device: ' "$demo/sim.out"; }
for _ in $(seq 50); do
    came_up && break
    kill -0 "$sim" 2>/dev/null || break
    sleep 0.1
done
if ! came_up; then
    cat "$demo/sim.log" >&2
    die "the scale simulator did not come up"
fi

echo "Scale simulator on $port; the display polls it three times a second."

if $publish; then
    broker_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    # Started as root, mosquitto would drop to its own user; the demo's
    # files are root's.
    cat >"$demo/mosquitto.conf" <<END
user root
persistence false
log_dest file $demo/mosquitto.log
listener $broker_port 127.0.0.1
allow_anonymous true
END
    mosquitto -c "$demo/mosquitto.conf" &
    helpers+=($!)
    for _ in $(seq 100); do
        mosquitto_sub -h 127.0.0.1 -p "$broker_port" -t probe -W 1 -C 1 -E 2>/dev/null && break
        sleep 0.1
    done
    printf '[Publish]\r\nBroker=mqtt://127.0.0.1:%s\r\nStation=demo\r\n' "$broker_port" >>"$settings"
    mosquitto_sub -h 127.0.0.1 -p "$broker_port" -t 'scale-display/#' -v &
    helpers+=($!)
    echo "MQTT broker on 127.0.0.1:$broker_port; the messages of scale-display/demo/# follow."
fi
if [[ -n ${SCALE_DISPLAY_SCREENSHOT:-} ]]; then
    shot=$(realpath -m "$SCALE_DISPLAY_SCREENSHOT")
    xvfb-run -a -s "-screen 0 800x480x24" \
        /usr/bin/python3 tools/xwindow.py screenshot --out "$shot" -- "$demo/scale-display"
elif [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    log "no display here: running on a virtual one (xvfb-run); nothing will be visible"
    xvfb-run -a "$demo/scale-display"
else
    "$demo/scale-display"
fi
