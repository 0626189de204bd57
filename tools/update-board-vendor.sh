#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copies the browser build of MQTT.js into board/vendor/, with its licence,
# from the version board/package-lock.json pins. The board is plain files
# served by the broker, with no internet on a plant's network: the client
# ships beside it. Run after changing the pin (npm install mqtt@X in board/);
# board/vendor/ is never edited by hand, and the board's tests check that it
# is the pinned package's file.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../.ci/lib.sh"
cd "$root"
need_tools npm

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp board/package.json board/package-lock.json "$work/"
# No install scripts: only two files are taken from the package.
(cd "$work" && npm ci --ignore-scripts --no-audit --no-fund >/dev/null)
mkdir -p board/vendor
install -m 0644 "$work/node_modules/mqtt/dist/mqtt.min.js" board/vendor/mqtt.min.js
install -m 0644 "$work/node_modules/mqtt/LICENSE.md" board/vendor/mqtt.LICENSE.md
log "board/vendor/ now holds mqtt $(node -p "require('$work/node_modules/mqtt/package.json').version")"
