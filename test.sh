#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests, the
# same under AddressSanitizer with UndefinedBehaviorSanitizer, the threaded
# ones and the stack's timer-thread ones under ThreadSanitizer, and the
# end-to-end tests in network namespaces.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
oxel_deps_install test
jobs=$(nproc)
# Each phase prints its start; the next phase (or the end) prints how long
# it took, and the end lists them all.
phase_name=""
phase_start=0
phase_times=""
phase() {
    local now=$SECONDS
    if [ -n "$phase_name" ]; then
        echo "== $phase_name: $((now - phase_start))s"
        phase_times="$phase_times$(printf '%6ss  %s' "$((now - phase_start))" "$phase_name")\n"
    fi
    phase_name="$1"
    phase_start=$now
    if [ "$1" = "done" ]; then
        printf '== phase times (total %ss)\n%b' "$now" "$phase_times"
    else
        echo "== $1 (at ${now}s)"
    fi
}

phase "build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
phase "unit tests"
ctest --test-dir build -j"$jobs" --output-on-failure

phase "unit tests, AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOXEL_SANITIZE=address -DOXEL_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan
phase "unit tests under ASan and UBSan: running"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan -j"$jobs" --output-on-failure

phase "threaded tests and the stack's timer-thread tests, ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOXEL_SANITIZE=thread -DOXEL_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan --target oxel_tsan_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan -L 'threaded|tsan' -j"$jobs" --output-on-failure

phase "fuzz targets, bounded runs"
# One separate clang build for every target; each runs for a bounded time,
# new inputs go to a scratch folder, the corpus in the repository
# (tests/fuzz/corpus_<name>) only seeds the run.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DOXEL_FUZZ=ON -DOXEL_BUILD_TESTS=OFF -DOXEL_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz
# The longest input defaults to a full Ethernet frame; a stored image is longer.
fuzz_run() {
    local name=$1 seconds=$2 maxlen=${3:-1500} dir
    dir=$(mktemp -d)
    echo "-- fuzz_$name for ${seconds}s"
    ./build-fuzz/tests/fuzz/fuzz_"$name" -max_total_time="$seconds" -max_len="$maxlen" -timeout=10 -print_final_stats=1 \
        "$dir" "$PWD/tests/fuzz/corpus_$name" 2>&1 | tail -n 12
    rm -rf "$dir"
}
fuzz_run dcp 25
fuzz_run exp 10
fuzz_run lldp 10
fuzz_run pd 10
fuzz_run rec 10
fuzz_run rpc 10
fuzz_run ar 10
fuzz_run crt 10
fuzz_run alarm 10
fuzz_run ctx 10
fuzz_run frame 10
fuzz_run nvs 10 4096

phase "end-to-end tests"
# The system python3, where apt installs scapy and pytest.
OXEL_DEVICE_BIN="$PWD/build/oxel_device" OXEL_STACK_TEST_BIN="$PWD/build/oxel_stack_test_device" OXEL_SAMPLE_BIN="$PWD/build/oxel_sample_device" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e
phase "done"
