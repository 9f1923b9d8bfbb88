"""What the package test checks of the running service inside the booted container: the unit's
state, the processes it runs, the password it logs, and the admin interface over HTTPS."""
import hashlib
import json
import os
import re
import time

from package_checks import ACCOUNT, DEFAULTS, STATE, UNIT

READY_TIMEOUT = 60
PASSWORD_LINE = re.compile(r'the password of "admin" is now (\S+) \(shown this once')


def unit_properties(container, *names):
    done = container.run("systemctl", "show", UNIT, "-p", ",".join(names))
    return dict(line.split("=", 1) for line in done.stdout.splitlines() if "=" in line)


def wait_until_settled(container):
    """The unit's ActiveState once it is no longer starting (activating, reloading), within
    READY_TIMEOUT: with Type=notify it stays activating until serve says it is ready."""
    deadline = time.monotonic() + READY_TIMEOUT
    state = None
    while time.monotonic() < deadline:
        state = container.run("systemctl", "is-active", UNIT, check=False).stdout.strip()
        if state not in ("activating", "reloading", "inactive"):
            return state
        time.sleep(0.2)
    return state


def journal(container):
    return container.run("journalctl", "--no-pager", "-o", "cat", "-u", UNIT).stdout


def listen_port(container):
    """The port of the listen address in the service's settings (NIMB_LISTEN=ADDRESS:PORT)."""
    with open(container.path(DEFAULTS)) as f:
        for line in f:
            match = re.match(r"\s*NIMB_LISTEN=\"?([^\"\s]+)\"?", line)
            if match:
                return int(match.group(1).rpartition(":")[2])
    return 443


# A process as the container sees it: pid, parent, the four uids (real, effective, saved, fs), the
# program and its command line. Read inside, where the pids are the ones systemd names.
_PROCESS_LIST = r"""
for d in /proc/[0-9]*; do
  [ -r "$d/status" ] || continue
  uids=$(sed -n 's/^Uid:[[:space:]]*//p' "$d/status" | tr -s '[:space:]' ' ')
  ppid=$(sed -n 's/^PPid:[[:space:]]*//p' "$d/status")
  exe=$(readlink "$d/exe" 2>/dev/null || echo -)
  cmd=$(tr '\0' ' ' < "$d/cmdline" 2>/dev/null)
  printf '%s\t%s\t%s\t%s\t%s\n' "${d#/proc/}" "$ppid" "$uids" "$exe" "$cmd"
done
"""


def processes(container):
    found = []
    for line in container.run("sh", "-c", _PROCESS_LIST).stdout.splitlines():
        fields = line.split("\t")
        if len(fields) == 5 and fields[2].strip():
            pid, ppid, uids, exe, cmd = fields
            found.append({"pid": int(pid), "ppid": int(ppid), "uids": [int(u) for u in uids.split()],
                          "exe": exe, "cmd": cmd.strip()})
    return found


def unit_processes(container):
    """The processes of the unit's control group (serve, and nginx's master and workers, which
    nginx may start outside serve's descendants)."""
    group = unit_properties(container, "ControlGroup")["ControlGroup"]
    for hierarchy in ("/sys/fs/cgroup", "/sys/fs/cgroup/unified", "/sys/fs/cgroup/systemd"):
        # Read inside: the file names the pids of the namespace of whoever reads it.
        done = container.run("cat", hierarchy + group + "/cgroup.procs", check=False)
        if done.returncode == 0:
            pids = {int(line) for line in done.stdout.split()}
            return [p for p in processes(container) if p["pid"] in pids]
    return None


class AdminOverHttps:
    """Requests to the admin interface from inside the container, with curl over HTTPS to the
    loopback address on the service's port (-k: the name checks of the certificate are the web
    host's own tests; here the certificate is compared byte for byte across an upgrade)."""

    def __init__(self, container, port):
        self.container = container
        self.port = port

    def request(self, method, path, body=None, cookie=None, token=None):
        """(status, fields by lower-case name, body text) of one HTTP/1.1 exchange."""
        argv = ["curl", "-sS", "-k", "--http1.1", "--max-time", "30", "-i", "-X", method,
                "--resolve", "localhost:%d:127.0.0.1" % self.port, "https://localhost:%d%s" % (self.port, path)]
        if cookie:
            argv += ["-H", "Cookie: " + cookie]
        if token:
            argv += ["-H", "X-NIMB-Token: " + token]
        if body is not None:
            argv += ["-H", "Content-Type: application/json", "--data-binary", "@-"]
        done = self.container.run(*argv, check=False, stdin=body)
        if done.returncode != 0:
            return None, {}, "curl failed (exit %d): %s" % (done.returncode, done.stderr.strip())
        # The output was read as text, so its CR LF line ends are LF already.
        head, _, text = done.stdout.partition("\n\n")
        lines = head.split("\n")
        fields = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            fields.setdefault(name.strip().lower(), []).append(value.strip())
        return int(lines[0].split()[1]), fields, text

    def login(self, password):
        """(cookie, token) of a new session, or (None, why)."""
        status, fields, text = self.request("POST", "/login", json.dumps({"username": "admin", "password": password}))
        if status != 200:
            return None, "status %s: %s" % (status, text[:300])
        cookie = fields.get("set-cookie", [""])[0].split(";")[0]
        token = _json(text).get("data", {}).get("csrf_token")
        if not cookie or not token:
            return None, "no session cookie or no csrf_token: %r %r" % (fields, text[:300])
        return cookie, token

    def call(self, session, api, version, method, params):
        """The envelope of an API call, or the failure as text."""
        cookie, token = session
        status, _, text = self.request("POST", "/api/%s/%d/%s" % (api, version, method), json.dumps(params),
                                       cookie=cookie, token=token)
        if status != 200:
            return "status %s: %s" % (status, text[:300])
        return _json(text) or text[:300]


def _json(text):
    """The JSON object of text, or {} when it is none (the check that reads it says what came)."""
    try:
        found = json.loads(text)
    except ValueError:
        return {}
    return found if isinstance(found, dict) else {}


def state_digests(container):
    """sha256 of every regular file under the root of the service, by path below it."""
    digests = {}
    top = container.path(STATE)
    for folder, _, files in os.walk(top):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    digests[os.path.relpath(path, top)] = hashlib.sha256(f.read()).hexdigest()
    return digests


def read_state_file(container, relative):
    try:
        with open(os.path.join(container.path(STATE), relative), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def open_files_limits(container, pid):
    """(soft, hard) of a process's limit of open files, from its /proc limits."""
    with open(container.path("/proc/%d/limits" % pid)) as f:
        for line in f:
            if line.startswith("Max open files"):
                soft, hard = line.split()[3:5]
                return int(soft), int(hard)
    return None


def account_uid(container):
    return int(container.run("id", "-u", ACCOUNT).stdout.strip())
