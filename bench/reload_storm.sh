#!/usr/bin/env bash
# Sets during a storm of reloads, through nginx and "apihost serve": STORM
# clients send whitelist sets (each one reloads nginx) one after another,
# while one client times "timeout" sets (which change nothing nginx reads)
# and another times "get"s. Prints p50/p99 of the timeout set and p99 of the
# get, idle and during the storm, and how many reloads the storm's sets took.
#   bench/reload_storm.sh [BUILD_DIR]   STORM (3 clients), RUN_SECONDS (5), CPUS (all)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
apihost="$(cd "$build/bin" && pwd)/apihost"
storm=${STORM:-3} seconds=${RUN_SECONDS:-5}
run=()
if [[ -n "${CPUS:-}" ]]; then run=(taskset -c "$CPUS"); fi
"${run[@]}" python3 - "$apihost" "$storm" "$seconds" <<'PY'
import os, shutil, statistics, sys, tempfile, threading, time
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.getcwd(), "tests", "testing"))
sys.path.insert(0, os.path.join(os.getcwd(), "tests", "integration"))
import serve_harness as harness
harness.APIHOST = sys.argv[1]
from serve_harness import EMBED, SECURITY, set_password
from stack_test import Stack
from set_path_test import reloads

storm_clients, seconds = int(sys.argv[2]), float(sys.argv[3])
root = tempfile.mkdtemp(prefix="reload-storm-")
set_password(root)
stack = Stack(root)
try:
    cookie, _ = stack.login()
    stack.call(cookie, EMBED, 1, "set", {"enable_block": True, "whitelist": ["https://first.example"]})

    def timed(call, until, out):
        while time.monotonic() < until:
            start = time.monotonic()
            answer = call()
            assert answer.status == 200, answer.body
            out.append(time.monotonic() - start)

    def measure(with_storm):
        until = time.monotonic() + seconds
        stopping = threading.Event()
        sets, gets, threads = [], [], []
        def whitelist(index):
            turn = 0
            while not stopping.is_set():
                stack.call(cookie, EMBED, 1, "set", {"whitelist": ["https://s%d-%d.example" % (index, turn)]})
                turn += 1
        if with_storm:
            threads = [threading.Thread(target=whitelist, args=(i,)) for i in range(storm_clients)]
        threads.append(threading.Thread(target=timed, args=(
            lambda: stack.call(cookie, SECURITY, 4, "get"), until, gets)))
        before = reloads(stack)
        for t in threads:
            t.start()
        timed(lambda: stack.call(cookie, SECURITY, 4, "set", {"timeout": 20 + len(sets) % 2}), until, sets)
        stopping.set()
        for t in threads:
            t.join()
        return sets, gets, reloads(stack) - before

    def pct(values, p):
        ordered = sorted(values)
        return ordered[min(len(ordered) - 1, int(len(ordered) * p))] * 1000

    for name, with_storm in (("idle", False), ("storm of %d" % storm_clients, True)):
        sets, gets, taken = measure(with_storm)
        print("%-12s timeout set p50 %7.1f ms  p99 %7.1f ms (%d sets)   get p99 %7.1f ms (%d gets)   reloads %d"
              % (name, pct(sets, 0.5), pct(sets, 0.99), len(sets), pct(gets, 0.99), len(gets), taken))
finally:
    stack.stop()
    shutil.rmtree(root, True)
PY
