#!/usr/bin/env bash
# Many keep-alive clients through nginx: wrk holding 1,000 and then 5,000
# connections to "apihost serve" with nginx in front, each sending "get"s of
# NIMB.Core.Security.TAV v4 for a few seconds; prints requests/s, socket
# errors (connect, read, write, timeout) and non-2xx answers of each run.
# serve starts with the soft descriptor limit most services get (1,024, or
# SOFT_LIMIT) under this shell's hard one, as a service would. Clients come
# from many addresses, as a site's users do: 127.0.0.1 is made a trusted
# proxy and each request names one of ADDRESSES client addresses in
# X-Forwarded-For, all with one session (its address check off), so nginx's
# per-address cap (64 requests in flight) is not what is measured; its 503s,
# if any, are counted apart ("per-address 503").
#   bench/nginx_clients.sh [BUILD_DIR]   CONNECTIONS ("1000 5000"), DURATION (5 s), THREADS (2),
#   ADDRESSES (256), SOFT_LIMIT (1024), CLIENT_CPUS (0), STACK_CPUS (1)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/deps.sh wrk curl nginx openssl python3
apihost="$build/bin/apihost"
connections=${CONNECTIONS:-1000 5000} seconds=${DURATION:-5} threads=${THREADS:-2}
addresses=${ADDRESSES:-256} soft_limit=${SOFT_LIMIT:-1024}
client_cpus=${CLIENT_CPUS:-0} stack_cpus=${STACK_CPUS:-1}

work=$(mktemp -d)
chmod 711 "$work"  # nginx's workers (nimb-www when run as root) pass through it
serve_pid=
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
source bench/serve_ready.sh
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

root="$work/root"
mkdir -m 755 "$root"  # apihost takes a root that exists
port=$(free_port)
echo 'bench password' | "$apihost" --root "$root" passwd 2>/dev/null
"$apihost" --root "$root" call NIMB.Core.Security.TAV 4 set '{"timeout": 65535}' >/dev/null
"$apihost" --root "$root" call NIMB.Core.Security.TAV.Proxy 1 set '{"proxylist": ["127.0.0.1"]}' >/dev/null
echo 'skip_checksrcip="yes"' >>"$root/etc/system.conf"
hard=$(ulimit -Hn)
(ulimit -Sn "$soft_limit" && exec taskset -c "$stack_cpus" "$apihost" --root "$root" serve \
  --listen "127.0.0.1:$port" --ready-file "$work/serve.ready" 2>"$work/serve.log") &
serve_pid=$!
serve_listen "$work/serve.ready" "$serve_pid" "$work/serve.log" >/dev/null
nginx_pid=$(cat "$root/run/httpd/nginx.pid")
for pid in "$nginx_pid" $(pgrep -P "$nginx_pid"); do taskset -a -p -c "$stack_cpus" "$pid" >/dev/null; done
echo "serve started with soft limit $soft_limit (hard $hard); descriptors now:" \
  "$(awk '/open files/ { print $4 " soft, " $5 " hard" }' "/proc/$serve_pid/limits")"

# One session, used from every client address (the address check is off).
cacert="$root/etc/httpd/tls/cert.pem"
login='{"username":"admin","password":"bench password"}'
cookie=$(curl -s --cacert "$cacert" -D - -o /dev/null -H 'Content-Type: application/json' -d "$login" \
  "https://127.0.0.1:$port/login" | tr -d '\r' | sed -n 's/^set-cookie: \(NIMBSESSID=[^;]*\).*/\1/Ip')
[ -n "$cookie" ] || { echo "no session: $(tail -3 "$work/serve.log")" >&2; exit 1; }
script="$work/clients.lua"
echo 'local addresses = {' >"$script"
for i in $(seq 0 $((addresses - 1))); do echo "  \"10.0.$((i / 250)).$((i % 250 + 1))\"," >>"$script"; done
cat >>"$script" <<'LUA'
}
local next = 0
request = function()
  next = next % #addresses + 1
  return wrk.format("GET", nil, { ["X-Forwarded-For"] = addresses[next], ["Cookie"] = cookie })
end
LUA
sed -i "1i local cookie = \"$cookie\"" "$script"

url="https://127.0.0.1:$port/api/NIMB.Core.Security.TAV/4/get"
access="$root/var/log/httpd/access.log" errors_log="$root/var/log/httpd/error.log"
printf '%12s %12s %28s %10s %17s  %s\n' connections "requests/s" "socket errors" "non-2xx" "per-address 503" \
  "answers by status (nginx's access log)"
for c in $connections; do
  logged=$(wc -l <"$access") limited=$(grep -c "limiting connections" "$errors_log" || true)
  error_lines=$(wc -l <"$errors_log")
  out=$(ulimit -Sn "$hard" && taskset -c "$client_cpus" wrk -t"$threads" -c"$c" -d"$seconds"s -s "$script" "$url")
  rate=$(echo "$out" | awk '/Requests\/sec/ { print $2 }')
  errors=$(echo "$out" | awk '/Socket errors/ { gsub(",", ""); printf "%d (%s c %s r %s w %s t)", $4 + $6 + $8 + $10, $4, $6, $8, $10 }')
  non2xx=$(echo "$out" | awk '/Non-2xx/ { print $NF }')
  statuses=$(tail -n +$((logged + 1)) "$access" | awk '{ n[$9]++ } END { for (s in n) printf "%s:%d ", s, n[s] }')
  limited=$(($(grep -c "limiting connections" "$errors_log" || true) - limited))
  printf '%12s %12.0f %28s %10s %17s  %s\n' "$c" "$rate" "${errors:-0}" "${non2xx:-0}" "$limited" "$statuses"
  # What nginx logged meanwhile, by kind (the text before the client's address).
  tail -n +$((error_lines + 1)) "$errors_log" | grep -v '\[notice\]' |
    sed -n 's/^[^]]*\] [0-9#]*: \(\*[0-9]* \)\{0,1\}\([^,]*\).*/\2/p' | sed 's/[0-9][0-9]*/N/g' |
    sort | uniq -c | sort -rn | head -5 | sed 's/^/    nginx: /' || true
done
