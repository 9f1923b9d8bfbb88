#!/usr/bin/env python3
"""`apihost serve` as a system service meets it. Readiness: a notification socket of the test's own
(`AF_UNIX` datagrams, at a path and in the abstract namespace) gets `READY=1` only once the page
answers through nginx (with `--no-httpd`, once the listener answers), `STOPPING=1` at SIGTERM, and
from a start that fails (its port taken) no `READY=1` but the reason as `STATUS=`.

    service_test.py --apihost PATH [unittest arguments, e.g. a class name]
"""
import os
import shutil
import signal
import socket
import ssl
import sys
import tempfile
import threading
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import serve_harness as harness  # noqa: E402


def nginx_installed():
    return shutil.which("nginx") is not None or os.path.exists("/usr/sbin/nginx")


class NotifySocket:
    """The service manager's end: a datagram socket at a path, or at an abstract name ("@name" in
    NOTIFY_SOCKET, a leading NUL byte for bind)."""

    def __init__(self, folder, abstract):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        if abstract:
            name = "nimb-notify-%d-%s" % (os.getpid(), os.path.basename(folder))
            self.sock.bind("\0" + name)
            self.variable = "@" + name
        else:
            self.variable = os.path.join(folder, "notify.sock")
            self.sock.bind(self.variable)

    def next(self, timeout=harness.START_TIMEOUT):
        """The assignments of the next message, as a dict; None when none comes within timeout."""
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return None
        return dict(line.split("=", 1) for line in data.decode().splitlines() if "=" in line)

    def close(self):
        self.sock.close()


class Readiness(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="serve-notify-")
        self.addCleanup(shutil.rmtree, self.base, True)
        os.chmod(self.base, 0o711)  # run as root, nginx's workers pass through it to the roots below

    def serve_with(self, notify, *args):
        root = tempfile.mkdtemp(dir=self.base)
        os.chmod(root, 0o700)
        harness.set_password(root)
        server = harness.ServeProcess(root, env=dict(os.environ, NOTIFY_SOCKET=notify.variable))
        starting = threading.Thread(target=self.start_quietly, args=(server, args), daemon=True)
        starting.start()
        return server, starting

    @staticmethod
    def start_quietly(server, args):
        try:
            server.start(*args)
        except harness.NotStarted:
            pass  # the test reads the exit status and the messages

    def test_ready_once_it_serves_and_stopping_at_sigterm(self):
        cases = [("nginx in front, socket at a path", False, False),
                 ("nginx in front, abstract socket", True, False),
                 ("no web server in front", False, True)]
        for name, abstract, alone in cases:
            with self.subTest(name):
                if not alone and not nginx_installed():
                    self.skipTest("nginx is not installed; the test command installs it through scripts/deps.sh")
                notify = NotifySocket(tempfile.mkdtemp(dir=self.base), abstract)
                self.addCleanup(notify.close)
                port = harness.free_port()
                server, starting = self.serve_with(notify, *(["--no-httpd"] if alone else []),
                                                   "--listen", "127.0.0.1:%d" % port)
                try:
                    ready = notify.next()
                    self.assertIsNotNone(ready, "no message came")
                    self.assertEqual(ready.get("READY"), "1", ready)
                    self.assertEqual(int(ready["MAINPID"]), server.process.pid)
                    scheme = "http" if alone else "https"
                    self.assertEqual(ready.get("STATUS"), "serving %s127.0.0.1:%d" %
                                     ("HTTP on " if alone else "https://", port))
                    # At the moment READY=1 came, the interface answers: through nginx, the page.
                    server.host, server.port = "127.0.0.1", port
                    if not alone:
                        server.context = ssl.create_default_context(
                            cafile=os.path.join(server.root, "etc/httpd/tls/cert.pem"))
                    answer = server.request("GET", "/" if not alone else "/session")
                    self.assertEqual(answer.status, 200 if not alone else 401, scheme)
                    if not alone:
                        self.assertIn(b"<html", answer.body.lower())
                    starting.join(harness.START_TIMEOUT)
                    server.send(signal.SIGTERM)
                    stopping = notify.next()
                    self.assertEqual((stopping or {}).get("STOPPING"), "1", stopping)
                    self.assertEqual(server.wait(), 0, server.stderr())
                    self.assertIsNone(notify.next(timeout=0.2), "a message after the stop")
                finally:
                    if server.process.poll() is None:
                        server.process.kill()
                        server.wait()

    def test_a_start_that_fails_never_says_ready_and_gives_the_reason(self):
        cases = [("nginx in front", False), ("no web server in front", True)]
        for name, alone in cases:
            with self.subTest(name):
                if not alone and not nginx_installed():
                    self.skipTest("nginx is not installed; the test command installs it through scripts/deps.sh")
                notify = NotifySocket(tempfile.mkdtemp(dir=self.base), False)
                self.addCleanup(notify.close)
                with socket.socket() as taken:
                    taken.bind(("127.0.0.1", 0))
                    taken.listen()
                    port = taken.getsockname()[1]
                    server, starting = self.serve_with(notify, *(["--no-httpd"] if alone else []),
                                                       "--listen", "127.0.0.1:%d" % port)
                    starting.join(harness.START_TIMEOUT)
                    self.assertEqual(server.process.returncode, 1, server.stderr())
                messages = []
                while True:
                    message = notify.next(timeout=0.5)
                    if message is None:
                        break
                    messages.append(message)
                self.assertFalse([m for m in messages if "READY" in m], messages)
                self.assertEqual(len(messages), 1, messages)
                self.assertIn("Address already in use", messages[0].get("STATUS", ""))
                self.assertIn(messages[0]["STATUS"], server.stderr())


if __name__ == "__main__":
    harness.main()
