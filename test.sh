#!/usr/bin/env bash
# Checks the folder layering of the includes, the format of the C++ files
# and the sandbox of the service unit, then builds everything and runs every
# test: the plain build, its Python suites (each starts apihost serve) again
# as an unprivileged account, the package installed here and in a container
# booted with systemd, the admin page in a real browser against the whole
# stack, then the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer,
# and short fuzz runs.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh clang clang-format libclang-rt-14-dev python3 curl faketime
scripts/worker_account.sh  # the tests that run serve as root start nginx's workers as it
scripts/test_account.sh    # the tests that run serve as an account of its own, not root
jobs=$(nproc)

echo "== layers: each folder includes only from the folders below it"
scripts/check_layers.py
echo "== format: every C++ file as .clang-format writes it"
scripts/check_format.sh
echo "== the service's sandbox: systemd-analyze security of nimb-admin.service, at most 1.5"
scripts/check_exposure.sh

summary=$(mktemp)
trap 'rm -f "$summary"' EXIT

run_ctest() {  # ctest arguments...; keeps its closing line for the summary
  ctest "$@" | tee "$summary.last"
  grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$summary.last" >>"$summary" || true
  rm -f "$summary.last"
}

run_suite() {  # build-dir, cmake options...
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  run_ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

echo "== plain build"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== unprivileged: the plain build's Python suites again as the system account nimb-test, as the service runs serve"
scripts/as_unprivileged.sh build -j"$jobs" | tee "$summary.unprivileged"
# Its closing line is ctest's; none when it is skipped (not run as root).
grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$summary.unprivileged" >>"$summary" || true
rm -f "$summary.unprivileged"
echo "== package: the .deb installed here and in a container booted with systemd, upgraded, removed, purged"
tests/package/run.sh build | tee "$summary.package"
# It closes with "package test: N checks passed, M failed, in S s"; nothing when it is skipped.
awk '/^package test: [0-9]+ checks passed, [0-9]+ failed/ { sub(",", "", $5); printf "%d tests passed, %d tests failed out of %d\n", $3, $6, $3 + $6 }' \
  "$summary.package" >>"$summary"
rm -f "$summary.package"
echo "== browser: the admin page in headless Chromium against the whole stack"
tests/browser/run.sh build | tee "$summary.browser"
# node --test closes with "# pass N" and "# fail N": kept in the summary's form.
awk '/^# pass / { pass = $3 } /^# fail / { fail = $3 } END { printf "%d tests passed, %d tests failed out of %d\n", pass, fail, pass + fail }' \
  "$summary.browser" >>"$summary"
rm -f "$summary.browser"
echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DTAV_SANITIZE=ON -DTAV_BUILD_BENCH=OFF
echo "== ThreadSanitizer: the threaded concurrency tests (handlers, clients of the web host), the nginx front, the steps that sort, check and write a long list or answer on threads, and the settings cache read on threads"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTAV_TSAN=ON -DTAV_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target concurrency_test http_server_test nginx_front_test \
  canonical_list_test list_text_test json_text_test settings_cache_test
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_ctest --test-dir build-tsan -R '^(Concurrent(Threads|Clients)|NginxFrontTest|CanonicalList|ListTextTest|JsonTextTest|SettingsCacheTest)[.]' \
  --no-tests=error --output-on-failure -j"$jobs"
echo "== libFuzzer: the handlers for 60 seconds"
fuzz/run.sh 60
echo "== libFuzzer: the web host's request reading for 30 seconds"
TAV_FUZZER=http fuzz/run.sh 30

# Every stage passed (set -e stops at the first that fails): one closing line.
total=$(awk -F'out of ' '{ sum += $2 } END { print sum + 0 }' "$summary")
echo "all stages: $total passed, 0 failed"
