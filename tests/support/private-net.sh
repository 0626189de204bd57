#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test in a network namespace of its own, with the loopback device
# only: whatever it does, a name lookup included, stays on this machine.
# Without the rights for a namespace (neither root nor user namespaces), it
# runs as it is, and the cases that need the namespace say they skip.
if unshare --net true 2>/dev/null; then
    exec unshare --net sh -c 'ip link set lo up && exec "$@"' private-net "$@"
elif unshare --user --map-root-user --net true 2>/dev/null; then
    exec unshare --user --map-root-user --net sh -c 'ip link set lo up && exec "$@"' private-net "$@"
fi
exec "$@"
