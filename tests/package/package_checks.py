"""What the package test checks, wherever the package is installed: on the machine itself or in the
booted container. A target runs commands as root there and reads its files through a path prefix."""
import os
import re
import stat
import subprocess

PACKAGE = "nimb-admin"
ACCOUNT = "nimb"
STATE = "/var/lib/nimb"
DEFAULTS = "/etc/default/nimb-admin"
UNIT = "nimb-admin.service"
APT = ["apt-get", "-y", "-o", "DPkg::Lock::Timeout=300", "--no-install-recommends"]
NO_LOGIN_SHELLS = ("/usr/sbin/nologin", "/sbin/nologin", "/bin/false", "/usr/bin/false")


class Stop(Exception):
    """A check failed that the next ones build on: the run ends here."""


class Checks:
    """Prints each check as it is made, and what was expected and found when it fails."""

    def __init__(self):
        self.passed = 0
        self.failures = []

    def check(self, what, ok, expected=None, found=None):
        if ok:
            self.passed += 1
            print("ok    %s" % what, flush=True)
        else:
            detail = "" if expected is None else ": expected %s, found %s" % (expected, found)
            self.failures.append(what + detail)
            print("FAIL  %s%s" % (what, detail), flush=True)
        return ok

    def equal(self, what, expected, found):
        return self.check(what, expected == found, repr(expected), repr(found))

    def require(self, what, ok, expected=None, found=None):
        if not self.check(what, ok, expected, found):
            raise Stop(what)

    def note(self, text):
        print("      %s" % text, flush=True)


class LocalMachine:
    """The machine the test runs on."""
    name = "machine"

    def run(self, *argv, check=True, stdin=None, timeout=600):
        done = subprocess.run(argv, input=stdin, capture_output=True, text=True, timeout=timeout,
                              env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        if check and done.returncode != 0:
            raise Stop("%s failed (exit %d): %s" % (" ".join(argv), done.returncode,
                                                    (done.stderr or done.stdout).strip()))
        return done

    def path(self, inside):
        return inside


def package_status(target):
    """dpkg's status of the package ("install ok installed", "deinstall ok config-files", ...), or
    None when dpkg knows nothing of it (never installed, or purged)."""
    done = target.run("dpkg-query", "-W", "-f=${Status}", PACKAGE, check=False)
    return done.stdout.strip() if done.returncode == 0 and done.stdout.strip() else None


def listed_paths(target):
    return [line for line in target.run("dpkg", "-L", PACKAGE).stdout.splitlines() if line.startswith("/")]


def account(target):
    """(passwd fields, shadow password field) of the account, or None when there is none."""
    entry = target.run("getent", "passwd", ACCOUNT, check=False).stdout.strip()
    if not entry:
        return None
    shadow = target.run("getent", "shadow", ACCOUNT, check=False).stdout.strip().split(":")
    return entry.split(":"), shadow[1] if len(shadow) > 1 else None


def _mode(st):
    return "%04o" % stat.S_IMODE(st.st_mode)


# What the package must install, with its mode: (description, the path or its alternatives, mode).
INSTALLED_FILES = [
    ("the program apihost", ("/usr/sbin/apihost",), "0755"),
    ("the module", ("/usr/lib/nimb/NIMB.Core.Security.TAV.so",), "0644"),
    ("the page", ("/usr/share/nimb/www/index.html",), "0644"),
    ("the unit", ("/lib/systemd/system/nimb-admin.service", "/usr/lib/systemd/system/nimb-admin.service"), "0644"),
    ("the service's settings", (DEFAULTS,), "0644"),
    ("the manual page apihost(8)", ("/usr/share/man/man8/apihost.8.gz",), "0644"),
]


def check_installed(target, checks):
    """The files, modes and owners of the installed package, its account and its state folder."""
    where = target.name
    checks.require("%s: dpkg has %s installed" % (where, PACKAGE), package_status(target) == "install ok installed",
                   "install ok installed", package_status(target))
    listed = set(listed_paths(target))
    for what, alternatives, mode in INSTALLED_FILES:
        present = [path for path in alternatives if path in listed and os.path.isfile(target.path(path))]
        if not checks.check("%s: %s installed as %s" % (where, what, " or ".join(alternatives)), bool(present),
                            "a file listed by dpkg -L", "none"):
            continue
        st = os.stat(target.path(present[0]))
        checks.equal("%s: %s has mode %s" % (where, present[0], mode), mode, _mode(st))
    # The program finds the host libraries in the package's private folder.
    done = target.run("/usr/sbin/apihost", "--help", check=False)
    checks.check("%s: /usr/sbin/apihost --help runs" % where, done.returncode == 0, "exit 0",
                 "exit %d: %s" % (done.returncode, done.stderr.strip()[-500:]))
    conffiles = target.run("dpkg-query", "-W", "-f=${Conffiles}", PACKAGE).stdout
    checks.check("%s: %s is a conffile" % (where, DEFAULTS), DEFAULTS in conffiles.split(), "listed in Conffiles",
                 conffiles.strip() or "no conffile")

    # Every path of the package belongs to root and only root may change it: a file the service's
    # account could write would let it change the program that the next start runs.
    unsafe = []
    for path in sorted(listed):
        try:
            st = os.lstat(target.path(path))
        except FileNotFoundError:
            unsafe.append("%s missing" % path)
            continue
        if stat.S_ISLNK(st.st_mode):
            continue
        if st.st_uid != 0 or st.st_gid != 0:
            unsafe.append("%s owned by %d:%d" % (path, st.st_uid, st.st_gid))
        if st.st_mode & (stat.S_IWGRP | stat.S_IWOTH | stat.S_ISUID | stat.S_ISGID):
            unsafe.append("%s mode %s" % (path, _mode(st)))
    checks.check("%s: each of the %d paths of dpkg -L is there, root's, and not writable by others or set-id" %
                 (where, len(listed)), not unsafe, "none otherwise", "; ".join(unsafe[:10]))

    found = account(target)
    checks.require("%s: the account %s exists" % (where, ACCOUNT), found is not None, "a passwd entry", "none")
    (name, _, uid, gid, _, home, shell), password = found
    checks.check("%s: %s is a system account (uid below 1000)" % (where, ACCOUNT), int(uid) < 1000, "uid < 1000", uid)
    checks.check("%s: %s has no login shell" % (where, ACCOUNT), shell in NO_LOGIN_SHELLS,
                 " or ".join(NO_LOGIN_SHELLS), shell)
    checks.check("%s: %s has no password (locked in shadow)" % (where, ACCOUNT),
                 password is not None and (password in ("*", "!", "!!", "!*") or password.startswith("!")) and
                 not password.lstrip("!").startswith("$"), "'*' or '!'", password)
    group = target.run("getent", "group", gid).stdout.split(":")[0]

    try:
        st = os.stat(target.path(STATE))
    except FileNotFoundError:
        checks.check("%s: %s exists" % (where, STATE), False, "a folder", "none")
        return
    checks.check("%s: %s is a folder" % (where, STATE), stat.S_ISDIR(st.st_mode), "a folder", _mode(st))
    checks.equal("%s: %s has mode 0750" % (where, STATE), "0750", _mode(st))
    checks.equal("%s: %s is owned by %s:%s" % (where, STATE, ACCOUNT, group), (int(uid), int(gid)),
                 (st.st_uid, st.st_gid))


def check_purged(target, checks, listed):
    """After a purge: dpkg knows nothing of the package, and no path of it is left. A folder it
    listed may stay while it holds what others put there (/usr/sbin, /etc/default, /lib, which
    is a link to usr/lib ...) or another package owns it too; each file it listed must be gone."""
    where = target.name
    checks.equal("%s: dpkg knows nothing of %s after the purge" % (where, PACKAGE), None, package_status(target))
    left = [path for path in (STATE, DEFAULTS) if os.path.lexists(target.path(path))]
    for path in sorted(set(listed) - {STATE, DEFAULTS}):
        full = target.path(path)
        if path == "/." or not os.path.lexists(full):
            continue
        if os.path.isdir(full) and (os.listdir(full) or
                                    target.run("dpkg-query", "-S", path, check=False).returncode == 0):
            continue
        left.append(path)
    checks.check("%s: no path of the package is left, nor %s or %s (%d paths listed before)" % (
        where, STATE, DEFAULTS, len(listed)), not left, "none", ", ".join(left))
    enabled = [os.path.join(folder, name) for folder in ("/etc/systemd/system/multi-user.target.wants",)
               for name in (UNIT,) if os.path.lexists(target.path(os.path.join(folder, name)))]
    checks.check("%s: the unit is no longer enabled" % where, not enabled, "no link", ", ".join(enabled))


def first_alternatives(field):
    """The package names of a Depends field, the first of each set of alternatives, versions
    dropped: "libc6 (>= 2.34), nginx-light | nginx" gives ["libc6", "nginx-light"]."""
    names = []
    for group in field.split(","):
        group = group.strip()
        if group:
            names.append(re.split(r"[\s(:]", group.split("|")[0].strip())[0])
    return names
