#!/usr/bin/env bash
# The cost of a set's undo snapshot (UndoSnapshot::Take) over a root whose
# trusted-proxy list holds 1,000,000 entries, beside a floor: the same list
# copied with `dd conv=fsync` (bytes written and synced once, no renames).
# Each run takes the snapshot in a fresh var/lib/undo, as the first set after
# a commit does, through the take_undo_snapshot program of the test build.
#
# Usage: bench/undo_bench.sh [BUILD_DIR]
#   ENTRIES=1000000   entries of the proxy list
#   RUNS=5            runs of each; medians are shown
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-${BUILD_DIR:-$here/../build}}
take=$build/bin/take_undo_snapshot
entries=${ENTRIES:-1000000}
runs=${RUNS:-5}
[ -x "$take" ] || { echo "missing $take: build the take_undo_snapshot target first" >&2; exit 2; }

root=$(mktemp -d -t undo-bench-XXXXXX)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/etc/httpd" "$root/etc/csp"
python3 - "$entries" >"$root/etc/httpd/trusted_proxies.json" <<'PY'
import json, sys
n = int(sys.argv[1])
print(json.dumps(["10.%d.%d.%d/32" % (i >> 16 & 255, i >> 8 & 255, i & 255) for i in range(n)],
                 separators=(",", ":")), end="")
PY
printf 'tavtimeout="15"\n' >"$root/etc/system.conf"
printf '{"rule":{"frame-ancestors":["https://a.example"]}}' >"$root/etc/csp/IframeWhitelist.json"
bytes=$(stat -c %s "$root/etc/httpd/trusted_proxies.json")

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

takes=() floors=()
for _ in $(seq "$runs"); do
    rm -rf "$root/var/lib/undo" "$root/floor"
    start=$(now_ms)
    "$take" "$root"
    takes+=($(( $(now_ms) - start )))
    cmp -s "$root/var/lib/undo/store-2" "$root/etc/httpd/trusted_proxies.json" ||
        { echo "the snapshot does not hold the proxy list" >&2; exit 1; }
    start=$(now_ms)
    dd if="$root/etc/httpd/trusted_proxies.json" of="$root/floor" bs=1M conv=fsync status=none
    floors+=($(( $(now_ms) - start )))
done
echo "proxy list: $entries entries, $bytes bytes; $runs runs"
echo "Take:            median $(printf '%s\n' "${takes[@]}" | median) ms (runs: ${takes[*]})"
echo "dd conv=fsync:   median $(printf '%s\n' "${floors[@]}" | median) ms (runs: ${floors[*]})"
