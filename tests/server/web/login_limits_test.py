#!/usr/bin/env python3
"""Logins under attack, against a real `apihost serve --no-httpd` on loopback: a burst of wrong
logins from one address gets exactly five password checks; a storm from hundreds of addresses
fills the bounded queue of password checks, past which logins get 503 with Retry-After, so the
admin's own login is answered within seconds, and within a second from an address it logged in
from before; two serve started at once on an empty root, of which only the one holding the root
prints a first password, and that one logs in; a session flipping between addresses, recorded at
most once a minute; and `apihost passwd`, its password rule and the root it names.

    login_limits_test.py --apihost PATH [unittest arguments, e.g. a class name]
"""
import json
import os
import re
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import serve_harness as harness  # noqa: E402
from serve_harness import ANSWER_TIMEOUT, LOGIN, PASSWORD, read, set_password  # noqa: E402

WRONG = json.dumps({"username": "admin", "password": "not the password"})


class Server(harness.ServeProcess):
    def __init__(self, root):
        super().__init__(root)
        self.start("--no-httpd", "--listen", "127.0.0.1:0")


class RootCase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="login-limits-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            if server.process is not None and server.process.poll() is None:
                server.process.kill()
                server.wait()

    def serve(self):
        set_password(self.root)
        server = Server(self.root)
        self.servers.append(server)
        return server


def login_request(body, host="127.0.0.1"):
    return ("POST /login HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
            "Connection: close\r\n\r\n%s" % (host, len(body), body)).encode()


def parse_answer(data):
    """(status, lower-case field name -> value) of one raw HTTP/1.1 answer."""
    head = data.partition(b"\r\n\r\n")[0].decode(errors="replace").split("\r\n")
    fields = {}
    for line in head[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    return int(head[0].split(" ")[1]), fields


def read_to_end(s):
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            return data
        data += chunk


class LoginBurst(RootCase):
    def test_a_burst_of_wrong_logins_from_one_address_gets_five_401_and_then_429_with_retry_after(self):
        server = self.serve()
        answers = []
        lock = threading.Lock()
        start = threading.Barrier(12)

        def wrong_login():
            start.wait()
            answer = server.request("POST", "/login", WRONG)
            with lock:
                answers.append(answer)

        threads = [threading.Thread(target=wrong_login) for _ in range(12)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(ANSWER_TIMEOUT)
        statuses = sorted(answer.status for answer in answers)
        self.assertEqual(statuses, [401] * 5 + [429] * 7)
        for answer in answers:
            if answer.status == 429:
                self.assertGreater(int(answer.all("retry-after")[0]), 0)
                self.assertLessEqual(int(answer.all("retry-after")[0]), 300)
        # The budget is spent for this address only, the right password included.
        self.assertEqual(server.request("POST", "/login", LOGIN).status, 429)
        server.login(source="127.0.0.2")

    def test_right_logins_do_not_spend_the_budget(self):
        server = self.serve()
        for _ in range(4):
            self.assertEqual(server.request("POST", "/login", WRONG).status, 401)
        for _ in range(3):
            server.login()
        self.assertEqual(server.request("POST", "/login", WRONG).status, 401, "the fifth wrong guess")
        self.assertEqual(server.request("POST", "/login", WRONG).status, 429)


class LoginStorm(RootCase):
    STORM = 400  # wrong logins, each from an address of its own in 127.1.0.0/16
    # The admin's login, sent behind the whole storm, is answered (200, or 503 at once) within
    # this: 64 queued checks of 22 ms (37 ms on a busy core) on two threads take 0.7 s, 2.4 s at
    # worst on one busy core. Without the bound the admin waited for all 400 checks: 4.6 s.
    FIRST_ANSWER_WITHIN = 3.0
    # ... and, retrying as Retry-After says, is logged in within this.
    LOGGED_IN_WITHIN = 10.0

    def test_a_storm_from_many_addresses_gets_503_past_the_queue_and_the_admin_is_answered_within_seconds(self):
        server = self.serve()
        storm = []
        try:
            for i in range(self.STORM):
                s = socket.socket()
                storm.append(s)
                s.settimeout(ANSWER_TIMEOUT)
                s.bind(("127.1.%d.%d" % (i // 250, i % 250 + 1), 0))
                s.connect((server.host, server.port))
            for s in storm:
                s.sendall(login_request(WRONG))
            sent = time.monotonic()
            status, fields = parse_answer(server.raw(login_request(LOGIN)))
            first_answer = time.monotonic() - sent
            while status == 503:
                self.assertLess(time.monotonic() - sent, self.LOGGED_IN_WITHIN)
                time.sleep(int(fields["retry-after"]))
                status, fields = parse_answer(server.raw(login_request(LOGIN)))
            logged_in = time.monotonic() - sent
            self.assertEqual(status, 200)
            answers = [parse_answer(read_to_end(s)) for s in storm]
        finally:
            for s in storm:
                s.close()
        self.assertLess(first_answer, self.FIRST_ANSWER_WITHIN)
        self.assertLess(logged_in, self.LOGGED_IN_WITHIN)
        statuses = [status for status, _ in answers]
        self.assertEqual(set(statuses), {401, 503}, "each storm login is checked or refused at once")
        self.assertGreater(statuses.count(503), 0)
        for status, fields in answers:
            if status == 503:
                self.assertGreaterEqual(int(fields["retry-after"]), 1)
        self.assertLessEqual(statuses.count(401), self.STORM - statuses.count(503))


def raise_descriptor_limit(wanted):
    """Lets this process hold wanted sockets at once (as the hard limit allows), or skips."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < wanted:
        if hard != resource.RLIM_INFINITY and hard < wanted:
            raise unittest.SkipTest("%d descriptors are needed, the hard limit is %d" % (wanted, hard))
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))


class AdminLoginDuringAStorm(RootCase):
    ADDRESSES = 200  # in 127.2.0.0/16, none of which has logged in
    PER_ADDRESS = 5  # so that no address is throttled: each of the 1,000 wrong logins is checked or refused 503
    ADMIN_WITHIN = 1.0  # the admin's login, from the address it logged in from before (plain build)
    # A login from an address never seen: its check waits behind at most the 64 queued (0.7 s, 2.4 s on
    # a busy core), or it gets 503 at once.
    NEWCOMER_WITHIN = 3.0

    def connect(self, server, source):
        s = socket.socket()
        s.settimeout(ANSWER_TIMEOUT)
        s.bind((source, 0))
        s.connect((server.host, server.port))
        return s

    def test_the_admins_login_from_a_known_address_is_answered_200_within_a_second_and_a_newcomer_is_not_held(self):
        raise_descriptor_limit(self.ADDRESSES * self.PER_ADDRESS + 100)
        server = self.serve()
        server.login(source="127.0.0.1")
        sockets = []
        try:
            storm = []
            for i in range(self.ADDRESSES):
                source = "127.2.%d.%d" % (i // 250, i % 250 + 1)
                storm.extend(self.connect(server, source) for _ in range(self.PER_ADDRESS))
            sockets.extend(storm)
            admin = self.connect(server, "127.0.0.1")
            newcomer = self.connect(server, "127.0.0.3")
            sockets.extend([admin, newcomer])
            for s in storm:
                s.sendall(login_request(WRONG))
            sent = time.monotonic()
            admin.sendall(login_request(LOGIN))
            newcomer.sendall(login_request(LOGIN))
            admin_status, _ = parse_answer(read_to_end(admin))
            admin_answered = time.monotonic() - sent
            newcomer_status, newcomer_fields = parse_answer(read_to_end(newcomer))
            newcomer_answered = time.monotonic() - sent
            statuses = [parse_answer(read_to_end(s))[0] for s in storm]
        finally:
            for s in sockets:
                s.close()
        self.assertEqual(admin_status, 200)
        # A sanitizer build reads each request and checks each password several times slower: there
        # the admin's login must still pass the full queue (a 200, not the 503 past it), and the
        # plain build proves the time.
        if not harness.sanitized():
            self.assertLess(admin_answered, self.ADMIN_WITHIN)
        self.assertLess(newcomer_answered, self.NEWCOMER_WITHIN)
        self.assertIn(newcomer_status, (200, 503))
        if newcomer_status == 503:
            self.assertGreaterEqual(int(newcomer_fields["retry-after"]), 1)
        self.assertLessEqual(set(statuses), {401, 503}, "no storm address is throttled")
        self.assertIn(503, statuses, "the storm filled the queue")


class FirstPassword(RootCase):
    def test_of_two_serve_started_at_once_on_an_empty_root_one_refuses_and_the_other_prints_a_working_password(self):
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                root = tempfile.mkdtemp(prefix="login-first-")
                self.addCleanup(shutil.rmtree, root, True)
                pair = [harness.ServeProcess(root), harness.ServeProcess(root)]
                self.servers.extend(pair)
                refusals = []
                go = threading.Barrier(2)

                def start(server):
                    go.wait()
                    try:
                        server.start("--no-httpd", "--listen", "127.0.0.1:0")
                    except harness.NotStarted as refused:
                        refusals.append(refused.stderr)

                threads = [threading.Thread(target=start, args=(server,)) for server in pair]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join(harness.START_TIMEOUT + ANSWER_TIMEOUT)
                self.assertEqual(len(refusals), 1, refusals)
                self.assertIn("another apihost serve runs on this root", refusals[0])
                self.assertNotIn("password", refusals[0])
                running = [server for server in pair if server.ready is not None]
                self.assertEqual(len(running), 1)
                printed = re.findall(r'the password of "admin" is now (\S+)', running[0].stderr())
                self.assertEqual(len(printed), 1, running[0].stderr())
                running[0].login(password=printed[0])
                self.assertEqual(running[0].stop(), 0)


class AddressChangeEvents(RootCase):
    def test_a_session_flipping_between_two_addresses_is_recorded_at_most_once_a_minute(self):
        os.makedirs(os.path.join(self.root, "etc"))
        with open(os.path.join(self.root, "etc", "system.conf"), "w") as f:
            f.write('skip_checksrcip="yes"\nnotify_ip_change="yes"\n')
        server = self.serve()
        cookie, _ = server.login()
        started = time.monotonic()
        for i in range(300):
            source = "127.0.0.2" if i % 2 == 0 else "127.0.0.1"
            self.assertEqual(server.request("GET", "/session", cookie=cookie, source=source).status, 200)
        minutes = int((time.monotonic() - started) // 60)
        lines = (read(self.root, "var/log/events.jsonl") or b"").decode().splitlines()
        changes = [json.loads(line)["args"] for line in lines if json.loads(line)["id"] == "0x11B01020"]
        self.assertGreaterEqual(len(changes), 1)
        self.assertLessEqual(len(changes), 1 + minutes)
        self.assertEqual(changes[0], ["admin", "127.0.0.1", "127.0.0.2", ""])


EMOJI = "\U0001F511"  # four bytes of UTF-8


class Passwd(RootCase):
    def passwd(self, line, root=None, cwd=None, args=()):
        """apihost passwd with line (bytes) on standard input and $NIMB_ROOT unset."""
        env = {name: value for name, value in os.environ.items() if name != "NIMB_ROOT"}
        root_args = ["--root", root] if root is not None else []
        return subprocess.run([harness.APIHOST, *root_args, *args, "passwd"], input=line + b"\n",
                              capture_output=True, timeout=ANSWER_TIMEOUT, env=env, cwd=cwd)

    def test_the_password_rule_decides_with_exit_2_and_the_reason_and_a_refused_one_changes_nothing(self):
        set_password(self.root)
        before = read(self.root, "etc/admin.passwd")
        rows = [
            ("7 characters", "abcdefg".encode(), "the password has 7 characters; it needs at least 8"),
            ("7 four-byte characters", (EMOJI * 7).encode(), "the password has 7 characters; it needs at least 8"),
            ("257 characters", b"a" * 257, "the password has 257 characters; it may have at most 256"),
            ("Latin-1", "café au lait".encode("latin-1"), "the password is not valid UTF-8"),
            ("a control character", b"pass\x1bword", "the password holds a control character"),
            ("DEL", b"password\x7f", "the password holds a control character"),
        ]
        for name, line, reason in rows:
            with self.subTest(name):
                done = self.passwd(line, root=self.root)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(reason, done.stderr.decode())
                self.assertEqual(read(self.root, "etc/admin.passwd"), before)

    def test_long_multi_byte_passwords_are_stored_and_log_in_and_the_message_names_the_file_written(self):
        set_password(self.root)
        rows = [("8 characters", "pässwörd"), ("256 two-byte characters, 512 bytes", "é" * 256),
                ("256 four-byte characters, 1,024 bytes", EMOJI * 256)]
        server = None
        for name, password in rows:
            with self.subTest(name):
                done = self.passwd(password.encode(), root=self.root)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn('password of "admin" set in %s/etc/admin.passwd' % os.path.realpath(self.root),
                              done.stderr.decode())
                if server is None:
                    server = Server(self.root)
                    self.servers.append(server)
                server.login(password=password)

    def test_a_root_that_is_not_there_is_refused_and_a_relative_one_is_named_in_full(self):
        elsewhere = tempfile.mkdtemp(prefix="login-elsewhere-")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        elsewhere = os.path.realpath(elsewhere)
        # From another folder, without --root: ./var of that folder, which is not there.
        done = self.passwd(PASSWORD.encode(), cwd=elsewhere)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn("the root %s/var cannot be used" % elsewhere, done.stderr.decode())
        self.assertFalse(os.path.exists(os.path.join(elsewhere, "var")), "nothing is made")
        done = self.passwd(PASSWORD.encode(), root=os.path.join(elsewhere, "missing"))
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn("%s/missing cannot be used" % elsewhere, done.stderr.decode())
        # A root that is there but new: set, and said to be unused so far.
        os.mkdir(os.path.join(elsewhere, "fresh"))
        done = self.passwd(PASSWORD.encode(), root="fresh", cwd=elsewhere)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn('password of "admin" set in %s/fresh/etc/admin.passwd' % elsewhere, done.stderr.decode())
        self.assertIn("no apihost serve has used this root yet", done.stderr.decode())
        done = self.passwd(PASSWORD.encode(), root="fresh", cwd=elsewhere)
        self.assertNotIn("no apihost serve has used", done.stderr.decode(), "etc/ is there now")


if __name__ == "__main__":
    harness.main()
