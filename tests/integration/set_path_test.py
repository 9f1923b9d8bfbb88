#!/usr/bin/env python3
"""The set path through the whole stack, `apihost serve` with nginx in front over HTTPS: a set that
changes nothing nginx reads does not wait for the reloads of a storm of whitelist sets, and
concurrent whitelist sets share reloads while each answer comes once nginx serves its change.

    set_path_test.py --apihost PATH [unittest arguments, e.g. a class name]
"""
import os
import statistics
import sys
import threading
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
import serve_harness as harness  # noqa: E402
from serve_harness import EMBED, SECURITY  # noqa: E402
from stack_test import StackCase  # noqa: E402


def frame_sources(answer):
    """The sources of frame-ancestors in the answer's CSP header, 'self' left out."""
    for policy in answer.all("content-security-policy"):
        for directive in policy.split(";"):
            words = directive.split()
            if words and words[0] == "frame-ancestors":
                return [word for word in words[1:] if word != "'self'"]
    return None


def reloads(stack):
    """How many times nginx's master has taken a reload: its "SIGHUP received" lines, in its error log
    or on serve's standard error, wherever they go."""
    in_file = 0
    for folder, _, files in os.walk(stack.root):
        if "error.log" in files:
            with open(os.path.join(folder, "error.log"), errors="replace") as f:
                in_file += f.read().count("(SIGHUP) received")
    return max(in_file, stack.stderr().count("(SIGHUP) received"))


class Storm:
    """Threads that each send whitelist sets one after another until stopped; every answer is
    followed by a page fetch, whose frame-ancestors sources are kept with the list that was set."""

    def __init__(self, stack, cookie, threads):
        self.stack = stack
        self.cookie = cookie
        self.stopping = threading.Event()
        self.failures = []
        self.seen = []  # (thread, round, sources the page carried after the answer)
        self.threads = [threading.Thread(target=self.run, args=(i,)) for i in range(threads)]

    def start(self):
        for thread in self.threads:
            thread.start()

    def stop(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join()

    def run(self, index):
        turn = 0
        while not self.stopping.is_set():
            site = "https://t%d-r%d.example" % (index, turn)
            try:
                answer = self.stack.call(self.cookie, EMBED, 1, "set", {"whitelist": [site]})
                if answer.status != 200:
                    self.failures.append((site, answer.status, answer.body))
                self.seen.append((index, turn, frame_sources(self.stack.request("GET", "/"))))
            except Exception as failure:  # noqa: BLE001 - kept for the test to report
                self.failures.append((site, repr(failure)))
            turn += 1


class ReloadsAndSets(StackCase):
    def setUp(self):
        super().setUp()
        self.stack = self.start()
        self.cookie, _ = self.stack.login()
        answer = self.stack.call(self.cookie, EMBED, 1, "set",
                                 {"enable_block": True, "whitelist": ["https://first.example"]})
        self.assertEqual(answer.status, 200, answer.body)

    def timeout_set_latencies(self, count, seconds=0):
        """The latencies of count time-out sets, and of more until seconds have passed."""
        latencies = []
        until = time.monotonic() + seconds
        while len(latencies) < count or time.monotonic() < until:
            i = len(latencies)
            start = time.monotonic()
            answer = self.stack.call(self.cookie, SECURITY, 4, "set", {"timeout": 20 + i % 2})
            latencies.append(time.monotonic() - start)
            self.assertEqual(answer.status, 200, answer.body)
        return latencies

    def test_a_set_that_changes_no_config_does_not_wait_for_a_storm_of_whitelist_reloads(self):
        idle = statistics.median(self.timeout_set_latencies(10))
        storm = Storm(self.stack, self.cookie, 3)
        before = reloads(self.stack)
        storm.start()
        try:
            time.sleep(0.3)
            busy = self.timeout_set_latencies(20, 2)
        finally:
            storm.stop()
        self.assertEqual(storm.failures, [])
        self.assertGreater(reloads(self.stack) - before, 3, "the storm reloaded nginx while the sets ran")
        busy_median = statistics.median(busy)
        print("\ntimeout set: idle median %.1f ms, during the storm median %.1f ms, slowest %.1f ms" %
              (idle * 1000, busy_median * 1000, max(busy) * 1000), file=sys.stderr)
        # A reload takes far longer than a set; a set that waited for reloads would be slower by
        # much more than this factor, one that waits for checks of the sets ahead of it is not.
        self.assertLess(busy_median, max(idle, 0.002) * 20)
        self.stop(self.stack)

    def test_concurrent_whitelist_sets_share_reloads_and_each_answer_follows_its_change(self):
        before = reloads(self.stack)
        storm = Storm(self.stack, self.cookie, 4)
        storm.start()
        time.sleep(3)
        storm.stop()
        self.assertEqual(storm.failures, [])
        sets = len(storm.seen)
        taken = reloads(self.stack) - before
        print("\n%d whitelist sets, %d reloads" % (sets, taken), file=sys.stderr)
        self.assertGreater(sets, 8)
        self.assertLess(taken, sets)
        # Once a set is answered nginx serves its list, or a list a set of another thread wrote
        # later: never this thread's older list, nor the list before the storm.
        for index, turn, sources in storm.seen:
            self.assertIsNotNone(sources, (index, turn))
            self.assertEqual(len(sources), 1, sources)
            self.assertNotEqual(sources, ["https://first.example"], (index, turn))
            mine = "https://t%d-r" % index
            if sources[0].startswith(mine):
                self.assertEqual(sources[0], "%s%d.example" % (mine, turn))
        self.stop(self.stack)


if __name__ == "__main__":
    harness.main()
