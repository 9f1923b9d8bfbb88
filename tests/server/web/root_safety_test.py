#!/usr/bin/env python3
"""`apihost serve` run as root on a root folder that root owns but another user could change: each
way a local user could have prepared the folder (writing it, writing or owning a folder above it, a
symlink on the way, their own run/ or etc/, a symlink planted where nginx writes its pid file)
is refused with exit 1 and a message that names the folder and why, before anything starts, and
no file outside the root is touched. (A root another user owns is served as that user:
service_test.py.) A root below a folder that everyone may write but that has
the sticky bit, as /tmp has, is served, its folders root's own, and that user (through setpriv)
cannot move its web-API server's socket aside. The other user is the system's `nobody`. Without the
account nginx's workers run as, `nimb-www` (hidden from serve alone, in a mount namespace of its own
where /etc/passwd and /etc/group lack it), serve ends with exit 1 and the command that makes it.

    root_safety_test.py --apihost PATH [unittest arguments, e.g. a class name]
"""
import grp
import os
import pwd
import shutil
import ssl
import stat
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import serve_harness as harness  # noqa: E402

SECRET = b"root's own file\n"


def nginx_installed():
    return shutil.which("nginx") is not None or os.path.exists("/usr/sbin/nginx")


@unittest.skipUnless(os.geteuid() == 0, "serve checks who could change its root only when run as root")
class RootFolders(unittest.TestCase):
    def setUp(self):
        if not nginx_installed():
            self.skipTest("nginx is not installed; the test command installs it through scripts/deps.sh")
        self.nobody = pwd.getpwnam("nobody").pw_uid
        self.base = tempfile.mkdtemp(prefix="root-safety-")
        self.addCleanup(shutil.rmtree, self.base, True)
        os.chmod(self.base, 0o711)  # nginx's workers pass through it to the roots below
        # A file only root may read or write, where a planted symlink points.
        self.secret = os.path.join(self.base, "secret")
        self.where = self.base  # the folder of the case at hand
        with open(self.secret, "wb") as f:
            f.write(SECRET)
        os.chmod(self.secret, 0o600)

    def make_root(self, relative="root"):
        root = os.path.join(self.where, relative)
        os.makedirs(root)
        os.chmod(root, 0o700)
        harness.set_password(root)
        return root

    def serve(self, root):
        """A serve on a free port; another port when one was taken between the probe and the bind."""
        for attempt in range(3):
            server = harness.ServeProcess(root)
            try:
                server.start("--listen", "127.0.0.1:%d" % harness.free_port())
                return server
            except harness.NotStarted as failure:
                if attempt == 2 or "Address already in use" not in failure.stderr:
                    raise

    # Each case lays out the base and returns (root, what the message must say).
    def root_its_group_may_write(self):
        root = self.make_root()
        os.chmod(root, 0o770)
        return root, "the folder %s can be written by its group (mode 0770)" % root

    def root_everyone_may_write(self):
        root = self.make_root()
        os.chmod(root, 0o757)
        return root, "the folder %s can be written by every user (mode 0757)" % root

    def root_below_a_folder_everyone_may_write_without_the_sticky_bit(self):
        root = self.make_root("open/root")
        os.chmod(os.path.join(self.where, "open"), 0o777)
        return root, ("the folder %s/open above %s can be written by other users and has no sticky bit "
                      "(mode 0777)" % (self.where, root))

    def root_below_a_folder_another_user_owns(self):
        root = self.make_root("theirs/root")
        os.chown(os.path.join(self.where, "theirs"), self.nobody, -1)
        return root, "the folder %s/theirs above %s is owned by uid %d (nobody)" % (self.where, root, self.nobody)

    def root_reached_through_a_symlink(self):
        self.make_root("real/root")
        os.symlink(os.path.join(self.where, "real"), os.path.join(self.where, "link"))
        root = os.path.join(self.where, "link", "root")
        return root, "%s/link on the way to %s is a symbolic link" % (self.where, root)

    def run_folder_of_another_user(self):
        # Who owns run/ could move the web-API server's socket aside and bind one of their own.
        root = self.make_root()
        os.mkdir(os.path.join(root, "run"), 0o755)
        os.chown(os.path.join(root, "run"), self.nobody, -1)
        return root, "the folder %s/run is owned by uid %d (nobody)" % (root, self.nobody)

    def etc_folder_of_another_user(self):
        # Who owns etc/ could put a password hash of their own in etc/admin.passwd.
        root = self.make_root()
        os.chown(os.path.join(root, "etc"), self.nobody, -1)
        return root, "the folder %s/etc is owned by uid %d (nobody)" % (root, self.nobody)

    def pid_file_a_symlink_to_a_root_only_file(self):
        root = self.make_root()
        os.makedirs(os.path.join(root, "run/httpd"))
        os.symlink(self.secret, os.path.join(root, "run/httpd/nginx.pid"))
        return root, "%s/run/httpd/nginx.pid is a symbolic link" % root

    def test_a_root_another_user_could_change_is_refused_naming_the_folder_and_why(self):
        cases = [self.root_its_group_may_write, self.root_everyone_may_write,
                 self.root_below_a_folder_everyone_may_write_without_the_sticky_bit,
                 self.root_below_a_folder_another_user_owns, self.root_reached_through_a_symlink,
                 self.run_folder_of_another_user, self.etc_folder_of_another_user,
                 self.pid_file_a_symlink_to_a_root_only_file]
        for case in cases:
            with self.subTest(case.__name__):
                self.where = tempfile.mkdtemp(dir=self.base)
                os.chmod(self.where, 0o711)
                root, expected = case()
                server = harness.ServeProcess(root)
                try:
                    server.start("--listen", "127.0.0.1:%d" % harness.free_port())
                except harness.NotStarted as refused:
                    self.assertEqual(server.process.returncode, 1, refused.stderr)
                    self.assertIn(expected, refused.stderr)
                    self.assertNotIn("serving", refused.stderr)
                else:
                    server.stop()
                    self.fail("serve started on %s" % root)
                with open(self.secret, "rb") as f:
                    self.assertEqual(f.read(), SECRET)
                self.assertEqual(stat.S_IMODE(os.stat(self.secret).st_mode), 0o600)
                self.assertFalse(os.path.exists(os.path.join(root, "run/httpd/nginx.conf")))

    def test_a_root_below_a_sticky_folder_everyone_may_write_is_served_with_folders_of_its_own(self):
        shared = os.path.join(self.where, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        root = self.make_root("shared/root")
        server = self.serve(root)
        server.context = ssl.create_default_context(cafile=os.path.join(root, "etc/httpd/tls/cert.pem"))
        try:
            self.assertEqual(server.request("GET", "/session").status, 401)
            # A local user cannot move the web-API server's socket aside to bind one of their own.
            socket_path = os.path.join(root, "run/apihost.sock")
            moved = subprocess.run(["setpriv", "--reuid", "nobody", "--regid", "nogroup", "--clear-groups",
                                    sys.executable, "-c", "import os, sys; os.rename(sys.argv[1], sys.argv[1] + '.x')",
                                    socket_path], capture_output=True, timeout=harness.ANSWER_TIMEOUT)
            self.assertNotEqual(moved.returncode, 0)
            self.assertIn(b"PermissionError", moved.stderr)
            self.assertTrue(stat.S_ISSOCK(os.lstat(socket_path).st_mode))
        finally:
            self.assertEqual(server.stop(), 0, server.stderr())
        workers = grp.getgrnam("nimb-www").gr_gid
        for relative, mode in [("run", 0o710), ("run/httpd", 0o710)]:
            with self.subTest(relative):
                info = os.lstat(os.path.join(root, relative))
                self.assertTrue(stat.S_ISDIR(info.st_mode))
                self.assertEqual(info.st_uid, 0)
                self.assertEqual(stat.S_IMODE(info.st_mode), mode)
                if mode == 0o710:
                    self.assertEqual(info.st_gid, workers)
        for relative in ["run/httpd/nginx.pid"]:
            with self.subTest(relative):
                info = os.lstat(os.path.join(root, relative)) if os.path.lexists(os.path.join(root, relative)) \
                    else None
                if info is not None:  # nginx removes its pid file when it ends
                    self.assertTrue(stat.S_ISREG(info.st_mode))
                    self.assertEqual(info.st_uid, 0)
        # nginx's logs are serve's standard error: no log folder is made.
        self.assertFalse(os.path.lexists(os.path.join(root, "var/log/httpd")))

    def test_symlinks_where_nginx_once_kept_its_logs_are_neither_followed_nor_written(self):
        root = self.make_root()
        logs = os.path.join(root, "var/log/httpd")
        os.makedirs(logs)
        for name in ["access.log", "error.log", "nginx.out"]:
            os.symlink(self.secret, os.path.join(logs, name))
        server = self.serve(root)
        server.context = ssl.create_default_context(cafile=os.path.join(root, "etc/httpd/tls/cert.pem"))
        try:
            self.assertEqual(server.request("GET", "/").status, 200)
            # An error nginx logs, on serve's standard error and nowhere else.
            self.assertEqual(server.request("GET", "/not-there.html").status, 404)
            self.assertIn("not-there.html", server.stderr_once_it_holds("not-there.html"))
        finally:
            self.assertEqual(server.stop(), 0, server.stderr())
        with open(self.secret, "rb") as f:
            self.assertEqual(f.read(), SECRET)
        self.assertEqual(stat.S_IMODE(os.stat(self.secret).st_mode), 0o600)
        for name in ["access.log", "error.log", "nginx.out"]:
            self.assertTrue(os.path.islink(os.path.join(logs, name)), name)


@unittest.skipUnless(os.geteuid() == 0, "nginx's workers need an account of their own only when serve runs as root")
class WorkerAccount(unittest.TestCase):
    def setUp(self):
        if not nginx_installed():
            self.skipTest("nginx is not installed; the test command installs it through scripts/deps.sh")
        if shutil.which("unshare") is None:
            self.skipTest("unshare (util-linux) is not installed")
        self.base = tempfile.mkdtemp(prefix="worker-account-")
        self.addCleanup(shutil.rmtree, self.base, True)
        os.chmod(self.base, 0o711)  # so that only the account can be what stops serve

    def without_the_account(self, name):
        """A copy of /etc/NAME without its nimb-www line."""
        copy = os.path.join(self.base, name)
        with open("/etc/" + name) as original, open(copy, "w") as f:
            f.writelines(line for line in original if not line.startswith("nimb-www:"))
        return copy

    def test_serve_without_the_account_ends_saying_how_to_make_it(self):
        root = os.path.join(self.base, "root")
        os.mkdir(root, 0o700)
        harness.set_password(root)
        passwd, group = self.without_the_account("passwd"), self.without_the_account("group")
        # The namespace's mounts end with it; the machine's files stay as they are.
        script = 'mount --bind "$1" /etc/passwd && mount --bind "$2" /etc/group && shift 2 && exec "$@"'
        command = ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", passwd, group,
                   harness.APIHOST, "--root", root, "serve", "--listen", "127.0.0.1:%d" % harness.free_port()]
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        try:
            _, stderr = process.communicate(timeout=harness.START_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.terminate()
            process.communicate(timeout=harness.ANSWER_TIMEOUT)
            self.fail("serve ran without the account nimb-www")
        self.assertEqual(process.returncode, 1, stderr)
        self.assertIn(b"there is no user nimb-www for nginx's workers", stderr)
        self.assertIn(b'make it with "adduser --system --group --no-create-home --home /nonexistent '
                      b'--shell /usr/sbin/nologin nimb-www"', stderr)
        self.assertNotIn(b"serving", stderr)


if __name__ == "__main__":
    harness.main()
