#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the display and shows it live, connected to the bundled scale
# simulator. The display runs as a copy in a folder of its own, with a
# settings file that the simulator writes through the display's own writer:
# its port, and "Auto open" set.
#   --publish    also start an MQTT broker (Debian's mosquitto, on a free
#                loopback port) and a subscriber beside the simulator; the
#                display publishes to the broker and the messages are printed
#   --board      also start a mosquitto that serves the plant board (board/)
#                with the display and several stations of plant-stations
#                publishing to it, and print the page's address; without a
#                desktop, save a picture of the page (SCALE_DISPLAY_SCREENSHOT,
#                default <demo folder>/board.png) and stop
#   SCALE_DISPLAY_SCREENSHOT=shot.png  take a picture of the window after a few seconds and stop
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../.ci/lib.sh"
publish=false
board=false
case ${1:-} in
--publish) publish=true ;;
--board) board=true ;;
esac
cd "$root"
build=$root/build-release
demo=${SCALE_DISPLAY_DEMO_DIR:-/tmp/scale-display-demo}

tools/setup-debian.sh
cmake --preset release >/dev/null
cmake --build --preset release --target scale-display scale-sim plant-stations

mkdir -p "$demo"
cp "$build/src/scale-display" "$demo/scale-display"
# The publisher, which the program loads from beside itself.
cp "$build/src/scale-display-mqtt.so" "$demo/scale-display-mqtt.so"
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

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
broker_up() {
    for _ in $(seq 100); do
        mosquitto_sub -h 127.0.0.1 -p "$1" -t probe -W 1 -C 1 -E 2>/dev/null && return 0
        sleep 0.1
    done
    die "mosquitto did not come up: see $demo/mosquitto.log"
}

if $publish; then
    broker_port=$(free_port)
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
    broker_up "$broker_port"
    printf '[Publish]\r\nBroker=mqtt://127.0.0.1:%s\r\nStation=demo\r\n' "$broker_port" >>"$settings"
    mosquitto_sub -h 127.0.0.1 -p "$broker_port" -t 'scale-display/#' -v &
    helpers+=($!)
    echo "MQTT broker on 127.0.0.1:$broker_port; the messages of scale-display/demo/# follow."
fi
if $board; then
    broker_port=$(free_port)
    web_port=$(free_port)
    stations=8
    # The board as the package installs it: its own files, readable by all.
    rm -rf "$demo/board"
    cp -r board "$demo/board"
    rm -rf "$demo/board/package.json" "$demo/board/package-lock.json" "$demo/board/node_modules"
    chmod -R a+rX "$demo/board"
    # Debian's mosquitto 2.0.11 starts no websockets listener given an
    # address, nor one without a plain listener beside it.
    cat >"$demo/mosquitto.conf" <<END
user root
persistence false
log_dest file $demo/mosquitto.log
listener $web_port
protocol websockets
http_dir $demo/board
listener $broker_port 127.0.0.1
protocol mqtt
max_queued_messages 20000
allow_anonymous true
END
    mosquitto -c "$demo/mosquitto.conf" &
    helpers+=($!)
    broker_up "$broker_port"
    # The demo's folder is the user's own: the display reads [Publish] there.
    printf '[Publish]\r\nBroker=mqtt://127.0.0.1:%s\r\nStation=demo\r\nTopic=plant\r\n' "$broker_port" >>"$settings"
    # hall-0001 unplugs and hall-0002 falls silent after 20 s.
    "$build/tools/plant-stations" --broker "mqtt://127.0.0.1:$broker_port" --topic plant --prefix hall \
        --stations $((stations - 1)) --unplugged 1 --silent 1 --after 20 >"$demo/stations.log" 2>&1 &
    helpers+=($!)
    page="http://127.0.0.1:$web_port/?topic=plant"
    echo "Plant board: $page"
    echo "  the display (station demo) and $((stations - 1)) stations of plant-stations publish to mosquitto on"
    echo "  127.0.0.1:$broker_port. Note: mosquitto 2.0.11 starts no websockets listener bound to one"
    echo "  address, so the page's port $web_port listens on every interface of this machine while the demo runs."
    if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
        shot=$(realpath -m "${SCALE_DISPLAY_SCREENSHOT:-$demo/board.png}")
        log "no desktop here: the display runs on a virtual screen and the page is pictured by headless chromium"
        cmake --preset dev >/dev/null
        cmake --build build --target board_test_modules >/dev/null
        # xvfb-run leaves its command running when it is stopped: the
        # display itself is stopped, which ends xvfb-run and its screen.
        rm -f "$demo/display.pid"
        xvfb-run -a sh -c 'echo $$ >"$1" && exec "$2"' display "$demo/display.pid" "$demo/scale-display" &
        for _ in $(seq 100); do
            [[ -s $demo/display.pid ]] && break
            sleep 0.1
        done
        helpers+=("$(cat "$demo/display.pid")")
        NODE_PATH=$root/build/tests/board/node_modules node tools/board-screenshot.cjs "$page" "$shot" "$stations"
        echo "Picture of the board: $shot"
        exit 0
    fi
    "$demo/scale-display"
elif [[ -n ${SCALE_DISPLAY_SCREENSHOT:-} ]]; then
    shot=$(realpath -m "$SCALE_DISPLAY_SCREENSHOT")
    xvfb-run -a -s "-screen 0 800x480x24" \
        /usr/bin/python3 tools/xwindow.py screenshot --out "$shot" -- "$demo/scale-display"
elif [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    log "no display here: running on a virtual one (xvfb-run); nothing will be visible"
    xvfb-run -a "$demo/scale-display"
else
    "$demo/scale-display"
fi
