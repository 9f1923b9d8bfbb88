#!/usr/bin/env python3
"""Sets through the whole stack (`apihost serve` with nginx in front) cut short as a crash or a full
disk would cut them: every set stands whole or is undone whole, "get" and what nginx serves agree
after a restart, and a set whose answer the client received is never undone.

- KilledSets: serve gets SIGKILL as soon as the n-th write of a set lands in etc/, etc/csp/ or
  var/lib/undo/ (seen through inotify), for n = 1, 2, ... until a set runs to its answer; after
  each kill serve starts again on the same root.
- FullDisk: etc/ is a small tmpfs (root only), filled to fewer and fewer free pages so that some set
  writes its first store and finds no room for its second.

    interrupted_sets_test.py --apihost PATH [unittest arguments, e.g. a class name]
"""
import ctypes
import http.client
import os
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
import serve_harness as harness  # noqa: E402
from serve_harness import EMBED, SECURITY  # noqa: E402
from set_path_test import frame_sources  # noqa: E402
from stack_test import StackCase  # noqa: E402

STORES = ["etc/system.conf", "etc/csp/IframeWhitelist.json", "etc/httpd/trusted_proxies.json"]
WATCHED = ["etc", "etc/csp", "var/lib/undo"]
MANIFEST = "var/lib/undo/manifest"

IN_CLOSE_WRITE = 0x008
IN_MOVED_TO = 0x080
IN_CREATE = 0x100
IN_DELETE = 0x200
EVENT_HEADER = 16  # struct inotify_event: int wd; uint32 mask, cookie, len; then the name


class WriteWatcher:
    """The writes below root's watched folders, seen through inotify: file made, closed after a
    write, renamed in, removed. With kill_at=(n, pid), sends SIGKILL to pid as soon as the n-th
    event has been read. Folders that are not there are not watched."""

    MASK = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE

    def __init__(self, root, kill_at=None):
        self.kill_at = kill_at
        self.events = []  # (folder, name, mask) in the order read
        self.killed_after = None  # the event at which the kill was sent
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1: " + os.strerror(ctypes.get_errno()))
        self.folders = {}
        for folder in WATCHED:
            path = os.path.join(root, folder)
            if not os.path.isdir(path):
                continue
            wd = libc.inotify_add_watch(self.fd, path.encode(), self.MASK)
            if wd < 0:
                raise OSError(ctypes.get_errno(), "inotify_add_watch %s: %s" %
                              (folder, os.strerror(ctypes.get_errno())))
            self.folders[wd] = folder
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping.is_set():
            ready, _, _ = select.select([self.fd], [], [], 0.02)
            if not ready:
                continue
            data = os.read(self.fd, 65536)
            offset = 0
            while offset + EVENT_HEADER <= len(data):
                wd, mask, _, length = (int.from_bytes(data[offset + i:offset + i + 4], sys.byteorder)
                                       for i in (0, 4, 8, 12))
                name = data[offset + EVENT_HEADER:offset + EVENT_HEADER + length].rstrip(b"\0").decode()
                offset += EVENT_HEADER + length
                self.events.append((self.folders.get(wd, "?"), name, mask))
                if self.kill_at and self.killed_after is None and len(self.events) == self.kill_at[0]:
                    os.kill(self.kill_at[1], signal.SIGKILL)
                    self.killed_after = self.events[-1]

    def stop(self):
        """Stops watching; the events seen."""
        # The events of the last writes may still be on their way to the descriptor.
        time.sleep(0.05)
        self.stopping.set()
        self.thread.join()
        os.close(self.fd)
        return self.events


def describe(event):
    folder, name, mask = event
    kinds = [text for bit, text in ((IN_CREATE, "made"), (IN_CLOSE_WRITE, "written"),
                                    (IN_MOVED_TO, "renamed in"), (IN_DELETE, "removed")) if mask & bit]
    return "%s/%s %s" % (folder, name, "+".join(kinds))


class SetCase:
    """One set under test: params_before and params_after lead to two states that "get" and the
    page tell apart; observe(stack, cookie) is the state as both show it."""

    def __init__(self, name, api, version, params_before, params_after, observe):
        self.name = name
        self.api = api
        self.version = version
        self.params_before = params_before
        self.params_after = params_after
        self.observe = observe


def whitelist_state(stack, cookie):
    """(the whitelist "get" reports, the sources nginx puts in the page's frame-ancestors)."""
    listed = stack.call(cookie, EMBED, 1, "get").json()["data"]["whitelist"]
    return sorted(listed or []), sorted(frame_sources(stack.request("GET", "/")) or [])


def security_state(stack, cookie):
    data = stack.call(cookie, SECURITY, 4, "get").json()["data"]
    return data["timeout"], data["notify_ip_change"]


WHITELIST_SET = SetCase("whitelist", EMBED, 1,
                        {"enable_block": True, "whitelist": ["https://before.example"]},
                        {"enable_block": True, "whitelist": ["https://after-1.example", "https://after-2.example"]},
                        whitelist_state)
SECURITY_SET = SetCase("security", SECURITY, 4, {"timeout": 15, "notify_ip_change": False},
                       {"timeout": 25, "notify_ip_change": True}, security_state)


class InterruptedSetCase(StackCase):
    def stores(self):
        """Each store's (bytes, mode), or None when it is not there."""
        found = {}
        for relative in STORES:
            path = os.path.join(self.root, relative)
            content = harness.read(self.root, relative)
            found[relative] = None if content is None else (content, stat.S_IMODE(os.stat(path).st_mode))
        return found

    def set(self, stack, cookie, case, params):
        return stack.call(cookie, case.api, case.version, "set", params)

    def assert_set(self, stack, cookie, case, params):
        answer = self.set(stack, cookie, case, params)
        self.assertEqual(answer.status, 200, answer.body)
        self.assertIs(answer.json()["ok"], True, answer.body)

    def assert_agree(self, state, case):
        if case is WHITELIST_SET:
            self.assertEqual(state[0], state[1], "get and the page's frame-ancestors differ")

    def restart(self, stack):
        """A new serve (with nginx) on the same root once the killed one and its nginx are gone."""
        stack.wait()
        deadline = time.monotonic() + harness.ANSWER_TIMEOUT
        while stack.nginx_group and time.monotonic() < deadline:
            try:
                os.killpg(stack.nginx_group, 0)
            except ProcessLookupError:
                break
            time.sleep(0.02)
        stack = self.start()
        return stack, stack.login()[0]

    def two_states(self, stack, cookie, case):
        """(stores, state) before and after the set, each reached by a set that ran whole; the
        stores are left as before. The first set makes the stores that hold its keys, so that the
        set to the state before writes them as every later one does."""
        self.assert_set(stack, cookie, case, case.params_after)
        self.assert_set(stack, cookie, case, case.params_before)
        before = (self.stores(), case.observe(stack, cookie))
        self.assert_set(stack, cookie, case, case.params_after)
        after = (self.stores(), case.observe(stack, cookie))
        self.assertNotEqual(before[1], after[1])
        for stores, state in (before, after):
            self.assert_agree(state, case)
        self.assert_set(stack, cookie, case, case.params_before)
        self.assertEqual(self.stores(), before[0])
        return before, after


class KilledSets(InterruptedSetCase):
    def kill_at_every_write(self, case):
        # A root of its own: what one case leaves running or stored cannot touch the next.
        self.root = tempfile.mkdtemp(prefix="killed-sets-")
        self.addCleanup(shutil.rmtree, self.root, True)
        harness.set_password(self.root)
        stack = self.start()
        cookie, _ = stack.login()
        before, after = self.two_states(stack, cookie, case)
        outcomes = []
        for n in range(1, 80):
            watcher = WriteWatcher(self.root, kill_at=(n, stack.process.pid))
            try:
                answer = self.set(stack, cookie, case, case.params_after)
            except (OSError, http.client.HTTPException, ValueError) as failure:
                answer = failure
            watcher.stop()
            if watcher.killed_after is None:
                # The set ran whole before its n-th write: every write has had its kill.
                self.assertEqual(answer.status, 200, answer.body)
                self.assertEqual(self.stores(), after[0])
                self.assertEqual(case.observe(stack, cookie), after[1])
                break
            answered = isinstance(answer, harness.Answer) and answer.status == 200
            where = "killed at write %d (%s), answered: %s" % (n, describe(watcher.killed_after), answered)
            stack, cookie = self.restart(stack)
            stores = self.stores()
            self.assertIn(stores, [before[0], after[0]], "the stores are a mix after a restart; " + where)
            whole = after if stores == after[0] else before
            self.assertEqual(case.observe(stack, cookie), whole[1], where)
            if answered:
                self.assertEqual(stores, after[0], "a set the client saw answered was undone; " + where)
            self.assertIsNone(harness.read(self.root, MANIFEST), where)
            outcomes.append("%d %s: %s" % (n, describe(watcher.killed_after),
                                           "stands" if whole is after else "undone"))
            if whole is after:
                self.assert_set(stack, cookie, case, case.params_before)
                self.assertEqual(self.stores(), before[0])
        else:
            self.fail("the set was still killed at its 79th write")
        print("\n%s set, %d kills:\n  %s" % (case.name, len(outcomes), "\n  ".join(outcomes)), file=sys.stderr)
        # The kills fell both before the commit (undone) and after it (the set stands).
        self.assertTrue(any(o.endswith("undone") for o in outcomes), outcomes)
        self.assertTrue(any(o.endswith("stands") for o in outcomes), outcomes)
        self.stop(stack)

    def test_a_set_killed_at_any_write_is_whole_after_a_restart_and_never_undone_once_answered(self):
        for case in (WHITELIST_SET, SECURITY_SET):
            with self.subTest(case.name):
                self.kill_at_every_write(case)


@unittest.skipUnless(os.geteuid() == 0, "mounting a tmpfs needs root")
class FullDisk(InterruptedSetCase):
    SIZE = 256 * 1024

    def setUp(self):
        super().setUp()
        # etc/ moves onto a small tmpfs of its own, with what it already holds.
        etc = os.path.join(self.root, "etc")
        aside = os.path.join(self.root, "etc-aside")
        os.rename(etc, aside)
        os.mkdir(etc)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % self.SIZE, "tmpfs", etc],
                                 capture_output=True, timeout=harness.ANSWER_TIMEOUT)
        self.assertEqual(mounted.returncode, 0, mounted.stderr)
        # Cleanups run after tearDown has ended every serve, so nothing holds the mount.
        self.addCleanup(subprocess.run, ["umount", etc], capture_output=True, timeout=harness.ANSWER_TIMEOUT)
        for name in os.listdir(aside):
            shutil.move(os.path.join(aside, name), os.path.join(etc, name))
        os.rmdir(aside)
        self.filler = os.path.join(etc, "filler")

    def fill_leaving(self, pages):
        """Fills etc/ until pages pages are free (written bytes: tmpfs gives a page as it is written)."""
        if os.path.exists(self.filler):
            os.unlink(self.filler)
        space = os.statvfs(os.path.dirname(self.filler))
        size = max(0, (space.f_bavail - pages) * space.f_bsize)
        with open(self.filler, "wb") as f:
            f.write(b"\0" * size)
        self.assertEqual(os.statvfs(self.filler).f_bavail, pages)

    def test_a_set_that_finds_no_room_for_its_second_write_is_undone_and_stays_undone(self):
        # About 13 KiB of sites: the rule file and the settings file each take several pages.
        sites = ["https://site-%03d.example" % i for i in range(500)]
        case = SetCase("whitelist", EMBED, 1, WHITELIST_SET.params_before,
                       {"enable_block": True, "whitelist": sites}, whitelist_state)
        stack = self.start()
        cookie, _ = stack.login()
        before, after = self.two_states(stack, cookie, case)
        between = []  # free pages at which a store was written and the set still failed
        for pages in range(0, 40):
            self.fill_leaving(pages)
            watcher = WriteWatcher(self.root)
            answer = self.set(stack, cookie, case, case.params_after)
            written = [e for e in watcher.stop() if e[0] != "var/lib/undo" and e[2] & IN_MOVED_TO]
            if answer.status == 200:
                self.assertEqual(self.stores(), after[0])
                break
            with self.subTest(free_pages=pages):
                envelope = answer.json()
                self.assertIs(envelope["ok"], False, answer.body)
                self.assertIn(envelope["error"]["code"], (117, 500), answer.body)
                self.assertEqual(self.stores(), before[0], "the stores changed by a set that failed")
                self.assertEqual(case.observe(stack, cookie), before[1])
                self.assertIsNone(harness.read(self.root, MANIFEST))
            if written:
                between.append((pages, [describe(e) for e in written], answer.json()["error"]))
        else:
            self.fail("the set did not fit in etc/ with 39 free pages")
        print("\nfailed after a first write at: %s" % between, file=sys.stderr)
        self.assertTrue(between, "no fill level let the set write one store and fail on the next")

        # A restart with the disk as full as at the first such failure changes nothing.
        self.assert_set(stack, cookie, case, case.params_before)
        self.fill_leaving(between[0][0])
        answer = self.set(stack, cookie, case, case.params_after)
        self.assertNotEqual(answer.status, 200, answer.body)
        self.stop(stack)
        stack = self.start()
        cookie, _ = stack.login()
        self.assertEqual(self.stores(), before[0])
        self.assertEqual(case.observe(stack, cookie), before[1])
        self.stop(stack)


if __name__ == "__main__":
    harness.main()
