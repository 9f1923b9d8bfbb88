#!/usr/bin/env python3
"""The login limits through the whole stack, `apihost serve` with nginx in front over HTTPS: a
burst of wrong logins on one HTTP/2 connection gets exactly five password checks and then 429 with
Retry-After, and clients named by a trusted proxy count by their /64 when they are IPv6 (an
IPv4-mapped address as its IPv4 address).

    login_stack_test.py --apihost PATH [unittest arguments, e.g. a class name]
"""
import json
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
import serve_harness as harness  # noqa: E402
from serve_harness import PROXY  # noqa: E402
from stack_test import StackCase  # noqa: E402

WRONG = json.dumps({"username": "admin", "password": "not the password"})


class LoginLimitsThroughNginx(StackCase):
    def setUp(self):
        super().setUp()
        self.stack = self.start()

    def test_a_burst_of_wrong_logins_on_one_http2_connection_gets_five_401_and_then_429(self):
        url = self.stack.origin() + "/login"
        done = self.stack.curl("--parallel", "--parallel-max", "12", "-H", "Content-Type: application/json",
                               "-d", WRONG,
                               "-w", "%{http_version} %{num_connects} %{http_code} %header{retry-after}\\n",
                               *["-o", "/dev/null", url] * 12)
        self.assertEqual(done.returncode, 0, done.stderr)
        rows = [line.split(" ") for line in done.stdout.decode().splitlines()]
        self.assertEqual(len(rows), 12, done.stdout)
        self.assertEqual({row[0] for row in rows}, {"2"}, "HTTP/2")
        self.assertEqual(sum(int(row[1]) for row in rows), 1, "one connection carried every login")
        self.assertEqual(sorted(row[2] for row in rows), ["401"] * 5 + ["429"] * 7)
        for row in rows:
            if row[2] == "429":
                self.assertTrue(0 < int(row[3]) <= 300, row)
        self.stop(self.stack)

    def test_ipv6_clients_behind_a_trusted_proxy_count_by_their_slash_64(self):
        cookie, _ = self.stack.login()
        answer = self.stack.call(cookie, PROXY, 1, "set", {"proxylist": ["127.0.0.2"]})
        self.assertEqual(answer.status, 200, answer.body)

        def login_as(client):
            return self.stack.request("POST", "/login", WRONG, source="127.0.0.2", forwarded=[client]).status

        for i in range(1, 6):
            self.assertEqual(login_as("2001:db8:1:2::%d" % i), 401, i)
        self.assertEqual(login_as("2001:db8:1:2:ffff:ffff:ffff:ffff"), 429, "another address of the same /64")
        self.assertEqual(login_as("2001:db8:1:3::1"), 401, "the next /64 has a budget of its own")
        for _ in range(5):
            self.assertEqual(login_as("198.51.100.7"), 401)
        self.assertEqual(login_as("::ffff:198.51.100.7"), 429, "an IPv4-mapped address is its IPv4 address")
        self.stop(self.stack)


if __name__ == "__main__":
    harness.main()
