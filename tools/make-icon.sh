#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Regenerates resources/icons/scale-display.ico, the Windows program icon,
# from resources/icons/scale-display.svg. Needs rsvg-convert (librsvg2-bin)
# and ImageMagick's convert (imagemagick).
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../.ci/lib.sh"

need_tools rsvg-convert
svg=$root/resources/icons/scale-display.svg
ico=$root/resources/icons/scale-display.ico
convert=/usr/bin/convert
[[ -x $convert ]] || convert=convert
need_tools "$convert"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pngs=()
for size in 16 24 32 48 64 128; do
    rsvg-convert -w "$size" -h "$size" "$svg" -o "$work/$size.png"
    pngs+=("$work/$size.png")
done
# One image per size, 32-bit with alpha; no date or comment, so the file only
# changes when the picture does.
"$convert" "${pngs[@]}" -define png:exclude-chunks=date,time -strip "$ico"
log "wrote $ico"
