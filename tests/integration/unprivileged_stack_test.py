#!/usr/bin/env python3
"""The whole stack as the service runs it: `apihost serve` started by an account that is not root,
with nginx in front as its child, on a root folder of that account's own and with the environment
a service account gets (its home from the account, the system's PATH). Run as root, the test drops
to the system account nimb-test itself through setpriv (made by scripts/test_account.sh, or here
for the test's length when missing), so it runs in every ordinary test run; run by another user,
serve runs as that user. It proves that serve and nginx's master and workers run under that
account, that every file and folder they make below the root are that account's, the TLS key its
alone, that no other account reaches the sockets below run/ (one in the account's group neither),
that a login, a set and the reload it causes work over HTTPS, and that a port below 1024 needs
CAP_NET_BIND_SERVICE and nothing more.

    unprivileged_stack_test.py --apihost PATH [unittest arguments, e.g. a class name]
"""
import os
import pwd
import random
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
import serve_harness as harness  # noqa: E402
from serve_harness import ANSWER_TIMEOUT, EMBED, PASSWORD, SECURITY  # noqa: E402
from stack_test import Stack, leftovers  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TEST_ACCOUNT = "nimb-test"
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# What a process of another account tells of its connect() to a socket.
CONNECT = ("import socket, sys\n"
           "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
           "s.settimeout(%d)\n"
           "try:\n"
           "    s.connect(sys.argv[1])\n"
           "    print('connected')\n"
           "except OSError as e:\n"
           "    print('refused', e.errno)\n" % ANSWER_TIMEOUT)


def run_as(account, *command, stdin=b""):
    return subprocess.run([*harness.as_account(account), *command], input=stdin, capture_output=True,
                          timeout=ANSWER_TIMEOUT)


def free_port_below(end):
    """A loopback port from 600 up to end that is free now, or None."""
    for port in random.sample(range(600, end), min(50, max(end - 600, 0))):
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    return None


def ids_of(pid):
    """{"Uid": [real, effective, saved, filesystem], "Gid": [...]} of a running process."""
    ids = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, values = line.partition(":")
            if name in ("Uid", "Gid"):
                ids[name] = [int(value) for value in values.split()]
    return ids


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                # The field after the command's closing parenthesis: state, then the parent's pid.
                if int(f.read().rpartition(")")[2].split()[1]) == pid:
                    found.append(int(entry))
        except (OSError, ValueError):  # gone meanwhile
            continue
    return found


def system_python():
    """The system's python3: the interpreter running this test may lie below root's home, where
    another account cannot reach it."""
    found = shutil.which("python3", path=SYSTEM_PATH)
    if found is None:
        raise AssertionError("no python3 on " + SYSTEM_PATH)
    return found


def serve_environment(account):
    """What systemd gives a service of User=account, and the sanitizers' options of the test run."""
    env = {"HOME": account.pw_dir, "USER": account.pw_name, "LOGNAME": account.pw_name, "PATH": SYSTEM_PATH,
           "LANG": "C.UTF-8"}
    env.update({name: value for name, value in os.environ.items() if name.endswith("SAN_OPTIONS")})
    return env


class ServeAsAnAccountOfItsOwn(unittest.TestCase):
    """One stack, started once for the class by the account, on a root that account owns."""

    @classmethod
    def setUpClass(cls):
        if shutil.which("nginx") is None and not os.path.exists("/usr/sbin/nginx"):
            raise unittest.SkipTest("nginx is not installed; the test command installs it through scripts/deps.sh")
        cls.account = cls.serving_account()
        if cls.account.pw_uid == 0:
            raise unittest.SkipTest("no account but root to run serve as")
        cls.folder = tempfile.mkdtemp(prefix="unprivileged-stack-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        # Every account may pass it, as /var/lib: only the modes below the root keep others out.
        os.chmod(cls.folder, 0o755)
        cls.check_the_account_reaches(harness.APIHOST)
        cls.root = cls.new_root("root")
        cls.stack = Stack(cls.root, env=serve_environment(cls.account), account=cls.account)
        cls.addClassCleanup(cls.stop_stack)

    @classmethod
    def new_root(cls, name):
        """A root holding the admin password, made as the package makes its state folder: the
        account's, mode 0750; the password set by the account."""
        root = os.path.join(cls.folder, name)
        os.mkdir(root, 0o750)
        os.chown(root, cls.account.pw_uid, cls.account.pw_gid)
        done = run_as(cls.account, harness.APIHOST, "--root", root, "passwd", stdin=(PASSWORD + "\n").encode())
        if done.returncode != 0:
            raise AssertionError("apihost passwd as %s: %s" % (cls.account.pw_name, done.stderr.decode()))
        return root

    @classmethod
    def serving_account(cls):
        """nimb-test when this runs as root (made for the test's length when missing), else this
        process's own user."""
        if os.geteuid() != 0:
            return pwd.getpwuid(os.geteuid())
        try:
            return pwd.getpwnam(TEST_ACCOUNT)
        except KeyError:
            pass
        made = subprocess.run([os.path.join(REPO, "scripts", "test_account.sh")], capture_output=True,
                              timeout=ANSWER_TIMEOUT)
        if made.returncode != 0:
            raise AssertionError("cannot make the account %s: %s" % (TEST_ACCOUNT, made.stderr.decode()))
        cls.addClassCleanup(subprocess.run, ["userdel", TEST_ACCOUNT], capture_output=True, timeout=ANSWER_TIMEOUT)
        return pwd.getpwnam(TEST_ACCOUNT)

    @classmethod
    def check_the_account_reaches(cls, program):
        if os.geteuid() == 0 and run_as(cls.account, "test", "-x", program).returncode != 0:
            raise AssertionError("%s cannot run %s: the build must be readable by other accounts (a folder "
                                 "on its way that others may not pass?)" % (cls.account.pw_name, program))

    @classmethod
    def stop_stack(cls):
        if cls.stack.process.poll() is None:
            cls.stack.stop()

    def nginx_master(self):
        with open(os.path.join(self.root, "run/httpd/nginx.pid")) as f:
            return int(f.read())

    def test_serve_and_nginx_s_master_and_workers_run_as_the_account(self):
        master = self.nginx_master()
        workers = children_of(master)
        self.assertEqual(len(workers), 2, "nginx's workers")
        processes = [("serve", self.stack.process.pid), ("nginx's master", master)]
        processes += [("an nginx worker", worker) for worker in workers]
        account = [self.account.pw_uid] * 4, [self.account.pw_gid] * 4
        for name, pid in processes:
            with self.subTest(name, pid=pid):
                ids = ids_of(pid)
                self.assertEqual((ids["Uid"], ids["Gid"]), account, "real, effective, saved and file ids")

    def test_a_login_a_set_and_its_reload_work_over_https_and_leave_every_file_the_account_s(self):
        cookie, _ = self.stack.login()
        self.assertEqual(self.stack.call(cookie, SECURITY, 4, "set", {"timeout": 20}).status, 200)
        self.assertEqual(self.stack.call(cookie, SECURITY, 4, "get").json()["data"]["timeout"], 20)
        # Frame blocking changes nginx's config: rendered, checked and reloaded by the account.
        blocked = self.stack.call(cookie, EMBED, 1, "set", {"enable_block": True})
        self.assertEqual(blocked.status, 200, blocked.body)
        self.assertEqual(self.stack.request("GET", "/").all("x-frame-options"), ["SAMEORIGIN"])

        others = []
        for folder, subfolders, files in os.walk(self.root):
            for name in [".", *subfolders, *files]:
                path = os.path.normpath(os.path.join(folder, name))
                info = os.lstat(path)
                if (info.st_uid, info.st_gid) != (self.account.pw_uid, self.account.pw_gid):
                    others.append((os.path.relpath(path, self.root), info.st_uid, info.st_gid))
        self.assertEqual(others, [], "paths below the root of another owner or group than %s's" % self.account.pw_name)
        for needed in ["var/log/events.jsonl", "etc/httpd/tls/cert.pem", "run/apihost.sock"]:
            self.assertTrue(os.path.lexists(os.path.join(self.root, needed)), needed)
        key = os.lstat(os.path.join(self.root, "etc/httpd/tls/key.pem"))
        self.assertTrue(stat.S_ISREG(key.st_mode))
        self.assertEqual(stat.S_IMODE(key.st_mode), 0o600, "the TLS key")

    @unittest.skipUnless(os.geteuid() == 0, "connecting as a second account needs root to become one")
    def test_no_other_account_reaches_the_sockets_below_run_not_even_one_of_its_group(self):
        # nginx runs as serve's own account, so nothing below run/ needs the group: an account that
        # shares it (to read the event log, mode 0640) reaches neither socket. The socket's
        # forwarded fields name the client's address; the peer check behind it is a second line.
        nobody = pwd.getpwnam("nobody")
        strangers = [
            ("nobody", ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid, "--clear-groups"]),
            ("nobody in the account's group", ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid,
                                               "--groups=%d" % self.account.pw_gid]),
        ]
        sockets = ["run/apihost.sock", "run/httpd/control.sock"]
        for who, become in strangers:
            for socket_path in sockets:
                with self.subTest(who=who, socket=socket_path):
                    path = os.path.join(self.root, socket_path)
                    self.assertTrue(stat.S_ISSOCK(os.lstat(path).st_mode), path)
                    done = subprocess.run([*become, "--", system_python(), "-c", CONNECT, path],
                                          capture_output=True, timeout=ANSWER_TIMEOUT)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(done.stdout.split(), [b"refused", b"13"], "EACCES, from the file modes")
        # The account itself still gets its answers through nginx.
        self.assertEqual(self.stack.request("GET", "/session").status, 401)


    @unittest.skipUnless(os.geteuid() == 0, "giving serve one capability and no other right needs root")
    def test_a_port_below_1024_takes_cap_net_bind_service_alone_and_without_it_serve_says_why(self):
        # The service's unit grants the account that capability alone (AmbientCapabilities), and
        # nginx, serve's child, binds the port with it.
        with open("/proc/sys/net/ipv4/ip_unprivileged_port_start") as f:
            first_unprivileged = int(f.read())
        port = free_port_below(min(first_unprivileged, 1024))
        if port is None:
            self.skipTest("no port below %d is free, or every port is open to every account" % first_unprivileged)
        cases = [
            ("no capability", (), "failed (13: Permission denied)"),
            ("CAP_NET_BIND_SERVICE alone", ("--inh-caps=+net_bind_service", "--ambient-caps=+net_bind_service"), None),
        ]
        for name, capability, refusal in cases:
            with self.subTest(name, port=port):
                root = self.new_root("port-%s" % name.split()[0])
                if refusal:
                    done = subprocess.run([*harness.as_account(self.account, *capability), harness.APIHOST, "--root",
                                           root, "serve", "--listen", "127.0.0.1:%d" % port],
                                          env=serve_environment(self.account), stdin=subprocess.DEVNULL,
                                          capture_output=True, timeout=ANSWER_TIMEOUT)
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertIn(("127.0.0.1:%d %s" % (port, refusal)).encode(), done.stderr)
                    self.assertEqual(leftovers(root), [])
                    continue
                stack = Stack(root, port=port, env=serve_environment(self.account), account=self.account,
                              account_options=capability)
                try:
                    cookie, _ = stack.login()
                    self.assertEqual(stack.request("GET", "/session", cookie=cookie).status, 200)
                finally:
                    self.assertEqual(stack.stop(), 0, stack.stderr())
                self.assertEqual(leftovers(root), [])


if __name__ == "__main__":
    harness.main()
