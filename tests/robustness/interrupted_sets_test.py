#!/usr/bin/env python3
"""Sets through the whole stack (`apihost serve` with nginx in front) cut short as a crash or a full
disk would cut them: every set stands whole or is undone whole, "get" and what nginx serves agree
after a restart, and a set whose answer the client received is never undone.

- KilledSets: serve gets SIGKILL as soon as the n-th write of a set lands in etc/, etc/csp/ or
  var/lib/undo/ (seen through inotify), for n = 1, 2, ... until a set runs to its answer; after
  each kill serve starts again on the same root. A start that undoes such a set is killed at
  each of its own writes in turn, and the next start finishes the undo.
- FullDisk: etc/, then var/lib/undo/, is a small tmpfs (root only), filled to 0, 1, 2, ... free pages
  until the set fits: in etc/ some set writes its first store and finds no room for its second; in
  var/lib/undo/ the snapshot does not fit and the set is refused before its first write.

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
    write, renamed in, removed. With kill_at=(when, pid), sends SIGKILL to pid as soon as the
    when-th event has been read (when: a count, or a test of the event); pid may be a function
    that finds the process, asked until it does. Folders that are not there are not watched."""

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

    def _target(self):
        pid = self.kill_at[1]
        if callable(pid):
            pid = pid()
            if pid is not None:
                self.kill_at = (self.kill_at[0], pid)
        return pid

    def _due(self):
        when = self.kill_at[0]
        return when(self.events[-1]) if callable(when) else len(self.events) == when

    def _run(self):
        while not self.stopping.is_set():
            waiting = self.kill_at and self.killed_after is None and self._target() is None
            ready, _, _ = select.select([self.fd], [], [], 0.001 if waiting else 0.02)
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
                if self.kill_at and self.killed_after is None and self._target() is not None and self._due():
                    os.kill(self._target(), signal.SIGKILL)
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
    def fresh_root(self):
        """A root of its own: what one case leaves running or stored cannot touch the next."""
        self.root = tempfile.mkdtemp(prefix="interrupted-sets-")
        self.addCleanup(shutil.rmtree, self.root, True)
        harness.set_password(self.root)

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
        if case.observe is whitelist_state:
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
    def serve_pid(self):
        """The pid of the serve running on this root, found by its command line; None before it runs."""
        for entry in os.listdir("/proc"):
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    words = f.read().split(b"\0")
            except OSError:  # not a process, or gone meanwhile
                continue
            if self.root.encode() in words and b"serve" in words:
                return int(entry)
        return None

    def kill_at_every_write(self, case):
        self.fresh_root()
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

    def test_a_start_killed_at_any_write_of_its_undo_leaves_the_next_start_to_finish_it(self):
        self.fresh_root()
        case = WHITELIST_SET
        stack = self.start()
        cookie, _ = stack.login()
        before, after = self.two_states(stack, cookie, case)
        # The set dies once both stores hold its lists: the snapshot is all that undoes it.
        watcher = WriteWatcher(self.root, kill_at=(
            lambda event: event[:2] == ("etc", "system.conf") and event[2] & IN_MOVED_TO, stack.process.pid))
        try:
            self.set(stack, cookie, case, case.params_after)
        except (OSError, http.client.HTTPException, ValueError):
            pass  # the answer, if any, is nginx's page of a gone upstream
        watcher.stop()
        self.assertIsNotNone(watcher.killed_after, "the set never wrote etc/system.conf")
        stack.wait()
        self.assertIsNotNone(harness.read(self.root, MANIFEST), "the kill came after the commit")
        self.assertEqual(self.stores(), after[0], "the kill came before the second store")
        aside = tempfile.mkdtemp(prefix="killed-set-state-")
        self.addCleanup(shutil.rmtree, aside, True)
        state_folders = ["etc", "var/lib/undo"]
        for folder in state_folders:
            shutil.copytree(os.path.join(self.root, folder), os.path.join(aside, folder), symlinks=True)
        kills = []
        for n in range(1, 40):
            for folder in state_folders:
                shutil.rmtree(os.path.join(self.root, folder))
                shutil.copytree(os.path.join(aside, folder), os.path.join(self.root, folder), symlinks=True)
            watcher = WriteWatcher(self.root, kill_at=(n, self.serve_pid))
            try:
                stack = self.start()
            except harness.NotStarted:
                stack = None
            watcher.stop()
            if watcher.killed_after is None:
                self.assertIsNotNone(stack, "serve did not start, unkilled")
                break
            if stack is not None:  # killed after its ready file: its nginx goes with it
                stack.wait()
            kills.append("%d %s" % (n, describe(watcher.killed_after)))
            stack, cookie = self.restart(stack) if stack is not None else (self.start(), None)
            cookie = cookie or stack.login()[0]
            where = "start killed at write %d (%s)" % (n, describe(watcher.killed_after))
            self.assertEqual(self.stores(), before[0], where)
            self.assertEqual(case.observe(stack, cookie), before[1], where)
            self.assertIsNone(harness.read(self.root, MANIFEST), where)
            self.stop(stack)
        else:
            self.fail("the start was still killed at its 39th write")
        print("\nstarts killed while undoing a set, %d kills:\n  %s" % (len(kills), "\n  ".join(kills)),
              file=sys.stderr)
        self.assertTrue(kills, "no start wrote anything while undoing the set")
        cookie, _ = stack.login()
        self.assertEqual(self.stores(), before[0])
        self.assertEqual(case.observe(stack, cookie), before[1])
        self.stop(stack)

    def test_a_set_killed_at_any_write_is_whole_after_a_restart_and_never_undone_once_answered(self):
        for case in (WHITELIST_SET, SECURITY_SET):
            with self.subTest(case.name):
                self.kill_at_every_write(case)


@unittest.skipUnless(os.geteuid() == 0, "mounting a tmpfs needs root")
class FullDisk(InterruptedSetCase):
    SIZE = 256 * 1024
    # (the folder put on a small tmpfs, whether a set that finds it full has written a store first)
    FOLDERS = [("etc", True), ("var/lib/undo", False)]

    def mount_small(self, relative):
        """relative moves onto a small tmpfs of its own, with what it already holds; the filler that
        takes its room goes in it."""
        folder = os.path.join(self.root, relative)
        os.makedirs(folder, 0o700, exist_ok=True)
        aside = tempfile.mkdtemp(dir=self.root)
        os.rmdir(aside)
        os.rename(folder, aside)
        os.mkdir(folder)
        mode = stat.S_IMODE(os.stat(aside).st_mode)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=%o" % (self.SIZE, mode), "tmpfs",
                                  folder], capture_output=True, timeout=harness.ANSWER_TIMEOUT)
        self.assertEqual(mounted.returncode, 0, mounted.stderr)
        # Cleanups run after tearDown has ended every serve, so nothing holds the mount.
        self.addCleanup(subprocess.run, ["umount", folder], capture_output=True, timeout=harness.ANSWER_TIMEOUT)
        for name in os.listdir(aside):
            shutil.move(os.path.join(aside, name), os.path.join(folder, name))
        os.rmdir(aside)
        self.filler = os.path.join(folder, "filler")

    def fill_leaving(self, pages):
        """Fills the small folder until pages pages are free (written bytes: tmpfs gives a page as it
        is written)."""
        if os.path.exists(self.filler):
            os.unlink(self.filler)
        space = os.statvfs(os.path.dirname(self.filler))
        size = max(0, (space.f_bavail - pages) * space.f_bsize)
        with open(self.filler, "wb") as f:
            f.write(b"\0" * size)
        self.assertEqual(os.statvfs(self.filler).f_bavail, pages)

    def test_a_set_that_finds_its_folder_full_changes_no_store_and_a_restart_changes_none(self):
        for relative, writes_first in self.FOLDERS:
            with self.subTest(full=relative):
                self.fresh_root()
                self.mount_small(relative)
                self.fill_at_every_level(relative, writes_first)

    def fill_at_every_level(self, relative, writes_first):
        # About 13 KiB of sites: the rule file and the settings file each take several pages.
        sites = ["https://site-%03d.example" % i for i in range(500)]
        case = SetCase("whitelist", EMBED, 1, WHITELIST_SET.params_before,
                       {"enable_block": True, "whitelist": sites}, whitelist_state)
        stack = self.start()
        cookie, _ = stack.login()
        before, after = self.two_states(stack, cookie, case)
        failed = []  # (free pages, the stores written before the set failed, the error)
        for pages in range(0, 40):
            self.fill_leaving(pages)
            watcher = WriteWatcher(self.root)
            answer = self.set(stack, cookie, case, case.params_after)
            written = [describe(e) for e in watcher.stop() if e[0] != "var/lib/undo" and e[2] & IN_MOVED_TO]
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
            failed.append((pages, written, envelope["error"]))
        else:
            self.fail("the set did not fit in %s with 39 free pages" % relative)
        print("\n%s full: the set failed at %s" % (relative, failed), file=sys.stderr)
        # etc/ full: some set wrote one store and found no room for the next; the snapshot's folder
        # full: the set is refused before its first write.
        chosen = [pages for pages, written, _ in failed if bool(written) == writes_first]
        self.assertTrue(chosen, "no fill level failed the set %s a store was written" %
                        ("after" if writes_first else "before"))

        # A restart with the folder as full as at the first such failure changes nothing.
        os.unlink(self.filler)
        self.assert_set(stack, cookie, case, case.params_before)
        self.fill_leaving(chosen[0])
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
