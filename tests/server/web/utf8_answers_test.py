#!/usr/bin/env python3
"""Every JSON answer of a real `apihost serve --no-httpd` is UTF-8, whatever bytes the request
target held: requests sent on raw sockets with bytes that are no UTF-8 (a stray byte, an overlong
form, a surrogate, a cut sequence) in the API path, with a session and without one; each answer's
body must decode as strict UTF-8 and parse as JSON, and a quoted byte is named as \\xHH.

    utf8_answers_test.py --apihost PATH [unittest arguments, e.g. a class name]
"""
import json
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import serve_harness as harness  # noqa: E402

# (name, the VERSION part of the path as bytes, how the refusal names it)
VERSIONS = [
    ("a byte never in UTF-8", b"\xff", "\\xFF"),
    ("Latin-1", b"4\xe9", "4\\xE9"),
    ("an overlong digit", b"\xc0\xb4", "\\xC0\\xB4"),
    ("a surrogate", b"\xed\xa0\x80", "\\xED\\xA0\\x80"),
    ("a sequence cut off", b"4\xe2\x82", "4\\xE2\\x82"),
]


def split_answer(raw):
    """(status, headers by lower-case name, body) of one HTTP/1.1 answer read until close."""
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    status = int(re.match(rb"HTTP/1\.[01] (\d{3})", lines[0]).group(1))
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        headers[name.strip().lower().decode()] = value.strip().decode()
    if headers.get("transfer-encoding", "").lower() == "chunked":
        decoded = b""
        while True:
            size_line, _, body = body.partition(b"\r\n")
            size = int(size_line.split(b";")[0], 16)
            if size == 0:
                break
            decoded += body[:size]
            body = body[size + 2:]
        body = decoded
    elif "content-length" in headers:
        body = body[:int(headers["content-length"])]
    return status, headers, body


class AnswersToHostileTargets(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="utf8-answers-")
        self.addCleanup(shutil.rmtree, self.root, True)
        harness.set_password(self.root)
        self.server = harness.ServeProcess(self.root)
        self.server.start("--no-httpd", "--listen", "127.0.0.1:0")
        self.addCleanup(self.server.stop)

    def answer(self, target, cookie=None):
        request = b"GET " + target + b" HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % self.server.port
        if cookie:
            request += b"Cookie: " + cookie.encode() + b"\r\n"
        return split_answer(self.server.raw(request + b"Connection: close\r\n\r\n"))

    def assert_utf8_json(self, body):
        try:
            return json.loads(body.decode("utf-8", errors="strict"))
        except (UnicodeDecodeError, ValueError) as error:
            self.fail("not UTF-8 JSON (%s): %r" % (error, body))

    def test_every_answer_is_utf8_json_with_a_session_and_without(self):
        cookie, _ = self.server.login()
        for name, version, shown in VERSIONS:
            target = b"/api/" + harness.SECURITY.encode() + b"/" + version + b"/get"
            with self.subTest(name, session=True):
                status, headers, body = self.answer(target, cookie)
                self.assertEqual(status, 400)
                self.assertEqual(headers.get("content-type"), "application/json")
                answer = self.assert_utf8_json(body)
                self.assertEqual(answer["error"]["detail"], 'VERSION must be a decimal integer, not "%s"' % shown)
            with self.subTest(name, session=False):
                status, headers, body = self.answer(target)
                self.assertIn(status, (400, 401))
                self.assertFalse(self.assert_utf8_json(body)["ok"])

    def test_params_that_are_not_utf8_are_refused_and_change_nothing(self):
        cookie, token = self.server.login()
        headers = {"X-NIMB-Token": token}
        before = self.server.call(cookie, harness.EMBED, 1, "get").json()
        body = b'{"whitelist": ["https://a.example", "https://b\xff.example"]}'
        answer = self.server.request("POST", "/api/%s/1/set" % harness.EMBED, body, cookie=cookie, headers=headers)
        self.assertEqual(answer.status, 400)
        detail = self.assert_utf8_json(answer.body)["error"]["detail"]
        self.assertIn("PARAMS must be UTF-8", detail)
        self.assertIn("\\xFF", detail)
        self.assertEqual(self.server.call(cookie, harness.EMBED, 1, "get").json(), before)


if __name__ == "__main__":
    harness.main()
