#!/usr/bin/env python3
"""nginx's logs in the whole stack, seen from outside: `apihost serve` with real nginx in front on a
loopback port. Requests through nginx make no file under the root grow (no access log, no error log
file); what nginx reports, an error of a request or a config it refuses at a reload, comes out on
serve's standard error, each line marked as nginx's; nginx's end on its own still names its last
words; and a standard error that nobody reads for a while does not stall nginx.

    stack_logs_test.py --apihost PATH [unittest arguments, e.g. a class name]
"""
import os
import re
import signal
import sys
import threading
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import serve_harness as harness  # noqa: E402
from serve_harness import ANSWER_TIMEOUT, SECURITY  # noqa: E402
from stack_test import Stack, StackCase  # noqa: E402


def file_sizes(root):
    """Every regular file below root with its size."""
    sizes = {}
    for top, _, names in os.walk(root):
        for name in names:
            path = os.path.join(top, name)
            try:
                if os.path.isfile(path) and not os.path.islink(path):
                    sizes[os.path.relpath(path, root)] = os.path.getsize(path)
            except OSError:  # gone meanwhile
                continue
    return sizes


def nginx_lines(text, pattern):
    """The lines of serve's standard error marked as nginx's whose rest matches pattern."""
    return [line for line in text.splitlines() if line.startswith("nginx: ") and re.search(pattern, line[7:])]


class NginxLogs(StackCase):
    def test_requests_through_nginx_make_no_file_under_the_root_grow(self):
        stack = self.start()
        before = file_sizes(self.root)
        answers = []
        for _ in range(20):
            answers.append(stack.request("GET", "/").status)
            answers.append(stack.request("GET", "/not-there.html").status)
            answers.append(stack.request("GET", "/session").status)
        done = stack.curl("-o", "/dev/null", "-w", "%{http_code}\n", stack.origin() + "/[1-20].html")
        self.assertEqual(sorted(set(answers)), [200, 401, 404])
        self.assertEqual(done.stdout.decode().split(), ["404"] * 20, done.stderr)
        after = file_sizes(self.root)
        grown = sorted(path for path, size in after.items() if size > before.get(path, -1))
        self.assertEqual(grown, [])
        self.assertEqual([path for path in after if path.endswith(".log")], [])
        self.stop(stack)

    def test_what_nginx_reports_comes_out_on_serves_standard_error_marked_as_nginxs(self):
        stack = self.start()
        cookie, _ = stack.login()

        def missing_page():
            self.assertEqual(stack.request("GET", "/page-that-is-not-there.html").status, 404)

        def refused_reload():
            with open(os.path.join(self.root, "etc/httpd/tls/cert.pem"), "w") as f:
                f.write("-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n")
            # A change nginx's config renders, so nginx is asked to check and load it.
            stack.call(cookie, SECURITY, 4, "set", {"csp_header_option": False})

        cases = [
            ("an error of a request", missing_page,
             r'^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[error\] \d+#\d+: .*"[^"]*/page-that-is-not-there\.html" failed'),
            ("a config refused at a reload", refused_reload,
             r"\[emerg\] (\d+#\d+: )?cannot load certificate .*cert\.pem"),
        ]
        for name, action, pattern in cases:
            with self.subTest(name):
                action()
                deadline = time.monotonic() + ANSWER_TIMEOUT
                while not nginx_lines(stack.stderr(), pattern) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertTrue(nginx_lines(stack.stderr(), pattern), stack.stderr())
        # The operator's line about the refusal still names nginx's reason.
        self.assertRegex(stack.stderr(), r"apihost: .*nginx refused the config .*\[emerg\] .*cert\.pem")

    def test_nginx_ending_on_its_own_names_its_last_words(self):
        stack = self.start()
        with open(os.path.join(self.root, "run/httpd/nginx.pid")) as f:
            master = int(f.read())
        os.kill(master, signal.SIGTERM)
        self.assertEqual(stack.wait(), 1, stack.stderr())
        log = stack.stderr()
        self.assertTrue(nginx_lines(log, r"\[notice\] \d+#\d+: signal 15 \(SIGTERM\) received"), log)
        self.assertRegex(log, r"apihost: nginx ended unexpectedly \(exit status 0\): .*\[notice\] exit")
        self.assert_nothing_left()


class PausedReader(Stack):
    """A stack whose standard error is read until serve serves, then not at all until resume()."""

    def __init__(self, root):
        self.resumed = threading.Event()
        super().__init__(root)

    def _read_stderr(self):
        for raw in self.process.stderr:
            self.err_lines.append(raw.decode(errors="replace"))
            if "serving " in self.err_lines[-1]:
                break
        self.resumed.wait()
        for raw in self.process.stderr:
            self.err_lines.append(raw.decode(errors="replace"))

    def resume(self):
        self.resumed.set()


class UnreadStandardError(StackCase):
    def test_a_standard_error_nobody_reads_does_not_stall_nginx(self):
        stack = PausedReader(self.root)
        self.stacks.append(stack)
        try:
            # Each request makes nginx log a line of some 200 bytes: far more than a pipe holds.
            count = 3000
            started = time.monotonic()
            done = stack.curl("--http1.1", "-o", "/dev/null", "-w", "%{http_code}\n",
                              stack.origin() + "/flood-[1-%d].html" % count)
            elapsed = time.monotonic() - started
        finally:
            stack.resume()
        self.assertEqual(done.stdout.decode().split(), ["404"] * count, done.stderr)
        self.assertLess(elapsed, 30)
        self.assertIn("lines left out here: standard error was not read fast enough",
                      stack.stderr_once_it_holds("lines left out here"))
        self.stop(stack)


if __name__ == "__main__":
    harness.main()
