#!/usr/bin/env python3
"""The frame policy through the whole stack (`apihost serve` with nginx in front on a temporary
root, over HTTPS): a long whitelist set through the API is sent whole in one Content-Security-Policy
header over HTTP/1.1 and HTTP/2.

    policy_stack_test.py --apihost PATH [unittest arguments, e.g. a class name]
"""
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
import serve_harness as harness  # noqa: E402
from serve_harness import EMBED  # noqa: E402
from stack_test import StackCase, expected_policy, headers_of  # noqa: E402


def company_sites(count):
    """count sites of the form a large whitelist has, in the order the rule keeps them."""
    return sorted("https://app%d.example-company.com" % i for i in range(count))


class LongWhitelist(StackCase):
    def test_a_whitelist_of_1000_and_of_1800_sites_is_sent_whole_in_one_header(self):
        stack = self.start()
        cookie, _ = stack.login()
        for count in (1000, 1800):
            sites = company_sites(count)
            answer = stack.call(cookie, EMBED, 1, "set", {"enable_block": True, "whitelist": sites})
            self.assert_changed(answer, {"ok": True, "restart_httpd": True})
            policy = expected_policy(True, True, sites)[0]
            with self.subTest(sites=count, answer="the page over HTTP/1.1"):
                self.assertEqual(stack.request("GET", "/").all("content-security-policy"), [policy])
            with self.subTest(sites=count, answer="an error over HTTP/1.1"):
                self.assertEqual(stack.request("GET", "/missing.html").all("content-security-policy"), [policy])
            done = stack.curl("-D", "-", "-o", "/dev/null", stack.origin() + "/")
            status_line, fields = headers_of(done.stdout)
            with self.subTest(sites=count, answer="the page over HTTP/2"):
                self.assertEqual(status_line, "HTTP/2 200", done.stderr)
                self.assertEqual(fields.get("content-security-policy", []), [policy])
        self.stop(stack)


if __name__ == "__main__":
    harness.main()
