"""A stand-in for the web-API server behind nginx, for tests of the nginx
front: serves HTTP/1.1 on a Unix socket and answers every request with JSON
that echoes what nginx passed on (path, method, body size and the forwarded
headers); a path with "slow" in it is answered after 1.5 s. It also sends
policy headers of its own, which nginx must hide.

usage: upstream.py SOCKET_PATH    (prints "ready" once it accepts)
"""
import http.server
import json
import os
import socketserver
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        remaining = length
        while remaining > 0:
            chunk = self.rfile.read(min(remaining, 1 << 20))
            if not chunk:
                break
            remaining -= len(chunk)
        if "slow" in self.path:
            time.sleep(1.5)  # an answer still in flight when nginx is told to stop
        body = json.dumps({
            "path": self.path,
            "method": self.command,
            "body_bytes": length - remaining,
            "x_forwarded_for": self.headers.get_all("X-Forwarded-For") or [],
            "x_forwarded_proto": self.headers.get("X-Forwarded-Proto"),
            "host": self.headers.get("Host"),
        }).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Content-Security-Policy", "frame-ancestors *")
        self.send_header("X-Frame-Options", "ALLOWALL")
        self.end_headers()
        self.wfile.write(body)

    do_GET = answer
    do_POST = answer

    def log_message(self, *args):
        pass  # a Unix socket peer has no address to log

    def address_string(self):
        return "unix"


class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


def main():
    path = sys.argv[1]
    if os.path.exists(path):
        os.unlink(path)
    with Server(path, Handler) as server:
        print("ready", flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main()
