# shellcheck shell=bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What the CI jobs and the tools' scripts share; each sources it:
#   root                the clone's top folder
#   step NAME           a heading in the log, with the time, after the time the
#                       step before it took; a job's steps under .ci/run's are
#                       marked one level down
#   log MESSAGE         a line on stderr under the script's name
#   die MESSAGE         the same as a failure, and exit 1
#   need_tools TOOL...  fails at once when one of them is missing
#   cache_lookup, cache_keep
#                       builds kept between runs outside the clone (the
#                       Windows libraries, the test machine's kernel), one
#                       build of each at a time

# shellcheck disable=SC2034 # for the scripts that source this
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
script_name=${0##*/}

# Each script run from another one's step logs its steps a level down.
export SCALE_DISPLAY_STEP_LEVEL=$((${SCALE_DISPLAY_STEP_LEVEL:--1} + 1))
step_started=
step() {
    [[ -n $step_started ]] && printf '   (%d s)\n' $((SECONDS - step_started))
    step_started=$SECONDS
    if [[ $SCALE_DISPLAY_STEP_LEVEL -eq 0 ]]; then
        printf '\n==== %s (%s)\n' "$1" "$(date +%T)"
    else
        printf '\n== %s (%s)\n' "$1" "$(date +%T)"
    fi
}

log() { printf '%s: %s\n' "$script_name" "$*" >&2; }
die() {
    printf 'FAIL: %s: %s\n' "$script_name" "$*" >&2
    exit 1
}

need_tools() {
    local tool
    for tool; do
        command -v "$tool" >/dev/null || die "$tool is missing (tools/setup-debian.sh --ci installs it)"
    done
}

# Builds kept between runs: beside each finished one a .complete mark, so a
# build stopped half-way is never taken for one.
# shellcheck disable=SC2034
cache_dir=${SCALE_DISPLAY_QT_CACHE:-${XDG_CACHE_HOME:-/var/cache}/scale-display}

# cache_lookup FOLDER LOCK: true when FOLDER holds a finished build, perhaps
# after waiting for another run that was building it. Otherwise false, with
# LOCK held, so that no other run builds the same meanwhile: the caller
# builds into FOLDER and calls cache_keep FOLDER.
cache_lookup() {
    local folder=$1 lock=$2
    if [[ -f $folder/.complete ]]; then
        log "cached: $folder"
        return 0
    fi
    # Run as a condition, this function does not stop at an error by itself.
    mkdir -p "$(dirname "$lock")" || die "cannot make the folder of $lock"
    exec {cache_lock}>"$lock" || die "cannot open $lock"
    flock "$cache_lock" || die "cannot lock $lock"
    if [[ -f $folder/.complete ]]; then
        log "built meanwhile: $folder"
        exec {cache_lock}>&-
        return 0
    fi
    cache_started=$SECONDS
    return 1
}

# cache_keep FOLDER: marks the build that cache_lookup left to the caller as
# finished, and lets other runs at it.
cache_keep() {
    local seconds=$((SECONDS - cache_started))
    touch "$1/.complete"
    exec {cache_lock}>&-
    log "built $1 in $((seconds / 60)) min $((seconds % 60)) s"
}
