# shellcheck shell=bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the start benchmarks. Each program goes in a folder of its own:
# the display finds no settings file there, so it starts with the defaults
# and does not connect. `add NAME PROGRAM` copies PROGRAM into its folder
# and appends NAME=its copy to programs.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
programs=()
add() {
    mkdir -p "$work/$1"
    cp "$2" "$work/$1/"
    programs+=("$1=$work/$1/$(basename "$2")")
}
