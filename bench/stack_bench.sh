#!/usr/bin/env bash
# The whole stack under wrk: a "get" of NIMB.Core.Security.TAV v4 through
# nginx and "apihost serve", beside a second nginx of the same config serving
# the same answer as a static file and passing it on to the trivial server
# (the web host's network layer answering a fixed body at once, on a Unix
# socket), at 32 and 1 connections, interleaved; the ratios to both. Then
# the cost of a reload: from before a "set" that changes the whitelist to the
# first answer of "/" carrying the new frame-ancestors, and the set's own time.
#   bench/stack_bench.sh [BUILD_DIR]   RUNS32 (6), RUNS1 (3), SECONDS32 (8), SECONDS1 (5), RELOADS (20),
#   CLIENT_CPUS (0,1), NGINX_CPUS (2,3), UPSTREAM_CPUS (4,5)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/deps.sh wrk curl nginx openssl python3
apihost="$build/bin/apihost"
trivial="$build/bin/tav_trivial_web_server"
runs32=${RUNS32:-6} runs1=${RUNS1:-3} seconds32=${SECONDS32:-8} seconds1=${SECONDS1:-5}
reloads=${RELOADS:-20}
# wrk on cores 0-1, both nginx on 2-3, the upstreams (serve, trivial) on 4-5,
# unless a machine shared with others leaves fewer cores to the bench.
client_cpus=${CLIENT_CPUS:-0,1} nginx_cpus=${NGINX_CPUS:-2,3} upstream_cpus=${UPSTREAM_CPUS:-4,5}

work=$(mktemp -d)
chmod 711 "$work"  # nginx's workers (nimb-www when run as root) pass through it
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
source bench/serve_ready.sh
wait_for() {  # file pattern: waits until the log file holds the pattern
  for _ in $(seq 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "did not start: $(cat "$1")" >&2
  exit 1
}
ticks() {  # pid [children]: CPU time (user + system, clock ticks) so far, of its children too
  local total=0 pid
  for pid in "$1" ${2:+$(pgrep -P "$1")}; do
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
pin_tree() {  # cpus pid: the process, every thread of it and its children
  taskset -a -p -c "$1" "$2" >/dev/null
  for child in $(pgrep -P "$2"); do taskset -a -p -c "$1" "$child" >/dev/null; done
}

# The stack: serve on the upstream cores; its nginx moved to nginx's cores
# (workers a reload starts are forked by the master and inherit them).
root="$work/root"
mkdir -m 755 "$root"  # apihost takes a root that exists
stack_port=$(free_port)
echo 'bench password' | "$apihost" --root "$root" passwd 2>/dev/null
# The session must not end during the runs: the longest time-out.
"$apihost" --root "$root" call NIMB.Core.Security.TAV 4 set '{"timeout": 65535}' >/dev/null
taskset -c $upstream_cpus "$apihost" --root "$root" serve --listen "127.0.0.1:$stack_port" \
  --ready-file "$work/serve.ready" 2>"$work/serve.log" &
pids+=($!)
serve_pid=${pids[-1]}
serve_listen "$work/serve.ready" "$serve_pid" "$work/serve.log" >/dev/null
stack_nginx=$(cat "$root/run/httpd/nginx.pid")
pin_tree $nginx_cpus "$stack_nginx"
cacert="$root/etc/httpd/tls/cert.pem"
login='{"username":"admin","password":"bench password"}'
cookie=$(curl -s --cacert "$cacert" -D - -o /dev/null -H 'Content-Type: application/json' -d "$login" \
  "https://127.0.0.1:$stack_port/login" | tr -d '\r' | sed -n 's/^set-cookie: \(NIMBSESSID=[^;]*\).*/\1/Ip')
api_path=/api/NIMB.Core.Security.TAV/4/get
stack_url="https://127.0.0.1:$stack_port$api_path"

# The second nginx: the stack's own config in every line that concerns these
# requests (workers, TLS pair and protocols, HTTP/2 on the listener, access
# log, the same policy headers, the proxy settings and upstream keep-alive),
# with the answer of the get as a static file and /api/ passed on to the
# trivial server.
prefix="$work/nginx"
mkdir -p "$prefix/www" "$prefix/tmp" "$prefix/logs"
curl -s --cacert "$cacert" -H "Cookie: $cookie" "$stack_url" >"$prefix/www/get.json"
body_size=$(wc -c <"$prefix/www/get.json")
grep -q '"ok":true' "$prefix/www/get.json" || { echo "the get failed: $(cat "$prefix/www/get.json")" >&2; exit 1; }
# Both servers of the listen address include the one snippet.
policy=$(sed -n 's/^ *include "\(.*policy-[0-9]*\.conf\)";$/\1/p' "$root/run/httpd/conf/nginx.conf" | head -n 1)
cp "$policy" "$prefix/policy.conf"
taskset -c $upstream_cpus "$trivial" "unix:$prefix/trivial.sock" "$body_size" 2>"$work/trivial.log" &
pids+=($!)
trivial_pid=$!
wait_for "$work/trivial.log" "serving HTTP on unix:"
user_line=
if [ "$(id -u)" -eq 0 ]; then
  user_line="user nimb-www nimb-www;"
  chgrp nimb-www "$prefix/trivial.sock"
  chmod -R a+rX "$prefix/www"
fi
bench_port=$(free_port)
cat >"$prefix/nginx.conf" <<CONF
$user_line
worker_processes 2;
pid "$prefix/nginx.pid";
error_log "$prefix/logs/error.log" notice;
daemon off;
events { worker_connections 1024; }
http {
    access_log "$prefix/logs/access.log";
    client_body_temp_path "$prefix/tmp/body";
    proxy_temp_path "$prefix/tmp/proxy";
    fastcgi_temp_path "$prefix/tmp/fastcgi";
    uwsgi_temp_path "$prefix/tmp/uwsgi";
    scgi_temp_path "$prefix/tmp/scgi";
    server_tokens off;
    charset utf-8;
    default_type application/octet-stream;
    types { application/json json; }
    # What the snippet's Cache-Control and Set-Cookie read, as the stack has
    # them for an API answer of a live session.
    map \$uri \$no_store { default no-store; }
    map \$uri \$session_cookie { default ""; }
    upstream trivial {
        server "unix:$prefix/trivial.sock";
        keepalive 64;
    }
    server {
        listen 127.0.0.1:$bench_port ssl http2;
        ssl_certificate "$cacert";
        ssl_certificate_key "$root/etc/httpd/tls/key.pem";
        ssl_protocols TLSv1.2 TLSv1.3;
        include "$prefix/policy.conf";
        proxy_http_version 1.1;
        proxy_set_header Connection "";
        proxy_set_header Host \$http_host;
        proxy_set_header X-Forwarded-For \$remote_addr;
        proxy_set_header X-Forwarded-Proto \$scheme;
        proxy_hide_header Content-Security-Policy;
        proxy_hide_header X-Frame-Options;
        root "$prefix/www";
        location / { }
        location /api/ { proxy_pass http://trivial; }
    }
}
CONF
taskset -c $nginx_cpus nginx -p "$prefix" -e "$prefix/logs/error.log" -c "$prefix/nginx.conf" 2>"$work/nginx.out" &
pids+=($!)
bench_nginx=$!
static_url="https://127.0.0.1:$bench_port/get.json"
proxy_url="https://127.0.0.1:$bench_port$api_path"
for _ in $(seq 100); do curl -s -k -o /dev/null "$static_url" && break; sleep 0.1; done
[ "$(curl -s -k "$static_url" | wc -c)" -eq "$body_size" ] || { echo "the static file differs" >&2; exit 1; }
[ "$(curl -s -k "$proxy_url" | wc -c)" -eq "$body_size" ] || { echo "the trivial answer differs in size" >&2; exit 1; }

wrk_rate() {  # connections threads seconds url [header]: "req/s p50 p99 upstream-cores nginx-cores"
  local out upstream nginx upstream0 nginx0 start end
  case "$4" in
    "$stack_url") upstream=$serve_pid nginx=$stack_nginx ;;
    "$proxy_url") upstream=$trivial_pid nginx=$bench_nginx ;;
    *) upstream=$trivial_pid nginx=$bench_nginx ;;
  esac
  upstream0=$(ticks "$upstream") nginx0=$(ticks "$nginx" children) start=$(date +%s%N)
  out=$(taskset -c $client_cpus wrk -t"$2" -c"$1" -d"$3"s --latency ${5:+-H "$5"} "$4")
  end=$(date +%s%N)
  if echo "$out" | grep -q 'Non-2xx\|Socket errors'; then echo "errors from $4" >&2; echo "$out" >&2; exit 1; fi
  echo "$(echo "$out" | awk '/Requests\/sec/ {print $2}') $(echo "$out" | awk '$1=="50%" {print $2}') \
$(echo "$out" | awk '$1=="99%" {print $2}') \
$(cores "$upstream0" "$(ticks "$upstream")" "$start" "$end") $(cores "$nginx0" "$(ticks "$nginx" children)" "$start" "$end")"
}
# CPU ticks before and after, wall nanoseconds before and after: cores kept busy.
cores() { awk -v a="$1" -v b="$2" -v s="$3" -v e="$4" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", (b - a) / hz / ((e - s) / 1e9) }'; }
median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
column_median() { cut -d' ' -f1 "$1" | median; }
pair_ratios() { paste -d' ' <(cut -d' ' -f1 "$1") <(cut -d' ' -f1 "$2") | awk '{ printf "%.2f\n", $1 / $2 }'; }

echo "body: $body_size bytes; $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
for connections in 32 1; do
  if [ "$connections" -eq 32 ]; then runs=$runs32 seconds=$seconds32 threads=2; else runs=$runs1 seconds=$seconds1 threads=1; fi
  stack="$work/stack.$connections" static="$work/static.$connections" proxy="$work/proxy.$connections"
  : >"$stack" >"$static" >"$proxy"
  for _ in $(seq "$runs"); do
    wrk_rate "$connections" "$threads" "$seconds" "$stack_url" "Cookie: $cookie" >>"$stack"
    wrk_rate "$connections" "$threads" "$seconds" "$static_url" >>"$static"
    wrk_rate "$connections" "$threads" "$seconds" "$proxy_url" >>"$proxy"
  done
  s=$(column_median "$stack") f=$(column_median "$static") p=$(column_median "$proxy")
  echo
  echo "c=$connections, medians of $runs interleaved runs of ${seconds}s (load $(cut -d' ' -f1-3 /proc/loadavg)):"
  printf '  %-34s %10s %8s %8s\n' target req/s /static /trivial
  printf '  %-34s %10.0f %8.2f %8.2f\n' "nginx static file" "$f" 1 "$(awk -v a="$f" -v b="$p" 'BEGIN { print a / b }')"
  printf '  %-34s %10.0f %8.2f %8.2f\n' "nginx -> trivial upstream" "$p" "$(awk -v a="$p" -v b="$f" 'BEGIN { print a / b }')" 1
  printf '  %-34s %10.0f %8.2f %8.2f\n' "nginx -> serve, get TAV v4" "$s" \
    "$(awk -v a="$s" -v b="$f" 'BEGIN { print a / b }')" "$(awk -v a="$s" -v b="$p" 'BEGIN { print a / b }')"
  # Each stack run beside the runs right after it, so a busy neighbour
  # weighs on both sides of a ratio alike.
  to_static=$(pair_ratios "$stack" "$static") to_proxy=$(pair_ratios "$stack" "$proxy")
  echo "  median of run ratios: /static $(echo "$to_static" | median) ($(echo $to_static))," \
    "/trivial $(echo "$to_proxy" | median) ($(echo $to_proxy))"
  echo "  cores busy (medians): serve $(cut -d' ' -f4 "$stack" | median), its nginx $(cut -d' ' -f5 "$stack" | median);" \
    "trivial $(cut -d' ' -f4 "$proxy" | median), its nginx $(cut -d' ' -f5 "$proxy" | median);" \
    "nginx static $(cut -d' ' -f5 "$static" | median) (of 2 each)"
  echo "  runs (req/s p50 p99 upstream-cores nginx-cores): stack | static | trivial"
  paste -d'|' "$stack" "$static" "$proxy" | sed 's/^/    /; s/|/ | /g'
done

# The reload: each round sets frame blocking on and a whitelist that differs
# from the last one, then asks for "/" on new connections until the answer
# carries the new frame-ancestors.
echo
python3 - "$stack_port" "$cacert" "$login" "$reloads" <<'PY'
import http.client, json, ssl, statistics, sys, time

port, cacert, login, rounds = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
context = ssl.create_default_context(cafile=cacert)


def request(method, path, body=None, headers=None):
    connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=30)
    try:
        connection.request(method, path, body, headers or {})
        response = connection.getresponse()
        return response.status, response.getheader("Content-Security-Policy") or "", response.read()
    finally:
        connection.close()


connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=30)
connection.request("POST", "/login", login, {"Content-Type": "application/json"})
response = connection.getresponse()
token = json.loads(response.read())["data"]["csrf_token"]
cookie = response.getheader("Set-Cookie").split(";")[0]
connection.close()
headers = {"Content-Type": "application/json", "Cookie": cookie, "X-NIMB-Token": token}


def set_call(api, version, params):
    status, _, body = request("POST", "/api/%s/%d/set" % (api, version), json.dumps(params), headers)
    answer = json.loads(body)
    if status != 200 or not answer.get("ok") or answer.get("httpd_reloaded") is False:
        sys.exit("set %s failed: %d %s" % (params, status, body))


set_call("NIMB.Core.Security.TAV", 4, {"csp_header_option": True})
one_get = []
for _ in range(10):
    start = time.perf_counter()
    request("GET", "/")
    one_get.append(time.perf_counter() - start)
posts, totals, gets = [], [], []
for round_ in range(rounds):
    site = "https://r%d.example" % round_
    wanted = "frame-ancestors 'self' " + site
    if wanted in request("GET", "/")[1]:
        sys.exit("the policy holds the new site before the change")
    start = time.perf_counter()
    set_call("NIMB.Core.Security.TAV.Embed", 1, {"enable_block": True, "whitelist": [site]})
    answered = time.perf_counter()
    tries = 0
    while True:
        tries += 1
        status, policy, _ = request("GET", "/")
        if status == 200 and wanted in policy:
            break
        if time.perf_counter() - start > 30:
            sys.exit("no answer with the new policy after 30 s: " + policy)
    totals.append(time.perf_counter() - start)
    posts.append(answered - start)
    gets.append(tries)


def spread(values):
    return "median %.1f ms (%.1f-%.1f)" % (statistics.median(values) * 1000, min(values) * 1000, max(values) * 1000)


print("reload, %d whitelist changes (enable_block true, CSP on):" % rounds)
print("  set to first answer with the new frame-ancestors: " + spread(totals))
print("  the set's own time (answered once nginx serves the new config): " + spread(posts))
print("  GETs of / until the new header: %s; one GET of / on a new connection: %s" %
      (" ".join(map(str, sorted(set(gets)))), spread(one_get)))
PY
