#!/usr/bin/env bash
# wrk against "apihost serve --no-httpd": a "get" of NIMB.Core.Security.TAV
# v4 with a valid session, at 1 and 32 connections, beside the same runs
# against the trivial server (the same network layer answering a fixed body
# of the same size), interleaved; then the cost of one login, logins per
# second, and the get's throughput while logins run.
#   bench/web_bench.sh [BUILD_DIR]     RUNS32 (6), RUNS1 (3), SECONDS32 (8), SECONDS1 (5) override
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/deps.sh wrk curl
apihost="$build/bin/apihost"
trivial="$build/bin/tav_trivial_web_server"
runs32=${RUNS32:-6} runs1=${RUNS1:-3} seconds32=${SECONDS32:-8} seconds1=${SECONDS1:-5}
# wrk on cores 0-1, the servers on 2-7 (network thread and pools).
client_cpus=0,1 server_cpus=2-7

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

source bench/serve_ready.sh
port_of() {  # log file: the port the trivial server says it serves on
  for _ in $(seq 100); do
    grep -o 'serving HTTP on 127.0.0.1:[0-9]*' "$1" 2>/dev/null | cut -d: -f2 && return 0
    sleep 0.1
  done
  echo "server did not start: $(cat "$1")" >&2
  exit 1
}

root="$work/root"
mkdir -m 755 "$root"  # apihost passwd takes a root that exists
echo 'bench password' | "$apihost" --root "$root" passwd 2>/dev/null
taskset -c $server_cpus "$apihost" --root "$root" serve --no-httpd --listen 127.0.0.1:0 \
  --ready-file "$work/serve.ready" 2>"$work/serve.log" &
pids+=($!)
serve_listen=$(serve_listen "$work/serve.ready" "${pids[-1]}" "$work/serve.log")
serve_port=${serve_listen##*:}
login='{"username":"admin","password":"bench password"}'
cookie=$(curl -s -D - -o /dev/null -H 'Content-Type: application/json' -d "$login" \
  "http://127.0.0.1:$serve_port/login" | tr -d '\r' | sed -n 's/^Set-Cookie: \(NIMBSESSID=[^;]*\).*/\1/p')
get_url="http://127.0.0.1:$serve_port/api/NIMB.Core.Security.TAV/4/get"
body_size=$(curl -s -H "Cookie: $cookie" "$get_url" | wc -c)
# The session must not end during the runs: the longest time-out.
"$apihost" --root "$root" call NIMB.Core.Security.TAV 4 set '{"timeout": 65535}' >/dev/null

taskset -c $server_cpus "$trivial" 0 "$body_size" 2>"$work/trivial.log" &
pids+=($!)
trivial_url="http://127.0.0.1:$(port_of "$work/trivial.log")/get.json"
[ "$(curl -s "$trivial_url" | wc -c)" -eq "$body_size" ] || { echo "trivial body size differs" >&2; exit 1; }

wrk_rate() {  # connections threads seconds url [header]: "req/s p50 p99"
  local out
  out=$(taskset -c $client_cpus wrk -t"$2" -c"$1" -d"$3"s --latency ${5:+-H "$5"} "$4")
  if echo "$out" | grep -q 'Non-2xx'; then echo "non-2xx answers from $4" >&2; echo "$out" >&2; exit 1; fi
  echo "$(echo "$out" | awk '/Requests\/sec/ {print $2}') $(echo "$out" | awk '$1=="50%" {print $2}') \
$(echo "$out" | awk '$1=="99%" {print $2}')"
}

median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

echo "body: $body_size bytes; $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
for connections in 32 1; do
  if [ "$connections" -eq 32 ]; then runs=$runs32 seconds=$seconds32 threads=2; else runs=$runs1 seconds=$seconds1 threads=1; fi
  : >"$work/serve.$connections" >"$work/trivial.$connections"
  for run in $(seq "$runs"); do
    wrk_rate "$connections" "$threads" "$seconds" "$get_url" "Cookie: $cookie" >>"$work/serve.$connections"
    wrk_rate "$connections" "$threads" "$seconds" "$trivial_url" >>"$work/trivial.$connections"
  done
  serve=$(cut -d' ' -f1 "$work/serve.$connections" | median)
  base=$(cut -d' ' -f1 "$work/trivial.$connections" | median)
  # Each run of serve beside the trivial run right after it, so a busy
  # neighbour weighs on both sides of a ratio alike.
  pairs=$(paste -d' ' <(cut -d' ' -f1 "$work/serve.$connections") <(cut -d' ' -f1 "$work/trivial.$connections") |
    awk '{ printf "%.2f\n", $1 / $2 }')
  echo "c=$connections: serve get $serve req/s, trivial $base req/s (medians of $runs);" \
    "ratio of medians $(awk -v a="$serve" -v b="$base" 'BEGIN { printf "%.2f", a / b }')," \
    "median of pair ratios $(echo "$pairs" | median) (pairs: $(echo $pairs))"
  echo "  serve runs (req/s p50 p99):";   sed 's/^/    /' "$work/serve.$connections"
  echo "  trivial runs (req/s p50 p99):"; sed 's/^/    /' "$work/trivial.$connections"
done

# One login, alone: the median of 15.
for _ in $(seq 15); do
  curl -s -o /dev/null -w '%{time_total}\n' -H 'Content-Type: application/json' -d "$login" \
    "http://127.0.0.1:$serve_port/login"
done | median | awk '{ printf "one login: %.1f ms (median of 15)\n", $1 * 1000 }'

# Logins per second with 4 clients logging in without pause, and the get's
# throughput at 8 connections during them, beside runs before and after.
cat >"$work/login.lua" <<LUA
wrk.method = "POST"
wrk.body = '$login'
wrk.headers["Content-Type"] = "application/json"
LUA
before=$(wrk_rate 8 1 "$seconds32" "$get_url" "Cookie: $cookie" | cut -d' ' -f1)
taskset -c $client_cpus wrk -t1 -c4 -d"$((seconds32 + 2))"s -s "$work/login.lua" \
  "http://127.0.0.1:$serve_port/login" >"$work/logins.out" &
login_pid=$!
sleep 1
busy=$(wrk_rate 8 1 "$seconds32" "$get_url" "Cookie: $cookie" | cut -d' ' -f1)
wait "$login_pid"
after=$(wrk_rate 8 1 "$seconds32" "$get_url" "Cookie: $cookie" | cut -d' ' -f1)
echo "logins: $(awk '/Requests\/sec/ {print $2}' "$work/logins.out") per second (4 clients)"
echo "get at c=8: $before req/s before, $busy req/s during the logins, $after req/s after"
