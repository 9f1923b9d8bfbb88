#!/usr/bin/env python3
"""The package test: the built nimb-admin .deb installed on this machine (files, modes, owners, the
account, the state folder; then purged, leaving the machine as it was), then in a container booted
with systemd as PID 1: installed, started by systemd, logged in to over HTTPS, a setting changed,
upgraded to a higher version with every store kept, removed and purged.

    package_test.py --deb dist/nimb-admin_VERSION_ARCH.deb --cache BUILD_DIR/package-test

Each check prints one line, "ok" or "FAIL" with what was expected and what was found; a failed
check that later ones depend on ends the run. Exit status 0 only when every check passed.
"""
import argparse
import os
import re
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import booted_container  # noqa: E402
import package_checks as pc  # noqa: E402
import service_checks as sc  # noqa: E402
import upgrade_package  # noqa: E402

TREE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAX_EXPOSURE = 1.5
SECURITY = ("NIMB.Core.Security.TAV", 4)
# A time-out other than the default, and sessions kept across restarts (by default a restart ends
# every session), so that the session of before the upgrade may be used after it.
NEW_SETTING = {"timeout": 30, "restart_clean_session": False}
# Each other store written once before the upgrade, so that each is there to be kept: (API, version,
# params, the file it writes below the root).
OTHER_STORES = [
    ("NIMB.Core.Security.TAV.Embed", 1, {"enable_block": True, "whitelist": ["https://app.example.com"]},
     "etc/csp/IframeWhitelist.json"),
    ("NIMB.Core.Security.TAV.Proxy", 1, {"proxylist": ["10.0.0.0/8"]}, "etc/httpd/trusted_proxies.json"),
]
STORE_FILES = ["etc/system.conf", "etc/admin.passwd", "etc/httpd/tls/cert.pem", "etc/httpd/tls/key.pem"] + \
    [store for *_, store in OTHER_STORES]
# For one start, a soft limit of open files below the hard one, set by a drop-in of the run's own in
# /run: serve raises it to the hard one, through the unit's system-call filter.
LIMITS_DROP_IN = "/run/systemd/system/nimb-admin.service.d/open-files.conf"
LOW_SOFT, HARD = 1024, 8192


def installed_packages(target):
    out = target.run("dpkg-query", "-W", "-f=${Package} ${Status}\n").stdout
    return {line.split()[0] for line in out.splitlines() if line.endswith(" installed")}


def machine_phase(deb, checks):
    """Install on this machine, check, purge, and put back what the package left that was not here
    before (its account, packages apt pulled in for it)."""
    machine = pc.LocalMachine()
    before = pc.package_status(machine)
    checks.require("machine: %s is not installed before the test (it would be purged)" % pc.PACKAGE,
                   before is None, "not installed", before)
    had_account = pc.account(machine) is not None
    had_group = machine.run("getent", "group", pc.ACCOUNT, check=False).returncode == 0
    packages_before = installed_packages(machine)
    listed = None
    try:
        done = machine.run(*pc.APT, "install", os.path.abspath(deb), check=False)
        checks.require("machine: apt-get install %s" % os.path.basename(deb), done.returncode == 0, "exit 0",
                       "exit %d: %s" % (done.returncode, done.stderr.strip()[-2000:]))
        listed = pc.listed_paths(machine)
        pc.check_installed(machine, checks)
    finally:
        if pc.package_status(machine) is not None:
            done = machine.run(*pc.APT, "purge", pc.PACKAGE, check=False)
            checks.check("machine: apt-get purge %s" % pc.PACKAGE, done.returncode == 0, "exit 0",
                         "exit %d: %s" % (done.returncode, done.stderr.strip()[-2000:]))
        if listed is not None:
            pc.check_purged(machine, checks, listed)
        pulled_in = sorted(installed_packages(machine) - packages_before)
        if pulled_in:
            checks.note("purging what apt installed for the package: %s" % " ".join(pulled_in))
            machine.run(*pc.APT, "purge", *pulled_in, check=False)
        if not had_account and pc.account(machine) is not None:
            checks.note("the purge left the account %s (as the package says it does); removed, as it was "
                        "not here before" % pc.ACCOUNT)
            machine.run("userdel", pc.ACCOUNT)
        if not had_group and machine.run("getent", "group", pc.ACCOUNT, check=False).returncode == 0:
            machine.run("groupdel", pc.ACCOUNT)


class ContainerRun:
    """The package's life in the booted container: install, service, upgrade, remove, purge."""

    def __init__(self, container, checks, deb, upgrade, upgrade_version):
        self.c = container
        self.checks = checks
        self.deb = os.path.join(booted_container.DEBS_INSIDE, os.path.basename(deb))
        self.upgrade = os.path.join(booted_container.DEBS_INSIDE, os.path.basename(upgrade))
        self.upgrade_version = upgrade_version

    def apt(self, what, *args):
        started = time.monotonic()
        done = self.c.run(*pc.APT, *args, check=False, timeout=600)
        self.checks.require("container: apt-get %s (%.1f s)" % (what, time.monotonic() - started),
                            done.returncode == 0, "exit 0",
                            "exit %d: %s" % (done.returncode, (done.stderr + done.stdout).strip()[-3000:]))

    def debian_nginx(self):
        return self.c.run("systemctl", "is-active", "nginx.service", check=False).stdout.strip()

    def run(self):
        checks = self.checks
        # The package must not start Debian's own nginx, and must work beside it: it is stopped for
        # the install, and runs through the upgrade.
        self.c.run("systemctl", "stop", "nginx.service", check=False)
        self.apt("install " + os.path.basename(self.deb), "install", self.deb)
        pc.check_installed(self.c, checks)
        listed = pc.listed_paths(self.c)
        first_pid = self.check_service("after the install")
        checks.equal("container: the install left Debian's nginx.service stopped", "inactive", self.debian_nginx())

        passwords = sc.PASSWORD_LINE.findall(sc.journal(self.c))
        checks.require("container: journalctl -u %s shows the first password once" % pc.UNIT, len(passwords) == 1,
                       "one line", "%d lines" % len(passwords))
        admin = sc.AdminOverHttps(self.c, sc.listen_port(self.c))
        session = admin.login(passwords[0])
        checks.require("container: login as admin over HTTPS with that password", session[0] is not None,
                       "200 and a session cookie", session[1])
        for api, version, params in [(*SECURITY, NEW_SETTING)] + [store[:3] for store in OTHER_STORES]:
            answer = admin.call(session, api, version, "set", params)
            checks.require("container: %s %d set %s over HTTPS" % (api, version, params),
                           isinstance(answer, dict) and answer.get("ok") is True, '{"ok": true, ...}', answer)
        self.check_setting(admin, session, "after the set")
        self.check_exposure()
        self.check_processes(first_pid)

        self.c.run("systemctl", "start", "nginx.service", check=False)
        nginx_before = self.debian_nginx()
        checks.note("Debian's nginx.service is %s for the upgrade" % nginx_before)
        self.check_upgrade(admin, session, first_pid, listed, nginx_before)
        self.check_remove_and_purge(listed)

    def check_service(self, when):
        """The unit active, of Type=notify, as the account; its MainPID."""
        checks = self.checks
        state = sc.wait_until_settled(self.c)
        if state != "active":
            status = self.c.run("systemctl", "status", "--no-pager", "-l", pc.UNIT, check=False).stdout
            checks.note("systemctl status %s:\n%s" % (pc.UNIT, status[-4000:]))
        checks.require("container: systemd reports %s active %s" % (pc.UNIT, when), state == "active", "active",
                       state)
        props = sc.unit_properties(self.c, "Type", "User", "MainPID", "NRestarts")
        checks.equal("container: the unit is Type=notify", "notify", props.get("Type"))
        checks.equal("container: the unit runs as User=%s" % pc.ACCOUNT, pc.ACCOUNT, props.get("User"))
        checks.equal("container: the unit has not been restarted by systemd (NRestarts)", "0", props.get("NRestarts"))
        # Ready means serving: the page answers the moment systemd calls the unit active.
        status, _, text = sc.AdminOverHttps(self.c, sc.listen_port(self.c)).request("GET", "/")
        checks.equal("container: the page answers over HTTPS once the unit is active (%s)" % when, 200, status)
        return int(props.get("MainPID", "0"))

    def check_setting(self, admin, session, when):
        answer = admin.call(session, *SECURITY, "get", {})
        data = answer.get("data", {}) if isinstance(answer, dict) else {}
        found = {key: data.get(key) for key in NEW_SETTING} if data else answer
        self.checks.equal("container: get reads the changed settings back %s" % when, NEW_SETTING, found)

    def check_exposure(self):
        done = self.c.run("systemd-analyze", "security", "--no-pager", pc.UNIT, check=False)
        match = re.search(r"Overall exposure level for %s: ([0-9.]+)" % re.escape(pc.UNIT), done.stdout)
        score = float(match.group(1)) if match else None
        ok = self.checks.check("container: systemd-analyze security %s at most %.1f (the installed unit, loaded)" % (
            pc.UNIT, MAX_EXPOSURE), score is not None and score <= MAX_EXPOSURE, "<= %.1f" % MAX_EXPOSURE,
            score if score is not None else done.stdout[-500:] + done.stderr[-500:])
        if score is not None:
            self.checks.note("exposure %.1f" % score)
        if not ok:
            self.checks.note("\n".join(line for line in done.stdout.splitlines() if line.startswith("✗")))

    def check_processes(self, main_pid):
        checks = self.checks
        uid = sc.account_uid(self.c)
        group = sc.unit_processes(self.c)
        checks.require("container: the unit's control group lists its processes", bool(group), "processes", group)
        for p in group:
            checks.note("%6d %-24s uids %s" % (p["pid"], p["cmd"][:60], p["uids"]))
        roles = [
            ("serve (the unit's MainPID)", lambda p: p["pid"] == main_pid and p["exe"] == "/usr/sbin/apihost"),
            ("nginx's master", lambda p: p["cmd"].startswith("nginx: master process")),
            ("each of nginx's workers", lambda p: p["cmd"].startswith("nginx: worker process")),
        ]
        for role, matches in roles:
            members = [p for p in group if matches(p)]
            checks.check("container: %s runs as %s (uid %d: real, effective, saved, fs)" % (role, pc.ACCOUNT, uid),
                         members and all(p["uids"] == [uid] * 4 for p in members),
                         "at least one, all [%d]*4" % uid, [(p["pid"], p["uids"]) for p in members])
        others = [p for p in group if p["uids"] != [uid] * 4]
        checks.check("container: every process of the unit runs as %s" % pc.ACCOUNT, not others, "none otherwise",
                     [(p["pid"], p["cmd"], p["uids"]) for p in others])
        # Outside the unit too: nothing runs the package's program or works on its root as root.
        as_root = [p for p in sc.processes(self.c) if 0 in p["uids"] and
                   (p["exe"] == "/usr/sbin/apihost" or pc.STATE in p["cmd"])]
        checks.check("container: no process of the package runs as root", not as_root, "none",
                     [(p["pid"], p["cmd"]) for p in as_root])

    def check_upgrade(self, admin, session, first_pid, listed, nginx_before):
        checks = self.checks
        digests = sc.state_digests(self.c)
        events = sc.read_state_file(self.c, "var/log/events.jsonl") or b""
        stores = sorted(path for path in digests if path.startswith("etc/"))
        checks.check("container: each store, the password file, certificate and key are there before the upgrade",
                     all(path in digests for path in STORE_FILES), STORE_FILES, stores)

        self.apt("install %s (the upgrade)" % os.path.basename(self.upgrade), "install", self.upgrade)
        version = self.c.run("dpkg-query", "-W", "-f=${Version}", pc.PACKAGE).stdout
        checks.equal("container: dpkg has the higher version installed", self.upgrade_version, version)
        new_pid = self.check_service("after the upgrade")
        checks.check("container: the upgrade restarted the service (a new MainPID)", new_pid not in (0, first_pid),
                     "a MainPID other than %d" % first_pid, new_pid)

        after = sc.state_digests(self.c)
        changed = [path for path in stores if after.get(path) != digests[path]]
        checks.check("container: every store, the password file, the certificate and the key byte for byte "
                     "(sha256 of %d files under etc/)" % len(stores), not changed, "none changed",
                     ", ".join(changed))
        for path in STORE_FILES:
            checks.equal("container: sha256 of %s kept" % path, digests.get(path), after.get(path))
        events_after = sc.read_state_file(self.c, "var/log/events.jsonl") or b""
        checks.check("container: the event log keeps its %d old lines as they were" % events.count(b"\n"),
                     events_after.startswith(events), "the old text as its start",
                     "%d bytes, of which the first %d differ" % (len(events_after), len(events)))
        passwords = sc.PASSWORD_LINE.findall(sc.journal(self.c))
        checks.equal("container: no new password after the upgrade (still one in the journal)", 1, len(passwords))
        self.check_setting(admin, session, "with the session cookie from before the upgrade")
        checks.equal("container: Debian's nginx.service is as before the upgrade", nginx_before, self.debian_nginx())
        self.check_processes(new_pid)
        self.check_descriptor_limit()

    def check_descriptor_limit(self):
        """serve raises its soft limit of open files to the hard one at start, and nginx gets it:
        the system-call filter must leave it setrlimit."""
        self.c.run("sh", "-c", 'mkdir -p "${0%/*}" && printf "[Service]\\nLimitNOFILE=%s:%s\\n" "$1" "$2" >"$0"',
                   LIMITS_DROP_IN, str(LOW_SOFT), str(HARD))
        try:
            self.c.run("systemctl", "daemon-reload")
            self.c.run("systemctl", "restart", pc.UNIT)
            state = sc.wait_until_settled(self.c)
            self.checks.require("container: the unit restarts with LimitNOFILE=%d:%d" % (LOW_SOFT, HARD),
                                state == "active", "active", state)
            group = sc.unit_processes(self.c) or []
            limits = {p["pid"]: sc.open_files_limits(self.c, p["pid"]) for p in group}
            self.checks.check("container: serve raised its open files from %d to %d under the system-call filter, "
                              "and nginx holds that too" % (LOW_SOFT, HARD),
                              group and all(limit == (HARD, HARD) for limit in limits.values()),
                              "(%d, %d) in each process" % (HARD, HARD), limits)
        finally:
            self.c.run("rm", "-rf", os.path.dirname(LIMITS_DROP_IN))
            self.c.run("systemctl", "daemon-reload")

    def check_remove_and_purge(self, listed):
        checks = self.checks
        stores = {path: digest for path, digest in sc.state_digests(self.c).items() if not path.startswith("run/")}
        self.apt("remove %s" % pc.PACKAGE, "remove", pc.PACKAGE)
        checks.equal("container: after the remove, dpkg keeps only its config files", "deinstall ok config-files",
                     pc.package_status(self.c))
        state = self.c.run("systemctl", "is-active", pc.UNIT, check=False).stdout.strip()
        checks.check("container: the remove stopped the service", state in ("inactive", "unknown"),
                     "inactive", state)
        uid = sc.account_uid(self.c)
        left = [p for p in sc.processes(self.c) if uid in p["uids"]]
        checks.check("container: no process of %s is left" % pc.ACCOUNT, not left, "none",
                     [(p["pid"], p["cmd"]) for p in left])
        # The stop writes the sessions it keeps (their last use) and may log: var/ stays, etc/ is
        # left byte for byte.
        after = sc.state_digests(self.c)
        lost = [path for path in stores if path not in after]
        checks.check("container: the remove leaves every file under %s (%d outside run/)" % (pc.STATE, len(stores)),
                     not lost, "all there", "gone: " + ", ".join(lost))
        changed = [path for path in stores if path.startswith("etc/") and after.get(path) != stores[path]]
        checks.check("container: the remove leaves the stores under etc/ byte for byte", not changed,
                     "none changed", ", ".join(changed))
        checks.check("container: the remove leaves %s" % pc.DEFAULTS, os.path.exists(self.c.path(pc.DEFAULTS)),
                     "there", "gone")

        self.apt("purge %s" % pc.PACKAGE, "purge", pc.PACKAGE)
        pc.check_purged(self.c, checks, listed)
        # The package leaves its system account, as Debian's packages leave theirs: a file the account
        # owned elsewhere keeps its name, and its id is not given to another account.
        checks.check("container: the account %s stays after the purge, as the package says" % pc.ACCOUNT,
                     pc.account(self.c) is not None, "a passwd entry", "none")


def container_phase(deb, cache, checks):
    packages = list(booted_container.BASE_PACKAGES)
    for name in ("Pre-Depends", "Depends"):
        packages += pc.first_alternatives(upgrade_package.field(deb, name))
    checks.note("the container's tree holds: %s" % " ".join(sorted(set(packages))))
    nspawn = booted_container.NspawnTool(cache).ensure()
    tree = booted_container.CachedTree(cache).ensure(packages, checks.note)
    debs = os.path.join(cache, "debs")
    shutil.rmtree(debs, ignore_errors=True)
    os.makedirs(debs)
    shutil.copy(deb, debs)
    started = time.monotonic()
    upgrade, upgrade_version = upgrade_package.make_upgrade(TREE, deb, os.path.join(cache, "upgrade"), debs)
    checks.note("upgrade package: %s, built in %.0f s" % (os.path.basename(upgrade), time.monotonic() - started))
    with booted_container.BootedContainer(nspawn, tree, debs, checks.note) as container:
        ContainerRun(container, checks, deb, upgrade, upgrade_version).run()


def _end_on_signal(signum, _frame):
    # SIGTERM and SIGHUP end the run the way Ctrl-C does, through every cleanup on the way out.
    raise SystemExit(128 + signum)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--deb", required=True, help="the built nimb-admin .deb")
    parser.add_argument("--cache", required=True, help="where the container's tree and nspawn are kept")
    parser.add_argument("--container-only", action="store_true", help="leave this machine alone")
    args = parser.parse_args()
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, _end_on_signal)
    args.cache = os.path.abspath(args.cache)
    os.makedirs(args.cache, exist_ok=True)
    checks = pc.Checks()
    started = time.monotonic()
    if not args.container_only:
        try:
            machine_phase(args.deb, checks)
        except pc.Stop as stop:
            print("machine phase stopped: %s" % stop, flush=True)
        checks.note("machine phase: %.0f s" % (time.monotonic() - started))
    try:
        container_phase(args.deb, args.cache, checks)
    except pc.Stop as stop:
        print("container phase stopped: %s" % stop, flush=True)
    except booted_container.SetupError as error:
        checks.check("container set up", False, "a booted container", str(error))
    except upgrade_package.BuildError as error:
        checks.check("the upgrade package built", False, "a .deb", str(error))
    print("package test: %d checks passed, %d failed, in %.0f s" % (checks.passed, len(checks.failures),
                                                                     time.monotonic() - started))
    for failure in checks.failures:
        print("  failed: %s" % failure)
    return 0 if not checks.failures else 1


if __name__ == "__main__":
    sys.exit(main())
