#!/usr/bin/env python3
"""The account's paths and the audit trail, against a real `apihost serve --no-httpd` on loopback: a
password change ends the other sessions and the old password with them, a wrong current password is
403 and feeds the login lockout; the list of sessions and ending one by its handle; and the audit
events of a scripted sequence read back from the event log file.

    accounts_test.py --apihost PATH [unittest arguments, e.g. a class name]
"""
import json
import os
import shutil
import stat
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import serve_harness as harness  # noqa: E402
from serve_harness import LOGIN, PASSWORD, SECURITY, read, set_password  # noqa: E402

NEW_PASSWORD = "a new password"
# The events the host itself appends, beside the module's.
HOST_EVENTS = {"0x11B01021", "0x11B01022", "0x11B01023", "0x11B01024", "0x11B01026"}


def change(current, new):
    return json.dumps({"current_password": current, "new_password": new})


class ServerCase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="accounts-")
        self.addCleanup(shutil.rmtree, self.root, True)
        set_password(self.root)
        self.server = harness.ServeProcess(self.root)
        self.server.start("--no-httpd", "--listen", "127.0.0.1:0")
        self.addCleanup(self.server.stop)

    def status(self, cookie, path="/session", source="127.0.0.1"):
        return self.server.request("GET", path, cookie=cookie, source=source).status

    def host_events(self):
        lines = (read(self.root, "var/log/events.jsonl") or b"").decode().splitlines()
        events = [json.loads(line) for line in lines]
        return [[event["id"]] + event["args"] for event in events if event["id"] in HOST_EVENTS]


class PasswordChange(ServerCase):
    def test_a_change_ends_the_other_sessions_and_only_the_new_password_logs_in(self):
        mine, _ = self.server.login()
        other, _ = self.server.login()
        answer = self.server.request("POST", "/account/password", change(PASSWORD, NEW_PASSWORD), cookie=mine)
        self.assertEqual(answer.status, 204, answer.body)
        self.assertEqual(self.status(mine), 200)
        self.assertEqual(self.status(other), 401)
        self.assertEqual(self.server.request("POST", "/login", LOGIN).status, 401)
        self.server.login(password=NEW_PASSWORD)
        stored = os.stat(os.path.join(self.root, "etc", "admin.passwd"))
        self.assertEqual(stat.S_IMODE(stored.st_mode), 0o600)
        self.assertTrue(read(self.root, "etc/admin.passwd").startswith(b"$y$"))
        self.assertIn(["0x11B01023", "admin", "127.0.0.1", "password change", ""], self.host_events())
        self.assertIn(["0x11B01026", "admin", "127.0.0.1", "", ""], self.host_events())

    def test_a_wrong_current_password_is_403_and_counts_toward_the_login_lockout(self):
        mine, _ = self.server.login()
        for attempt in range(5):
            answer = self.server.request("POST", "/account/password", change("a wrong guess", NEW_PASSWORD),
                                         cookie=mine)
            self.assertEqual(answer.status, 403, (attempt, answer.body))
        locked = self.server.request("POST", "/account/password", change(PASSWORD, NEW_PASSWORD), cookie=mine)
        self.assertEqual(locked.status, 429, locked.body)
        self.assertTrue(locked.all("retry-after"))
        self.assertEqual(self.server.request("POST", "/login", LOGIN).status, 429)
        # Nothing changed: the session goes on and the old password stands.
        self.assertEqual(self.status(mine), 200)
        self.assertEqual(self.server.request("POST", "/login", LOGIN, source="127.0.0.2").status, 200)

    def test_a_new_password_the_rule_refuses_is_400_with_its_reason(self):
        mine, _ = self.server.login()
        for new, reason in (("short", "at least 8"), ("new\tpassword", "control character")):
            answer = self.server.request("POST", "/account/password", change(PASSWORD, new), cookie=mine)
            self.assertEqual(answer.status, 400, answer.body)
            self.assertIn(reason, answer.json()["error"]["detail"])
        self.server.login()


class Sessions(ServerCase):
    def test_two_logins_are_listed_with_one_current_and_ending_the_other_makes_its_next_request_401(self):
        mine, _ = self.server.login()
        other, _ = self.server.login()
        answer = self.server.request("GET", "/sessions", cookie=mine)
        self.assertEqual(answer.status, 200, answer.body)
        self.assertEqual(answer.all("cache-control"), ["no-store"])
        listed = answer.json()["data"]
        self.assertEqual(len(listed), 2, listed)
        self.assertEqual([entry["current"] for entry in listed].count(True), 1, listed)
        for entry in listed:
            self.assertEqual(set(entry), {"handle", "address", "logged_in_at", "last_used_at", "current"})
            self.assertRegex(entry["handle"], r"^[0-9a-f]{12}$")
            self.assertRegex(entry["logged_in_at"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
            self.assertEqual(entry["address"], "127.0.0.1")
        other_handle = next(entry["handle"] for entry in listed if not entry["current"])
        # Asked from the other session, the same two, the other one current.
        from_other = self.server.request("GET", "/sessions", cookie=other).json()["data"]
        self.assertEqual(next(entry["handle"] for entry in from_other if entry["current"]), other_handle)

        self.assertEqual(self.server.request("GET", "/sessions/%s/end" % other_handle, cookie=mine).status, 405)
        ended = self.server.request("POST", "/sessions/%s/end" % other_handle, cookie=mine)
        self.assertEqual(ended.status, 204, ended.body)
        self.assertEqual(self.status(other), 401)
        self.assertEqual(self.status(mine), 200)
        self.assertEqual(self.server.request("POST", "/sessions/%s/end" % other_handle, cookie=mine).status, 404)
        self.assertEqual(len(self.server.request("GET", "/sessions", cookie=mine).json()["data"]), 1)
        self.assertIn(["0x11B01023", "admin", "127.0.0.1", "ended by the admin", ""], self.host_events())

    def test_the_account_paths_need_a_live_session(self):
        for method, path in (("GET", "/sessions"), ("POST", "/sessions/000000000000/end"),
                             ("POST", "/account/password")):
            self.assertEqual(self.server.request(method, path, "{}" if method == "POST" else None).status, 401,
                             path)


class AuditTrail(ServerCase):
    def test_a_scripted_sequence_is_read_back_from_the_event_log_in_order(self):
        cookie, _ = self.server.login()
        wrong = json.dumps({"username": "mallory\n", "password": "not it"})
        for _ in range(3):
            self.assertEqual(self.server.request("POST", "/login", wrong, source="127.0.0.3").status, 401)
        self.assertEqual(self.server.call(cookie, SECURITY, 4, "set", {"timeout": 30}).status, 200)
        self.assertEqual(self.server.call(cookie, SECURITY, 4, "set", {"timeout": -1}).status, 400)
        self.assertEqual(self.server.request("POST", "/logout", cookie=cookie).status, 204)
        self.assertEqual(self.host_events(), [
            ["0x11B01021", "admin", "127.0.0.1", "", ""],
            # Three refusals within a minute: one event, the other two wait for the next.
            ["0x11B01022", "mallory\\x0A", "127.0.0.3", "1", ""],
            ["0x11B01024", "admin", "127.0.0.1", SECURITY + " 4", ""],
            ["0x11B01023", "admin", "127.0.0.1", "logout", ""],
        ])
        lines = read(self.root, "var/log/events.jsonl").decode().splitlines()
        for line in lines:
            self.assertRegex(json.loads(line)["time"], r"Z$")


if __name__ == "__main__":
    harness.main()
