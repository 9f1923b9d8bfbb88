#!/usr/bin/env python3
"""The frame policy through the whole stack (`apihost serve` with nginx in front on a temporary
root, over HTTPS): a long whitelist set through the API is sent whole in one Content-Security-Policy
header over HTTP/1.1 and HTTP/2; a start whose stores were edited by hand into a config nginx
refuses still serves, with the last config nginx accepted or else the strictest policy, and says so
on standard error and in the event log.

    policy_stack_test.py --apihost PATH [unittest arguments, e.g. a class name]
"""
import json
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
import serve_harness as harness  # noqa: E402
from serve_harness import EMBED, PROXY, events, read, store  # noqa: E402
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


FALLBACK_EVENT = "0x11B01028"


def write_json(root, relative, value):
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(value, f)


# Hand edits of a store into values the validators refuse, each with a word of the reason serve gives.
HAND_EDITS = [
    ("a whitelist source that adds a directive", "etc/csp/IframeWhitelist.json",
     {"rule": {"frame-ancestors": ["https://kept.example", "https://b.example; script-src *"]}},
     "frame-ancestors source"),
    ("a trusted proxy that is no address or range", "etc/httpd/trusted_proxies.json",
     ["10.0.0.0/8", "10.0.0.0/33"], "trusted proxy"),
]


class StartWithRefusedStores(StackCase):
    def assert_says_so(self, stack, config, reason):
        said = stack.stderr()
        self.assertIn("nginx starts with " + config, said)
        self.assertIn("not with the stores", said)
        self.assertIn(reason, said)
        logged = events(self.root, FALLBACK_EVENT)
        self.assertTrue(logged, "no event of the fallback config")
        self.assertEqual(logged[-1][0], "last accepted" if config.startswith("the last") else "strictest")
        self.assertIn(reason, logged[-1][1])

    def test_serves_the_last_config_nginx_accepted(self):
        stack = self.start()
        cookie, _ = stack.login()
        kept = ["https://kept.example"]
        self.assert_changed(stack.call(cookie, EMBED, 1, "set", {"enable_block": True, "whitelist": kept}),
                            {"ok": True, "restart_httpd": True})
        self.assert_changed(stack.call(cookie, PROXY, 1, "set", {"proxylist": ["10.0.0.0/8"]}),
                            {"ok": True, "restart_httpd": True})
        self.stop(stack)
        policy = expected_policy(True, True, kept)[0]
        for what, relative, value, reason in HAND_EDITS:
            with self.subTest(edit=what):
                original = read(self.root, relative)
                write_json(self.root, relative, value)
                stack = self.start()
                self.assertEqual(stack.request("GET", "/").all("content-security-policy"), [policy])
                self.assert_says_so(stack, "the last config nginx accepted", reason)
                self.stop(stack)
                with open(os.path.join(self.root, relative), "wb") as f:
                    f.write(original)

    def test_serves_the_strictest_policy_when_nothing_was_accepted_before(self):
        # Stored: no frame blocking, no CSP header, and a proxy list nginx cannot take.
        store(self.root, "check_frame_options", "no")
        store(self.root, "csp_header_option", "no")
        write_json(self.root, "etc/httpd/trusted_proxies.json", ["127.0.0.1", "10.0.0.0/33"])
        stack = self.start()
        page = stack.request("GET", "/")
        policy, frame_options = expected_policy(True, True, [])
        self.assertEqual(page.all("content-security-policy"), [policy])
        self.assertEqual(page.all("x-frame-options"), [frame_options])
        # No proxy is trusted: the address the session sees is the connection's.
        cookie, _ = stack.login(forwarded=["10.9.9.9"])
        self.assertEqual(stack.request("GET", "/session", cookie=cookie).json()["data"]["address"], "127.0.0.1")
        self.assert_says_so(stack, "the strictest policy", "trusted proxy")
        self.stop(stack)


if __name__ == "__main__":
    harness.main()
