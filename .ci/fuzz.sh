#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fuzzes the parsers that take outside input: reply frames and weight text,
# the settings file, and 32-bit text conversion. Builds the libFuzzer targets
# in build-fuzz with clang, address and undefined-behaviour sanitizers, runs
# each target over its saved crash inputs (fuzz/regressions/<target>/), then
# fuzzes each for FUZZ_SECONDS (default 60) from a copy of its seed corpus
# (fuzz/corpus/<target>/), two at a time.
# Exits non-zero when a build fails or a target crashes. Crash inputs and logs
# stay in build-fuzz/fuzz-run.
#
# Debian 12 packages needed besides cmake: clang libclang-rt-14-dev
# (installed here when missing and run as root).
set -u

cd "$(dirname "$0")/.." || exit 1
source_dir=$PWD
build_dir=$source_dir/build-fuzz
run_dir=$build_dir/fuzz-run
seconds=${FUZZ_SECONDS:-60}
targets=(fuzz_reply fuzz_int_text fuzz_settings)
started=$SECONDS

have_toolchain() {
    command -v clang++ >/dev/null && compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null
}
if ! have_toolchain; then
    if [ "$(id -u)" = 0 ]; then
        apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-14-dev >/dev/null
    fi
    have_toolchain || { echo "FAIL: clang++ with libFuzzer is needed (clang libclang-rt-14-dev)"; exit 1; }
fi

mkdir -p "$build_dir"
cmake -S "$source_dir" -B "$build_dir" \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE= \
    "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=undefined -g -O1" \
    -DSCALE_DISPLAY_FUZZ=ON -DSCALE_DISPLAY_GUI=OFF -DSCALE_DISPLAY_TESTS=OFF -DSCALE_DISPLAY_BENCH=OFF \
    >"$build_dir/configure.log" 2>&1 || { cat "$build_dir/configure.log"; echo "FAIL: configure"; exit 1; }
cmake --build "$build_dir" -j2 --target "${targets[@]}" >"$build_dir/build.log" 2>&1 ||
    { tail -50 "$build_dir/build.log"; echo "FAIL: build"; exit 1; }
echo "built ${targets[*]} in $((SECONDS - started)) s"

# The settings target rewrites its file on every input; on a memory file
# system the syncs of the atomic replace cost next to nothing.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
# A small quarantine and no fill of new blocks: the settings target allocates
# file buffers on every input, and fresh pages are dear on this machine.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16:max_malloc_fill_size=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

rm -rf "$run_dir"
mkdir -p "$run_dir"
failures=0

# Crash inputs found earlier must stay fixed.
for target in "${targets[@]}"; do
    regressions=$source_dir/fuzz/regressions/$target
    [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ] || continue
    log=$run_dir/$target.regressions.log
    if "$build_dir/fuzz/$target" "$regressions"/* >"$log" 2>&1; then
        echo "$target: regressions ok ($(ls "$regressions" | wc -l) inputs)"
    else
        echo "FAIL: $target crashes on a saved input, see $log"
        grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" | head -5
        failures=$((failures + 1))
    fi
done

fuzz() { # fuzz target: runs it from a scratch copy of its seeds
    local target=$1
    mkdir -p "$run_dir/$target/corpus" "$run_dir/$target/artifacts"
    cp "$source_dir/fuzz/corpus/$target"/* "$run_dir/$target/corpus/"
    "$build_dir/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$run_dir/$target/artifacts/" "$run_dir/$target/corpus" \
        >"$run_dir/$target/fuzz.log" 2>&1
    echo $? >"$run_dir/$target/exit_code"
}

summary() { # summary target: one line, and the error when it crashed
    local target=$1 dir=$run_dir/$1
    local code execs speed artifact
    code=$(cat "$dir/exit_code")
    execs=$(sed -n 's/^stat::number_of_executed_units: //p' "$dir/fuzz.log")
    speed=$(grep -o 'exec/s: [0-9]*' "$dir/fuzz.log" | tail -1 | cut -d' ' -f2)
    if [ "$code" = 0 ]; then
        echo "$target: ${execs:-?} execs, ${speed:-?} exec/s, no crash"
    else
        artifact=$(ls "$dir/artifacts" 2>/dev/null | head -1)
        echo "FAIL: $target crashed (exit $code) after ${execs:-?} execs; input $dir/artifacts/${artifact:-?}, log $dir/fuzz.log"
        grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$dir/fuzz.log" | head -5
        failures=$((failures + 1))
    fi
}

# Two cores: the settings target runs beside the other two in turn.
fuzz fuzz_settings &
settings_job=$!
fuzz fuzz_reply
summary fuzz_reply
fuzz fuzz_int_text
summary fuzz_int_text
wait "$settings_job"
summary fuzz_settings

echo "fuzzing took $((SECONDS - started)) s"
[ "$failures" = 0 ] || { echo "FAIL: $failures target(s) crashed"; exit 1; }
echo "all fuzz targets ran without a crash"
