#!/usr/bin/env python3
"""Many keep-alive clients at once through the stack, seen from outside: `apihost serve` with real
nginx in front on a loopback port, started with a small soft descriptor limit (256) under a larger
hard one, as a shell or service manager may start it, and 1,000 TLS clients on raw asyncio sockets, spread over
loopback addresses so that no address meets nginx's per-client cap, each sending a few API
requests on its one connection. Every request gets an answer, and none is a 5xx. serve raises its
soft descriptor limit to the hard one at start, for itself and nginx, and keeps a lowered hard one.

    stack_clients_test.py --apihost PATH [unittest arguments, e.g. a class name]
"""
import asyncio
import os
import re
import resource
import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import serve_harness as harness  # noqa: E402
from serve_harness import SECURITY  # noqa: E402
from stack_test import StackCase  # noqa: E402

GET_PATH = "/api/%s/4/get" % SECURITY
CONTENT_LENGTH = re.compile(rb"\r\ncontent-length: *(\d+)\r\n", re.IGNORECASE)
# A soft limit below what 1,000 clients take, under a larger hard one.
SMALL_SOFT_LIMIT = 256


async def read_answer(reader):
    """The status of one HTTP/1.1 answer with a Content-Length body, the body read past."""
    head = await reader.readuntil(b"\r\n\r\n")
    length = CONTENT_LENGTH.search(head)
    if length is None:
        raise ValueError("an answer without Content-Length: %r" % head[:200])
    await reader.readexactly(int(length.group(1)))
    return int(head.split(b" ", 2)[1])


async def one_client(stack, source, cookie, requests, connected, go, statuses, failures):
    request = ("GET %s HTTP/1.1\r\nHost: %s:%d\r\nCookie: %s\r\n\r\n" %
               (GET_PATH, stack.host, stack.port, cookie)).encode()
    writer = None
    try:
        reader, writer = await asyncio.open_connection(
            stack.host, stack.port, ssl=stack.context, server_hostname=stack.host, local_addr=(source, 0))
        # Every client holds its connection before the first request is sent, so that all of
        # them are in flight at once, as keep-alive clients of a busy interface are.
        connected()
        await go.wait()
        for _ in range(requests):
            writer.write(request)
            statuses.append(await read_answer(reader))
    except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, ValueError) as failure:
        failures.append("%s: %r" % (source, failure))
        if not go.is_set():
            connected()  # a client that could not connect is not waited for
    finally:
        if writer is not None:
            writer.close()


class ManyKeepAliveClients(StackCase):
    CLIENTS = 1000
    REQUESTS = 3  # on each client's one connection
    PER_SOURCE = 50  # below nginx's 64 requests in flight per client address
    DEADLINE = 60

    def setUp(self):
        super().setUp()
        before = resource.getrlimit(resource.RLIMIT_NOFILE)
        if before[1] != resource.RLIM_INFINITY and before[1] < 4 * self.CLIENTS:
            self.skipTest("the hard descriptor limit (%d) leaves no room for %d clients" % (before[1], self.CLIENTS))
        # This process holds every client socket: its own soft limit is raised for them, while
        # serve starts with the usual one and must make its own room.
        resource.setrlimit(resource.RLIMIT_NOFILE, (SMALL_SOFT_LIMIT, before[1]))
        try:
            self.stack = self.start()
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (before[1], before[1]))
            self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, before)
        self.stack.context.check_hostname = False
        self.sources = ["127.0.1.%d" % (1 + i) for i in range((self.CLIENTS + self.PER_SOURCE - 1) // self.PER_SOURCE)]
        # A session is bound to the address that opened it: one for each source.
        self.cookies = {source: self.stack.login(source=source)[0] for source in self.sources}

    async def run_clients(self):
        statuses, failures = [], []
        go = asyncio.Event()
        waiting = [self.CLIENTS]

        def connected():
            waiting[0] -= 1
            if waiting[0] == 0:
                go.set()

        clients = []
        for i in range(self.CLIENTS):
            source = self.sources[i % len(self.sources)]
            clients.append(one_client(self.stack, source, self.cookies[source], self.REQUESTS, connected, go,
                                      statuses, failures))
        await asyncio.wait_for(asyncio.gather(*clients), self.DEADLINE)
        return statuses, failures

    def test_a_thousand_keep_alive_clients_are_all_answered_without_a_5xx(self):
        statuses, failures = asyncio.run(self.run_clients())
        self.assertEqual(failures[:5], [], "%d of %d clients failed" % (len(failures), self.CLIENTS))
        counts = {status: statuses.count(status) for status in set(statuses)}
        self.assertEqual(counts, {200: self.CLIENTS * self.REQUESTS})
        self.stop(self.stack)


def open_files_limit(pid):
    """(soft, hard) descriptor limit of a process, from /proc."""
    with open("/proc/%d/limits" % pid) as f:
        for line in f:
            if line.startswith("Max open files"):
                soft, hard = line.split()[3:5]
                return int(soft), int(hard)
    raise AssertionError("no descriptor limit for %d" % pid)


class DescriptorLimitAtStart(StackCase):
    """serve takes the descriptors its hard limit allows, and nginx inherits them; a hard limit that
    was lowered stays in force."""

    def test_the_soft_limit_is_raised_to_the_hard_one(self):
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        if hard == resource.RLIM_INFINITY or hard < 2048:
            self.skipTest("the hard descriptor limit (%d) leaves no room to raise a soft one" % hard)
        rows = [
            # (name, soft and hard limit serve starts with, serve's arguments, the soft limit it holds)
            ("alone, under this process's hard limit", (256, hard), ("--no-httpd", "--listen", "127.0.0.1:0"), hard),
            ("alone, the hard limit lowered", (256, 512), ("--no-httpd", "--listen", "127.0.0.1:0"), 512),
            ("behind nginx", (256, hard), ("--listen", "127.0.0.1:%d" % harness.free_port()), hard),
        ]
        before = resource.getrlimit(resource.RLIMIT_NOFILE)
        for name, (soft, limit), args, expected in rows:
            with self.subTest(name):
                server = harness.ServeProcess(self.root)
                try:
                    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, before[1]))
                    if limit == before[1]:
                        server.start(*args)
                    else:
                        with harness.serve_descriptor_limit(limit):
                            server.start(*args)
                finally:
                    resource.setrlimit(resource.RLIMIT_NOFILE, before)
                try:
                    self.assertEqual(open_files_limit(server.process.pid), (expected, limit))
                    if "--no-httpd" not in args:
                        master = int(harness.read(self.root, "run/httpd/nginx.pid"))
                        self.assertGreaterEqual(open_files_limit(master)[0], expected)
                finally:
                    self.assertEqual(server.stop(), 0, server.stderr())


if __name__ == "__main__":
    harness.main()
