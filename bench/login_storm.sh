#!/usr/bin/env bash
# The admin's login during a storm of wrong logins, against "apihost serve
# --no-httpd": the admin logs in once from 127.0.0.1, then ROUNDS times a
# storm of ADDRESSES x PER_ADDRESS wrong logins (fresh addresses in
# 127.(3+round).0.0/16 each round, so none is throttled) is sent, and the
# admin's right login goes out behind it. Its time to a 200 is measured, retrying
# as Retry-After says when it gets 503, as a browser user would; printed:
# p50 and max of that time, and how many first answers were 503.
#   bench/login_storm.sh [BUILD_DIR]
#   ROUNDS (10), ADDRESSES (200), PER_ADDRESS (5), SERVER_CPUS (2-3), CLIENT_CPUS (4) override
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
apihost="$build/bin/apihost"
rounds=${ROUNDS:-10} addresses=${ADDRESSES:-200} per_address=${PER_ADDRESS:-5}
server_cpus=${SERVER_CPUS:-2-3} client_cpus=${CLIENT_CPUS:-4}

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source bench/serve_ready.sh

mkdir -p "$work/root"
echo 'bench password' | "$apihost" --root "$work/root" passwd 2>/dev/null
taskset -c "$server_cpus" "$apihost" --root "$work/root" serve --no-httpd --listen 127.0.0.1:0 \
  --ready-file "$work/ready" 2>"$work/serve.log" &
pid=$!
listen=$(serve_listen "$work/ready" "$pid" "$work/serve.log")

taskset -c "$client_cpus" python3 - "$listen" "$rounds" "$addresses" "$per_address" <<'PY'
import json, resource, socket, statistics, sys, time

host, _, port = sys.argv[1].rpartition(":")
port, rounds, addresses, per_address = int(port), int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, addresses * per_address + 100), hard))

def login(password):
    body = json.dumps({"username": "admin", "password": password})
    return ("POST /login HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
            "Connection: close\r\n\r\n%s" % (host, len(body), body)).encode()

def connect(source):
    s = socket.socket()
    s.settimeout(60)
    s.bind((source, 0))
    s.connect((host, port))
    return s

def answer(s):
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    head = data.partition(b"\r\n\r\n")[0].decode().split("\r\n")
    fields = dict((name.strip().lower(), value.strip()) for name, _, value in (l.partition(":") for l in head[1:]))
    return int(head[0].split()[1]), fields

def admin_login():
    with connect("127.0.0.1") as s:
        s.sendall(login("bench password"))
        return answer(s)

assert admin_login()[0] == 200
times, first_503 = [], 0
for round in range(rounds):
    sources = ["127.%d.%d.%d" % (3 + round, i // 250, i % 250 + 1) for i in range(addresses)]
    storm = [connect(source) for source in sources for _ in range(per_address)]
    for s in storm:
        s.sendall(login("not the password"))
    sent = time.monotonic()
    status, fields = admin_login()
    first_503 += status == 503
    while status == 503:
        time.sleep(int(fields["retry-after"]))
        status, fields = admin_login()
    assert status == 200, status
    times.append(time.monotonic() - sent)
    for s in storm:
        answer(s)
        s.close()
    time.sleep(0.5)
print("admin login under a storm of %d wrong logins from %d addresses, %d rounds:" %
      (addresses * per_address, addresses, rounds))
print("  time to 200: p50 %.3f s, max %.3f s; first answer 503 in %d of %d" %
      (statistics.median(times), max(times), first_503, rounds))
PY
