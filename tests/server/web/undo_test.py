#!/usr/bin/env python3
"""A set that `apihost serve` died in the middle of is undone when serve starts again: the stores'
undo snapshot is taken by the real snapshot code (take_undo_snapshot, a test-only program, leaves it
on disk as a killed serve would), the stores are then changed by hand as the set had begun to, and
a real `apihost serve` puts them back (bytes and modes, a store the set made is removed) before it
serves anything, says so on standard error and in the event log, and serves the restored stores. A
snapshot whose Take never finished (no manifest) is dropped and undoes nothing.

    undo_test.py --apihost PATH [unittest arguments, e.g. a class name]
with $TAV_TAKE_UNDO_SNAPSHOT naming the take_undo_snapshot program.
"""
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import serve_harness as harness  # noqa: E402

SETTINGS = "etc/system.conf"
WHITELIST = "etc/csp/IframeWhitelist.json"
PROXIES = "etc/httpd/trusted_proxies.json"
UNDO = "var/lib/undo"
UNDONE = "undone at start"


class SetUndoneAtStart(unittest.TestCase):
    def setUp(self):
        self.tool = os.environ.get("TAV_TAKE_UNDO_SNAPSHOT")
        self.assertTrue(self.tool and os.path.exists(self.tool),
                        "$TAV_TAKE_UNDO_SNAPSHOT must name the take_undo_snapshot program")
        self.root = tempfile.mkdtemp(prefix="undo-")
        self.addCleanup(shutil.rmtree, self.root, True)
        harness.set_password(self.root)
        self.before = {SETTINGS: (b'tavtimeout="15"\n', 0o640), PROXIES: (b'["10.0.0.1"]', 0o600)}
        for relative, (content, mode) in self.before.items():
            self.write(relative, content, mode)

    def write(self, relative, content, mode=0o644):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        os.chmod(path, mode)

    def take_snapshot_then_change_stores(self):
        taken = subprocess.run([self.tool, self.root], capture_output=True, timeout=harness.ANSWER_TIMEOUT)
        self.assertEqual(taken.returncode, 0, taken.stderr)
        # What a set had written when serve died: the two stores changed, the rule made.
        self.write(SETTINGS, b'tavtimeout="3"\n', 0o640)
        self.write(PROXIES, b'["192.0.2.1"]', 0o600)
        self.write(WHITELIST, b'{"rule":{"frame-ancestors":["https://half.example"]}}')

    def serve(self):
        server = harness.ServeProcess(self.root)
        server.start("--no-httpd", "--listen", "127.0.0.1:0")
        self.addCleanup(server.stop)
        return server

    def test_a_snapshot_left_on_disk_is_put_back_before_serving(self):
        self.take_snapshot_then_change_stores()
        server = self.serve()
        self.assertIn(UNDONE, server.stderr())
        for relative, (content, mode) in self.before.items():
            self.assertEqual(harness.read(self.root, relative), content, relative)
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.root, relative)).st_mode), mode, relative)
        self.assertIsNone(harness.read(self.root, WHITELIST), "the rule the set made is removed")
        self.assertEqual(os.listdir(os.path.join(self.root, UNDO)), [])
        events = harness.read(self.root, "var/log/events.jsonl") or b""
        self.assertIn(UNDONE, events.decode())
        cookie, _ = server.login()
        answer = server.call(cookie, harness.PROXY, 1, "get")
        self.assertEqual(answer.json()["data"]["proxylist"], ["10.0.0.1"])
        # Served once, undone once: a second start finds nothing to undo.
        server.stop()
        again = self.serve()
        self.assertNotIn(UNDONE, again.stderr())
        self.assertEqual(harness.read(self.root, SETTINGS), self.before[SETTINGS][0])

    def test_a_snapshot_without_its_manifest_undoes_nothing(self):
        self.take_snapshot_then_change_stores()
        os.unlink(os.path.join(self.root, UNDO, "manifest"))
        server = self.serve()
        self.assertNotIn(UNDONE, server.stderr())
        self.assertEqual(harness.read(self.root, SETTINGS), b'tavtimeout="3"\n')
        self.assertEqual(harness.read(self.root, PROXIES), b'["192.0.2.1"]')
        self.assertEqual(os.listdir(os.path.join(self.root, UNDO)), [], "the half-written copies are removed")


if __name__ == "__main__":
    harness.main()
