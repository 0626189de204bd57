#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fuzzes the parsers that take outside input: reply frames and weight text,
# the settings file, 32-bit text conversion, the lock files of other
# programs, and the packets of an MQTT broker. Builds the libFuzzer targets
# with the fuzz preset (clang, address and undefined-behaviour sanitizers,
# into build-fuzz), runs each target over its saved crash inputs
# (fuzz/regressions/<target>/), then fuzzes each for FUZZ_SECONDS (default
# 60) from a copy of its seed corpus (fuzz/corpus/<target>/), two at a time.
# Exits non-zero when a build fails or a target crashes. Crash inputs and logs
# stay in build-fuzz/fuzz-run.
#
# Debian 12 packages needed besides cmake and ninja-build: clang
# libclang-rt-14-dev (tools/setup-debian.sh --ci installs them).
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$root"
build_dir=$root/build-fuzz
run_dir=$build_dir/fuzz-run
seconds=${FUZZ_SECONDS:-60}
targets=(fuzz_reply fuzz_int_text fuzz_settings fuzz_lock_file fuzz_broker_packets)
started=$SECONDS

need_tools clang++
compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null ||
    die "libFuzzer is missing (libclang-rt-14-dev; tools/setup-debian.sh --ci installs it)"

mkdir -p "$build_dir"
cmake --preset fuzz >"$build_dir/configure.log" 2>&1 || { cat "$build_dir/configure.log"; die "configure"; }
cmake --build --preset fuzz --target "${targets[@]}" >"$build_dir/build.log" 2>&1 ||
    { tail -50 "$build_dir/build.log"; die "build"; }
echo "built ${targets[*]} in $((SECONDS - started)) s"

# The settings target rewrites its file on every input; on a memory file
# system the syncs of the atomic replace cost next to nothing.
if [[ -d /dev/shm && -w /dev/shm ]]; then export TMPDIR=/dev/shm; fi
# A small quarantine and no fill of new blocks: the settings target allocates
# file buffers on every input, and fresh pages are dear on this machine.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16:max_malloc_fill_size=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

rm -rf "$run_dir"
mkdir -p "$run_dir"
failures=0

errors_of() { # errors_of log: the lines that say what went wrong
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$1" | head -5 || true
}

# Crash inputs found earlier must stay fixed.
for target in "${targets[@]}"; do
    inputs=()
    [[ -d fuzz/regressions/$target ]] && inputs=(fuzz/regressions/"$target"/*)
    [[ ${#inputs[@]} -gt 0 && -e ${inputs[0]} ]] || continue
    regressions_log=$run_dir/$target.regressions.log
    if "$build_dir/fuzz/$target" "${inputs[@]}" >"$regressions_log" 2>&1; then
        echo "$target: regressions ok (${#inputs[@]} inputs)"
    else
        echo "FAIL: $target crashes on a saved input, see $regressions_log"
        errors_of "$regressions_log"
        failures=$((failures + 1))
    fi
done

fuzz() { # fuzz target: runs it from a scratch copy of its seeds
    local target=$1 code=0
    mkdir -p "$run_dir/$target/corpus" "$run_dir/$target/artifacts"
    cp "fuzz/corpus/$target"/* "$run_dir/$target/corpus/"
    "$build_dir/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$run_dir/$target/artifacts/" "$run_dir/$target/corpus" \
        >"$run_dir/$target/fuzz.log" 2>&1 || code=$?
    echo "$code" >"$run_dir/$target/exit_code"
}

summary() { # summary target: one line, and the error when it crashed
    local target=$1 dir=$run_dir/$1
    local code execs speed artifacts
    code=$(cat "$dir/exit_code")
    execs=$(sed -n 's/^stat::number_of_executed_units: //p' "$dir/fuzz.log")
    speed=$(grep -o 'exec/s: [0-9]*' "$dir/fuzz.log" | tail -1 | cut -d' ' -f2 || true)
    if [[ $code == 0 ]]; then
        echo "$target: ${execs:-?} execs, ${speed:-?} exec/s, no crash"
    else
        artifacts=("$dir"/artifacts/*)
        echo "FAIL: $target crashed (exit $code) after ${execs:-?} execs; input ${artifacts[0]}, log $dir/fuzz.log"
        errors_of "$dir/fuzz.log"
        failures=$((failures + 1))
    fi
}

# Two cores: the settings target runs beside the other four in turn.
fuzz fuzz_settings &
settings_job=$!
fuzz fuzz_reply
summary fuzz_reply
fuzz fuzz_int_text
summary fuzz_int_text
fuzz fuzz_lock_file
summary fuzz_lock_file
fuzz fuzz_broker_packets
summary fuzz_broker_packets
wait "$settings_job"
summary fuzz_settings

echo "fuzzing took $((SECONDS - started)) s"
[[ $failures == 0 ]] || { echo "FAIL: $failures target(s) crashed"; exit 1; }
echo "all fuzz targets ran without a crash"
