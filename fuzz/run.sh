#!/usr/bin/env bash
# Builds the fuzz target with clang and fuzzes for SECONDS (default 60),
# starting from the seed corpus. New inputs go to build-fuzz/corpus, crashes
# to build-fuzz/crashes; a crash makes the run fail.
#   fuzz/run.sh [SECONDS] [extra libFuzzer flags...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=${TAV_FUZZ_BUILD:-build-fuzz}
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
mkdir -p "$build/corpus" "$build/crashes"
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$build/tav_handler_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
  -dict=fuzz/params.dict -artifact_prefix="$build/crashes/" "$@" "$build/corpus" fuzz/corpus
