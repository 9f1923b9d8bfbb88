#!/usr/bin/env python3
"""The stack's limits under attack, seen from outside: `apihost serve` with real nginx in front on a
loopback port, driven over raw TLS sockets, http.client and curl. Requests that need a session and
have none are refused as soon as their header is read, however large the body they announce; a Host
that names no name of the interface gets 421; slow headers are cut within seconds and one client
address cannot hold more than its share of requests in flight while another is served; every answer
carries the headers of the policy, Strict-Transport-Security only for a certificate serve did not
make.

    stack_limits_test.py --apihost PATH [unittest arguments, e.g. a class name]
"""
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import serve_harness as harness  # noqa: E402
from serve_harness import ANSWER_TIMEOUT, SECURITY, free_port, read_answer  # noqa: E402
from stack_test import StackCase, headers_of  # noqa: E402

SET_PATH = "/api/%s/4/set" % SECURITY
GET_PATH = "/api/%s/4/get" % SECURITY
BIG = 63 * 1024 * 1024  # below the API's 64 MiB allowance
H2_PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
H2_SETTINGS = b"\x00\x00\x00\x04\x00\x00\x00\x00\x00"  # an empty SETTINGS frame


def tls_socket(stack, source="127.0.0.1"):
    """A TLS connection to the stack from source, HTTP/1.1 (no ALPN)."""
    raw = socket.create_connection((stack.host, stack.port), timeout=ANSWER_TIMEOUT, source_address=(source, 0))
    return stack.context.wrap_socket(raw, server_hostname=stack.host)


def buffered_bodies(stack):
    """nginx's reports, on serve's standard error, of request bodies it buffered to its temporary
    folder."""
    return [line for line in stack.stderr().splitlines()
            if line.startswith("nginx: ") and "client request body is buffered to a temporary file" in line]


def files_below(folder):
    return [os.path.join(top, name) for top, _, names in os.walk(folder) for name in names]


class UnauthenticatedBodies(StackCase):
    """Without a live session, the 64 MiB allowance of the API is never read, buffered or stored."""

    def setUp(self):
        super().setUp()
        self.stack = self.start()
        # The upstream's own 401, from a path nginx passes on without asking first.
        self.no_session = self.stack.request("GET", "/session")
        self.assertEqual(self.no_session.status, 401)

    def test_a_63_mib_post_without_a_session_is_refused_before_its_body_is_sent(self):
        cases = [
            ("no cookie", None, False),
            ("a forged cookie", "NIMBSESSID=" + "A" * 43, True),
        ]
        for name, cookie, clears_cookie in cases:
            with self.subTest(name), tls_socket(self.stack) as s:
                head = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
                        "Content-Length: %d\r\n" % (SET_PATH, self.stack.port, BIG))
                if cookie:
                    head += "Cookie: %s\r\n" % cookie
                s.sendall(head.encode() + b"\r\n" + b"{" + b" " * 65535)
                started = time.monotonic()
                status, fields, body = read_answer(s, 5)  # the body is never sent: nginx answers first
                self.assertLess(time.monotonic() - started, 5)
                self.assertEqual(status, 401)
                self.assertEqual(fields["content-type"], ["application/json"])
                self.assertEqual(fields["cache-control"], ["no-store"])
                self.assertEqual(json.loads(body)["error"]["code"], 401)
                if not clears_cookie:
                    self.assertEqual(body, self.no_session.body, "the upstream's own 401")
                self.assertEqual(any(v.startswith("NIMBSESSID=;") for v in fields.get("set-cookie", [])),
                                 clears_cookie, fields.get("set-cookie"))

    def test_a_whole_63_mib_body_sent_anyway_lands_nowhere_and_serve_stays_small(self):
        body_file = os.path.join(self.root, "big.json")
        with open(body_file, "wb") as f:
            f.truncate(BIG)
        temp = os.path.join(self.root, "run/httpd/tmp")
        for version in ["--http1.1", "--http2"]:
            with self.subTest(version):
                started = time.monotonic()
                done = self.stack.curl(version, "-o", "/dev/null", "-w", "%{http_code}", "-H",
                                       "Content-Type: application/json", "--data-binary", "@" + body_file,
                                       self.stack.origin() + SET_PATH)
                self.assertEqual(done.stdout, b"401", done.stderr)
                self.assertLess(time.monotonic() - started, 20)
                self.assertEqual(files_below(temp), [])
        self.assertEqual(buffered_bodies(self.stack), [])
        # The same body with a session is the API's to read.
        cookie, _ = self.stack.login()
        answer = self.stack.request("POST", SET_PATH, '{"timeout": 20}', cookie=cookie)
        self.assertEqual(answer.status, 200, answer.body)
        self.stop(self.stack)


def h2_frame(kind, flags, stream, payload=b""):
    return len(payload).to_bytes(3, "big") + bytes([kind, flags]) + stream.to_bytes(4, "big") + payload


def hpack_literal(name, value):
    """A header field as an HPACK literal without indexing, new name, no Huffman coding."""
    return b"\x00" + bytes([len(name)]) + name + bytes([len(value)]) + value


def h2_post_head(stack, path, length=None):
    """The HEADERS frame of a POST on stream 1 whose body is still to come (no END_STREAM)."""
    fields = b"\x83\x87"  # :method POST, :scheme https (static table)
    fields += hpack_literal(b":path", path.encode()) + hpack_literal(b":authority", stack.host.encode())
    fields += hpack_literal(b"content-type", b"application/json")
    if length is not None:
        fields += hpack_literal(b"content-length", str(length).encode())
    return h2_frame(0x1, 0x4, 1, fields)  # END_HEADERS


def h2_frames_until(sock, wanted, timeout):
    """The frames of stream 1 (type, payload) received within timeout seconds, until one of a type in
    wanted; socket.timeout when none comes."""
    sock.settimeout(timeout)
    received, frames = b"", []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        while len(received) >= 9 and len(received) >= 9 + int.from_bytes(received[:3], "big"):
            size = int.from_bytes(received[:3], "big")
            kind, stream = received[3], int.from_bytes(received[5:9], "big") & 0x7FFFFFFF
            if stream == 1:
                frames.append((kind, received[9:9 + size]))
                if kind in wanted:
                    return frames
            received = received[9 + size:]
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed: %r" % frames)
        received += chunk
    raise socket.timeout("no frame of %s in %s s: %r" % (wanted, timeout, frames))


class WhichRequestsAreAskedFirst(StackCase):
    """Without a live session, nginx asks first only where a body could be large: one of unknown length or
    declared above 64 KiB. A smaller one is passed on, held in memory, and refused by the web-API server
    from its header with the same 401."""

    def setUp(self):
        super().setUp()
        self.stack = self.start()
        self.temp = os.path.join(self.root, "run/httpd/tmp")

    def head(self, extra, cookie=None):
        head = "POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n%s" % (
            SET_PATH, self.stack.port, extra)
        if cookie:
            head += "Cookie: %s\r\n" % cookie
        return head.encode() + b"\r\n"

    def assert_no_body_stored(self):
        self.assertEqual(files_below(self.temp), [])
        self.assertEqual(buffered_bodies(self.stack), [])

    def test_a_small_body_without_a_session_gets_the_same_401_as_one_asked_first(self):
        cases = [("no cookie", None), ("a forged cookie", "NIMBSESSID=" + "B" * 43)]
        for name, cookie in cases:
            answers = {}
            framings = [
                ("asked first: chunked", "Transfer-Encoding: chunked\r\n", b"2\r\n{}\r\n0\r\n\r\n"),
                ("passed on: 2 bytes", "Content-Length: 2\r\n", b"{}"),
                ("passed on: 60 KiB", "Content-Length: %d\r\n" % (60 * 1024), b"{" + b" " * (60 * 1024 - 2) + b"}"),
            ]
            for framing, fields_text, body in framings:
                with self.subTest(name, framing=framing), tls_socket(self.stack) as s:
                    s.sendall(self.head(fields_text, cookie) + body)
                    status, fields, answer = read_answer(s, 5)
                    self.assertEqual(status, 401, answer)
                    answers[framing] = (fields.get("content-type"), fields.get("cache-control"),
                                        fields.get("set-cookie"), answer)
            with self.subTest(name, check="the same answer"):
                first = answers["asked first: chunked"]
                self.assertEqual(first[0], ["application/json"])
                self.assertEqual(first[1], ["no-store"])
                self.assertEqual(first[2] is not None, cookie is not None, first)
                for framing, seen in answers.items():
                    self.assertEqual(seen, first, framing)
        # 60 KiB held in memory: nothing written to the temporary folder.
        self.assert_no_body_stored()

    def test_a_declared_length_above_64_kib_is_asked_first_and_one_of_64_kib_is_read(self):
        limit = 64 * 1024
        with tls_socket(self.stack) as s:
            s.sendall(self.head("Content-Length: %d\r\n" % (limit + 1)))
            status, _, _ = read_answer(s, 3)  # no byte of the body sent: refused from the header
            self.assertEqual(status, 401)
        with tls_socket(self.stack) as s:
            s.sendall(self.head("Content-Length: %d\r\n" % limit))
            with self.assertRaises(socket.timeout, msg="nginx reads the body before passing it on"):
                read_answer(s, 1.5)
            s.sendall(b"{" + b" " * (limit - 2) + b"}")
            status, _, body = read_answer(s, 5)
            self.assertEqual(status, 401, body)
        # With a session, a body of 64 KiB and a small one are served, from memory.
        cookie, _ = self.stack.login()
        for size in [15, limit]:
            with self.subTest(size=size):
                params = '{"timeout": 20}'
                answer = self.stack.request("POST", SET_PATH, params + " " * (size - len(params)), cookie=cookie)
                self.assertEqual(answer.status, 200, answer.body)
        self.assert_no_body_stored()

    def test_http2_asks_first_without_content_length_and_holds_a_body_to_its_declared_length(self):
        context = ssl.create_default_context(cafile=os.path.join(self.root, "etc/httpd/tls/cert.pem"))
        context.set_alpn_protocols(["h2"])

        def connection():
            raw = socket.create_connection((self.stack.host, self.stack.port), timeout=ANSWER_TIMEOUT)
            s = context.wrap_socket(raw, server_hostname=self.stack.host)
            s.sendall(H2_PREFACE + H2_SETTINGS)
            return s

        # No content-length: the body's length is unknown, so the header alone gets the 401.
        with connection() as s:
            s.sendall(h2_post_head(self.stack, SET_PATH))
            frames = h2_frames_until(s, {0x1}, 3)
            self.assertIn(b"\x48\x03401", frames[-1][1], "a :status of 401")
        # A declared small length: nginx waits for the body, then passes it on.
        with connection() as s:
            s.sendall(h2_post_head(self.stack, SET_PATH, 2))
            with self.assertRaises(socket.timeout):
                h2_frames_until(s, {0x1, 0x3}, 1.5)
            s.sendall(h2_frame(0x0, 0x1, 1, b"{}"))  # DATA, END_STREAM
            frames = h2_frames_until(s, {0x1}, 5)
            self.assertIn(b"\x48\x03401", frames[-1][1])
        # More than declared: nginx refuses the stream (400 or a reset) and passes nothing on.
        with connection() as s:
            s.sendall(h2_post_head(self.stack, SET_PATH, 2) + h2_frame(0x0, 0x0, 1, b"{" + b" " * 1000))
            kind, payload = h2_frames_until(s, {0x1, 0x3}, 5)[-1]
            self.assertTrue(kind == 0x3 or b"\x48\x03400" in payload or payload.startswith(b"\x8c"),
                            (kind, payload))
        # curl over HTTP/2: with content-length passed on, without asked first; the same 401 both ways.
        answers = []
        for name, args in [("content-length", ["--data-binary", "{}"]),
                           ("no content-length", ["-X", "POST", "-T", "-"])]:
            with self.subTest(name):
                body_file = os.path.join(self.root, "answer.json")
                done = subprocess.run(["curl", "-sS", "--http2", "--cacert", os.path.join(
                    self.root, "etc/httpd/tls/cert.pem"), "-D", "-", "-o", body_file, "-H",
                    "Content-Type: application/json"] + args + [self.stack.origin() + SET_PATH], input=b"{}",
                    capture_output=True, timeout=ANSWER_TIMEOUT)
                status_line, fields = headers_of(done.stdout)
                self.assertEqual(status_line.split(" ")[1], "401", done.stdout + done.stderr)
                with open(body_file, "rb") as f:
                    answers.append((fields.get("content-type"), fields.get("cache-control"), f.read()))
        self.assertEqual(answers[0], answers[1])
        self.assert_no_body_stored()


class HostNames(StackCase):
    def host_status(self, stack, host, method="GET", path="/", headers=None):
        fields = dict(headers or {})
        fields["Host"] = host
        body = json.dumps({"username": "admin", "password": harness.PASSWORD}) if method == "POST" else None
        return stack.request(method, path, body, headers=fields)

    def test_a_host_of_no_name_of_the_interface_gets_421_and_the_names_get_served(self):
        stack = self.start("--server-name", "Admin.Example.test")
        port = stack.port
        rows = [
            ("the listen address", "127.0.0.1:%d" % port, 200),
            ("the listen address without port", "127.0.0.1", 200),
            ("localhost on loopback", "localhost:%d" % port, 200),
            ("a --server-name", "admin.example.test:%d" % port, 200),
            ("a --server-name in capitals", "ADMIN.EXAMPLE.TEST", 200),
            ("a rebound name", "evil.example:%d" % port, 421),
            ("another loopback address", "127.0.0.2:%d" % port, 421),
            ("a name below a --server-name", "x.admin.example.test", 421),
            ("an IPv6 loopback", "[::1]:%d" % port, 421),
        ]
        for name, host, status in rows:
            with self.subTest(name):
                answer = self.host_status(stack, host)
                self.assertEqual(answer.status, status, answer.body)
                if status == 421:
                    self.assertEqual(answer.all("content-type"), ["application/json"])
                    self.assertEqual(answer.json()["error"]["code"], 421)
                    self.assertEqual(answer.all("cache-control"), ["no-store"])
        # A page of a rebound name logs in with its own origin, which equals its Host: refused
        # before the web-API server sees it, over HTTP/2 too.
        rebound = "evil.example:%d" % port
        login = self.host_status(stack, rebound, "POST", "/login", {"Origin": "https://" + rebound})
        self.assertEqual(login.status, 421)
        self.assertEqual(login.all("set-cookie"), [])
        done = stack.curl("-o", "/dev/null", "-w", "%{http_code}", "-H", "Host: " + rebound,
                          stack.origin() + "/session")
        self.assertEqual(done.stdout, b"421", done.stderr)
        self.stop(stack)

    def test_a_server_name_that_is_no_host_name_or_address_is_refused_with_exit_2(self):
        for bad in ["evil example", "*.example.test", "host:8443", "https://host", "10.0.1"]:
            with self.subTest(bad):
                done = subprocess.run([harness.APIHOST, "--root", self.root, "serve", "--listen",
                                       "127.0.0.1:%d" % free_port(), "--server-name", bad],
                                      capture_output=True, timeout=ANSWER_TIMEOUT, stdin=subprocess.DEVNULL)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(b"--server-name takes a host name", done.stderr)
                self.assertIn(bad.encode(), done.stderr)


class PolicyHeadersOfEveryAnswer(StackCase):
    def answers(self, stack):
        """(what, status, fields) of an answer of each kind, nginx's own errors included."""
        cookie, _ = stack.login()
        big = "x" * (65 * 1024)
        rows = [
            ("the page", 200, stack.request("GET", "/")),
            ("a missing page", 404, stack.request("GET", "/missing.html")),
            ("an API answer", 200, stack.request("GET", GET_PATH, cookie=cookie)),
            ("a refusal for no session", 401, stack.request("POST", SET_PATH, "{}")),
            ("the session", 200, stack.request("GET", "/session", cookie=cookie)),
            ("a login refused", 401, stack.request("POST", "/login", '{"username":"admin","password":"no"}')),
            ("a body too large", 413, stack.request("POST", "/login", big)),
            ("a Host of no name", 421, stack.request("GET", "/", headers={"Host": "evil.example"})),
            ("a logout", 204, stack.request("POST", "/logout", "{}", cookie=cookie)),
        ]
        for what, status, answer in rows:
            yield what, status, answer.status, answer.fields
        done = stack.curl("-D", "-", "-o", "/dev/null", stack.origin() + GET_PATH)
        status_line, fields = headers_of(done.stdout)
        yield "a refusal for no session over HTTP/2", 401, int(status_line.split(" ")[1]), fields

    def assert_headers(self, stack, hsts):
        for what, expected, status, fields in self.answers(stack):
            with self.subTest(what, hsts=hsts):
                self.assertEqual(status, expected)
                self.assertEqual(fields.get("x-content-type-options"), ["nosniff"])
                self.assertEqual(fields.get("referrer-policy"), ["same-origin"])
                self.assertEqual(fields.get("cache-control"), None if what == "the page" else ["no-store"])
                self.assertEqual(fields.get("strict-transport-security"), ["max-age=31536000"] if hsts else None)

    def test_the_self_signed_pair_serve_made_gets_no_strict_transport_security(self):
        stack = self.start()
        self.assertTrue(os.path.exists(os.path.join(self.root, "etc/httpd/tls/cert.pem.made-by-serve")))
        self.assert_headers(stack, hsts=False)
        self.stop(stack)

    def test_an_operators_certificate_gets_strict_transport_security(self):
        tls = os.path.join(self.root, "etc/httpd/tls")
        os.makedirs(tls)
        done = subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                               "-nodes", "-days", "2", "-subj", "/CN=admin.example.test", "-addext",
                               "subjectAltName=DNS:admin.example.test,IP:127.0.0.1", "-keyout",
                               os.path.join(tls, "key.pem"), "-out", os.path.join(tls, "cert.pem")],
                              capture_output=True, timeout=ANSWER_TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        stack = self.start()
        self.assert_headers(stack, hsts=True)
        # The certificate's names are the interface's names.
        self.assertEqual(stack.request("GET", "/", headers={"Host": "admin.example.test"}).status, 200)
        self.stop(stack)


class SlowClients(StackCase):
    def test_a_header_sent_a_byte_at_a_time_is_cut_within_ten_seconds_over_http1_and_http2(self):
        stack = self.start()
        h2 = ssl.create_default_context(cafile=os.path.join(self.root, "etc/httpd/tls/cert.pem"))
        h2.set_alpn_protocols(["h2"])
        # Each sends a valid start, then (HTTP/1.1) one more valid byte every second: never a whole
        # header.
        rows = [
            ("an HTTP/1.1 header", stack.context, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", b"X-Slow: " + b"a" * 40),
            # The preface and SETTINGS, then silence: no HEADERS frame within the timeout.
            ("an HTTP/2 connection without a request", h2, H2_PREFACE + H2_SETTINGS, b""),
            # Then a HEADERS frame of 69 bytes: one literal field, whose 60-byte value comes a
            # byte a second.
            ("an HTTP/2 header block", h2,
             H2_PREFACE + H2_SETTINGS + b"\x00\x00\x45\x01\x04\x00\x00\x00\x01" + b"\x40\x06x-slow\x3c",
             b"a" * 60),
        ]
        clients = []
        for name, context, start, drip in rows:
            raw = socket.create_connection((stack.host, stack.port), timeout=ANSWER_TIMEOUT)
            s = context.wrap_socket(raw, server_hostname=stack.host)
            s.sendall(start)
            s.settimeout(0.05)
            clients.append({"name": name, "socket": s, "drip": drip, "cut": None})
        started = time.monotonic()
        while time.monotonic() - started < 20 and any(c["cut"] is None for c in clients):
            time.sleep(1)
            for c in clients:
                if c["cut"] is not None:
                    continue
                try:
                    if c["drip"]:
                        c["socket"].sendall(c["drip"][:1])
                        c["drip"] = c["drip"][1:]
                    if c["socket"].recv(65536) == b"":
                        c["cut"] = time.monotonic() - started
                except socket.timeout:
                    continue
                except (ssl.SSLError, OSError):
                    c["cut"] = time.monotonic() - started
                # Anything else received (HTTP/2's SETTINGS) is no cut: only the close is.
        for c in clients:
            with self.subTest(c["name"]):
                self.assertIsNotNone(c["cut"], "held for 20 s")
                self.assertLess(c["cut"], 12)
            c["socket"].close()
        self.stop(stack)

    def test_one_address_holding_requests_and_slow_headers_leaves_another_served(self):
        stack = self.start()
        held = []
        try:
            # Slow headers: not counted per address by nginx, cut by the header timeout.
            for _ in range(150):
                s = tls_socket(stack)
                s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                held.append(s)
            # Requests in flight (a body that does not come): counted per address. All are sent
            # before any answer is read, well within the 5 s a body may pause.
            posts = []
            for _ in range(80):
                s = tls_socket(stack)
                s.sendall(("POST /login HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
                           "Content-Length: 1000\r\n\r\n{" % stack.port).encode())
                held.append(s)
                posts.append(s)
            time.sleep(1)
            refused = 0
            for s in posts:
                s.settimeout(0.05)
                try:
                    if s.recv(65536).startswith(b"HTTP/1.1 503"):
                        refused += 1
                except socket.timeout:
                    pass  # in flight, waiting for its body
            self.assertEqual(refused, 80 - 64, "requests past 64 from one address are refused")
            # Another address is served at once, while all of that is held.
            for source in ["127.0.0.2", "127.0.0.3"]:
                with self.subTest(source):
                    self.assertEqual(stack.request("GET", "/", source=source).status, 200)
                    self.assertEqual(stack.request("GET", "/session", source=source).status, 401)
        finally:
            for s in held:
                s.close()
        self.stop(stack)


if __name__ == "__main__":
    harness.main()
