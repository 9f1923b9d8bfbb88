#!/usr/bin/env python3
"""Trial changes through the whole stack (`apihost serve` with nginx in front on a temporary root,
over HTTPS): a set made with ?trial=S is served at once and then kept, reverted by the admin, reverted
at its deadline, or reverted by the next start after serve was killed; each revert puts the stores
back, has nginx serve the policy they render and appends its event; no other set runs meanwhile. A
trial that trusts the proxy the admin comes through ends the admin's session, and a new login keeps it.

    trial_stack_test.py --apihost PATH [unittest arguments, e.g. a class name]
"""
import json
import os
import sys
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
import serve_harness as harness  # noqa: E402
from serve_harness import EMBED, PROXY, events, read  # noqa: E402
from stack_test import StackCase  # noqa: E402

REVERTED = "0x11B01025"
CHANGED = "0x11B01024"
STORES = ["etc/system.conf", "etc/csp/IframeWhitelist.json", "etc/httpd/trusted_proxies.json"]
BLOCK = {"enable_block": True}


class TrialCase(StackCase):
    def stores(self):
        return {relative: read(self.root, relative) for relative in STORES}

    def frame_options(self, stack):
        """What nginx serves the page with: SAMEORIGIN while frames are blocked."""
        return stack.request("GET", "/").all("x-frame-options")

    def start_trial(self, stack, cookie, seconds, params=BLOCK):
        answer = stack.request("POST", "/api/%s/1/set?trial=%d" % (EMBED, seconds), json.dumps(params),
                               cookie=cookie)
        self.assertEqual(answer.status, 200, answer.body)
        trial = answer.json()["trial"]
        self.assertEqual(trial["revert_in_s"], seconds)
        self.assertTrue(os.path.exists(os.path.join(self.root, "var/lib/trial.json")))
        self.assertEqual(os.stat(os.path.join(self.root, "var/lib/trial.json")).st_mode & 0o7777, 0o600)
        return trial["id"]

    def pending(self, stack, cookie):
        answer = stack.request("GET", "/trial", cookie=cookie)
        self.assertEqual(answer.status, 200, answer.body)
        return answer.json()["data"]

    def assert_reverted(self, stack, cookie, before, how):
        self.assertEqual(self.stores(), before)
        self.assertEqual(self.frame_options(stack), [])
        self.assertIsNone(self.pending(stack, cookie))
        self.assertFalse(os.path.exists(os.path.join(self.root, "var/lib/trial.json")))
        self.assertEqual(events(self.root, REVERTED)[-1], ["admin", "127.0.0.1", EMBED + " 1", how])


class KeepAndRevert(TrialCase):
    def test_a_trial_is_served_holds_off_other_sets_and_is_reverted_or_kept_by_its_id(self):
        stack = self.start()
        cookie, _ = stack.login()
        before = self.stores()
        trial = self.start_trial(stack, cookie, 600)
        self.assertEqual(self.frame_options(stack), ["SAMEORIGIN"])
        shown = self.pending(stack, cookie)
        self.assertEqual(shown["id"], trial)
        self.assertEqual((shown["api"], shown["version"], shown["started_by"], shown["started_from"]),
                         (EMBED, 1, "admin", "127.0.0.1"))
        self.assertLessEqual(shown["revert_in_s"], 600)
        self.assertEqual(events(self.root, CHANGED)[-1], ["admin", "127.0.0.1", EMBED + " 1", "trial"])

        for path in ("/api/%s/1/set" % PROXY, "/api/%s/1/set?trial=30" % PROXY):
            held = stack.request("POST", path, json.dumps({"proxylist": ["10.0.0.0/8"]}), cookie=cookie)
            self.assertEqual(held.status, 409, path)
            self.assertEqual(held.json(), {"ok": False, "error": {"code": 409,
                                                                   "detail": "a trial change awaits keep or revert"}})
        self.assertEqual(stack.request("POST", "/trial/%s/keep" % ("0" * 32), "{}", cookie=cookie).status, 404)

        self.assertEqual(stack.request("POST", "/trial/%s/revert" % trial, "{}", cookie=cookie).status, 204)
        self.assert_reverted(stack, cookie, before, "revert")
        self.assertEqual(stack.request("POST", "/trial/%s/keep" % trial, "{}", cookie=cookie).status, 404)

        kept = self.start_trial(stack, cookie, 600)
        self.assertEqual(stack.request("POST", "/trial/%s/keep" % kept, "{}", cookie=cookie).status, 204)
        self.assertIsNone(self.pending(stack, cookie))
        self.assertFalse(os.path.exists(os.path.join(self.root, "var/lib/trial.json")))
        self.assertFalse(os.path.exists(os.path.join(self.root, "var/lib/undo/manifest")))
        self.assertEqual(self.frame_options(stack), ["SAMEORIGIN"])
        self.assertEqual(stack.call(cookie, EMBED, 1, "get").json()["data"]["enable_block"], True)
        self.assertEqual(len(events(self.root, REVERTED)), 1)
        self.stop(stack)

    def test_the_trial_paths_need_a_session_and_a_trial_value_in_range(self):
        stack = self.start()
        cookie, _ = stack.login()
        for method, path in (("GET", "/trial"), ("POST", "/trial/00/keep"), ("POST", "/trial/00/revert")):
            self.assertEqual(stack.request(method, path, "{}" if method == "POST" else None).status, 401, path)
        for seconds in ("14", "601", "abc"):
            answer = stack.request("POST", "/api/%s/1/set?trial=%s" % (EMBED, seconds), json.dumps(BLOCK),
                                   cookie=cookie)
            self.assertEqual(answer.status, 400, seconds)
            self.assertIn("15 to 600", answer.json()["error"]["detail"])
        self.assertEqual(self.frame_options(stack), [])
        self.stop(stack)


class AddressChange(TrialCase):
    def test_a_trial_that_changes_the_admins_address_ends_its_session_and_a_new_login_keeps_it(self):
        # The admin reaches nginx through a proxy at 127.0.0.2 that is not trusted yet, so the
        # session is bound to the proxy's address; trusting it makes the admin 9.9.9.9.
        via = dict(source="127.0.0.2", forwarded=["9.9.9.9"])
        stack = self.start()
        cookie, _ = stack.login(**via)
        answer = stack.request("POST", "/api/%s/1/set?trial=600" % PROXY, json.dumps({"proxylist": ["127.0.0.2"]}),
                               cookie=cookie, **via)
        self.assertEqual(answer.status, 200, answer.body)
        trial = answer.json()["trial"]["id"]
        ended = stack.request("GET", "/trial", cookie=cookie, **via)
        self.assertEqual(ended.status, 401)
        self.assertEqual(ended.json()["error"]["detail"], "client address changed")

        again, _ = stack.login(**via)
        shown = stack.request("GET", "/trial", cookie=again, **via)
        self.assertEqual(shown.status, 200, shown.body)
        self.assertEqual((shown.json()["data"]["id"], shown.json()["data"]["started_from"]), (trial, "127.0.0.2"))
        self.assertEqual(stack.request("POST", "/trial/%s/keep" % trial, "{}", cookie=again, **via).status, 204)
        self.assertEqual(stack.request("GET", "/session", cookie=again, **via).json()["data"]["address"], "9.9.9.9")
        self.assertEqual(json.loads(read(self.root, "etc/httpd/trusted_proxies.json")), ["127.0.0.2"])
        self.assertEqual(events(self.root, REVERTED), [])
        self.stop(stack)


class Deadline(TrialCase):
    def test_a_trial_left_alone_is_reverted_at_its_deadline(self):
        stack = self.start()
        cookie, _ = stack.login()
        before = self.stores()
        started = time.monotonic()
        self.start_trial(stack, cookie, 15)
        self.assertEqual(self.frame_options(stack), ["SAMEORIGIN"])
        while self.pending(stack, cookie) is not None and time.monotonic() - started < 25:
            time.sleep(0.5)
        self.assertGreaterEqual(time.monotonic() - started, 14)
        self.assert_reverted(stack, cookie, before, "deadline")
        self.stop(stack)


class Restart(TrialCase):
    def test_a_trial_pending_when_serve_is_killed_is_reverted_by_the_next_start(self):
        stack = self.start()
        cookie, _ = stack.login()
        before = self.stores()
        self.start_trial(stack, cookie, 600)
        self.assertNotEqual(self.stores(), before)
        stack.process.kill()
        stack.wait()
        self.assert_nothing_left()
        again = self.start()
        self.assertIn("reverted at start", again.stderr())
        cookie, _ = again.login()
        self.assert_reverted(again, cookie, before, "restart")
        self.assertFalse(os.path.exists(os.path.join(self.root, "var/lib/undo/manifest")))
        self.stop(again)


if __name__ == "__main__":
    harness.main()
