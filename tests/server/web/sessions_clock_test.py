#!/usr/bin/env python3
"""Sessions under a stepped clock, a full disk and many logins, against a real
`apihost serve --no-httpd` on loopback: the wall clock of a running serve stepped forward and back
through libfaketime (its monotonic clocks left alone, as an NTP step leaves them) ends no session in
use, keeps no idle one alive and stretches no lockout; a login past an account's 64 sessions ends
the one unused longest and records it; with sessions kept across a restart, a login whose session
cannot be written gets 503 and no cookie, and a start on a full disk names the cause.

    sessions_clock_test.py --apihost PATH [unittest arguments, e.g. a class name]
"""
import errno
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import serve_harness as harness  # noqa: E402
from serve_harness import LOGIN, SECURITY, read, set_password, store  # noqa: E402

WRONG = json.dumps({"username": "admin", "password": "not the password"})
# The multi-threaded build of libfaketime: serve reads the clocks from many threads.
LIBFAKETIME = (glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1") + [None])[0]
MAX_SESSIONS = 64


class Server(harness.ServeProcess):
    def __init__(self, root, env=None):
        super().__init__(root, env=env)
        self.start("--no-httpd", "--listen", "127.0.0.1:0")

    def get(self, cookie):
        return self.request("GET", "/api/%s/4/get" % SECURITY, cookie=cookie).status


class RootCase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="sessions-clock-")
        self.addCleanup(shutil.rmtree, self.root, True)
        set_password(self.root)

    def serve(self, env=None):
        server = Server(self.root, env)
        self.addCleanup(self.stop, server)
        return server

    @staticmethod
    def stop(server):
        if server.process.poll() is None:
            server.process.kill()
        if server.ready_file_left is None:
            server.wait()

    def ended_events(self):
        lines = (read(self.root, "var/log/events.jsonl") or b"").decode().splitlines()
        return [json.loads(line)["args"] for line in lines if json.loads(line)["id"] == "0x11B01023"]


@unittest.skipUnless(LIBFAKETIME, "libfaketime is not installed (Debian package faketime)")
class WallClockSteps(RootCase):
    """serve's wall clock is offset by what the file says, read anew at every call."""

    def setUp(self):
        super().setUp()
        self.offset_file = os.path.join(self.root, "..", os.path.basename(self.root) + ".faketime")
        self.addCleanup(lambda: os.path.exists(self.offset_file) and os.remove(self.offset_file))
        self.step("+0")

    def step(self, offset):
        with open(self.offset_file + ".new", "w") as f:
            f.write(offset + "\n")
        os.replace(self.offset_file + ".new", self.offset_file)

    def serve_faked(self):
        # A sanitizer build's runtime wants to be the first library loaded; libfaketime, preloaded,
        # comes before it, which is harmless here (it only wraps the clock calls).
        asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
        env = dict(os.environ, LD_PRELOAD=LIBFAKETIME, FAKETIME_TIMESTAMP_FILE=self.offset_file,
                   FAKETIME_NO_CACHE="1", DONT_FAKE_MONOTONIC="1", ASAN_OPTIONS=asan)
        return self.serve(env)

    def test_steps_forward_end_no_session_in_use(self):
        server = self.serve_faked()
        used, _ = server.login()
        self.assertEqual(server.get(used), 200)
        time.sleep(2)
        self.step("+1h")
        self.assertEqual(server.get(used), 200, "+1 h of the wall clock ended a session used 2 s before")
        later, _ = server.login()
        self.step("+10h")
        self.assertEqual(server.get(later), 200, "+9 h of the wall clock ended a session in use")
        self.assertEqual(server.get(used), 200)

    def test_a_step_back_keeps_no_idle_session_alive_and_stretches_no_lockout(self):
        store(self.root, "tavtimeout", "1")
        server = self.serve_faked()
        idle, _ = server.login()
        self.assertEqual(server.get(idle), 200)
        last_use = time.monotonic()
        for _ in range(5):
            self.assertEqual(server.request("POST", "/login", WRONG, source="127.0.0.2").status, 401)
        self.step("-1h")
        refused = server.request("POST", "/login", LOGIN, source="127.0.0.2")
        self.assertEqual(refused.status, 429, "the right password within the lockout")
        retry_after = int(refused.all("retry-after")[0])
        time.sleep(max(0.0, last_use + 65 - time.monotonic()))
        ended = server.request("GET", "/api/%s/4/get" % SECURITY, cookie=idle)
        with self.subTest("the lockout"):
            self.assertGreater(retry_after, 0)
            self.assertLessEqual(retry_after, 300, "a step back of the wall clock stretched the lockout")
        with self.subTest("the idle session"):
            self.assertEqual(ended.status, 401, "-1 h kept a session with a 1-minute time-out alive after 65 s")
            self.assertIn(b"session idle time-out", ended.body)


class SessionCap(RootCase):
    def test_a_login_past_the_cap_ends_the_session_unused_longest(self):
        server = self.serve()
        first, _ = server.login()
        second, _ = server.login(source="127.0.0.2")
        time.sleep(1.1)  # times of use are whole seconds: none of the later logins ties with it
        for _ in range(MAX_SESSIONS - 2):
            server.login()
        self.assertEqual(server.get(first), 200)  # in use again: the second is now unused longest
        self.assertEqual(self.ended_events(), [])
        latest, _ = server.login()
        self.assertEqual(server.get(second), 401, "the account holds more than %d sessions" % MAX_SESSIONS)
        self.assertEqual(server.get(first), 200)
        self.assertEqual(server.get(latest), 200)
        self.assertEqual(self.ended_events(), [["admin", "127.0.0.2", "too many sessions", ""]])


@unittest.skipUnless(os.geteuid() == 0, "mounting a small tmpfs as the root's var/lib needs root")
class FullDisk(RootCase):
    """A tmpfs of 64 KiB as the root's var/lib, where the sessions file lives."""

    def setUp(self):
        super().setUp()
        store(self.root, "restart_clean_session", "no")
        self.lib = os.path.join(self.root, "var", "lib")
        os.makedirs(self.lib, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", self.lib], check=True)
        # Registered before any serve starts, so it runs after every serve has stopped.
        self.addCleanup(subprocess.run, ["umount", self.lib], check=True)
        self.filler = os.path.join(self.lib, "filler")

    def fill(self):
        with open(self.filler, "wb", buffering=0) as f:
            try:
                for _ in range(1000):  # far more than 64 KiB
                    f.write(b"\0" * 4096)
            except OSError as full:
                self.assertEqual(full.errno, errno.ENOSPC)
                return
        self.fail("the tmpfs did not fill")

    def test_a_login_that_cannot_be_kept_gets_503_and_a_start_names_the_cause(self):
        server = self.serve()
        kept, _ = server.login()
        stored = read(self.root, "var/lib/sessions.json")
        self.assertIsNotNone(stored)

        self.fill()
        refused = server.request("POST", "/login", LOGIN)
        self.assertEqual(refused.status, 503, refused.body)
        self.assertEqual(refused.all("set-cookie"), [], "a cookie for a session a restart would forget")
        self.assertEqual(read(self.root, "var/lib/sessions.json"), stored)
        self.assertIn("No space left on device", server.stderr_once_it_holds("No space left on device"))
        self.assertEqual(server.get(kept), 200)
        self.assertEqual(server.stop(), 0)

        again = self.serve()
        log = again.stderr()
        self.assertIn("cannot write the sessions file", log)
        self.assertIn("No space left on device", log)
        self.assertNotIn("No such file or directory", log)
        self.assertEqual(again.get(kept), 200, "the session kept before the disk filled")
        os.remove(self.filler)
        cookie, _ = again.login()
        self.assertEqual(again.stop(), 0)
        last = self.serve()
        self.assertEqual(last.get(cookie), 200, "a login answered 200 is kept across a restart")


if __name__ == "__main__":
    harness.main()
