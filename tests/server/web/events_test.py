#!/usr/bin/env python3
"""GET /events end to end: a real `apihost serve --no-httpd` on a temporary root, after a login
and a few sets through the API, lists their events newest first with their plain names, pages
with "before", refuses a bad limit with its reason and anything without a live session with 401.

    events_test.py --apihost PATH [unittest arguments, e.g. a class name]
"""
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import serve_harness as harness  # noqa: E402
from serve_harness import SECURITY, set_password  # noqa: E402

# The sets made, and the event each appends: (params, id, name, args).
SETS = [
    ({"timeout": 30}, "0x11B01010", "Session time-out changed", ["15", "30", "", ""]),
    ({"skip_ip_checking": True}, "0x11B01012", "Source address check switched off", ["", "", "", ""]),
    ({"notify_ip_change": True}, "0x11B01013", "Address change notices switched on", ["", "", "", ""]),
    ({"timeout": 45}, "0x11B01010", "Session time-out changed", ["30", "45", "", ""]),
]
MODULE_EVENTS = {event_id for _, event_id, _, _ in SETS}


class Server(harness.ServeProcess):
    def __init__(self, root):
        super().__init__(root)
        self.start("--no-httpd", "--listen", "127.0.0.1:0")


class EventsPage(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="events-test-")
        self.addCleanup(shutil.rmtree, self.root, True)
        set_password(self.root)
        self.server = Server(self.root)
        self.addCleanup(self.server.stop)
        self.cookie, _ = self.server.login()
        for params, _, _, _ in SETS:
            answer = self.server.call(self.cookie, SECURITY, 4, "set", params)
            self.assertEqual(answer.status, 200, answer.body)

    def get(self, path, cookie=None):
        return self.server.request("GET", path, cookie=cookie or self.cookie)

    def page(self, path):
        answer = self.get(path)
        self.assertEqual(answer.status, 200, answer.body)
        self.assertEqual(answer.all("cache-control"), ["no-store"])
        body = answer.json()
        self.assertTrue(body["ok"])
        return body["data"]

    def test_the_sets_are_listed_newest_first_with_their_names(self):
        data = self.page("/events")
        self.assertIsNone(data["next_before"])
        events = data["events"]
        for event in events:
            self.assertEqual(set(event), {"seq", "time", "id", "name", "args"})
            self.assertRegex(event["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        seqs = [event["seq"] for event in events]
        self.assertEqual(seqs, sorted(seqs, reverse=True))
        self.assertEqual(len(set(seqs)), len(seqs))
        shown = [(e["id"], e["name"], e["args"]) for e in events if e["id"] in MODULE_EVENTS]
        self.assertEqual(shown, [(i, n, a) for _, i, n, a in reversed(SETS)])

    def test_before_pages_through_the_same_events(self):
        everything = self.page("/events")["events"]
        self.assertGreaterEqual(len(everything), len(SETS))
        paged = []
        path = "/events?limit=2"
        while True:
            data = self.page(path)
            self.assertLessEqual(len(data["events"]), 2)
            paged += data["events"]
            if data["next_before"] is None:
                break
            self.assertEqual(data["next_before"], data["events"][-1]["seq"])
            path = "/events?before=%d&limit=2" % data["next_before"]
        self.assertEqual(paged, everything)

    def test_a_limit_out_of_bounds_is_refused_with_its_reason(self):
        for path in ("/events?limit=0", "/events?limit=501", "/events?limit=ten"):
            with self.subTest(path=path):
                answer = self.get(path)
                self.assertEqual(answer.status, 400, answer.body)
                self.assertIn("limit must be a whole number from 1 to 500", answer.json()["error"]["detail"])
        self.assertEqual(len(self.page("/events?limit=500")["events"]), len(self.page("/events")["events"]))

    def test_without_a_live_session_or_by_post_nothing_is_shown(self):
        for cookie in (None, "NIMBSESSID=" + "A" * 43):
            for path in ("/events", "/events?limit=1", "/events?limit=0"):
                with self.subTest(cookie=cookie, path=path):
                    answer = self.server.request("GET", path, cookie=cookie)
                    self.assertEqual(answer.status, 401, answer.body)
                    self.assertNotIn(b"0x11B01010", answer.body)
        answer = self.server.request("POST", "/events", "{}", cookie=self.cookie)
        self.assertEqual(answer.status, 405, answer.body)
        self.assertEqual(answer.all("allow"), ["GET"])
        self.server.request("POST", "/logout", "{}", cookie=self.cookie)
        self.assertEqual(self.get("/events").status, 401)


# The log's size past which it is rotated (four old files kept).
ROTATE_PAST = 16 * 1024 * 1024


class AuditAcrossARotation(unittest.TestCase):
    """A scripted sequence of logins and changes, written into a log that is rotated part way
    through it, read back through the pages of GET /events in order, with the host's words."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="events-audit-")
        self.addCleanup(shutil.rmtree, self.root, True)
        set_password(self.root)
        # A log a few events short of its rotation, as a long-running host leaves it.
        os.makedirs(os.path.join(self.root, "var", "log"), exist_ok=True)
        filler = ('{"seq":%d,"time":"2026-12-01T00:00:00Z","type":1,"level":1,"id":"0x11B01010",'
                  '"args":["15","20","",""]}\n')
        with open(os.path.join(self.root, "var", "log", "events.jsonl"), "w") as log:
            written, self.filled = 0, 0
            while written + 2 * len(filler % (self.filled + 1)) < ROTATE_PAST - 300:
                self.filled += 1
                line = filler % self.filled
                log.write(line)
                written += len(line)
        self.server = Server(self.root)
        self.addCleanup(self.server.stop)

    def all_events(self, cookie, source):
        """Every event, in small pages across the newest ones, then in the largest."""
        events, path = [], "/events?limit=3"
        while True:
            answer = self.server.request("GET", path, cookie=cookie, source=source)
            self.assertEqual(answer.status, 200, answer.body)
            data = answer.json()["data"]
            events += data["events"]
            if data["next_before"] is None:
                return events
            limit = 3 if len(events) < 9 else 500
            path = "/events?limit=%d&before=%d" % (limit, data["next_before"])

    def test_the_sequence_reads_back_newest_first_across_the_rotation(self):
        first, _ = self.server.login()
        wrong = json.dumps({"username": "admin", "password": "not it"})
        self.assertEqual(self.server.request("POST", "/login", wrong, source="127.0.0.3").status, 401)
        self.assertEqual(self.server.call(first, SECURITY, 4, "set", {"timeout": 30}).status, 200)
        second, _ = self.server.login(source="127.0.0.4")
        self.assertEqual(self.server.request("POST", "/logout", cookie=first).status, 204)
        with open(os.path.join(self.root, "var", "log", "events.jsonl")) as log:
            after_rotation = len(log.read().splitlines())
        self.assertTrue(0 < after_rotation < 6, "the sequence spans the rotated file and the new one")

        events = self.all_events(second, "127.0.0.4")
        seqs = [event["seq"] for event in events]
        self.assertEqual(seqs, list(range(len(events), 0, -1)), "seq runs without a gap across the files")
        self.assertEqual(len(events), self.filled + 6)
        newest = [(e["id"], e["name"], e["args"]) for e in events[:6]]
        self.assertEqual(list(reversed(newest)), [
            ("0x11B01021", "Login", ["admin", "127.0.0.1", "", ""]),
            ("0x11B01022", "Login refused", ["admin", "127.0.0.3", "1", ""]),
            ("0x11B01010", "Session time-out changed", ["15", "30", "", ""]),
            ("0x11B01024", "Change made", ["admin", "127.0.0.1", SECURITY + " 4", ""]),
            ("0x11B01021", "Login", ["admin", "127.0.0.4", "", ""]),
            ("0x11B01023", "Session ended", ["admin", "127.0.0.1", "logout", ""]),
        ])
        self.assertEqual({e["name"] for e in events[6:]}, {"Session time-out changed"})


if __name__ == "__main__":
    harness.main()
