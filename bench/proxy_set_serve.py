#!/usr/bin/env python3
"""The time of one "set" of a long trusted-proxy list through `apihost serve --no-httpd`, from the
request's first byte to its answer: what the set path (the stores' snapshot, the handler, the
commit) costs on a list of ENTRIES items. Each run sets one of two lists that differ in their last
item, so every timed set writes the list; the median of RUNS runs is shown.

    bench/proxy_set_serve.py BUILD_DIR       ENTRIES=1000000 RUNS=5 override the defaults
"""
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "testing"))
import serve_harness as harness  # noqa: E402


def proxy_list(entries, last):
    items = ["10.%d.%d.%d/32" % (i >> 16 & 255, i >> 8 & 255, i & 255) for i in range(entries - 1)]
    return items + ["192.0.2.%d" % last]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    harness.APIHOST = os.path.abspath(os.path.join(sys.argv[1], "bin", "apihost"))
    harness.ANSWER_TIMEOUT = 600
    entries = int(os.environ.get("ENTRIES", "1000000"))
    runs = int(os.environ.get("RUNS", "5"))
    bodies = [json.dumps({"proxylist": proxy_list(entries, last)}) for last in (1, 2)]
    root = tempfile.mkdtemp(prefix="proxy-set-bench-")
    try:
        harness.set_password(root)
        server = harness.ServeProcess(root)
        server.start("--no-httpd", "--listen", "127.0.0.1:0")
        try:
            cookie, _ = server.login()
            path = "/api/%s/1/set" % harness.PROXY
            times = []
            for run in range(runs + 1):  # the first set makes the list: not timed
                start = time.monotonic()
                answer = server.request("POST", path, bodies[run % 2], cookie=cookie)
                taken = time.monotonic() - start
                if answer.status != 200:
                    sys.exit("the set answered %d: %s" % (answer.status, answer.body[:300]))
                if run:
                    times.append(taken)
        finally:
            server.stop()
    finally:
        shutil.rmtree(root, True)
    print("proxy list: %d entries, %d bytes of body; %d runs" % (entries, len(bodies[0]), runs))
    print("set through serve: median %.0f ms (runs: %s)" %
          (statistics.median(times) * 1000, " ".join("%.0f" % (t * 1000) for t in times)))


if __name__ == "__main__":
    main()
