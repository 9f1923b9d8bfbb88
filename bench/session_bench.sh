#!/usr/bin/env bash
# Logins against "apihost serve --no-httpd" once many have been made: for
# "restart_clean_session" "no" (sessions kept in var/lib/sessions.json) and
# "yes" (kept in memory only), PREFILL logins first, then logins per second
# with wrk (4 connections), the sessions the file holds, serve's resident
# memory, and the latency of a plain "get" while logins go on.
#   bench/session_bench.sh [BUILD_DIR]
#   PREFILL (1000), SECONDS_LOGIN (10), SERVER_CPUS (2-7), CLIENT_CPUS (0,1) override
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/deps.sh wrk curl jq
apihost="$build/bin/apihost"
prefill=${PREFILL:-1000} seconds=${SECONDS_LOGIN:-10}
server_cpus=${SERVER_CPUS:-2-7} client_cpus=${CLIENT_CPUS:-0,1}

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source bench/serve_ready.sh

login='{"username":"admin","password":"bench password"}'
cat >"$work/login.lua" <<LUA
wrk.method = "POST"
wrk.body = '$login'
wrk.headers["Content-Type"] = "application/json"
LUA

for clean in no yes; do
  root="$work/root-$clean"
  mkdir -p "$root/etc"
  printf 'restart_clean_session="%s"\n' "$clean" >"$root/etc/system.conf"
  echo 'bench password' | "$apihost" --root "$root" passwd 2>/dev/null
  taskset -c "$server_cpus" "$apihost" --root "$root" serve --no-httpd --listen 127.0.0.1:0 \
    --ready-file "$work/ready-$clean" 2>"$work/serve-$clean.log" &
  pid=$!
  listen=$(serve_listen "$work/ready-$clean" "$pid" "$work/serve-$clean.log")
  url="http://$listen"

  started=$(date +%s%N)
  seq "$prefill" | taskset -c "$client_cpus" xargs -P4 -I{} curl -s -o /dev/null \
    -H 'Content-Type: application/json' -d "$login" "$url/login"
  prefill_ms=$((($(date +%s%N) - started) / 1000000))

  cookie=$(curl -s -D - -o /dev/null -H 'Content-Type: application/json' -d "$login" "$url/login" |
    tr -d '\r' | sed -n 's/^Set-Cookie: \(NIMBSESSID=[^;]*\).*/\1/p')
  taskset -c "$client_cpus" wrk -t1 -c4 -d"${seconds}s" -s "$work/login.lua" "$url/login" \
    >"$work/logins-$clean.out" &
  wrk_pid=$!
  # (Used all along, so that the cap never ends this session: it is never the one unused longest.)
  # A plain get, one at a time, while the logins run: the slowest of 200,
  # and how many were not answered 200.
  for _ in $(seq 200); do
    curl -s -o /dev/null -w '%{http_code} %{time_total}\n' -H "Cookie: $cookie" \
      "$url/api/NIMB.Core.Security.TAV/4/get"
  done >"$work/gets-$clean"
  slowest=$(awk '{print $2}' "$work/gets-$clean" | sort -g | tail -1)
  refused=$(awk '$1 != 200' "$work/gets-$clean" | wc -l)
  wait "$wrk_pid"

  stored=$( [ -f "$root/var/lib/sessions.json" ] && jq '.sessions | length' "$root/var/lib/sessions.json" || echo 0)
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  echo "restart_clean_session \"$clean\": $prefill logins first in $prefill_ms ms;" \
    "then $(awk '/Requests\/sec/ {print $2}' "$work/logins-$clean.out") logins/s (4 clients);" \
    "file holds $stored sessions; serve RSS $((rss / 1024)) MB;" \
    "slowest get of 200 during logins $(awk -v s="$slowest" 'BEGIN { printf "%.1f", s * 1000 }') ms" \
    "($refused not 200)"
  kill "$pid"
  wait "$pid" || true
  pid=
done
