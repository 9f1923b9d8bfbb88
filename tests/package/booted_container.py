"""A Debian tree booted with systemd as its PID 1 by systemd-nspawn, for the package test.

The machine that runs the tests has no systemd as PID 1, so a unit cannot start there. nspawn boots
one in a container: a minimal tree made by mmdebstrap from the machine's own apt sources, kept in a
cache folder and made again when the list of packages it must hold changes. The container has no
network, so the tree holds the package's run-time dependencies already.

nspawn comes from the machine's own systemd-container package, unpacked rather than installed:
installing it would upgrade the machine's systemd. Its version is the installed systemd's, so the
private libsystemd-shared it links is the one the machine has.
"""
import contextlib
import glob
import os
import shutil
import signal
import subprocess
import time

# What the tree holds beyond minbase: an init, the bus systemctl talks to, and curl for the requests
# made from inside (the container has no route to the machine's loopback).
BASE_PACKAGES = ("systemd", "systemd-sysv", "dbus", "curl", "ca-certificates")
BOOT_TIMEOUT = 120
HALT_TIMEOUT = 30
# Where the folder of .deb files the test installs appears inside the container.
DEBS_INSIDE = "/mnt/debs"
PATH_INSIDE = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


class SetupError(Exception):
    """The container could not be made or booted; the message says which step and why."""


def _run(argv, what, **kwargs):
    done = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        raise SetupError("%s failed (exit %d): %s" % (what, done.returncode, (done.stderr or done.stdout).strip()))
    return done.stdout


def apt_sources():
    """The machine's apt source files, given to mmdebstrap so that the tree comes from the same
    mirror and suites (security updates among them) as the packages the .deb was built against."""
    found = [path for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*"))
             if os.path.isfile(path) and path.endswith((".list", ".sources")) and os.path.getsize(path) > 0]
    if not found:
        raise SetupError("no apt source file in /etc/apt: mmdebstrap has no mirror to read")
    return found


def suite():
    return _run(["sh", "-c", ". /etc/os-release && echo $VERSION_CODENAME"], "reading /etc/os-release").strip()


class NspawnTool:
    """systemd-nspawn unpacked into cache/nspawn, of the version of the machine's systemd private
    library (libsystemd-shared), which it links. On a machine without that library, of the version
    apt would install, with the library unpacked beside it (found through LD_LIBRARY_PATH, which the
    loader reads before nspawn's RUNPATH)."""

    def __init__(self, cache):
        self.folder = os.path.join(cache, "nspawn")
        self.program = os.path.join(self.folder, "usr", "bin", "systemd-nspawn")
        self.env = dict(os.environ)

    def ensure(self):
        installed = subprocess.run(["dpkg-query", "-W", "-f=${Status} ${Version}", "libsystemd-shared"],
                                   capture_output=True, text=True).stdout.split()
        with_library = installed[:3] == ["install", "ok", "installed"]
        version = installed[3] if with_library else _candidate("systemd-container")
        packages = ["systemd-container"] + ([] if with_library else ["libsystemd-shared"])
        stamp = os.path.join(self.folder, ".version")
        wanted = "%s %s" % (version, " ".join(packages))
        if not (os.path.exists(self.program) and _read_text(stamp) == wanted):
            self._unpack(packages, version)
            _write_text(stamp, wanted)
        if not with_library:
            self.env["LD_LIBRARY_PATH"] = os.path.join(self.folder, "usr", "lib", _multiarch(), "systemd")
        done = subprocess.run(["ldd", self.program], capture_output=True, text=True, env=self.env)
        missing = [line.strip() for line in done.stdout.splitlines() if "not found" in line]
        if done.returncode != 0 or missing:
            raise SetupError("the unpacked systemd-nspawn cannot run here: %s" % (
                "; ".join(missing) or done.stderr.strip()))
        return self

    def _unpack(self, packages, version):
        shutil.rmtree(self.folder, ignore_errors=True)
        download = self.folder + ".download"
        shutil.rmtree(download, ignore_errors=True)
        os.makedirs(download)
        try:
            _run(["apt-get", "download", *("%s=%s" % (name, version) for name in packages)],
                 "apt-get download " + " ".join(packages), cwd=download)
            for name in packages:
                debs = glob.glob(os.path.join(download, name + "_*.deb"))
                if len(debs) != 1:
                    raise SetupError("apt-get download left %d %s files" % (len(debs), name))
                _run(["dpkg-deb", "-x", debs[0], self.folder], "dpkg-deb -x " + name)
        finally:
            shutil.rmtree(download, ignore_errors=True)


def _candidate(package):
    for line in _run(["apt-cache", "policy", package], "apt-cache policy " + package).splitlines():
        if line.strip().startswith("Candidate:"):
            version = line.split(":", 1)[1].strip()
            if version and version != "(none)":
                return version
    raise SetupError("apt knows no version of %s to download" % package)


def _multiarch():
    return _run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], "dpkg-architecture").strip()


class CachedTree:
    """The container's tree in cache/tree, remade when the packages it must hold change. It is made
    beside and renamed into place once whole, and its stamp names what it holds, so a make that was
    cut short is never taken for a tree."""

    def __init__(self, cache):
        self.path = os.path.join(cache, "tree")
        self.stamp = os.path.join(cache, "tree.packages")

    def ensure(self, packages, log):
        wanted = "%s\n%s\n" % (suite(), " ".join(sorted(set(packages))))
        if os.path.isdir(self.path) and _read_text(self.stamp) == wanted:
            log("container tree: cached (%s)" % self.path)
            return self.path
        if shutil.which("mmdebstrap") is None:
            raise SetupError("mmdebstrap is not installed")
        fresh = self.path + ".new"
        shutil.rmtree(fresh, ignore_errors=True)
        with contextlib.suppress(FileNotFoundError):
            os.remove(self.stamp)
        shutil.rmtree(self.path, ignore_errors=True)
        started = time.monotonic()
        _run(["mmdebstrap", "--variant=minbase", "--include=" + ",".join(sorted(set(packages))), suite(), fresh,
              *apt_sources()], "mmdebstrap", stdin=subprocess.DEVNULL)
        os.rename(fresh, self.path)
        _write_text(self.stamp, wanted)
        log("container tree: made by mmdebstrap in %.0f s" % (time.monotonic() - started))
        return self.path


class BootedContainer:
    """The tree booted by nspawn with its writes going to a tmpfs overlay (--volatile=overlay), so
    each boot starts from the cached tree as it was made. debs is a folder of the machine shown
    read-only at DEBS_INSIDE. Use it as a context manager: leaving it halts the container, and kills
    what is left of it when the halt does not end in time, on every way out."""
    name = "container"

    def __init__(self, nspawn, tree, debs, log):
        self.nspawn = nspawn  # an NspawnTool
        self.tree = tree
        self.debs = debs
        self.log = log
        self.process = None
        self.leader = None  # the container's PID 1, as the machine sees it

    def __enter__(self):
        try:
            self._boot()
        except BaseException:
            self.halt()
            raise
        return self

    def __exit__(self, *exc):
        self.halt()
        return False

    def _boot(self):
        started = time.monotonic()
        cache = os.path.dirname(self.tree)
        self.pid_file = os.path.join(cache, "nspawn.pid")
        self._end_left_over()
        self.console = open(os.path.join(cache, "console.log"), "wb")
        self.process = subprocess.Popen(
            [self.nspawn.program, "--quiet", "--directory", self.tree, "--boot", "--volatile=overlay", "--register=no",
             "--keep-unit", "--private-network", "--console=pipe",
             # IPAddressDeny= and IPAddressAllow= are enforced by BPF programs the container's
             # systemd attaches: without these it could not, and the unit would run unfiltered.
             "--capability=CAP_BPF,CAP_NET_ADMIN", "--system-call-filter=bpf",
             "--bind-ro=%s:%s" % (self.debs, DEBS_INSIDE)],
            stdin=subprocess.DEVNULL, stdout=self.console, stderr=subprocess.STDOUT, start_new_session=True,
            env=self.nspawn.env)
        _write_text(self.pid_file, "%d\n" % self.process.pid)
        deadline = started + BOOT_TIMEOUT
        while self.leader is None:
            if self.process.poll() is not None:
                raise SetupError("systemd-nspawn ended at boot (exit %d): %s" % (self.process.returncode,
                                                                                self.console_text()))
            if time.monotonic() > deadline:
                raise SetupError("systemd-nspawn started no PID 1 within %d s" % BOOT_TIMEOUT)
            self.leader = _first_child(self.process.pid)
            time.sleep(0.1)
        state = ""
        while time.monotonic() < deadline:
            state = self.run("systemctl", "is-system-running", check=False).stdout.strip()
            if state in ("running", "degraded"):
                break
            time.sleep(0.5)
        else:
            raise SetupError("the container's systemd did not finish booting within %d s (state %r)" %
                             (BOOT_TIMEOUT, state))
        if state == "degraded":
            failed = self.run("systemctl", "--failed", "--no-legend", "--plain", check=False).stdout.strip()
            self.log("note: the container booted degraded; failed units: %s" % failed)
        self.log("container: booted in %.1f s (PID 1 is %d on the machine)" % (time.monotonic() - started,
                                                                             self.leader))

    def _end_left_over(self):
        """A run killed outright (SIGKILL) leaves its container running on the tree: it is ended
        before the tree boots again."""
        text = _read_text(self.pid_file)
        if not text or not text.strip().isdigit():
            return
        pid = int(text)
        cmdline = (_read_text("/proc/%d/cmdline" % pid) or "").split("\0")
        if self.tree in cmdline:
            self.log("container: ending the container a killed run left (nspawn pid %d)" % pid)
            leader = _first_child(pid)
            with contextlib.suppress(ProcessLookupError):
                os.kill(leader or pid, signal.SIGKILL)
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
            deadline = time.monotonic() + HALT_TIMEOUT
            while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
                time.sleep(0.1)
        os.remove(self.pid_file)

    def run(self, *argv, check=True, stdin=None, timeout=120):
        """Runs argv inside the container (every namespace of its PID 1, a clean environment)."""
        done = subprocess.run(
            ["nsenter", "--target", str(self.leader), "--all", "env", "-i", "PATH=" + PATH_INSIDE,
             "LANG=C.UTF-8", "SYSTEMD_PAGER=", "SYSTEMD_COLORS=0", "DEBIAN_FRONTEND=noninteractive", *argv],
            input=stdin, capture_output=True, text=True, timeout=timeout)
        if check and done.returncode != 0:
            raise SetupError("in the container, %s failed (exit %d): %s" % (
                " ".join(argv), done.returncode, (done.stderr or done.stdout).strip()))
        return done

    def path(self, inside):
        """The machine's path to a file inside the container, through its PID 1's root."""
        return "/proc/%d/root%s" % (self.leader, inside)

    def console_text(self):
        self.console.flush()
        with open(self.console.name, "rb") as f:
            return f.read()[-4000:].decode(errors="replace")

    def halt(self):
        """Halts the container: SIGTERM asks nspawn for an orderly shutdown; past HALT_TIMEOUT its
        PID 1 is killed, which ends every process of the container, and then nspawn. The mounts are
        nspawn's own namespace's and go with its last process."""
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(HALT_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.log("container: no halt within %d s, killing it" % HALT_TIMEOUT)
                if self.leader is not None:
                    with contextlib.suppress(ProcessLookupError):
                        os.kill(self.leader, signal.SIGKILL)
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(HALT_TIMEOUT)
        self.process = None
        self.console.close()
        with contextlib.suppress(FileNotFoundError):
            os.remove(self.pid_file)


def _first_child(pid):
    for children in glob.glob("/proc/%d/task/*/children" % pid):
        text = _read_text(children)
        if text and text.split():
            return int(text.split()[0])
    return None


def _read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None


def _write_text(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)
