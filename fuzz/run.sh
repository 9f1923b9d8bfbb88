#!/usr/bin/env bash
# Builds the fuzz targets with clang and fuzzes one for SECONDS (default 60),
# starting from its seed corpus. New inputs go to build-fuzz/corpus[-http],
# crashes to build-fuzz/crashes; a crash makes the run fail.
#   fuzz/run.sh [SECONDS] [extra libFuzzer flags...]        the handlers
#   TAV_FUZZER=http fuzz/run.sh [SECONDS] [flags...]         the web host's request reading
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=${TAV_FUZZ_BUILD:-build-fuzz}
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
case ${TAV_FUZZER:-handler} in
  handler) target=tav_handler_fuzzer dict=fuzz/params.dict seeds=fuzz/corpus corpus=$build/corpus ;;
  http) target=tav_http_fuzzer dict=fuzz/http.dict seeds=fuzz/corpus-http corpus=$build/corpus-http ;;
  *) echo "TAV_FUZZER is handler or http" >&2; exit 2 ;;
esac
mkdir -p "$corpus" "$build/crashes"
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$build/$target" -max_total_time="$seconds" -print_final_stats=1 \
  -dict="$dict" -artifact_prefix="$build/crashes/" "$@" "$corpus" "$seeds"
