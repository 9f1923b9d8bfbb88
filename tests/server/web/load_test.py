#!/usr/bin/env python3
"""The web-API server under load and faults, seen from outside: a real `apihost serve --no-httpd` on
a loopback port, and `apihost serve` with nginx in front. The memory a long "set" takes is given back within seconds; a request that fails
for lack of descriptors (the process's limit lowered with prlimit while it runs) gets 503 with
Retry-After, never 500, and behind nginx a burst of logins past serve's connection cap gets 503,
never nginx's 502; SIGTERM drops idle and half-sent connections at once, so serve stops within
a second, and still answers a request its handler holds.

    load_test.py --apihost PATH [unittest arguments, e.g. a class name]
"""
import json
import os
import resource
import select
import shutil
import signal
import socket
import ssl
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import serve_harness as harness  # noqa: E402
from serve_harness import PROXY, SECURITY, read_answer, set_password  # noqa: E402

PROMPT = 5


class Server(harness.ServeProcess):
    def __init__(self, root):
        super().__init__(root)
        self.start("--no-httpd", "--listen", "127.0.0.1:0")

    def rss_mb(self):
        with open("/proc/%d/status" % self.process.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
        raise AssertionError("no VmRSS for serve")

    def descriptors(self):
        return {int(fd) for fd in os.listdir("/proc/%d/fd" % self.process.pid)}


def proxy_list(count, variant=0):
    """The "set" parameters of count distinct IPv4 addresses; variant shifts them all."""
    items = ", ".join('"10.%d.%d.%d"' % ((i >> 16) + variant, (i >> 8) & 255, i & 255) for i in range(count))
    return '{"proxylist": [%s]}' % items


def raw_request(method, path, body="", cookie=None, close=False):
    lines = ["%s %s HTTP/1.1" % (method, path), "Host: 127.0.0.1", "Content-Type: application/json",
             "Content-Length: %d" % len(body.encode())]
    if cookie:
        lines.append("Cookie: " + cookie)
    if close:
        lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n" + body).encode()


class ServerCase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="load-test-")
        self.addCleanup(shutil.rmtree, self.root, True)
        set_password(self.root)
        self.server = Server(self.root)
        self.addCleanup(self.end, self.server)
        self.cookie, _ = self.server.login()

    @staticmethod
    def end(server):
        if server.process.poll() is None:
            server.process.kill()
        server.wait()

    def connect(self, timeout=harness.ANSWER_TIMEOUT):
        s = socket.create_connection((self.server.host, self.server.port), timeout=timeout)
        self.addCleanup(s.close)
        return s


class MemoryGivenBack(ServerCase):
    ITEMS = 400000
    # Far below what two such sets keep without giving memory back (over 100 MB), and well above
    # what an idle server's size moves by.
    BOUND_MB = 30

    def setUp(self):
        if harness.sanitized():
            self.skipTest("a sanitizer's allocator keeps freed memory in quarantine")
        super().setUp()

    def test_a_few_seconds_after_long_sets_serve_is_near_its_idle_size(self):
        set_path = "/api/%s/1/set" % PROXY
        self.assertEqual(self.server.request("POST", set_path, proxy_list(10), cookie=self.cookie).status, 200)
        idle = self.server.rss_mb()
        # Two different lists, so each is parsed, checked and stored anew.
        for variant in (0, 1):
            answer = self.server.request("POST", set_path, proxy_list(self.ITEMS, variant), cookie=self.cookie)
            self.assertEqual(answer.status, 200, answer.body[:300])
        deadline = time.monotonic() + PROMPT
        while self.server.rss_mb() > idle + self.BOUND_MB and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertLessEqual(self.server.rss_mb(), idle + self.BOUND_MB,
                             "idle at %.1f MB, %.1f MB %d s after the sets" % (idle, self.server.rss_mb(), PROMPT))
        stored = self.server.request("GET", "/api/%s/1/get" % PROXY, cookie=self.cookie)
        self.assertEqual(len(stored.json()["data"]["proxylist"]), self.ITEMS)


class OutOfDescriptors(ServerCase):
    def setUp(self):
        if harness.sanitized():
            self.skipTest("a sanitizer's runtime needs descriptors of its own and faults without them")
        super().setUp()
    def starve(self):
        """Lowers serve's descriptor limit to its lowest free descriptor: from then on it can open
        none until one of its descriptors is closed."""
        in_use = self.server.descriptors()
        lowest_free = min(set(range(len(in_use) + 1)) - in_use)
        hard = resource.prlimit(self.server.process.pid, resource.RLIMIT_NOFILE)[1]
        resource.prlimit(self.server.process.pid, resource.RLIMIT_NOFILE, (lowest_free, hard))
        self.addCleanup(self.feed, hard)

    def feed(self, hard):
        if self.server.process.poll() is None:
            resource.prlimit(self.server.process.pid, resource.RLIMIT_NOFILE, (hard, hard))

    def test_a_request_that_fails_for_lack_of_descriptors_gets_503_with_retry_after(self):
        cases = [
            ("a set", "POST", "/api/%s/1/set" % PROXY, '{"proxylist": ["10.1.0.0/16"]}', True),
            ("a get", "POST", "/api/%s/4/get" % SECURITY, "{}", True),
            ("a login", "POST", "/login", harness.LOGIN, False),
        ]
        # Connected, each with one request answered, before the descriptors run out.
        connections = {}
        for name, _, _, _, _ in cases:
            s = self.connect()
            s.sendall(raw_request("GET", "/session", cookie=self.cookie))
            self.assertEqual(read_answer(s)[0], 200)
            connections[name] = s
        self.starve()
        for name, method, path, body, with_session in cases:
            with self.subTest(name):
                s = connections[name]
                s.sendall(raw_request(method, path, body, cookie=self.cookie if with_session else None))
                status, fields, answer = read_answer(s)
                self.assertEqual(status, 503, answer[:300])
                self.assertEqual(fields.get("cache-control"), ["no-store"])
                self.assertEqual(fields.get("content-type"), ["application/json"])
                self.assertGreater(int(fields["retry-after"][0]), 0)
                self.assertEqual(json.loads(answer)["ok"], False)
        self.assertIn("Too many open files", self.server.stderr_once_it_holds("answered 503"))
        self.feed(resource.prlimit(self.server.process.pid, resource.RLIMIT_NOFILE)[1])
        name, method, path, body, _ = cases[0]
        self.assertEqual(self.server.request(method, path, body, cookie=self.cookie).status, 200)


class BehindNginx(unittest.TestCase):
    """serve with nginx in front, started with 64 descriptors: its cap in all is then 16 upstream
    connections, fewer than nginx opens for a burst of logins."""

    LOGINS = 120

    def setUp(self):
        if shutil.which("nginx") is None and not os.path.exists("/usr/sbin/nginx"):
            self.skipTest("nginx is not installed; the test command installs it through scripts/deps.sh")
        self.root = tempfile.mkdtemp(prefix="load-test-")
        self.addCleanup(shutil.rmtree, self.root, True)
        set_password(self.root)
        with harness.serve_descriptor_limit(64):
            self.stack = harness.ServeProcess(self.root)
            self.stack.start("--listen", "127.0.0.1:%d" % harness.free_port())
        self.addCleanup(ServerCase.end, self.stack)
        self.stack.context = ssl.create_default_context(cafile=os.path.join(self.root, "etc/httpd/tls/cert.pem"))

    def test_logins_past_the_upstream_cap_get_503_with_retry_after_never_500_or_502(self):
        answers = []
        failures = []

        def login():
            try:
                answers.append(self.stack.request("POST", "/login", harness.LOGIN))
            except OSError as error:
                failures.append(error)

        threads = [threading.Thread(target=login) for _ in range(self.LOGINS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(harness.ANSWER_TIMEOUT)
        self.assertEqual(failures, [])
        statuses = sorted({answer.status for answer in answers})
        self.assertEqual(statuses, [200, 503], "a burst this size must meet the cap")
        for answer in answers:
            if answer.status == 503:
                self.assertGreater(int(answer.all("retry-after")[0]), 0)
                self.assertEqual(answer.all("cache-control"), ["no-store"])
                self.assertEqual(answer.json()["ok"], False)
        self.assertEqual(self.stack.stop(), 0, self.stack.stderr())


class QuickStop(ServerCase):
    HELD = 50

    def test_sigterm_drops_idle_and_half_sent_connections_at_once(self):
        half_sent = [
            b"",  # idle
            b"GET /session HTTP/1.1\r\nHost: 127.0.0.1\r\n",  # a header cut short
            raw_request("POST", "/login", harness.LOGIN)[:-10],  # a body cut short
        ]
        for i in range(self.HELD):
            s = self.connect()
            s.sendall(half_sent[i % len(half_sent)])
        deadline = time.monotonic() + PROMPT
        while len(self.server.descriptors()) < self.HELD and time.monotonic() < deadline:
            time.sleep(0.02)
        time.sleep(0.2)  # the last bytes read
        started = time.monotonic()
        self.server.send(signal.SIGTERM)
        self.assertEqual(self.server.wait(), 0)
        self.assertLess(time.monotonic() - started, 1.5, "serve took that long to stop")

    def test_a_request_in_its_handler_at_sigterm_is_answered_then_serve_stops(self):
        set_path = "/api/%s/1/set" % PROXY
        self.assertEqual(self.server.request("POST", set_path, proxy_list(1000000), cookie=self.cookie).status, 200)
        s = self.connect()
        # A change of every item of a long list: its handler runs for most of a second, far longer
        # than its body takes to be read on loopback.
        s.sendall(raw_request("POST", set_path, proxy_list(1000000, 1), cookie=self.cookie))
        time.sleep(0.15)
        self.assertEqual(select.select([s], [], [], 0)[0], [], "answered before the signal: no test")
        self.server.send(signal.SIGTERM)
        status, fields, body = read_answer(s)
        self.assertEqual(status, 200, body[:300])
        self.assertEqual(fields.get("connection"), ["close"])
        self.assertEqual(s.recv(1), b"", "the connection stays open after the answer")
        self.assertEqual(self.server.wait(), 0)


if __name__ == "__main__":
    harness.main()
