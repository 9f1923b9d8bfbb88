#!/usr/bin/env python3
"""What the host adds beside "ok" to a "set" answer, through `apihost serve --no-httpd` on a
temporary root: the parameters a refused set names ("refused_params"), the refused items of a proxy
list ("refused_items", the first 1,000), and the whitelist entries the rule left out
("left_out_items"), non-ASCII texts among them as they were sent.

    answer_details_test.py --apihost PATH [unittest arguments, e.g. a class name]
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
from serve_harness import EMBED, PROXY, SECURITY, set_password  # noqa: E402


class Server(harness.ServeProcess):
    def __init__(self, root):
        super().__init__(root)
        self.start("--no-httpd", "--listen", "127.0.0.1:0")


class AnswerDetails(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="answer-details-")
        set_password(cls.root)
        cls.server = Server(cls.root)
        cls.cookie, _ = cls.server.login()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.root, True)

    def set(self, api, version, body):
        """The answer of a "set" whose PARAMS are the bytes of body."""
        answer = self.server.request("POST", "/api/%s/%d/set" % (api, version), body, cookie=self.cookie)
        return answer.status, answer.json()

    def test_a_refused_set_names_the_parameters_the_validators_refuse(self):
        cases = [
            ("a time-out out of range", SECURITY, 4, {"timeout": 0}, ["timeout"]),
            ("a time-out that is no integer", SECURITY, 4, {"timeout": 30.5}, ["timeout"]),
            ("a reset of the time-out", SECURITY, 4, {"timeout": None}, ["timeout"]),
            ("two wrong types beside a good one", SECURITY, 4,
             {"skip_ip_checking": "yes", "csp_header_option": True, "restart_clean_session": 1},
             ["restart_clean_session", "skip_ip_checking"]),
            ("a flag and a list item with a comma", EMBED, 1, {"enable_block": 1, "whitelist": ["a,b"]},
             ["enable_block", "whitelist"]),
            ("a whitelist that is no list", EMBED, 1, {"whitelist": "https://a.example"}, ["whitelist"]),
        ]
        for what, api, version, params, refused in cases:
            with self.subTest(what):
                status, answer = self.set(api, version, json.dumps(params))
                self.assertEqual(status, 400, answer)
                self.assertEqual(answer["error"]["code"], 3800)
                self.assertEqual(answer["refused_params"], refused)
                self.assertNotIn("refused_items", answer)

    def test_a_refused_proxy_list_names_its_refused_items_escaped_and_at_most_1000(self):
        body = json.dumps({"proxylist": ["10.0.0.0/8", "10.0.0.0/33", 7, "", "10.\u00fc.0.1", "::1"]})
        status, answer = self.set(PROXY, 1, body)
        self.assertEqual(status, 400, answer)
        self.assertEqual(answer["refused_params"], ["proxylist"])
        self.assertEqual(answer["refused_items"], [
            {"index": 1, "item": "10.0.0.0/33"},
            {"index": 2, "item": "7"},
            {"index": 3, "item": ""},
            {"index": 4, "item": "10.\u00fc.0.1"},
        ])
        many = ["10.0.0.1"] + ["10.0.%d.0/40" % i for i in range(1500)]
        status, answer = self.set(PROXY, 1, json.dumps({"proxylist": many}))
        self.assertEqual(status, 400, answer)
        self.assertEqual(len(answer["refused_items"]), 1000)
        self.assertEqual(answer["refused_items"][0], {"index": 1, "item": "10.0.0.0/40"})
        self.assertEqual(answer["refused_items"][-1], {"index": 1000, "item": "10.0.999.0/40"})

    def test_a_whitelist_set_with_has_csp_fail_names_the_entries_left_out(self):
        body = json.dumps({"whitelist": ["https://ok.example", "https://a.example/path", "https://b\u00fccher.example",
                                         "https://ok.example"]})
        status, answer = self.set(EMBED, 1, body)
        self.assertEqual(status, 200, answer)
        self.assertEqual(answer["data"], {"has_csp_fail": True})
        # In the order the rule stores the list: byte order, each entry once.
        self.assertEqual(answer["left_out_items"], ["https://a.example/path", "https://b\u00fccher.example"])
        status, answer = self.set(EMBED, 1, json.dumps({"whitelist": ["https://ok.example", "https://c.example"]}))
        self.assertEqual(status, 200, answer)
        self.assertNotIn("left_out_items", answer)
        self.assertNotIn("refused_params", answer)


if __name__ == "__main__":
    harness.main()
