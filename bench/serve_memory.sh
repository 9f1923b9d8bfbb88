#!/usr/bin/env bash
# What "apihost serve --no-httpd" holds of the memory long requests take:
# its resident size (VmRSS) idle, after each of SETS "set"s of a long proxy
# list (alternating two lists, so each one rewrites the store), and again
# SETTLE seconds after the last.
#   bench/serve_memory.sh [BUILD_DIR]   ITEMS (1000000), SETS (10), SETTLE (5) override
# Each "set" is checked to answer 200.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
apihost="$build/bin/apihost"
gen="$build/bin/tav_bench_gen"
items=${ITEMS:-1000000} sets=${SETS:-10} settle=${SETTLE:-5}
for tool in "$apihost" "$gen"; do
  [ -x "$tool" ] || { echo "missing $tool: build the tav_bench target first" >&2; exit 2; }
done
command -v curl >/dev/null || scripts/deps.sh curl

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source bench/serve_ready.sh

"$gen" proxylist "$items" "$work/a.json" "$work/a.lines"
"$gen" proxylist "$items" "$work/b.json" "$work/b.lines" changed
root="$work/root"
mkdir "$root"
echo 'bench password' | "$apihost" --root "$root" passwd 2>/dev/null
"$apihost" --root "$root" serve --no-httpd --listen 127.0.0.1:0 --ready-file "$work/serve.ready" \
  2>"$work/serve.log" &
pid=$!
listen=$(serve_listen "$work/serve.ready" "$pid" "$work/serve.log")
login='{"username":"admin","password":"bench password"}'
cookie=$(curl -s -D - -o /dev/null -H 'Content-Type: application/json' -d "$login" "http://$listen/login" |
  tr -d '\r' | sed -n 's/^Set-Cookie: \(NIMBSESSID=[^;]*\).*/\1/p')
set_url="http://$listen/api/NIMB.Core.Security.TAV.Proxy/1/set"

rss_mb() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status"; }

echo "$items items a set ($(wc -c <"$work/a.json") bytes); $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "idle: $(rss_mb) MB"
for i in $(seq "$sets"); do
  list=$work/a.json
  [ $((i % 2)) -eq 0 ] && list=$work/b.json
  status=$(curl -s -o "$work/answer" -w '%{http_code}' -H "Cookie: $cookie" -H 'Content-Type: application/json' \
    --data-binary "@$list" "$set_url")
  [ "$status" = 200 ] || { echo "set $i answered $status: $(head -c 300 "$work/answer")" >&2; exit 1; }
  echo "after set $i: $(rss_mb) MB"
done
sleep "$settle"
echo "$settle s later: $(rss_mb) MB"
