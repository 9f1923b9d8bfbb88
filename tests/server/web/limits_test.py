#!/usr/bin/env python3
"""The web-API server's limits under attack, seen from outside: a real `apihost serve --no-httpd`
on a loopback port, driven with raw sockets from several loopback addresses. A request that needs a
session is refused from its header alone, before its body is sent; the liveness question changes
no session; framing RFC 9112 forbids gets one refusal and the end of the connection; one address
holding its cap of connections, or all of them, leaves the others served; slow headers are cut at
10 s; failed accepts are logged once a second; every answer carries the client headers.

    limits_test.py --apihost PATH [unittest arguments, e.g. a class name]
"""
import json
import os
import re
import resource
import secrets
import shutil
import socket
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import serve_harness as harness  # noqa: E402
from serve_harness import SECURITY, read, set_password  # noqa: E402

# Long enough for a refusal that comes from the header alone, even under a sanitizer; far shorter
# than the request deadline (30 s), at which an unscreened request would be answered.
PROMPT = 5
BIG_BODY = 63 * 1024 * 1024
STATUS_LINE = re.compile(rb"HTTP/1\.[01] (\d{3}) ")


class Server(harness.ServeProcess):
    def __init__(self, root, *extra):
        super().__init__(root)
        self.start("--no-httpd", "--listen", "127.0.0.1:0", *extra)


def connect(server, source="127.0.0.1", timeout=PROMPT):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect((server.host, server.port))
    return s


def read_until_closed(s):
    """(bytes received, whether the server closed the connection before the timeout)."""
    received = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return received, True
            received += chunk
    except socket.timeout:
        return received, False
    except ConnectionResetError:
        return received, True


def exchange(server, data, source="127.0.0.1", timeout=PROMPT):
    """Sends data on a new connection: (bytes received, closed by the server)."""
    with connect(server, source, timeout) as s:
        s.sendall(data)
        return read_until_closed(s)


def statuses(received):
    return [int(status) for status in STATUS_LINE.findall(received)]


def fields_of(received):
    """The header fields of the first answer in received, lower-case name -> every value."""
    head = received.split(b"\r\n\r\n", 1)[0].decode(errors="replace").split("\r\n")[1:]
    fields = {}
    for line in head:
        name, _, value = line.partition(":")
        fields.setdefault(name.strip().lower(), []).append(value.strip())
    return fields


def address_changes(root):
    """The events that record a session's change of client address."""
    text = read(root, "var/log/events.jsonl") or b""
    return [event for event in map(json.loads, text.decode().splitlines()) if event["id"] == "0x11B01020"]


class ServerCase(unittest.TestCase):
    """One temporary root with an admin password and one server on it."""

    extra_args = ()

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="limits-test-")
        self.addCleanup(shutil.rmtree, self.root, True)
        set_password(self.root)
        self.server = self.start_server()

    def start_server(self):
        server = Server(self.root, *self.extra_args)
        self.addCleanup(self.end, server)
        return server

    @staticmethod
    def end(server):
        if server.process.poll() is None:
            server.process.kill()
        server.wait()


class ScreenBeforeBody(ServerCase):
    def head(self, method, path, *fields, length=BIG_BODY):
        lines = ["%s %s HTTP/1.1" % (method, path), "Host: 127.0.0.1", "Content-Length: %d" % length, *fields]
        return ("\r\n".join(lines) + "\r\n\r\n").encode()

    def test_a_request_that_needs_a_session_and_names_no_live_one_gets_401_before_its_body(self):
        json_type = "Content-Type: application/json"
        unknown_cookie = "Cookie: NIMBSESSID=" + secrets.token_urlsafe(32)
        cases = [
            ("an API call", "POST", "/api/%s/1/set" % SECURITY, [json_type]),
            ("from another origin", "POST", "/api/%s/1/set" % SECURITY, [json_type, "Origin: http://evil.example"]),
            ("not JSON", "POST", "/api/%s/1/set" % SECURITY, ["Content-Type: text/plain"]),
            ("another method", "PUT", "/api/%s/1/set" % SECURITY, [json_type]),
            ("a bad API path", "POST", "/api/nothing?x=1", [json_type]),
            ("an unknown session", "POST", "/api/%s/1/set" % SECURITY, [json_type, unknown_cookie]),
            ("asking for 100 Continue", "POST", "/api/%s/1/set" % SECURITY, [json_type, "Expect: 100-continue"]),
            ("the account", "POST", "/account/password", [json_type]),
            ("the sessions", "POST", "/sessions", [json_type]),
            ("the sessions with a query", "GET", "/sessions?all=1", []),
            ("the events below", "GET", "/events/stream", []),
            ("the trial", "POST", "/trial", [json_type]),
        ]
        for name, method, path, fields in cases:
            with self.subTest(name):
                received, closed = exchange(self.server, self.head(method, path, *fields))
                self.assertEqual(statuses(received), [401], received[:200])
                self.assertTrue(closed, "the connection stays open after the refusal")
                self.assertEqual(json.loads(received.split(b"\r\n\r\n", 1)[1])["ok"], False)
                self.assertEqual(fields_of(received)["cache-control"], ["no-store"])

    def test_a_live_session_and_paths_that_only_look_alike_are_read_on(self):
        cookie, _ = self.server.login()
        with connect(self.server) as s:
            s.sendall(self.head("POST", "/api/%s/1/set" % SECURITY, "Content-Type: application/json",
                                "Cookie: " + cookie, "Expect: 100-continue", length=2))
            self.assertEqual(statuses(s.recv(65536)), [100])
            s.sendall(b"{}")
            self.assertEqual(statuses(s.recv(65536)), [200])
        for path in ["/trials", "/eventsx", "/sessionsx"]:
            with self.subTest(path):
                received, _ = exchange(self.server, self.head("POST", path, "Connection: close", length=2) + b"{}")
                self.assertEqual(statuses(received), [404])


class Liveness(ServerCase):
    def test_session_live_answers_204_for_a_live_session_and_401_otherwise(self):
        cookie, token = self.server.login()
        live = self.server.request("GET", "/session/live", cookie=cookie)
        self.assertEqual((live.status, live.body), (204, b""))
        self.assertEqual(live.all("cache-control"), ["no-store"])
        for name, other in [("no cookie", None), ("an unknown session", "NIMBSESSID=" + secrets.token_urlsafe(32)),
                            ("a cookie of another form", "NIMBSESSID=x")]:
            with self.subTest(name):
                refused = self.server.request("GET", "/session/live", cookie=other)
                self.assertEqual(refused.status, 401)
                self.assertEqual(refused.all("x-session-refusal"), [refused.body.decode().rstrip("\n")])
                self.assertEqual(bool(refused.all("set-cookie")), other is not None)
        self.assertEqual(self.server.request("POST", "/session/live", "{}", cookie=cookie).status, 405)
        self.assertEqual(self.server.request("POST", "/logout", "{}", cookie=cookie,
                                             headers={"X-NIMB-Token": token}).status, 204)
        self.assertEqual(self.server.request("GET", "/session/live", cookie=cookie).status, 401)

    def test_neither_the_liveness_question_nor_the_screen_moves_ends_or_records_anything(self):
        with open(os.path.join(self.root, "etc", "system.conf"), "a") as f:
            f.write('notify_ip_change="yes"\n')
        cookie, _ = self.server.login()
        # From another address: a full check would record the move and end the bound session.
        self.assertEqual(self.server.request("GET", "/session/live", cookie=cookie, source="127.0.0.2").status, 204)
        head = ("POST /api/%s/1/set HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                "Cookie: %s\r\nContent-Length: 2\r\n\r\n" % (SECURITY, cookie)).encode()
        with connect(self.server, "127.0.0.2") as s:
            s.sendall(head)  # screened, then its body never comes
            time.sleep(0.3)
        self.assertEqual(address_changes(self.root), [])
        self.assertEqual(self.server.request("GET", "/session", cookie=cookie).status, 200)
        # The full rules still act once a request is read.
        self.assertEqual(self.server.request("GET", "/session", cookie=cookie, source="127.0.0.2").status, 401)
        self.assertEqual(len(address_changes(self.root)), 1)


class Framing(ServerCase):
    def test_framing_rfc_9112_forbids_gets_one_refusal_and_the_connection_ends(self):
        smuggled = b"GET /session HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        chunked = b"2\r\n{}\r\n0\r\n\r\n"

        def login(*fields, body=smuggled, version=b"1.1"):
            return (b"POST /login HTTP/" + version + b"\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                    b"".join(field + b"\r\n" for field in fields) + b"\r\n" + body)

        cases = [
            ("chunked, then identity", login(b"Transfer-Encoding: chunked, identity"), 400),
            ("identity alone", login(b"Transfer-Encoding: identity"), 400),
            ("gzip last", login(b"Transfer-Encoding: gzip"), 400),
            ("chunked with a parameter", login(b"Transfer-Encoding: chunked;x=1", body=chunked + smuggled), 400),
            ("chunked on one line, identity on the next",
             login(b"Transfer-Encoding: chunked", b"Transfer-Encoding: identity"), 400),
            ("chunked twice", login(b"Transfer-Encoding: chunked, chunked", body=chunked + smuggled), 400),
            ("with Content-Length", login(b"Transfer-Encoding: chunked", b"Content-Length: 7", body=chunked), 400),
            ("an unknown coding", login(b"Transfer-Encoding: x-mine, chunked", body=chunked + smuggled), 501),
            ("gzip under chunked", login(b"Transfer-Encoding: gzip, chunked", body=chunked + smuggled), 501),
            ("chunked on HTTP/1.0", login(b"Transfer-Encoding: chunked", body=chunked, version=b"1.0"), 400),
            ("HTTP/1.1 without Host", b"GET /session HTTP/1.1\r\n\r\n" + smuggled, 400),
            ("two Hosts", b"GET /session HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: y\r\n\r\n" + smuggled, 400),
        ]
        for name, data, status in cases:
            with self.subTest(name):
                received, closed = exchange(self.server, data)
                self.assertEqual(statuses(received), [status], received[:300])
                self.assertTrue(closed, "the connection stays open")

    def test_sound_framing_is_served(self):
        cases = [
            # Framed soundly, but it names none of the interface's names: the
            # Host rule answers, as nginx's default server does.
            ("HTTP/1.0 without Host", b"GET /session HTTP/1.0\r\n\r\n", 421),
            ("chunked", b"POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        b"Transfer-Encoding: Chunked\r\nConnection: close\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 400),
        ]
        for name, data, status in cases:
            with self.subTest(name):
                self.assertEqual(statuses(exchange(self.server, data)[0]), [status])


class ClientHeaders(ServerCase):
    def test_every_answer_of_the_tcp_listener_carries_nosniff_and_the_referrer_policy(self):
        cases = [
            ("a login", b"POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nConnection: close\r\n"
                        b"Content-Length: %d\r\n\r\n%s" % (len(harness.LOGIN), harness.LOGIN.encode()), 200),
            ("a screened request", b"POST /api/a/1/b HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 9\r\n\r\n", 401),
            ("an unknown path", b"GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 404),
            ("malformed HTTP", b"GARBAGE\r\n\r\n", 400),
            ("a header too large", b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + b"a" * 9000 + b"\r\n\r\n", 431),
            ("bad framing", b"POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: x, chunked\r\n\r\n", 501),
        ]
        for name, data, status in cases:
            with self.subTest(name):
                received, _ = exchange(self.server, data)
                self.assertEqual(statuses(received), [status])
                fields = fields_of(received)
                self.assertEqual(fields.get("x-content-type-options"), ["nosniff"])
                self.assertEqual(fields.get("referrer-policy"), ["same-origin"])


class Connections(ServerCase):
    # 256 descriptors: the server keeps 64 + 256/8 of them for itself, 160 for connections.
    DESCRIPTORS = 256
    IN_ALL = 160
    PER_PEER = 64
    # Held connections wait for a body, which has the request deadline: long enough that none ends
    # by time while a slow machine opens them all.
    extra_args = ("--request-deadline", "120")

    def start_server(self):
        with harness.serve_descriptor_limit(self.DESCRIPTORS):
            return super().start_server()

    def open_sockets(self):
        """How many sockets the server holds: its listener and its connections."""
        folder = "/proc/%d/fd" % self.server.process.pid
        count = 0
        for fd in os.listdir(folder):
            try:
                count += os.readlink(os.path.join(folder, fd)).startswith("socket:")
            except OSError:  # closed meanwhile
                pass
        return count

    def wait_for_sockets(self, count):
        deadline = time.monotonic() + PROMPT
        while self.open_sockets() != count:
            self.assertLess(time.monotonic(), deadline, "the server holds %d sockets, not %d" % (self.open_sockets(), count))
            time.sleep(0.02)

    def hold(self, source, count):
        """count connections from source, each with a body announced and never sent."""
        held = []
        for _ in range(count):
            s = connect(self.server, source)
            self.addCleanup(s.close)
            s.sendall(b"POST /session HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n")
            held.append(s)
        return held

    def assert_closed_at_once(self, source):
        with connect(self.server, source) as s:
            started = time.monotonic()
            received, closed = read_until_closed(s)
            self.assertTrue(closed and received == b"", "a connection past the cap was kept")
            self.assertLess(time.monotonic() - started, PROMPT)

    def test_one_address_holding_its_cap_and_then_all_of_them_keep_others_served(self):
        listening = self.open_sockets()
        self.hold("127.0.0.2", self.PER_PEER)
        self.wait_for_sockets(listening + self.PER_PEER)
        self.assert_closed_at_once("127.0.0.2")
        self.assertIn("refused a connection from 127.0.0.2", self.server.stderr_once_it_holds("refused a connection"))
        started = time.monotonic()
        self.assertEqual(self.server.request("GET", "/session", source="127.0.0.6").status, 401)
        self.assertLess(time.monotonic() - started, 1.5)

        third = self.hold("127.0.0.3", self.PER_PEER)
        self.hold("127.0.0.4", self.IN_ALL - 2 * self.PER_PEER)
        self.wait_for_sockets(listening + self.IN_ALL)
        time.sleep(1.1)  # refusals are logged once a second
        self.assert_closed_at_once("127.0.0.5")
        self.assertIn("%d connections are open" % self.IN_ALL, self.server.stderr_once_it_holds("connections are open"))
        for s in third:
            s.close()
        self.wait_for_sockets(listening + self.IN_ALL - self.PER_PEER)
        self.assertEqual(self.server.request("GET", "/session", source="127.0.0.5").status, 401)

    def test_a_header_not_complete_within_10_s_is_cut_though_it_trickles(self):
        with connect(self.server, timeout=20) as s:
            started = time.monotonic()
            s.sendall(b"GET /session HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            received = b""
            closed = False
            for i in range(12):
                try:
                    s.sendall(b"X-%d: 1\r\n" % i)
                except (BrokenPipeError, ConnectionResetError):
                    closed = True
                    break
                s.settimeout(1)
                got, closed = read_until_closed(s)
                received += got
                if closed:
                    break
            if not closed:
                s.settimeout(20)
                got, closed = read_until_closed(s)
                received += got
            elapsed = time.monotonic() - started
        self.assertEqual(statuses(received), [408])
        self.assertGreaterEqual(elapsed, 9)
        self.assertLess(elapsed, 13)

    def test_failed_accepts_are_logged_once_a_second_and_accepting_goes_on(self):
        pid = self.server.process.pid
        in_use = len(os.listdir("/proc/%d/fd" % pid))
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (in_use, self.DESCRIPTORS))
        waiting = [connect(self.server) for _ in range(5)]  # queued by the kernel, never accepted
        for s in waiting:
            self.addCleanup(s.close)
        time.sleep(3.2)
        lines = [line for line in self.server.stderr().splitlines() if "accept failed" in line]
        self.assertTrue(lines, self.server.stderr())
        self.assertIn("Too many open files", lines[0])
        self.assertLessEqual(len(lines), 5, "\n".join(lines))
        self.assertTrue(any("more like it" in line for line in lines), "\n".join(lines))
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (self.DESCRIPTORS, self.DESCRIPTORS))
        self.assertEqual(self.server.request("GET", "/session").status, 401)


if __name__ == "__main__":
    harness.main()
