#!/usr/bin/env python3
"""The web-API server end to end, as its users meet it: a real
`apihost serve --no-httpd` on a loopback port of its own choosing, driven with
Python's http.client and raw sockets. Each class starts its servers on
temporary roots: logins and sessions, every API row answering what
`apihost call` answers, each refusal with its status and nothing changed,
the restart rule for sessions, a clean stop, and failures to start.

    serve_test.py --apihost PATH [unittest arguments, e.g. a class name]
"""
import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import serve_harness as harness  # noqa: E402
from serve_harness import (ANSWER_TIMEOUT, EMBED, LOGIN, PASSWORD, PROXY, SECURITY, apihost, read,  # noqa: E402
                           events, set_password, store)


ADDRESS_CHANGED = "0x11B01020"


class Server(harness.ServeProcess):
    """One `apihost serve --no-httpd` on a loopback port it picks itself (port 0), read back from
    its ready file."""

    def __init__(self, root, *extra):
        super().__init__(root)
        self.start("--no-httpd", "--listen", "127.0.0.1:0", *extra)


def status_of(raw_answer):
    match = re.match(rb"HTTP/1\.[01] (\d{3})", raw_answer)
    return int(match.group(1)) if match else None


class RootCase(unittest.TestCase):
    """A test with one temporary root holding an admin password."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="serve-test-")
        self.addCleanup(shutil.rmtree, self.root, True)
        set_password(self.root)
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            if server.process.poll() is None:
                server.process.kill()
                server.stop()

    def start(self, *extra, root=None):
        server = Server(root or self.root, *extra)
        self.servers.append(server)
        return server

    def stop(self, server):
        code = server.stop()
        self.assertEqual(code, 0, server.stderr())
        return code


class LoginAndSessions(RootCase):
    def test_a_first_start_without_password_prints_a_random_one_once_and_it_logs_in(self):
        root = tempfile.mkdtemp(prefix="serve-first-")
        self.addCleanup(shutil.rmtree, root, True)
        server = self.start(root=root)
        printed = re.search(r'the password of "admin" is now (\S+)', server.stderr())
        self.assertIsNotNone(printed, server.stderr())
        password = printed.group(1)
        mode = stat.S_IMODE(os.stat(os.path.join(root, "etc/admin.passwd")).st_mode)
        self.assertEqual(mode, 0o600)
        self.assertTrue(read(root, "etc/admin.passwd").startswith(b"$y$"))
        self.assertNotIn(password.encode(), read(root, "etc/admin.passwd"))
        server.login(password=password)
        self.stop(server)
        again = self.start(root=root)
        self.assertNotIn("password of", again.stderr())
        again.login(password=password)
        self.stop(again)

    def test_a_login_sets_a_fresh_http_only_strict_cookie_and_answers_token_and_time_out(self):
        server = self.start()
        status, fields, body = server.request("POST", "/login", LOGIN)
        self.assertEqual(status, 200)
        data = json.loads(body)["data"]
        self.assertEqual(set(data), {"csrf_token", "idle_timeout_s"})
        self.assertEqual(data["idle_timeout_s"], 900)
        self.assertRegex(data["csrf_token"], r"^[A-Za-z0-9_-]{43}$")
        cookie = fields["set-cookie"][0]
        self.assertRegex(cookie, r"^NIMBSESSID=[A-Za-z0-9_-]{43}; Path=/; HttpOnly; SameSite=Strict$")
        second, _ = server.login()
        self.assertNotEqual(second, cookie.split(";")[0])
        self.stop(server)

    def test_a_wrong_user_and_a_wrong_password_get_the_same_401(self):
        server = self.start()
        wrong_user = server.request("POST", "/login", json.dumps({"username": "root", "password": PASSWORD}))
        wrong_password = server.request("POST", "/login", json.dumps({"username": "admin", "password": "x"}))
        self.assertEqual(wrong_user[0], 401)
        self.assertEqual(wrong_user[0], wrong_password[0])
        self.assertEqual(wrong_user[2], wrong_password[2])
        self.assertNotIn("set-cookie", wrong_user[1])
        self.stop(server)

    def test_five_failures_from_one_address_give_429_with_retry_after_there_only(self):
        server = self.start()
        wrong = json.dumps({"username": "admin", "password": "wrong"})
        for _ in range(5):
            self.assertEqual(server.request("POST", "/login", wrong)[0], 401)
        status, fields, _ = server.request("POST", "/login", LOGIN)
        self.assertEqual(status, 429)
        self.assertGreater(int(fields["retry-after"][0]), 290)
        self.assertLessEqual(int(fields["retry-after"][0]), 300)
        server.login(source="127.0.0.2")
        self.stop(server)

    def test_session_answers_its_state_and_logout_ends_it(self):
        server = self.start()
        cookie, token = server.login()
        status, _, body = server.request("GET", "/session", cookie=cookie)
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body), {"ok": True, "data": {
            "username": "admin", "csrf_token": token, "idle_timeout_s": 900, "address": "127.0.0.1"}})
        status, fields, body = server.request("POST", "/logout", cookie=cookie)
        self.assertEqual(status, 204)
        self.assertEqual(body, b"")
        self.assertIn("Max-Age=0", fields["set-cookie"][0])
        self.assertEqual(server.request("GET", "/session", cookie=cookie)[0], 401)
        self.assertEqual(server.request("GET", "/api/%s/4/get" % SECURITY, cookie=cookie)[0], 401)
        self.stop(server)

    def test_one_connection_carries_many_requests(self):
        server = self.start()
        cookie, _ = server.login()
        connection = server.connection()
        for _ in range(20):
            connection.request("GET", "/api/%s/4/get" % SECURITY, headers={"Cookie": cookie})
            response = connection.getresponse()
            self.assertEqual(response.status, 200)
            response.read()
        connection.close()
        self.stop(server)

    def test_an_answer_larger_than_the_socket_takes_at_once_arrives_whole_on_a_slow_reader(self):
        server = self.start()
        cookie, _ = server.login()
        items = ['"10.%d.%d.%d"' % (i >> 16, (i >> 8) & 255, i & 255) for i in range(1000000)]
        status, _, body = server.request("POST", "/api/%s/1/set" % PROXY, '{"proxylist": [%s]}' % ", ".join(items),
                                         cookie=cookie)
        self.assertEqual(status, 200, body)
        # Some megabytes: the server writes part at once and the rest as the
        # client reads, on the same keep-alive connection.
        with socket.create_connection(("127.0.0.1", server.port), timeout=ANSWER_TIMEOUT) as s:
            get = ("GET /api/%s/1/get HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: %s\r\n\r\n" % (PROXY, cookie))
            s.sendall(get.encode())
            time.sleep(1)
            received = b""
            while b"\r\n\r\n" not in received:
                received += s.recv(65536)
            head, _, rest = received.partition(b"\r\n\r\n")
            length = int(re.search(rb"(?i)content-length: (\d+)", head).group(1))
            self.assertGreater(length, 12 * 1024 * 1024)
            while len(rest) < length:
                chunk = s.recv(1 << 20)
                self.assertTrue(chunk, "the connection closed inside the answer")
                rest += chunk
            self.assertEqual(len(json.loads(rest[:length])["data"]["proxylist"]), 1000000)
            s.sendall(get.replace("/%s/1/get" % PROXY, "/%s/4/get" % SECURITY).encode())
            self.assertEqual(status_of(rest[length:] + s.recv(65536)), 200)
        self.stop(server)


def call_status(done):
    """The HTTP status web.md gives the answer of an `apihost call`."""
    if done.returncode == 0:
        return 200
    if done.returncode == 1:
        return 400 if json.loads(done.stdout)["error"]["code"] == 3800 else 500
    if done.returncode == 2:
        return 404 if b"no module serves" in done.stderr else 400
    return 500


# The requests sent for each row, by API and method: accepted, refused and
# reset values. Nothing here changes the session rules of the requests that
# follow (the address and the token stay right).
PARAMS = {
    (SECURITY, "get"): ["{}"],
    (SECURITY, "set"): ['{"timeout": 30}', '{"timeout": 0}', '{"skip_ip_checking": true, '
                        '"notify_ip_change": true, "enable_csrf_protection": true}',
                        '{"restart_clean_session": false, "csp_header_option": null}', '{"timeout": "30"}',
                        '{"timeout": 15, "skip_ip_checking": null, "enable_csrf_protection": null}'],
    (EMBED, "get"): ["{}"],
    (EMBED, "set"): ['{"enable_block": true, "whitelist": ["https://app.example.com", "*.example.org"]}',
                     '{"whitelist": ["https://a.example;b"]}', '{"whitelist": null}', '{"enable_block": 1}'],
    (PROXY, "get"): ["{}"],
    (PROXY, "set"): ['{"proxylist": ["192.168.1.0/24", "10.0.0.0/8"]}', '{"proxylist": ["10.0.0.1/8"]}',
                     '{"proxylist": null}', '{"proxylist": "10.0.0.0/8"}'],
}
# What the web host adds beside "ok" to a "set" answer, which `apihost call` does not.
HOST_MEMBERS = ("refused_params", "refused_items", "left_out_items")


def without_host_members(body):
    """body without the members the web host adds beside "ok", each as the envelope writer wrote it."""
    answer = json.loads(body)
    for name in HOST_MEMBERS:
        if name in answer:
            member = (',"%s":%s' % (name, json.dumps(answer[name], separators=(",", ":")))).encode()
            assert member in body, (member, body)
            body = body.replace(member, b"", 1)
    return body


STORES = ["etc/system.conf", "etc/csp/IframeWhitelist.json", "etc/httpd/trusted_proxies.json"]


class ApiRows(RootCase):
    def test_every_row_answers_through_http_what_apihost_call_answers(self):
        rows = apihost(self.root, "list").stdout.decode().split("\n")
        rows = [row.split(" ") for row in rows if row]
        self.assertEqual(len(rows), 12, rows)
        twin = tempfile.mkdtemp(prefix="serve-twin-")
        self.addCleanup(shutil.rmtree, twin, True)
        server = self.start()
        cookie, token = server.login()
        for api, version, method in rows:
            for params in PARAMS[(api, method)]:
                with self.subTest(api=api, version=version, method=method, params=params):
                    path = "/api/%s/%s/%s" % (api, version, method)
                    status, fields, body = server.request("POST", path, params, cookie=cookie,
                                                          headers={"X-NIMB-Token": token})
                    done = apihost(twin, "call", api, version, method, params)
                    self.assertEqual(without_host_members(body), done.stdout, done.stderr)
                    self.assertEqual(status, call_status(done))
                    self.assertEqual(fields["content-type"], ["application/json"])
                    if method == "get":
                        by_get = server.request("GET", path, cookie=cookie)
                        self.assertEqual((by_get[0], by_get[2]), (status, body))
        for relative in STORES:
            self.assertEqual(read(self.root, relative), read(twin, relative), relative)
        ids = [json.loads(line)["id"] for line in (read(twin, "var/log/events.jsonl") or b"").decode().splitlines()]
        # The web host adds its own audit events (logins, changes made, ended sessions) beside the module's.
        host_events = {"0x11B01021", "0x11B01022", "0x11B01023", "0x11B01024", "0x11B01026"}
        served = [json.loads(line)["id"] for line in
                  (read(self.root, "var/log/events.jsonl") or b"").decode().splitlines()]
        self.assertEqual(ids, [event for event in served if event not in host_events])
        self.assertEqual(served[0], "0x11B01021")
        self.stop(server)

    def test_params_that_are_no_json_object_and_rows_that_do_not_exist_are_refused_as_call_refuses_them(self):
        server = self.start()
        cookie, _ = server.login()
        before = read(self.root, "etc/system.conf")
        # path, body, status, and whether "apihost call" can be asked the same
        cases = [
            ("/api/%s/4/set" % SECURITY, '[{"timeout": 30}]', 400, True),
            ("/api/%s/4/set" % SECURITY, '{"timeout": 30,}', 400, True),
            ("/api/%s/4/set" % SECURITY, '{"timeout": 30} {}', 400, True),
            ("/api/%s/4/set" % SECURITY, ' ', 400, True),
            ("/api/%s/9/get" % SECURITY, '{}', 404, True),
            ("/api/%s/4/delete" % SECURITY, '{}', 404, True),
            ("/api/NoSuch.API/1/get", '{}', 404, True),
            ("/api/%s/four/get" % SECURITY, '{}', 400, False),
            ("/api/%s/4" % SECURITY, '{}', 400, False),
        ]
        for path, body, expected, comparable in cases:
            with self.subTest(path=path, body=body):
                status, fields, answer = server.request("POST", path, body, cookie=cookie)
                self.assertEqual(status, expected, answer)
                self.assertEqual(json.loads(answer)["error"]["code"], expected)
                if comparable:
                    api, version, method = path.split("/")[2:]
                    self.assertEqual(call_status(apihost(self.root, "call", api, version, method, body)),
                                     expected)
        self.assertEqual(read(self.root, "etc/system.conf"), before)
        self.stop(server)


class Refusals(RootCase):
    """Each refusal of the settings and the always-on rules, and of bad HTTP."""

    def setUp(self):
        super().setUp()
        self.server = self.start("--request-deadline", "2")
        self.cookie, self.token = self.server.login()
        self.set_path = "/api/%s/4/set" % SECURITY

    def assert_unchanged_after(self, action):
        before = read(self.root, "etc/system.conf")
        action()
        self.assertEqual(read(self.root, "etc/system.conf"), before, "a refused request changed a store")

    def set_timeout(self, cookie=None, **kwargs):
        return self.server.request("POST", self.set_path, '{"timeout": 42}', cookie=cookie, **kwargs)

    def test_requests_without_a_live_session_get_401_and_reach_no_handler(self):
        forged = "NIMBSESSID=" + "A" * 43
        ended_cookie, _ = self.server.login()
        self.assertEqual(self.server.request("POST", "/logout", cookie=ended_cookie)[0], 204)
        for cookie in [None, "lang=en", forged, "NIMBSESSID=short", ended_cookie,
                       self.cookie + "; " + forged]:
            with self.subTest(cookie=cookie):
                self.assert_unchanged_after(lambda: self.assertEqual(self.set_timeout(cookie)[0], 401))
                self.assertEqual(self.server.request("GET", "/api/%s/4/get" % SECURITY, cookie=cookie)[0], 401)

    def test_the_always_on_rules_refuse_with_their_status(self):
        cases = [
            ("wrong content type", dict(content_type="text/plain"), 415),
            ("form content type", dict(content_type="application/x-www-form-urlencoded"), 415),
            ("no content type", dict(content_type=None), 415),
            ("another origin", dict(headers={"Origin": "http://evil.example"}), 403),
            ("another port", dict(headers={"Origin": "http://127.0.0.1:1"}), 403),
            ("opaque origin", dict(headers={"Origin": "null"}), 403),
        ]
        for name, options, expected in cases:
            with self.subTest(name):
                self.assert_unchanged_after(
                    lambda: self.assertEqual(self.set_timeout(self.cookie, **options)[0], expected))
        own = "http://127.0.0.1:%d" % self.server.port
        self.assertEqual(self.set_timeout(self.cookie, headers={"Origin": own})[0], 200)

    def test_no_state_changes_through_get(self):
        self.assert_unchanged_after(lambda: self.assertEqual(
            self.server.request("GET", self.set_path, cookie=self.cookie)[0], 405))
        self.assertEqual(self.server.request("GET", "/logout", cookie=self.cookie)[0], 405)
        self.assertEqual(self.server.request("GET", "/session", cookie=self.cookie)[0], 200)

    def test_unknown_paths_get_404(self):
        for path in ["/", "/admin", "/login/", "/apix"]:
            self.assertEqual(self.server.request("GET", path, cookie=self.cookie)[0], 404, path)

    def test_the_token_setting_asks_for_x_nimb_token_on_every_post_but_login(self):
        self.assertEqual(self.server.request("POST", self.set_path, '{"enable_csrf_protection": true}',
                                             cookie=self.cookie)[0], 200)
        self.assert_unchanged_after(lambda: self.assertEqual(self.set_timeout(self.cookie)[0], 403))
        self.assert_unchanged_after(lambda: self.assertEqual(
            self.set_timeout(self.cookie, headers={"X-NIMB-Token": "A" * 43})[0], 403))
        self.assertEqual(self.server.request("POST", "/logout", cookie=self.cookie)[0], 403)
        self.assertEqual(self.set_timeout(self.cookie, headers={"X-NIMB-Token": self.token})[0], 200)
        self.assertIn(b'tavtimeout="42"', read(self.root, "etc/system.conf"))
        self.server.login()  # no token for /login
        store(self.root, "enable_nimb_token", "no")
        self.assertEqual(self.server.request("POST", self.set_path, '{"timeout": 43}', cookie=self.cookie)[0], 200)

    def test_a_session_is_bound_to_its_login_address_unless_checking_is_skipped(self):
        self.assertEqual(self.server.request("GET", "/session", cookie=self.cookie, source="127.0.0.2")[0], 401)
        self.assertEqual(self.server.request("GET", "/session", cookie=self.cookie)[0], 401, "the session ended")
        self.assertEqual(events(self.root, ADDRESS_CHANGED), [], "no event while notification is off")

        store(self.root, "skip_checksrcip", "yes")
        store(self.root, "notify_ip_change", "yes")
        cookie, _ = self.server.login()
        status, _, body = self.server.request("GET", "/session", cookie=cookie, source="127.0.0.2")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["data"]["address"], "127.0.0.2")
        self.assertEqual(self.server.request("GET", "/session", cookie=cookie)[0], 200)
        # At most one event a minute for a session: the move back is folded into the next one.
        self.assertEqual(events(self.root, ADDRESS_CHANGED), [["admin", "127.0.0.1", "127.0.0.2", ""]])

        store(self.root, "skip_checksrcip", "no")
        self.assertEqual(self.server.request("GET", "/session", cookie=cookie, source="127.0.0.3")[0], 401)
        self.assertEqual(events(self.root, ADDRESS_CHANGED)[-1], ["admin", "127.0.0.2", "127.0.0.3", ""],
                         "the move that ends the session is recorded at once, from where the last event left it")

    def test_a_session_unused_longer_than_the_time_out_ends(self):
        # The time-out is whole minutes; the rule itself is tested against a
        # hand-moved clock. Here: a stored time-out acts from the next request.
        store(self.root, "tavtimeout", "1")
        status, _, body = self.server.request("GET", "/session", cookie=self.cookie)
        self.assertEqual(json.loads(body)["data"]["idle_timeout_s"], 60)

    def test_malformed_http_gets_400_and_the_connection_closes(self):
        for data in [b"GARBAGE\r\n\r\n", b"GET /session HTTP/1.1\r\nHost: 127.0.0.1\r\nBad Header\r\n\r\n",
                     b"GET /session HTTP/9.9\r\n\r\n",
                     b"POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: abc\r\n\r\n",
                     b"POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
                     b"POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nZZ\r\n"]:
            with self.subTest(data=data):
                self.assertEqual(status_of(self.server.raw(data)), 400)

    def test_a_repeated_header_the_rules_read_gets_400(self):
        answer = self.server.raw(b"GET /session HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\n"
                                 b"Origin: http://evil.example\r\nCookie: " + self.cookie.encode() + b"\r\n\r\n")
        self.assertEqual(status_of(answer), 400)

    def test_oversized_headers_and_bodies_get_431_and_413(self):
        big_header = b"GET /session HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + b"a" * 9000 + b"\r\n\r\n"
        self.assertEqual(status_of(self.server.raw(big_header)), 431)
        many = b"GET /session HTTP/1.1\r\nHost: 127.0.0.1\r\n" + b"".join(b"X-%d: 1\r\n" % i for i in range(2000)) + b"\r\n"
        self.assertEqual(status_of(self.server.raw(many)), 431)
        announced = b"POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 65537\r\n\r\n"
        self.assertEqual(status_of(self.server.raw(announced + b"{")), 413)
        api = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nCookie: %s\r\n"
               "Content-Length: %d\r\n\r\n" % (self.set_path, self.cookie, 64 * 1024 * 1024 + 1)).encode()
        self.assertEqual(status_of(self.server.raw(api + b"{")), 413)
        chunk = b"%x\r\n%s\r\n" % (16 * 1024, b"a" * 16 * 1024)
        chunked = (b"POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                   b"Transfer-Encoding: chunked\r\n\r\n" + chunk * 5 + b"0\r\n\r\n")
        self.assertEqual(status_of(self.server.raw(chunked)), 413)

    def test_an_api_body_may_be_larger_than_other_bodies(self):
        items = ", ".join('"10.%d.%d.0/24"' % (i // 256, i % 256) for i in range(20000))
        body = '{"proxylist": [%s]}' % items
        self.assertGreater(len(body), 64 * 1024)
        status, _, answer = self.server.request("POST", "/api/%s/1/set" % PROXY, body, cookie=self.cookie)
        self.assertEqual(status, 200, answer)

    def test_a_slow_client_is_cut_at_the_deadline_without_stalling_others(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=ANSWER_TIMEOUT) as slow:
            slow.sendall(b"GET /session HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            started = time.monotonic()
            self.assertEqual(self.server.request("GET", "/session", cookie=self.cookie)[0], 200)
            self.assertLess(time.monotonic() - started, 1.5, "another client waited for the slow one")
            slow.sendall(b"X-A: 1\r\n")
            answer = b""
            while True:
                chunk = slow.recv(65536)
                if not chunk:
                    break
                answer += chunk
            self.assertEqual(status_of(answer), 408)
            self.assertGreaterEqual(time.monotonic() - started, 1.5)

    def test_bad_json_logins_get_400(self):
        for body in ['{"username": "admin"}', "[]", "not json", '{"username": "admin", "password": "%s",}' % PASSWORD]:
            self.assertEqual(self.server.request("POST", "/login", body)[0], 400, body)


class Restart(RootCase):
    def restart_and_try(self, clean_value):
        store(self.root, "restart_clean_session", clean_value)
        server = self.start()
        cookie, _ = server.login()
        self.assertEqual(server.request("GET", "/session", cookie=cookie)[0], 200)
        self.stop(server)
        again = self.start()
        status = again.request("GET", "/session", cookie=cookie)[0]
        self.stop(again)
        return cookie, status

    def test_sessions_survive_a_restart_only_when_restart_clean_session_is_no(self):
        cookie, status = self.restart_and_try("no")
        self.assertEqual(status, 200)
        text = read(self.root, "var/lib/sessions.json")
        self.assertIsNotNone(text)
        self.assertNotIn(cookie.split("=", 1)[1].encode(), text, "the id itself is never stored")
        mode = stat.S_IMODE(os.stat(os.path.join(self.root, "var/lib/sessions.json")).st_mode)
        self.assertEqual(mode, 0o600)

    def test_no_session_survives_a_restart_with_the_clean_default(self):
        for value in ["yes", "anything"]:
            with self.subTest(value=value):
                _, status = self.restart_and_try(value)
                self.assertEqual(status, 401)
                self.assertIsNone(read(self.root, "var/lib/sessions.json"))


class Stopping(RootCase):
    def test_a_slow_set_stalls_no_other_connection_and_sigterm_lets_it_finish(self):
        server = self.start()
        cookie, _ = server.login()
        idle = server.connection()
        idle.connect()  # an idle keep-alive connection must not hold up the stop
        # A million-item list: its "set" runs for a second or more.
        items = ", ".join('"10.%d.%d.%d"' % (i >> 16, (i >> 8) & 255, i & 255) for i in range(1000000))
        slow = server.connection()
        slow.request("POST", "/api/%s/1/set" % PROXY, '{"proxylist": [%s]}' % items,
                     headers={"Cookie": cookie, "Content-Type": "application/json"})
        answered = {}

        def take_answer():
            response = slow.getresponse()
            response.read()
            answered["set"] = (response.status, time.monotonic())

        taker = threading.Thread(target=take_answer)
        taker.start()
        status = server.request("GET", "/api/%s/4/get" % SECURITY, cookie=cookie)[0]
        answered["get"] = (status, time.monotonic())
        server.send(signal.SIGTERM)
        taker.join(ANSWER_TIMEOUT)
        self.assertEqual(server.stop(), 0, server.stderr())
        self.assertEqual(answered["get"][0], 200)
        self.assertEqual(answered.get("set", (None,))[0], 200, "the set in flight was cut off")
        self.assertLess(answered["get"][1], answered["set"][1], "the get waited for the set")
        listed = json.loads(apihost(self.root, "call", PROXY, "1", "get").stdout)["data"]["proxylist"]
        self.assertEqual(len(listed), 1000000)
        slow.close()
        idle.close()

    def test_sigint_stops_an_idle_server_with_exit_0(self):
        server = self.start()
        self.assertEqual(server.stop(signal.SIGINT), 0)
        self.assertIn("stopped", server.stderr())


class ReadyFile(RootCase):
    """The ready file that scripts and tests wait for instead of a log line."""

    def test_it_names_serves_pid_and_the_port_the_system_gave_for_port_0(self):
        server = self.start()
        with open(server.ready_file) as f:
            text = f.read()
        self.assertEqual(text.count("\n"), 1, text)
        ready = json.loads(text)
        self.assertEqual(set(ready), {"pid", "listen"})
        self.assertEqual(ready["pid"], server.process.pid)
        self.assertRegex(ready["listen"], r"^127\.0\.0\.1:[1-9][0-9]*$")
        line = "serving HTTP on %s " % ready["listen"]
        self.assertIn(line, server.stderr_once_it_holds(line), "the log line stays")
        self.assertEqual(os.listdir(os.path.dirname(server.ready_file)), ["ready.json"],
                         "no temporary file is left beside it")
        # The server takes requests at that address as soon as the file is there.
        self.assertEqual(server.request("GET", "/session").status, 401)
        self.stop(server)
        self.assertFalse(server.ready_file_left, "a stopped serve removes its ready file")

    def test_a_killed_serve_leaves_a_ready_file_whose_pid_has_ended(self):
        server = self.start()
        server.process.kill()
        server.wait()
        self.assertTrue(server.ready_file_left)

    def test_a_ready_file_that_cannot_be_written_ends_serve_before_it_serves(self):
        missing = os.path.join(self.root, "etc", "admin.passwd", "ready.json")  # below a file
        done = subprocess.run([harness.APIHOST, "--root", self.root, "serve", "--no-httpd", "--listen", "127.0.0.1:0",
                               "--ready-file", missing], capture_output=True, timeout=ANSWER_TIMEOUT,
                              stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(b"cannot write the ready file " + missing.encode() + b": Not a directory", done.stderr)
        self.assertNotIn(b"serving", done.stderr)


class StartFailures(RootCase):
    def run_serve(self, *args, root=None):
        """serve run to its end, asked for a ready file that it must not write."""
        ready_file = os.path.join(self.root, "ready.json")
        done = subprocess.run([harness.APIHOST, "--root", root or self.root, "serve", *args, "--ready-file", ready_file],
                              capture_output=True, timeout=ANSWER_TIMEOUT, stdin=subprocess.DEVNULL)
        self.assertFalse(os.path.exists(ready_file), "a serve that did not start wrote a ready file")
        return done

    def test_a_port_in_use_ends_serve_with_a_clear_message_and_exit_1(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            done = self.run_serve("--no-httpd", "--listen", "127.0.0.1:%d" % port)
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"cannot listen on 127.0.0.1:%d" % port, done.stderr)

    def test_options_of_nginx_in_front_are_refused_without_it_and_port_0_with_it(self):
        for args, named in [(["--no-httpd", "--www", self.root], b"--no-httpd leaves out"),
                            (["--nginx", "nginx", "--no-httpd"], b"--no-httpd leaves out"),
                            (["--listen", "127.0.0.1:0"], b"port 0 is for --no-httpd only")]:
            with self.subTest(args=args):
                done = self.run_serve(*args)
                self.assertEqual(done.returncode, 2)
                self.assertIn(named, done.stderr)

    def test_an_unusable_root_ends_serve_with_exit_1(self):
        not_a_folder = os.path.join(self.root, "file")
        with open(not_a_folder, "w") as f:
            f.write("x")
        done = self.run_serve("--no-httpd", "--listen", "127.0.0.1:0", root=not_a_folder)
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"root", done.stderr)

    def test_bad_serve_arguments_exit_2(self):
        done = self.run_serve("--no-httpd", "--listen", "nowhere")
        self.assertEqual(done.returncode, 2)
        self.assertIn(b"nowhere", done.stderr)

    def test_passwd_refuses_an_empty_line_and_keeps_the_old_password(self):
        before = read(self.root, "etc/admin.passwd")
        self.assertEqual(apihost(self.root, "passwd", stdin="\n").returncode, 2)
        self.assertEqual(apihost(self.root, "passwd", stdin="").returncode, 2)
        self.assertEqual(read(self.root, "etc/admin.passwd"), before)


if __name__ == "__main__":
    harness.main()
