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
#   start_background, finish_background, stop_background_on_exit
#                       builds that run beside the script's steps, at low
#                       priority, and end with it
#   pass, fail, check   a test script's verdicts, one PASS: or FAIL: line
#                       each; failures counts the failed ones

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
cache_dir=${SCALE_DISPLAY_BUILD_CACHE:-${XDG_CACHE_HOME:-/var/cache}/scale-display}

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

# Each background build runs in a session of its own, whose id is its
# process id: every process the build starts stays in that session, even the
# compilers Ninja puts in process groups of their own.
background_pids=()
background_names=()
background_logs=()
# start_background WHAT COMMAND...: starts COMMAND at low priority, its
# output in a log of its own.
start_background() {
    local output
    output=$(mktemp --tmpdir "$(basename "$2" .sh).XXXXXX.log")
    setsid nice -n 19 "${@:2}" >"$output" 2>&1 &
    background_pids+=("$!")
    background_names+=("$1")
    background_logs+=("$output")
}
# finish_background: waits for each background build; one that failed ends
# the script with the end of its log.
finish_background() {
    while [[ ${#background_pids[@]} -gt 0 ]]; do
        local name=${background_names[0]} output=${background_logs[0]}
        # Dropped from the list only once waited for: a signal during the
        # wait must still find it to stop.
        if ! wait "${background_pids[0]}"; then
            tail -n 50 "$output" >&2
            die "$name did not build (log: $output)"
        fi
        tail -n 2 "$output"
        background_pids=("${background_pids[@]:1}")
        background_names=("${background_names[@]:1}")
        background_logs=("${background_logs[@]:1}")
    done
}
# stop_background: when the script ends early, its background builds end
# with it: every process of their sessions is asked to stop until none is
# left (a build may start one more while it stops), and the last ones are
# killed.
stop_background() {
    [[ ${#background_pids[@]} -gt 0 ]] || return 0
    local i sessions members
    for i in "${!background_pids[@]}"; do
        log "ending early: stopping ${background_names[i]} (log: ${background_logs[i]})"
    done
    sessions=$(IFS=,; echo "${background_pids[*]}")
    # Linux gives no new process the id of a session that still has a
    # member, so these ids name only our builds' sessions.
    for _ in $(seq 100); do
        members=$(ps -o pid=,stat= -s "$sessions" | awk '$2 !~ /^Z/ { print $1 }' || true)
        [[ -n $members ]] || break
        # shellcheck disable=SC2086 # one id a word
        kill -TERM $members 2>/dev/null || true
        sleep 0.1
    done
    # shellcheck disable=SC2086
    [[ -z $members ]] || kill -KILL $members 2>/dev/null || true
    for i in "${!background_pids[@]}"; do
        wait "${background_pids[i]}" 2>/dev/null || true
    done
}
# stop_background_on_exit: the script's background builds end with it,
# however it ends; it takes the script's EXIT trap. A KILL of the script
# cannot stop them: being sessions of their own, they are out of its process
# group.
stop_background_on_exit() {
    trap stop_background EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

failures=0
pass() { echo "PASS: $*"; }
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# check WHAT COMMAND...: PASS or FAIL as the command succeeds or not.
check() {
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
