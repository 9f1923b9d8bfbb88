"""What the end-to-end Python suites share: `apihost` run on a temporary root,
`apihost serve` started and waited for through its ready file, requests over
HTTP or HTTPS with the answer's fields by lower-case name, logins, and the
suites' main, which runs the unittest classes named on its command line.

    sys.path.insert(0, <this folder>)
    import serve_harness as harness

    class Server(harness.ServeProcess):
        def __init__(self, root):
            super().__init__(root)
            self.start("--no-httpd", "--listen", "127.0.0.1:0")

    if __name__ == "__main__":
        harness.main()      # SUITE.py --apihost PATH [unittest arguments, e.g. a class name]
"""
import argparse
import contextlib
import http.client
import json
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import typing
import unittest

APIHOST = None  # the apihost under test, set by main()
SECURITY = "NIMB.Core.Security.TAV"
EMBED = "NIMB.Core.Security.TAV.Embed"
PROXY = "NIMB.Core.Security.TAV.Proxy"
PASSWORD = "correct horse battery"
LOGIN = json.dumps({"username": "admin", "password": PASSWORD})
# Generous: the sanitizer builds are several times slower.
START_TIMEOUT = 60
ANSWER_TIMEOUT = 60


def sanitized():
    """Whether the apihost under test is a sanitizer build: several times slower, its allocator the
    sanitizer's (no glibc arenas, freed blocks held in quarantine), and its runtime opens descriptors
    of its own to check memory and report, so it faults when the process has none."""
    with open(APIHOST, "rb") as f:
        program = f.read()
    return any(marker in program for marker in (b"__asan_init", b"__ubsan_handle", b"__tsan_init"))


def apihost(root, *args, stdin=""):
    return subprocess.run([APIHOST, "--root", root, *args], input=stdin.encode(), capture_output=True,
                          timeout=ANSWER_TIMEOUT)


def set_password(root, password=PASSWORD):
    done = apihost(root, "passwd", stdin=password + "\n")
    assert done.returncode == 0, done.stderr


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def read(root, relative):
    """The bytes of a file below root, or None when it is not there."""
    try:
        with open(os.path.join(root, relative), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def events(root, event_id):
    """The args of every event of event_id in the root's event log, oldest first."""
    found = []
    for line in (read(root, "var/log/events.jsonl") or b"").decode().splitlines():
        event = json.loads(line)
        if event["id"] == event_id:
            found.append(event["args"])
    return found


def store(root, key, value):
    """Writes one setting of etc/system.conf the way an operator's tool would (a whole file)."""
    path = os.path.join(root, "etc", "system.conf")
    lines = []
    if os.path.exists(path):
        with open(path) as f:
            lines = [line for line in f.read().splitlines() if not line.startswith(key + "=")]
    lines.append('%s="%s"' % (key, value))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def read_answer(sock, timeout=None):
    """(status, fields by lower-case name, body) of one HTTP/1.1 answer on sock, framed by its
    Content-Length (none: no body). With timeout, socket.timeout when it does not come within it;
    a connection that closes before the whole answer fails the test."""
    if timeout is not None:
        sock.settimeout(timeout)
    received = b""
    while b"\r\n\r\n" not in received:
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError("the connection closed before an answer: %r" % received)
        received += chunk
    head, _, body = received.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields.setdefault(name.strip().lower(), []).append(value.strip())
    length = int(fields.get("content-length", ["0"])[0])
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError("the connection closed inside the answer")
        body += chunk
    return int(lines[0].split()[1]), fields, body[:length]


def read_ready_file(path, pid):
    """The object of the ready file at path once the serve of that pid wrote it, else None. The
    file is renamed into place whole, so a file that is there holds all of it."""
    try:
        with open(path) as f:
            ready = json.load(f)
    except FileNotFoundError:
        return None
    return ready if ready.get("pid") == pid else None


def split_listen(listen):
    """("127.0.0.1", 8443) of "127.0.0.1:8443", ("::1", 8443) of "[::1]:8443"."""
    host, _, port = listen.rpartition(":")
    return host.strip("[]"), int(port)


class Answer(typing.NamedTuple):
    """An HTTP answer; it unpacks as (status, fields, body)."""
    status: int
    fields: dict  # lower-case name -> every value, in order
    body: bytes

    def all(self, name):
        return self.fields.get(name.lower(), [])

    def json(self):
        return json.loads(self.body)


_serve_descriptors = None  # set by serve_descriptor_limit


@contextlib.contextmanager
def serve_descriptor_limit(count):
    """A serve started inside gets count descriptors, as its soft and hard limit. serve raises its
    soft limit to the hard one at start, so a test of a serve with few descriptors lowers both, in
    serve alone (this process keeps its own)."""
    global _serve_descriptors
    _serve_descriptors = count
    try:
        yield
    finally:
        _serve_descriptors = None


def _limit_descriptors(count):
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (count, count))


class NotStarted(AssertionError):
    def __init__(self, stderr):
        super().__init__("serve did not start: " + stderr)
        self.stderr = stderr


class ServeProcess:
    """One `apihost serve` on root. start() runs it with a ready file of its own and returns once
    serve has written that file; host and port are then the address it holds. Its standard error
    is read all along (stderr()); the ready file is removed with the folder that holds it when the
    process has ended, and ready_file_left tells whether serve had left it there."""

    def __init__(self, root, context=None, env=None):
        self.root = root
        self.context = context  # for HTTPS: the ssl context that trusts serve's certificate
        self.env = env  # serve's environment; None: this process's own
        self.process = None
        self.ready = None
        self.ready_file_left = None
        self.ready_owner = None  # the uid that writes the ready file, when serve acts as another account

    def start(self, *serve_args):
        self.err_lines = []
        self.signalled = False
        self.ready_folder = tempfile.mkdtemp(prefix="serve-ready-")
        self.ready_file = os.path.join(self.ready_folder, "ready.json")
        if self.ready_owner is not None:
            os.chown(self.ready_folder, self.ready_owner, -1)
        self.process = subprocess.Popen(
            [APIHOST, "--root", self.root, "serve", *serve_args, "--ready-file", self.ready_file],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=self.env,
            preexec_fn=None if _serve_descriptors is None else _limit_descriptors(_serve_descriptors))
        self.reader = threading.Thread(target=self._read_stderr, daemon=True)
        self.reader.start()
        self.ready = self._wait_until_ready()
        if self.ready is None:
            if self.process.poll() is None:
                self.process.kill()
            self.wait()
            raise NotStarted(self.stderr())
        self.host, self.port = split_listen(self.ready["listen"])
        # serve logs its "serving ..." line right after the ready file: once the reader has taken
        # that line in, it holds every line serve wrote before, so tests can read them at once.
        self.stderr_once_it_holds("serving ")

    def _wait_until_ready(self):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            ready = read_ready_file(self.ready_file, self.process.pid)
            if ready is not None or self.process.poll() is not None:
                return ready
            time.sleep(0.02)
        return None

    def _read_stderr(self):
        for raw in self.process.stderr:
            self.err_lines.append(raw.decode(errors="replace"))

    def stderr(self):
        return "".join(self.err_lines)

    def stderr_once_it_holds(self, text):
        """What serve wrote to stderr, once it holds text or ANSWER_TIMEOUT has passed: serve writes a
        log line before the answer it concerns, but the reader thread may take it in after the answer
        has arrived."""
        deadline = time.monotonic() + ANSWER_TIMEOUT
        while text not in self.stderr() and time.monotonic() < deadline:
            time.sleep(0.01)
        return self.stderr()

    def send(self, sig):
        self.signalled = True
        self.process.send_signal(sig)

    def wait(self, timeout=ANSWER_TIMEOUT):
        """Waits for serve to end; its exit status."""
        code = self.process.wait(timeout)
        self.reader.join(ANSWER_TIMEOUT)
        self.process.stderr.close()
        if self.ready_file_left is None:
            self.ready_file_left = os.path.exists(self.ready_file)
            shutil.rmtree(self.ready_folder, True)
        return code

    def stop(self, sig=signal.SIGTERM):
        """Stops serve with sig (unless signalled already); its exit status."""
        if self.process.poll() is None and not self.signalled:
            self.send(sig)
        return self.wait()

    def origin(self):
        scheme = "https" if self.context else "http"
        return "%s://%s:%d" % (scheme, self.host, self.port)

    def connection(self, source="127.0.0.1"):
        if self.context:
            return http.client.HTTPSConnection(self.host, self.port, context=self.context, timeout=ANSWER_TIMEOUT,
                                               source_address=(source, 0))
        return http.client.HTTPConnection(self.host, self.port, timeout=ANSWER_TIMEOUT, source_address=(source, 0))

    def request(self, method, path, body=None, cookie=None, headers=None, source="127.0.0.1",
                content_type="application/json", forwarded=()):
        """The Answer on a new connection from source. A POST carries content_type unless headers
        name one (None: no Content-Type) and always a Content-Length; each item of forwarded is
        one X-Forwarded-For line."""
        fields = dict(headers or {})
        if cookie:
            fields["Cookie"] = cookie
        if method == "POST" and content_type and "Content-Type" not in fields:
            fields["Content-Type"] = content_type
        data = body.encode() if isinstance(body, str) else body
        if data is not None or method == "POST":
            fields["Content-Length"] = str(len(data or b""))
        connection = self.connection(source)
        try:
            connection.putrequest(method, path, skip_host="Host" in fields,
                                  skip_accept_encoding="Accept-Encoding" in fields)
            for name, value in fields.items():
                connection.putheader(name, value)
            for line in forwarded:
                connection.putheader("X-Forwarded-For", line)
            connection.endheaders(data)
            response = connection.getresponse()
            received = {}
            for name, value in response.getheaders():
                received.setdefault(name.lower(), []).append(value)
            return Answer(response.status, received, response.read())
        finally:
            connection.close()

    def login(self, source="127.0.0.1", password=PASSWORD, forwarded=()):
        """(cookie header, CSRF token) of a new session."""
        answer = self.request("POST", "/login", LOGIN.replace(PASSWORD, password), source=source,
                              forwarded=forwarded)
        assert answer.status == 200, (answer.status, answer.body)
        return answer.all("set-cookie")[0].split(";")[0], answer.json()["data"]["csrf_token"]

    def call(self, cookie, api, version, method, params=None, headers=None):
        """An API request: the answer, its envelope checked to be JSON."""
        answer = self.request("POST", "/api/%s/%d/%s" % (api, version, method), json.dumps(params or {}),
                              cookie=cookie, headers=headers)
        answer.json()
        return answer

    def raw(self, data, wait_close=True):
        """Sends raw bytes on a plain connection; what comes back until serve closes it."""
        with socket.create_connection((self.host, self.port), timeout=ANSWER_TIMEOUT) as s:
            s.sendall(data)
            received = b""
            while wait_close:
                chunk = s.recv(65536)
                if not chunk:
                    break
                received += chunk
            return received


def main():
    """Runs the unittest classes of the calling suite named on the command line after --apihost
    PATH. A run in which no test ran fails: a class name that names no test must not pass."""
    global APIHOST
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--apihost", required=True)
    known, rest = parser.parse_known_args()
    APIHOST = os.path.abspath(known.apihost)
    program = unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=2, exit=False)
    if program.result.testsRun == 0:
        print("no test ran for %s" % (" ".join(rest) or "this file"), file=sys.stderr)
        sys.exit(1)
    sys.exit(0 if program.result.wasSuccessful() else 1)
