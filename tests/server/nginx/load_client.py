"""A bounded load loop for the nginx front's reload test: THREADS clients
each open a new HTTPS connection for every request to URL until STOP_FILE
exists, and print one JSON line: requests that succeeded, those that
failed (with their errors), and every Content-Security-Policy seen.

usage: load_client.py URL CA_FILE THREADS STOP_FILE  (prints "running" first)
"""
import http.client
import json
import os
import ssl
import sys
import threading
import urllib.parse


def main():
    url, cafile, threads, stop_file = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    parts = urllib.parse.urlsplit(url)
    context = ssl.create_default_context(cafile=cafile)
    lock = threading.Lock()
    totals = {"ok": 0, "failed": 0, "errors": [], "policies": set()}

    def run():
        while not os.path.exists(stop_file):
            connection = http.client.HTTPSConnection(parts.hostname, parts.port, context=context, timeout=10)
            try:
                connection.request("GET", parts.path, headers={"Connection": "close"})
                response = connection.getresponse()
                response.read()
                good = response.status == 200
                policy = response.getheader("Content-Security-Policy")
                with lock:
                    totals["ok" if good else "failed"] += 1
                    if not good:
                        totals["errors"].append("status %d" % response.status)
                    totals["policies"].add(policy or "")
            except Exception as error:  # every failure is counted and shown
                with lock:
                    totals["failed"] += 1
                    totals["errors"].append(repr(error))
            finally:
                connection.close()

    workers = [threading.Thread(target=run) for _ in range(threads)]
    print("running", flush=True)
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    totals["policies"] = sorted(totals["policies"])
    totals["errors"] = totals["errors"][:20]
    print(json.dumps(totals), flush=True)


if __name__ == "__main__":
    main()
