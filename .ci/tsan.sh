#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# ThreadSanitizer over the code that runs on more than one thread:
# - test_serial_linux: the serial port's watcher thread, its hand-over of one
#   notification at a time, hang-up, and close from the receiving thread;
# - test_receive_threads: the receive path's steps (pause, read, decode_reply,
#   weight_text, purge) on a thread that plays the UI thread, against the
#   simulated scale and its own worker thread, with floods, hang-ups and
#   ports closed or destroyed with notifications in flight;
# - test_link_steps: Connect, Disconnect and the receive step against a real
#   port and the simulator, without the window;
# - test_mqtt_publisher, test_mqtt_hostile_broker, test_mqtt_tls: the
#   publisher's thread and its caller sharing the latest weight and state,
#   and its status reports, against Debian's mosquitto and brokers of the
#   tests' own (each on its own thread) that flood it, stop answering, or
#   stand where a TLS broker should be.
# The window is not built here: its receive handler runs through Qt, which is
# not instrumented, so that exact path is covered by the window tests without
# ThreadSanitizer; the threads it relies on are the ones tested here.
# Exits non-zero on the first report.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$root"
tests=(test_serial_linux test_receive_threads test_link_steps test_mqtt_publisher test_mqtt_hostile_broker
    test_mqtt_tls)

cmake --preset tsan
cmake --build --preset tsan --target "${tests[@]}"

export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
# ThreadSanitizer wants the address layout it was built for; on kernels with
# more address randomisation it refuses to start, so run without it there.
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
    run=(setarch "$(uname -m)" -R)
fi
for test in "${tests[@]}"; do
    step "$test under ThreadSanitizer"
    "${run[@]}" "build-tsan/tests/$test"
done
echo "ThreadSanitizer: no report"
