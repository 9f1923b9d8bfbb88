#!/usr/bin/env python3
"""The whole stack as the README starts it: `apihost serve` with nginx in front on a loopback port,
on a temporary root, driven over HTTPS with Python's http.client and curl (HTTP/2). It proves the
policy headers of the page, of API answers and of errors in every state of the settings, each state
reached through the API; the client address that nginx computes from the proxies listed through the
API, as sessions see and bind it; reloads under load that lose no request; sets whose config nginx
refuses undone and answered 422; a clean stop, nginx's own end, and failures to start that leave nothing
running.

    stack_test.py --apihost PATH [unittest arguments, e.g. a class name]
"""
import grp
import hashlib
import http.client
import json
import os
import pwd
import shutil
import signal
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
import serve_harness as harness  # noqa: E402
from serve_harness import (ANSWER_TIMEOUT, EMBED, PASSWORD, PROXY, SECURITY, apihost, free_port,  # noqa: E402
                           set_password)

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BASE_POLICY = "default-src 'self'; object-src 'none'; base-uri 'self'; form-action 'self'"


def leftovers(root, groups=()):
    """The processes, other than this one, whose command line names root, that hold a file below
    it or that are in one of the process groups: what a stack on root leaves running (nginx's
    workers name no root and hold no file there, but are in their master's group)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            if os.getpgid(int(entry)) in groups:
                found.append(int(entry))
                continue
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                if root.encode() in f.read():
                    found.append(int(entry))
                    continue
            for fd in os.listdir("/proc/%s/fd" % entry):
                target = os.readlink("/proc/%s/fd/%s" % (entry, fd))
                if target.startswith(root + "/"):
                    found.append(int(entry))
                    break
        except OSError:  # gone meanwhile, or not ours to look at
            continue
    return found


def expected_policy(block, csp, sources):
    """(Content-Security-Policy, X-Frame-Options) of a state of the settings; None for none."""
    policy = None
    if csp:
        policy = BASE_POLICY
        if block:
            policy += "; frame-ancestors 'self'" + "".join(" " + source for source in sources)
    frame_options = "SAMEORIGIN" if block and (not csp or not sources) else None
    return policy, frame_options


class Stack(harness.ServeProcess):
    """One `apihost serve` with nginx in front on a free loopback port of 127.0.0.1, over HTTPS
    with the certificate serve made."""

    def __init__(self, root, *extra, port=None):
        super().__init__(root)
        for attempt in range(3):  # a port picked free may be taken by the time nginx binds it
            self.asked_port = port or free_port()
            try:
                self.start("--listen", "127.0.0.1:%d" % self.asked_port, *extra)
                break
            except harness.NotStarted as failure:
                if port is not None or attempt == 2 or "Address already in use" not in failure.stderr:
                    raise
        self.context = ssl.create_default_context(cafile=os.path.join(root, "etc/httpd/tls/cert.pem"))
        # nginx's master leads a process group of its own, which its workers share.
        try:
            with open(os.path.join(root, "run/httpd/nginx.pid")) as f:
                self.nginx_group = int(f.read())
        except (OSError, ValueError):
            self.nginx_group = None

    def curl(self, *args):
        """curl against this stack over HTTP/2, trusting its certificate."""
        return subprocess.run(["curl", "-sS", "--http2", "--cacert", os.path.join(self.root, "etc/httpd/tls/cert.pem"),
                               *args], capture_output=True, timeout=ANSWER_TIMEOUT)


def headers_of(curl_output):
    """The header fields of the last answer in curl -D - output, lower-case name -> values."""
    blocks = [block for block in curl_output.decode(errors="replace").split("\r\n\r\n") if block.strip()]
    fields = {}
    lines = blocks[-1].split("\r\n")
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields.setdefault(name.strip().lower(), []).append(value.strip())
    return lines[0].strip(), fields


class StackCase(unittest.TestCase):
    """A test with one temporary root holding an admin password."""

    def setUp(self):
        if shutil.which("nginx") is None and not os.path.exists("/usr/sbin/nginx"):
            self.skipTest("nginx is not installed; the test command installs it through scripts/deps.sh")
        self.root = tempfile.mkdtemp(prefix="stack-test-")
        self.addCleanup(shutil.rmtree, self.root, True)
        set_password(self.root)
        self.stacks = []

    def tearDown(self):
        for stack in self.stacks:
            if stack.process.poll() is None:
                stack.process.kill()
                stack.wait()

    def start(self, *extra, root=None, port=None):
        stack = Stack(root or self.root, *extra, port=port)
        self.stacks.append(stack)
        return stack

    def stop(self, stack, sig=signal.SIGTERM):
        self.assertEqual(stack.stop(sig), 0, stack.stderr())
        self.assertIn("apihost: stopped", stack.stderr())

    def assert_nothing_left(self, root=None):
        root = root or self.root
        left = []
        for _ in range(50):
            left = leftovers(root, [stack.nginx_group for stack in self.stacks if stack.nginx_group])
            if not left:
                return
            time.sleep(0.1)
        self.fail("processes left running on %s: %s" % (root, left))

    def assert_changed(self, answer, envelope):
        self.assertEqual(answer.status, 200, answer.body)
        self.assertEqual(answer.json(), envelope)


class PolicyHeaders(StackCase):
    def assert_policy(self, stack, cookie, block, csp, sources, when):
        policy, frame_options = expected_policy(block, csp, sources)
        one = lambda value: [value] if value is not None else []
        answers = [
            ("the page", stack.request("GET", "/"), 200),
            ("an API answer", stack.request("GET", "/api/%s/4/get" % SECURITY, cookie=cookie), 200),
            ("an API refusal", stack.request("GET", "/api/%s/4/get" % SECURITY), 401),
            ("a page that is not there", stack.request("GET", "/missing.html"), 404),
        ]
        for what, answer, status in answers:
            with self.subTest(when=when, answer=what):
                self.assertEqual(answer.status, status)
                self.assertEqual(answer.all("content-security-policy"), one(policy))
                self.assertEqual(answer.all("x-frame-options"), one(frame_options))
        done = stack.curl("-D", "-", "-o", "/dev/null", stack.origin() + "/")
        status_line, fields = headers_of(done.stdout)
        with self.subTest(when=when, answer="the page over HTTP/2"):
            self.assertEqual(status_line, "HTTP/2 200", done.stderr)
            self.assertEqual(fields.get("content-security-policy", []), one(policy))
            self.assertEqual(fields.get("x-frame-options", []), one(frame_options))

    def test_every_answer_carries_the_policy_of_each_state_as_soon_as_its_change_is_answered(self):
        stack = self.start()
        cookie, _ = stack.login()
        sites = ["https://app.example.com", "http://127.0.0.1:18100"]
        # One setting changes at each step, through its own API; the steps pass through all eight
        # states of frame blocking x CSP x whitelist.
        steps = [
            (EMBED, 1, {"enable_block": True}, dict(block=True)),
            (EMBED, 1, {"whitelist": sites}, dict(sources=sorted(sites))),
            (SECURITY, 4, {"csp_header_option": False}, dict(csp=False)),
            (EMBED, 1, {"whitelist": []}, dict(sources=[])),
            (EMBED, 1, {"enable_block": False}, dict(block=False)),
            (EMBED, 1, {"whitelist": sites}, dict(sources=sorted(sites))),
            (SECURITY, 4, {"csp_header_option": True}, dict(csp=True)),
            (EMBED, 1, {"whitelist": None}, dict(sources=[])),
        ]
        state = dict(block=False, csp=True, sources=[])
        seen = {(False, True, False)}
        self.assert_policy(stack, cookie, when="at start", **state)
        for api, version, params, change in steps:
            answer = stack.call(cookie, api, version, "set", params)
            self.assertEqual(answer.status, 200, answer.body)
            self.assertNotIn("httpd_reloaded", answer.json())
            state.update(change)
            seen.add((state["block"], state["csp"], bool(state["sources"])))
            # No wait: the answer came once nginx served with the new config.
            self.assert_policy(stack, cookie, when="after %s" % json.dumps(params), **state)
        self.assertEqual(len(seen), 8)
        self.stop(stack)


class ClientAddress(StackCase):
    def setUp(self):
        super().setUp()
        self.stack = self.start()
        self.cookie, _ = self.stack.login()
        answer = self.stack.call(self.cookie, PROXY, 1, "set", {"proxylist": ["127.0.0.2"]})
        self.assert_changed(answer, {"ok": True, "restart_httpd": True})

    def session(self, cookie, source, forwarded=()):
        return self.stack.request("GET", "/session", cookie=cookie, source=source, forwarded=forwarded)

    def test_sessions_see_and_bind_the_address_realip_computes_from_the_listed_proxies(self):
        rows = [
            ("an untrusted peer's header is ignored", "127.0.0.1", ["6.6.6.6"], "127.0.0.1"),
            ("the rightmost untrusted address wins", "127.0.0.2", ["1.1.1.1, 9.9.9.9"], "9.9.9.9"),
            ("trusted hops are skipped", "127.0.0.2", ["9.9.9.9, 127.0.0.2"], "9.9.9.9"),
            ("lines are joined", "127.0.0.2", ["1.1.1.1", "8.8.4.4"], "8.8.4.4"),
            ("a trusted peer without header stands", "127.0.0.2", [], "127.0.0.2"),
        ]
        for name, peer, forwarded, address in rows:
            with self.subTest(name):
                cookie, _ = self.stack.login(source=peer, forwarded=forwarded)
                answer = self.session(cookie, peer, forwarded)
                self.assertEqual(answer.status, 200, answer.body)
                self.assertEqual(answer.json()["data"]["address"], address)
                # The session is bound to that address: from another one, as realip computes
                # it, the cookie is refused and the session ends.
                other = self.session(cookie, "127.0.0.2", ["5.5.5.5"])
                self.assertEqual(other.status, 401)
                self.assertEqual(other.json()["error"]["detail"], "client address changed")
                self.assertEqual(self.session(cookie, peer, forwarded).status, 401)

    def test_an_address_named_by_an_untrusted_peer_cannot_take_over_a_session(self):
        cookie, _ = self.stack.login(source="127.0.0.2", forwarded=["9.9.9.9"])
        self.assertEqual(self.session(cookie, "127.0.0.2", ["9.9.9.9"]).status, 200)
        spoofed = self.session(cookie, "127.0.0.1", ["9.9.9.9"])
        self.assertEqual(spoofed.status, 401)
        self.assertEqual(spoofed.json()["error"]["detail"], "client address changed")

    def test_a_change_of_the_list_through_the_api_acts_from_the_next_request(self):
        self.assert_changed(self.stack.call(self.cookie, SECURITY, 4, "set", {"skip_ip_checking": True}),
                            {"ok": True})
        self.assertEqual(self.session(self.cookie, "127.0.0.2", ["9.9.9.9"]).json()["data"]["address"], "9.9.9.9")
        self.assert_changed(self.stack.call(self.cookie, PROXY, 1, "set", {"proxylist": None}),
                            {"ok": True, "restart_httpd": True})
        self.assertEqual(self.session(self.cookie, "127.0.0.2", ["9.9.9.9"]).json()["data"]["address"],
                         "127.0.0.2")
        self.assert_changed(self.stack.call(self.cookie, PROXY, 1, "set", {"proxylist": ["127.0.0.0/8"]}),
                            {"ok": True, "restart_httpd": True})
        self.assertEqual(self.session(self.cookie, "127.0.0.2", ["9.9.9.9, 127.0.0.3"]).json()["data"]["address"],
                         "9.9.9.9")

    def raw_on_socket(self, head):
        """What the socket behind nginx answers this process (no worker of nginx) until it closes."""
        path = os.path.join(self.root, "run/apihost.sock")
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(ANSWER_TIMEOUT)
            s.connect(path)
            received = b""
            try:
                s.sendall(head.encode() + b"\r\n")
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    received += chunk
            except (BrokenPipeError, ConnectionResetError):
                pass
        return received

    def test_the_socket_behind_nginx_serves_no_process_but_nginx_s_workers(self):
        # Its forwarded fields would name any client address: a process that is no worker of
        # this nginx gets no answer, whatever it sends (the fields' rules are tested in
        # beast_request_test.cpp).
        head = "GET /session HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        for fields in ["X-Forwarded-For: 9.9.9.9\r\nX-Forwarded-Proto: https\r\n", "X-Forwarded-Proto: https\r\n"]:
            with self.subTest(fields):
                self.assertEqual(self.raw_on_socket(head + fields), b"")
        if os.geteuid() == 0 and shutil.which("setpriv"):
            # The workers' own account, which the socket's mode lets in, in a process nginx did not start.
            group = grp.getgrgid(os.stat(os.path.join(self.root, "run/apihost.sock")).st_gid).gr_name
            user = group if group in {entry.pw_name for entry in pwd.getpwall()} else "www-data"
            client = ("import socket, sys\n"
                      "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM); s.settimeout(%d); s.connect(sys.argv[1])\n"
                      "got = b''\n"
                      "try:\n"
                      "    s.sendall(sys.argv[2].encode())\n"
                      "    while True:\n"
                      "        chunk = s.recv(65536)\n"
                      "        if not chunk: break\n"
                      "        got += chunk\n"
                      "except OSError: pass\n"
                      "print(len(got))\n" % ANSWER_TIMEOUT)
            done = subprocess.run(["setpriv", "--reuid=" + user, "--regid=" + group, "--clear-groups", sys.executable,
                                   "-c", client, os.path.join(self.root, "run/apihost.sock"),
                                   head + "X-Forwarded-For: 9.9.9.9\r\nX-Forwarded-Proto: https\r\n\r\n"],
                                  capture_output=True, timeout=ANSWER_TIMEOUT)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout.strip(), b"0", "a process of %s that is no worker got an answer" % user)
        self.assertIn("refused a connection on the socket", self.stack.stderr_once_it_holds("refused a connection"))
        self.assertEqual(self.stack.request("GET", "/session").status, 401)  # nginx's own requests are served
        info = os.stat(os.path.join(self.root, "run/apihost.sock"))
        self.assertTrue(stat.S_ISSOCK(info.st_mode))
        # Not as root, nginx runs as serve's own user, and no group is let in.
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o660 if os.geteuid() == 0 else 0o600)
        if os.geteuid() == 0:
            self.assertEqual(info.st_gid, grp.getgrnam("nimb-www").gr_gid)

    def test_the_cookie_is_secure_and_origin_is_the_https_origin_with_its_port(self):
        answer = self.stack.request("POST", "/login", json.dumps({"username": "admin", "password": PASSWORD}))
        self.assertRegex(answer.all("set-cookie")[0], r"; HttpOnly; SameSite=Strict; Secure$")
        path = "/api/%s/4/set" % SECURITY
        cases = [
            (self.stack.origin(), 200),
            ("http://127.0.0.1:%d" % self.stack.port, 403),
            ("https://127.0.0.1:%d" % (self.stack.port + 1), 403),
            ("https://localhost:%d" % self.stack.port, 403),
        ]
        for origin, status in cases:
            with self.subTest(origin=origin):
                self.assertEqual(self.stack.request("POST", path, '{"timeout": 20}', cookie=self.cookie,
                                                    headers={"Origin": origin}).status, status)
        done = self.stack.curl("-o", "/dev/null", "-w", "%{http_version} %{http_code}", "-H",
                               "Cookie: " + self.cookie, "-H", "Content-Type: application/json", "-H",
                               "Origin: " + self.stack.origin(), "--data", '{"timeout": 21}', self.stack.origin() + path)
        self.assertEqual(done.stdout, b"2 200", done.stderr)


class LoadRecord:
    """What the clients of the load saw: answers with their times and policies, requests lost, and
    requests a reload closed under them on a reused connection before any byte of an answer
    (told apart, and retried on a new connection)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.answers = []  # (client, started, ended, status, policy)
        self.lost = []
        self.closed_under = 0

    def answer(self, client, started, status, policy):
        with self.lock:
            self.answers.append((client, started, time.monotonic(), status, policy))

    def lose(self, what):
        with self.lock:
            self.lost.append(what)


# Errors of a request sent on a reused keep-alive connection that the server closed before
# answering: the race with a reload that nginx 1.22 has, which HTTP clients retry.
CLOSED_UNDER = (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError, ssl.SSLEOFError,
                ssl.SSLZeroReturnError)


class ReloadUnderLoad(StackCase):
    CHANGES = 20

    def test_twenty_changes_lose_no_request_and_every_answer_has_the_old_or_the_new_policy(self):
        page = os.path.join(self.root, "page")
        shutil.copytree(os.path.join(REPO, "www"), page)
        large = os.urandom(16 << 20)
        with open(os.path.join(page, "large.bin"), "wb") as f:
            f.write(large)
        stack = self.start("--www", page)
        cookie, _ = stack.login()
        self.assert_changed(stack.call(cookie, EMBED, 1, "set", {"enable_block": True}),
                            {"ok": True, "restart_httpd": True})
        policies = [expected_policy(True, True, [])[0]]  # by state, from the start
        changes = []  # (sent, answered): the state after change i is policies[i + 1]
        record = LoadRecord()
        done = threading.Event()
        paths = ["/", "/api/%s/4/get" % SECURITY]

        def new_connections(client):
            for i in range(100000):
                if done.is_set():
                    return
                started = time.monotonic()
                try:
                    answer = stack.request("GET", paths[i % 2], cookie=cookie, headers={"Connection": "close"})
                    record.answer(client, started, answer.status, answer.all("content-security-policy"))
                except Exception as error:  # every failure is counted and shown
                    record.lose("%s: %r" % (client, error))

        def keep_alive(client):
            connection = stack.connection()
            served = 0
            for i in range(100000):
                if done.is_set():
                    break
                for attempt in range(2):
                    started = time.monotonic()
                    try:
                        connection.request("GET", paths[i % 2], headers={"Cookie": cookie})
                        response = connection.getresponse()
                        response.read()
                        record.answer(client, started, response.status,
                                      [value for name, value in response.getheaders()
                                       if name.lower() == "content-security-policy"])
                        served += 1
                        break
                    except CLOSED_UNDER as error:
                        connection.close()
                        connection = stack.connection()
                        if attempt == 0 and served > 0:
                            with record.lock:
                                record.closed_under += 1
                            served = 0
                            continue
                        record.lose("%s: %r after a retry on a new connection" % (client, error))
                        break
                    except Exception as error:
                        connection.close()
                        connection = stack.connection()
                        record.lose("%s: %r" % (client, error))
                        break
            connection.close()

        # One curl sends its requests one after another on HTTP/2 connections, which each reload
        # ends with a GOAWAY. Each line: status, new connections, header bytes, exit code, policy.
        http2_requests = 1200
        urls = []
        for i in range(http2_requests):
            urls += ["-o", "/dev/null", "-w", "%{http_code} %{num_connects} %{size_header} %{exitcode} "
                     "%header{content-security-policy}\\n", stack.origin() + paths[i % 2]]
        http2 = subprocess.Popen(
            ["curl", "-sS", "--http2", "--rate", "300/s", "--cacert", os.path.join(self.root, "etc/httpd/tls/cert.pem"),
             "-H", "Cookie: " + cookie, *urls], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        downloaded = os.path.join(self.root, "downloaded.bin")
        download = subprocess.Popen(
            ["curl", "-sS", "--http2", "--limit-rate", "2M", "--cacert", os.path.join(self.root, "etc/httpd/tls/cert.pem"),
             "-o", downloaded, "-w", "%{http_code}", stack.origin() + "/large.bin"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        clients = [threading.Thread(target=new_connections, args=("new-%d" % i,)) for i in range(3)]
        clients += [threading.Thread(target=keep_alive, args=("kept-%d" % i,)) for i in range(2)]
        for client in clients:
            client.start()

        slowest = 0.0
        for i in range(self.CHANGES):
            time.sleep(0.15)
            if i % 2 == 0:
                sites = ["https://site-%02d.example" % i]
                request = (EMBED, {"whitelist": sites}, expected_policy(True, True, sites)[0])
            else:
                request = (PROXY, {"proxylist": ["10.%d.0.0/16" % i]}, policies[-1])
            sent = time.monotonic()
            answer = stack.call(cookie, request[0], 1, "set", request[1])
            answered = time.monotonic()
            slowest = max(slowest, answered - sent)
            self.assert_changed(answer, {"ok": True, "restart_httpd": True})
            changes.append((sent, answered))
            policies.append(request[2])
        time.sleep(0.15)
        done.set()
        for client in clients:
            client.join(ANSWER_TIMEOUT)
        http2_lines = http2.communicate(timeout=ANSWER_TIMEOUT)[0].decode().splitlines()
        download_status = download.communicate(timeout=ANSWER_TIMEOUT)[0]

        # The download was in flight through every reload, and came whole.
        self.assertEqual(download_status, b"200")
        with open(downloaded, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).digest(), hashlib.sha256(large).digest())
        self.assertLess(changes[0][0], changes[-1][1])

        # New connections and kept-alive ones: nothing lost, and each answer carries the policy of
        # a state that was in force while it ran: the one before the last change answered when it
        # was sent (an old worker may still finish it), up to the last change sent by its end.
        self.assertEqual(record.lost, [])
        self.assertGreater(len(record.answers), 200)
        wrong = []
        for client, started, ended, status, policy in record.answers:
            confirmed = sum(1 for sent, answered in changes if answered < started)
            sent = sum(1 for sent, answered in changes if sent < ended)
            allowed = [[p] for p in policies[max(0, confirmed - 1):sent + 1]]
            if status != 200 or policy not in allowed:
                wrong.append((client, status, policy, confirmed, sent))
        self.assertEqual(wrong[:5], [])
        self.assertLessEqual(record.closed_under, 2 * self.CHANGES)

        # HTTP/2: lost nothing but a request sent as a reload closed its idle connection, when the
        # next one, on a new connection, was answered; along the sequence no answer has a policy
        # older than the one before the newest seen.
        self.assertEqual(len(http2_lines), http2_requests)
        span = {}  # policy -> the first and last state that has it
        for n, policy in enumerate(policies):
            span[policy] = (span.get(policy, (n, n))[0], n)
        answered = closed = 0
        newest = 0
        lost = []
        for i, line in enumerate(http2_lines):
            fields = line.split(" ", 4)
            status, connects, header_bytes, exit_code = fields[:4]
            policy = fields[4] if len(fields) > 4 else ""
            if status == "200":
                answered += 1
                if policy not in span:
                    lost.append("%d: a policy of no state: %s" % (i, policy))
                elif span[policy][1] < newest - 1:
                    lost.append("%d: the policy of state %d after state %d" % (i, span[policy][1], newest))
                else:
                    newest = max(newest, span[policy][0])
                continue
            next_answered = i + 1 < len(http2_lines) and http2_lines[i + 1].startswith("200 1 ")
            if status == "000" and connects == "0" and header_bytes == "0" and exit_code in ("16", "55", "56") \
                    and next_answered:
                closed += 1
            else:
                lost.append("%d: %s" % (i, line))
        self.assertEqual(lost, [])
        self.assertLessEqual(closed, self.CHANGES)
        self.assertGreater(len({tuple(p) for _, _, _, _, p in record.answers}), self.CHANGES // 4,
                           "the answers saw the policies change")
        print("\nanswers on new and kept-alive connections: %d (closed under a reused one: %d), HTTP/2: %d of %d "
              "(closed under: %d), slowest change: %.0f ms" % (len(record.answers), record.closed_under, answered,
                                                                http2_requests, closed, slowest * 1000),
              file=sys.stderr)
        self.stop(stack)


class FailedReload(StackCase):
    STORES = ["etc/system.conf", "etc/csp/IframeWhitelist.json", "etc/httpd/trusted_proxies.json"]

    def stores(self):
        """The three stores a set may write: (bytes, mode) of each, None for one that is absent."""
        found = {}
        for relative in self.STORES:
            path = os.path.join(self.root, relative)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    found[relative] = (f.read(), stat.S_IMODE(os.stat(path).st_mode))
            else:
                found[relative] = None
        return found

    def assert_refused_by_nginx(self, answer, why):
        self.assertEqual(answer.status, 422, answer.body)
        envelope = answer.json()
        self.assertEqual(set(envelope), {"ok", "error"}, envelope)
        self.assertEqual(envelope["ok"], False)
        self.assertEqual(envelope["error"]["code"], 3800)
        self.assertIn(why, envelope["error"]["detail"]["httpd"])
        self.assertNotIn("\n", envelope["error"]["detail"]["httpd"])

    def test_a_set_whose_config_nginx_refuses_is_undone_answered_422_and_nginx_keeps_its_config(self):
        stack = self.start()
        cookie, _ = stack.login()
        self.assert_changed(stack.call(cookie, SECURITY, 4, "set", {"timeout": 20}), {"ok": True})
        certificate = os.path.join(self.root, "etc/httpd/tls/cert.pem")
        trusted = os.path.join(self.root, "trusted.pem")
        shutil.copy(certificate, trusted)
        with open(certificate, "w") as f:
            f.write("-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n")
        before = self.stores()
        listed = stack.call(cookie, EMBED, 1, "get").json()["data"]
        # Frame blocking with its whitelist writes the settings file and the rule file; a change of
        # the CSP option one key of the settings file.
        for params in [{"enable_block": True, "whitelist": ["https://a.example", "https://b.example"]},
                       {"csp_header_option": False}]:
            api, version = (EMBED, 1) if "whitelist" in params else (SECURITY, 4)
            answer = stack.call(cookie, api, version, "set", params)
            self.assert_refused_by_nginx(answer, "nginx refused the config")
            self.assertEqual(self.stores(), before, params)
        self.assertIn("nginx keeps its running config: nginx refused the config",
                      stack.stderr_once_it_holds("nginx keeps its running config: nginx refused the config"))
        stack.context = ssl.create_default_context(cafile=trusted)
        page = stack.request("GET", "/")
        self.assertEqual(page.all("content-security-policy"), [BASE_POLICY])
        self.assertEqual(page.all("x-frame-options"), [])
        self.assertEqual(stack.call(cookie, EMBED, 1, "get").json()["data"], listed)
        # A set that changes nothing nginx reads still stands.
        self.assert_changed(stack.call(cookie, SECURITY, 4, "set", {"timeout": 25}), {"ok": True})

        # Once the certificate is back, the same change is taken.
        shutil.copy(trusted, certificate)
        answer = stack.call(cookie, SECURITY, 4, "set", {"csp_header_option": False})
        self.assert_changed(answer, {"ok": True})
        self.assertEqual(stack.request("GET", "/").all("content-security-policy"), [])
        self.stop(stack)

    def test_a_store_edited_by_hand_into_what_nginx_cannot_take_keeps_the_running_config(self):
        stack = self.start()
        cookie, _ = stack.login()
        self.assert_changed(stack.call(cookie, EMBED, 1, "set", {"enable_block": True, "whitelist": ["https://a.example"]}),
                            {"ok": True, "restart_httpd": True})
        policy = expected_policy(True, True, ["https://a.example"])[0]
        self.assertEqual(stack.request("GET", "/").all("content-security-policy"), [policy])
        rule = os.path.join(self.root, "etc/csp/IframeWhitelist.json")
        with open(rule, "w") as f:
            json.dump({"rule": {"frame-ancestors": ["https://a.example", "https://b.example; script-src *"]}}, f)
        # A restart request (the proxy list) and a plain set (the time-out) alike: the stores as
        # they would be render a config the renderer refuses, so neither set stands.
        before = self.stores()
        answer = stack.call(cookie, PROXY, 1, "set", {"proxylist": ["10.0.0.0/8"]})
        self.assert_refused_by_nginx(answer, "is refused")
        answer = stack.call(cookie, SECURITY, 4, "set", {"timeout": 25})
        self.assert_refused_by_nginx(answer, "is refused")
        self.assertEqual(self.stores(), before)
        self.assertIn("is refused", stack.stderr_once_it_holds("is refused"))
        self.assertEqual(stack.request("GET", "/").all("content-security-policy"), [policy])
        # A whitelist set through the API rewrites the rule, and nginx takes it.
        self.assert_changed(stack.call(cookie, EMBED, 1, "set", {"whitelist": ["https://c.example"]}),
                            {"ok": True, "restart_httpd": True})
        self.assertEqual(stack.request("GET", "/").all("content-security-policy"),
                         [expected_policy(True, True, ["https://c.example"])[0]])
        self.stop(stack)


class Lifecycle(StackCase):
    def test_sigterm_lets_a_request_in_flight_finish_then_ends_nginx_and_exits_0(self):
        stack = self.start()
        cookie, _ = stack.login()
        # A long whitelist with frame blocking off: a slow "set" that leaves nginx's config as it is.
        items = ", ".join('"https://s%d.example"' % i for i in range(400000))
        connection = stack.connection()
        connection.request("POST", "/api/%s/1/set" % EMBED, '{"whitelist": [%s]}' % items,
                           headers={"Cookie": cookie, "Content-Type": "application/json"})
        stack.send(signal.SIGTERM)
        response = connection.getresponse()
        body = response.read()
        connection.close()
        self.assertEqual(response.status, 200, body)
        # The handler finished after the stop had begun: nginx, stopping, takes no reload; the set
        # stands (the next start renders it) and is answered as the handler answered.
        self.assertEqual(body, b'{"ok":true,"restart_httpd":true}\n')
        self.assertEqual(stack.wait(), 0, stack.stderr())
        self.assertIn("nginx keeps its running config: nginx is stopping", stack.stderr())
        self.assertIn("apihost: stopped", stack.stderr())
        self.assert_nothing_left()
        listed = json.loads(apihost(self.root, "call", EMBED, "1", "get").stdout)["data"]["whitelist"]
        self.assertEqual(len(listed), 400000)
        for relative in ["run/apihost.sock", "run/httpd/control.sock", "run/httpd/nginx.pid"]:
            self.assertFalse(os.path.exists(os.path.join(self.root, relative)), relative)

    def test_the_ready_file_comes_once_nginx_serves_and_goes_when_serve_stops(self):
        stack = self.start()
        listen = "127.0.0.1:%d" % stack.asked_port
        self.assertEqual(stack.ready, {"pid": stack.process.pid, "listen": listen})
        line = "serving https://%s " % listen
        self.assertIn(line, stack.stderr_once_it_holds(line), "the log line stays")
        # No retry: nginx answers with its first config as soon as the file is there.
        self.assertEqual(stack.request("GET", "/").status, 200)
        self.stop(stack)
        self.assertFalse(stack.ready_file_left, "a stopped serve removes its ready file")

    def test_sigint_stops_an_idle_stack_and_a_new_one_starts_on_the_same_root(self):
        stack = self.start()
        self.stop(stack, signal.SIGINT)
        self.assert_nothing_left()
        again = self.start()
        self.assertEqual(again.request("GET", "/").status, 200)
        self.stop(again)

    def test_nginx_ending_on_its_own_ends_serve_with_exit_1_and_nothing_left(self):
        stack = self.start()
        with open(os.path.join(self.root, "run/httpd/nginx.pid")) as f:
            master = int(f.read())
        os.kill(master, signal.SIGKILL)
        self.assertEqual(stack.wait(), 1, stack.stderr())
        self.assertIn("nginx ended unexpectedly (signal 9)", stack.stderr())
        self.assert_nothing_left()
        self.assertFalse(os.path.exists(os.path.join(self.root, "run/apihost.sock")))

    def test_a_killed_serve_leaves_no_nginx_and_the_next_one_starts(self):
        stack = self.start()
        stack.process.kill()
        stack.wait()
        self.assert_nothing_left()
        again = self.start()  # over the stale socket file
        self.assertEqual(again.request("GET", "/").status, 200)
        self.stop(again)


class StartFailures(StackCase):
    def run_serve(self, *args, root=None, port=None):
        """serve run to its end, asked for a ready file that it must not write."""
        port = port or free_port()
        ready_file = os.path.join(self.root, "ready.json")
        done = subprocess.run([harness.APIHOST, "--root", root or self.root, "serve", "--listen", "127.0.0.1:%d" % port,
                               *args, "--ready-file", ready_file],
                              capture_output=True, timeout=ANSWER_TIMEOUT, stdin=subprocess.DEVNULL)
        self.assertFalse(os.path.exists(ready_file), "a serve that did not start wrote a ready file")
        return done

    def assert_fails(self, done, named, root=None):
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(named.encode(), done.stderr)
        self.assertNotIn(b"serving", done.stderr)
        self.assert_nothing_left(root)
        if root is None:
            self.assertFalse(os.path.exists(os.path.join(self.root, "run/apihost.sock")))

    def test_a_port_in_use(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            done = self.run_serve(port=port)
        self.assert_fails(done, "127.0.0.1:%d failed (98: Address already in use)" % port)

    def test_nginx_missing(self):
        self.assert_fails(self.run_serve("--nginx", "nginx-that-is-not-installed"),
                          'nginx ("nginx-that-is-not-installed") was not found on PATH')

    def test_a_broken_certificate(self):
        os.makedirs(os.path.join(self.root, "etc/httpd/tls"))
        for name in ["cert.pem", "key.pem"]:
            with open(os.path.join(self.root, "etc/httpd/tls", name), "w") as f:
                f.write("not a certificate\n")
        done = self.run_serve()
        self.assert_fails(done, "nginx refused the config")
        self.assertIn(b"cert.pem", done.stderr)

    def test_a_missing_page_folder(self):
        self.assert_fails(self.run_serve("--www", os.path.join(self.root, "no-page")), "is not a folder")

    def test_an_unusable_root(self):
        not_a_folder = os.path.join(self.root, "file")
        with open(not_a_folder, "w") as f:
            f.write("x")
        done = self.run_serve(root=not_a_folder)
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"is not a folder this process can use", done.stderr)

    def test_a_second_serve_on_the_same_root(self):
        stack = self.start()
        done = self.run_serve()
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(b"another apihost serve runs on this root", done.stderr)
        self.assertEqual(stack.request("GET", "/").status, 200)
        self.stop(stack)


if __name__ == "__main__":
    harness.main()
