#!/usr/bin/env bash
# Builds everything and runs every test: the plain build, then the whole
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer, the
# concurrency tests under ThreadSanitizer, and a short fuzz run.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh clang libclang-rt-14-dev
jobs=$(nproc)

run_suite() {  # build-dir, cmake options...
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

echo "== plain build"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DTAV_SANITIZE=ON -DTAV_BUILD_BENCH=OFF
echo "== ThreadSanitizer: the threaded concurrency tests"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTAV_TSAN=ON -DTAV_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target robustness_concurrency_test
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan -R '^ConcurrentThreads[.]' --no-tests=error --output-on-failure
echo "== libFuzzer: the handlers for 60 seconds"
fuzz/run.sh 60
