#!/usr/bin/env python3
"""`apihost serve` as a system service meets it. Readiness: a notification socket of the test's own
(`AF_UNIX` datagrams, at a path and in the abstract namespace) gets `READY=1` only once the page
answers through nginx (with `--no-httpd`, once the listener answers), `STOPPING=1` at SIGTERM, and
from a start that fails (its port taken) no `READY=1` but the reason as `STATUS=`. The root's owner:
run as root on a root that an account of the test's own owns (`useradd --system`, removed after),
`passwd`, `call` and `serve` act as that account (the files they write are its own, serve's uid is
its uid, nginx's master and workers run as it), also for a root given as a symlink to such a
folder; a root owned by root stays root's (nginx's workers as nimb-www); an owner uid without an
account is refused by every command with the reason, nothing written. Every address: serve on
`0.0.0.0` or `[::]` through nginx answers a Host of the machine's host name (and its full name) and
of each of its own addresses of that family, 421 to a foreign name and to a link-local address
(whose zone no Host can carry), and the certificate it made holds those names and addresses. The
socket: a serve that is not root keeps `run/` at 0700 and `run/apihost.sock` at 0600, so another
account, even one in serve's group, cannot connect; a process of serve's own account that is no
nginx worker is closed at once, with a log line that names it.

    service_test.py --apihost PATH [unittest arguments, e.g. a class name]
"""
import os
import pwd
import shutil
import signal
import socket
import ssl
import stat
import subprocess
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


def own_addresses():
    """The machine's addresses of global scope, (family, text) from `ip -o addr`, and its link-local
    IPv6 ones."""
    shown = subprocess.run(["ip", "-o", "addr", "show"], capture_output=True, text=True,
                           timeout=harness.ANSWER_TIMEOUT, check=True).stdout
    global_scope, link_local = [], []
    for line in shown.splitlines():
        fields = line.split()
        kind, address = fields[2], fields[3].split("/")[0]
        scope = fields[fields.index("scope") + 1]
        family = socket.AF_INET if kind == "inet" else socket.AF_INET6
        if scope == "global":
            global_scope.append((family, address))
        elif scope == "link" and family == socket.AF_INET6:
            link_local.append(address)
    return global_scope, link_local


def full_name():
    """The canonical name the host name resolves to, when it is another one; else None."""
    try:
        canonical = socket.getaddrinfo(socket.gethostname(), None, flags=socket.AI_CANONNAME)[0][3]
    except socket.gaierror:
        return None
    return canonical.lower() if canonical and canonical.lower() != socket.gethostname().lower() else None


class EveryAddress(unittest.TestCase):
    def setUp(self):
        if not nginx_installed():
            self.skipTest("nginx is not installed; the test command installs it through scripts/deps.sh")
        if shutil.which("ip") is None or shutil.which("openssl") is None:
            self.skipTest("ip (iproute2) and openssl read the machine's addresses and the certificate")
        self.base = tempfile.mkdtemp(prefix="every-address-")
        self.addCleanup(shutil.rmtree, self.base, True)
        os.chmod(self.base, 0o711)  # run as root, nginx's workers pass through it to the roots below

    def test_the_machines_names_and_addresses_are_the_interfaces_names(self):
        addresses, link_local = own_addresses()
        host_name = socket.gethostname().lower()
        families = [("0.0.0.0", "127.0.0.1", socket.AF_INET), ("[::]", "::1", socket.AF_INET6)]
        for wildcard, loopback, family in families:
            with self.subTest(wildcard):
                own = [address for f, address in addresses if f == family]
                if not own:
                    self.skipTest("the machine has no address of global scope in this family besides loopback")
                bracket = (lambda a: "[%s]" % a) if family == socket.AF_INET6 else (lambda a: a)
                root = tempfile.mkdtemp(dir=self.base)
                os.chmod(root, 0o700)
                harness.set_password(root)
                server = harness.ServeProcess(root)
                server.start("--listen", "%s:%d" % (wildcard, harness.free_port()))
                try:
                    server.host = loopback
                    server.context = ssl.create_default_context(cafile=os.path.join(root, "etc/httpd/tls/cert.pem"))
                    hosts = [(host_name, 200), ("%s:%d" % (bracket(own[0]), server.port), 200),
                             ("rebound.example", 421), ("rebound.example:%d" % server.port, 421)]
                    hosts += [(bracket(address), 200) for address in own[1:]]
                    hosts += [(name, 200) for name in [full_name()] if name]
                    if family == socket.AF_INET6:
                        hosts += [("[%s]" % address, 421) for address in link_local]
                    for host, status in hosts:
                        answer = server.request("GET", "/", headers={"Host": host}, source=loopback)
                        self.assertEqual(answer.status, status, host)
                finally:
                    self.assertEqual(server.stop(), 0, server.stderr())
                printed = subprocess.run(["openssl", "x509", "-in", os.path.join(root, "etc/httpd/tls/cert.pem"),
                                          "-noout", "-ext", "subjectAltName"], capture_output=True, text=True,
                                         timeout=harness.ANSWER_TIMEOUT, check=True).stdout
                names = {entry.strip() for entry in printed.splitlines()[1].split(",")}
                # Both families: the certificate names the machine.
                expected = {"DNS:" + host_name, "DNS:localhost", "IP Address:127.0.0.1"}
                expected |= {"IP Address:" + as_openssl_prints(f, address) for f, address in addresses}
                self.assertLessEqual(expected, names, printed)
                self.assertFalse([address for address in link_local
                                  if "IP Address:" + as_openssl_prints(socket.AF_INET6, address) in names])


def as_openssl_prints(family, address):
    """An address as openssl prints a certificate's IP name: IPv6 in eight groups of upper case hex,
    without zero compression."""
    packed = socket.inet_pton(family, address)
    if family == socket.AF_INET:
        return socket.inet_ntop(family, packed)
    return ":".join("%X" % int.from_bytes(packed[i:i + 2], "big") for i in range(0, 16, 2))


class SystemAccount:
    """A system account of the test's own, with a group of its name; removed when the test ends."""

    def __init__(self, test, tag, groups=()):
        self.name = "nimbt%s%d" % (tag, os.getpid() % 100000)
        extra = ["--groups", ",".join(groups)] if groups else []
        made = subprocess.run(["useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                               "/nonexistent", "--shell", "/usr/sbin/nologin", *extra, self.name],
                              capture_output=True, timeout=harness.ANSWER_TIMEOUT)
        test.assertEqual(made.returncode, 0, made.stderr)
        test.addCleanup(subprocess.run, ["userdel", self.name], capture_output=True, timeout=harness.ANSWER_TIMEOUT)
        entry = pwd.getpwnam(self.name)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid


def ids_of(pid):
    """The (real, effective, saved, file system) uids of a process, from /proc/PID/status."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Uid:"):
                return tuple(int(field) for field in line.split()[1:5])
    raise AssertionError("no Uid line for pid %d" % pid)


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue  # it ended meanwhile
            if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
                found.append(int(entry))
    return found


def owners_below(folder):
    """The uid of each file and folder below folder (not following symlinks), by relative path."""
    owners = {}
    for where, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(where, name)
            owners[os.path.relpath(path, folder)] = os.lstat(path).st_uid
    return owners


def unused_uid():
    uid = 4242420
    while True:
        try:
            pwd.getpwuid(uid)
        except KeyError:
            return uid
        uid += 1


@unittest.skipUnless(os.geteuid() == 0, "apihost acts as the root's owner only when run as root")
class RootOwner(unittest.TestCase):
    def setUp(self):
        if not nginx_installed():
            self.skipTest("nginx is not installed; the test command installs it through scripts/deps.sh")
        if shutil.which("useradd") is None:
            self.skipTest("useradd (passwd) is not installed")
        self.base = tempfile.mkdtemp(prefix="root-owner-")
        self.addCleanup(shutil.rmtree, self.base, True)
        os.chmod(self.base, 0o711)  # the account and nginx's workers pass through it
        self.account = SystemAccount(self, "o")

    # Each layout makes a folder and returns (the --root given, the folder it names).
    def roots_own(self, folder):
        os.chmod(folder, 0o700)
        return folder, folder

    def the_accounts(self, folder):
        os.chown(folder, self.account.uid, self.account.gid)
        os.chmod(folder, 0o750)
        return folder, folder

    def the_accounts_through_a_symlink(self, folder):
        self.the_accounts(folder)
        link = folder + "-link"
        os.symlink(folder, link)
        return link, folder

    def a_uid_without_an_account(self, folder):
        os.chown(folder, self.orphan, self.orphan)
        os.chmod(folder, 0o750)
        return folder, folder

    def serve(self, root, owner):
        server = harness.ServeProcess(root)
        server.ready_owner = owner
        server.start("--listen", "127.0.0.1:%d" % harness.free_port())
        return server

    def test_every_command_acts_as_the_owner_of_the_root(self):
        self.orphan = unused_uid()
        www = pwd.getpwnam("nimb-www").pw_uid
        # (layout, uid the commands run as, nginx's workers' uid; None: refused)
        cases = [(self.roots_own, 0, www),
                 (self.the_accounts, self.account.uid, self.account.uid),
                 (self.the_accounts_through_a_symlink, self.account.uid, self.account.uid),
                 (self.a_uid_without_an_account, None, None)]
        for layout, uid, workers in cases:
            with self.subTest(layout.__name__):
                root, folder = layout(tempfile.mkdtemp(dir=self.base))
                said = "running as %s, the owner of %s" % (self.account.name, root)
                done = harness.apihost(root, "passwd", stdin=harness.PASSWORD + "\n")
                called = harness.apihost(root, "call", harness.SECURITY, "4", "set", '{"timeout": 30}')
                if uid is None:
                    listed = harness.apihost(root, "list")
                    refusal = "the root %s is owned by uid %d, which has no account" % (root, self.orphan)
                    for command in (done, called, listed):
                        self.assertEqual(command.returncode, 2, command.stderr)
                        self.assertIn(refusal.encode(), command.stderr)
                    with self.assertRaises(harness.NotStarted) as refused:
                        self.serve(root, None)
                    self.assertIn(refusal, refused.exception.stderr)
                    self.assertEqual(os.listdir(folder), [])
                    continue
                for command in (done, called):
                    self.assertEqual(command.returncode, 0, command.stderr)
                    self.assertEqual(said.encode() in command.stderr, uid != 0, command.stderr)
                for written in ("etc/admin.passwd", "etc/system.conf"):
                    self.assertEqual(os.lstat(os.path.join(folder, written)).st_uid, uid, written)
                server = self.serve(root, uid)
                try:
                    self.assertEqual(said in server.stderr(), uid != 0, server.stderr())
                    self.assertEqual(ids_of(server.process.pid), (uid,) * 4)
                    with open(os.path.join(folder, "run/httpd/nginx.pid")) as f:
                        master = int(f.read())
                    self.assertEqual(ids_of(master)[1], uid)
                    worker_ids = [ids_of(worker) for worker in children_of(master)]
                    self.assertTrue(worker_ids)
                    self.assertEqual(set(worker_ids), {(workers,) * 4})
                    server.context = ssl.create_default_context(
                        cafile=os.path.join(folder, "etc/httpd/tls/cert.pem"))
                    self.assertEqual(server.request("GET", "/").status, 200)
                    cookie, token = server.login()
                    self.assertEqual(server.call(cookie, harness.SECURITY, 4, "set", {"timeout": 31},
                                                 headers={"X-NIMB-Token": token}).status, 200)
                finally:
                    self.assertEqual(server.stop(), 0, server.stderr())
                if uid != 0:
                    owners = owners_below(folder)
                    self.assertIn("etc/httpd/tls/key.pem", owners)
                    self.assertEqual({path: owner for path, owner in owners.items() if owner != uid}, {})


# What a local process sends the web-API server's socket, as nginx would; it prints what came of it.
PEER = r"""
import socket, sys
peer = socket.socket(socket.AF_UNIX)
try:
    peer.connect(sys.argv[1])
except PermissionError:
    print("denied")
    sys.exit(0)
try:
    peer.sendall(b"GET /session HTTP/1.1\r\nHost: localhost\r\nX-Forwarded-For: 127.0.0.1\r\n"
                 b"X-Forwarded-Proto: https\r\n\r\n")
    peer.settimeout(30)
    print("answered" if peer.recv(65536) else "closed")
except (ConnectionResetError, BrokenPipeError):
    print("closed")
"""


@unittest.skipUnless(os.geteuid() == 0, "a second account is made, and taken on through setpriv, only as root")
class SocketPeers(unittest.TestCase):
    def setUp(self):
        if not nginx_installed():
            self.skipTest("nginx is not installed; the test command installs it through scripts/deps.sh")
        self.python = next((p for p in ("/usr/bin/python3", "/bin/python3") if os.access(p, os.X_OK)), None)
        if shutil.which("useradd") is None or shutil.which("setpriv") is None or self.python is None:
            self.skipTest("useradd, setpriv and a python3 every account may run (/usr/bin/python3) are needed")
        self.base = tempfile.mkdtemp(prefix="socket-peers-")
        self.addCleanup(shutil.rmtree, self.base, True)
        os.chmod(self.base, 0o711)
        self.owner = SystemAccount(self, "s")
        # A member of the owner's group: the group bits alone would let it in.
        self.member = SystemAccount(self, "m", groups=[self.owner.name])

    def as_account(self, account, socket_path):
        ran = subprocess.run(["setpriv", "--reuid", account.name, "--regid", str(account.gid), "--init-groups",
                              self.python, "-c", PEER, socket_path], capture_output=True, text=True,
                             timeout=harness.ANSWER_TIMEOUT)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        return ran.stdout.strip()

    def test_only_nginxs_workers_reach_the_socket_of_a_serve_that_is_not_root(self):
        root = os.path.join(self.base, "root")
        os.mkdir(root, 0o750)
        os.chown(root, self.owner.uid, self.owner.gid)
        server = harness.ServeProcess(root)
        server.ready_owner = self.owner.uid
        server.start("--listen", "127.0.0.1:%d" % harness.free_port())
        socket_path = os.path.join(root, "run/apihost.sock")
        try:
            self.assertEqual(ids_of(server.process.pid)[1], self.owner.uid)
            for relative, mode in [("run", 0o700), ("run/httpd", 0o700), ("run/apihost.sock", 0o600)]:
                info = os.lstat(os.path.join(root, relative))
                self.assertEqual((oct(stat.S_IMODE(info.st_mode)), info.st_uid), (oct(mode), self.owner.uid),
                                 relative)
            # (who connects, what comes of it, the log line it leaves)
            cases = [(self.member, "denied", None), (self.owner, "closed", "is not a worker of nginx")]
            for account, outcome, logged in cases:
                with self.subTest(account.name):
                    self.assertEqual(self.as_account(account, socket_path), outcome)
                    if logged:
                        self.assertIn(logged, server.stderr_once_it_holds(logged))
            # nginx's own workers are still served.
            server.context = ssl.create_default_context(cafile=os.path.join(root, "etc/httpd/tls/cert.pem"))
            self.assertEqual(server.request("GET", "/session").status, 401)
        finally:
            self.assertEqual(server.stop(), 0, server.stderr())


if __name__ == "__main__":
    harness.main()
