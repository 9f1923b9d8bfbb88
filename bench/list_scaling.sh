#!/usr/bin/env bash
# How the cost of a "set" of a long list grows: "proxylist" of
# NIMB.Core.Security.TAV.Proxy and "whitelist" of NIMB.Core.Security.TAV.Embed
# with 10,000, 100,000 and 1,000,000 items, end to end through apihost (the
# JSON request text on standard input, a fresh root each run), against the
# floor of `LC_ALL=C sort -u` on the same items as lines, run side by side.
#
# Usage: bench/list_scaling.sh [BUILD_DIR]
#   SIZES="10000 100000 1000000"  item counts
#   PAIRS=3                       runs of each pair (apihost, sort -u); medians are shown
#   KINDS="proxylist whitelist"   which lists
# Wall time is taken with date +%s%N around each command (finer than the
# 10 ms of /usr/bin/time's %e); peak memory is /usr/bin/time's %M (max RSS).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-${BUILD_DIR:-$here/../build}}
apihost=$build/bin/apihost
gen=$build/bin/tav_bench_gen
sizes=${SIZES:-10000 100000 1000000}
pairs=${PAIRS:-3}
kinds=${KINDS:-proxylist whitelist}

for tool in "$apihost" "$gen"; do
    [ -x "$tool" ] || { echo "missing $tool: build the tav_bench target first" >&2; exit 2; }
done
if [ ! -x /usr/bin/time ]; then
    apt-get install -y -qq time >/dev/null
fi
command -v jq >/dev/null || apt-get install -y -qq jq >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/tav-scaling-XXXXXX")
trap 'rm -rf "$work"' EXIT

# run OUT_VAR_PREFIX STDIN STDOUT CMD...: sets ${prefix}_wall (seconds),
# ${prefix}_cpu (user + system seconds) and ${prefix}_rss (KiB).
run() {
    local prefix=$1 input=$2 output=$3
    shift 3
    local start end status=0
    start=$(date +%s%N)
    /usr/bin/time -f '%e %M %U %S' -o "$work/time" "$@" <"$input" >"$output" || status=$?
    end=$(date +%s%N)
    if [ "$status" -ne 0 ]; then
        echo "failed ($status): $*" >&2
        head -c 300 "$output" >&2
        exit 1
    fi
    printf -v "${prefix}_wall" '%s' "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", (e - s) / 1e9 }')"
    printf -v "${prefix}_rss" '%s' "$(tail -n 1 "$work/time" | awk '{ print $2 }')"
    printf -v "${prefix}_cpu" '%s' "$(tail -n 1 "$work/time" | awk '{ print $3 + $4 }')"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The list as the host stored it, one item a line.
stored_items() {
    local kind=$1 root=$2
    if [ "$kind" = proxylist ]; then
        jq -r '.[]' "$root/etc/httpd/trusted_proxies.json"
    else
        # The sites hold no byte that the settings file escapes.
        grep '^frame_options_built_in_allow_url=' "$root/etc/system.conf" | sed 's/^[^=]*="//; s/"$//' | tr ',' '\n'
    fi
}

api_of() { [ "$1" = proxylist ] && echo NIMB.Core.Security.TAV.Proxy || echo NIMB.Core.Security.TAV.Embed; }

results=$work/results
: >"$results"
for kind in $kinds; do
    for n in $sizes; do
        json=$work/$kind-$n.json
        lines=$work/$kind-$n.txt
        "$gen" "$kind" "$n" "$json" "$lines"
        bytes=$(stat -c %s "$json")
        : >"$work/pairs"
        for pair in $(seq 1 "$pairs"); do
            root=$work/root-$kind-$n-$pair
            mkdir -p "$root"
            run api "$json" "$work/answer" "$apihost" --root "$root" call "$(api_of "$kind")" 1 set -
            grep -q '"ok":true' "$work/answer" || { echo "not a success: $(head -c 300 "$work/answer")" >&2; exit 1; }
            run floor "$lines" "$work/sorted" env LC_ALL=C sort -u
            if [ "$pair" -eq 1 ] && ! stored_items "$kind" "$root" | cmp -s - "$work/sorted"; then
                echo "$kind $n: the stored list differs from sort -u of the items" >&2
                exit 1
            fi
            rm -rf "$root"
            echo "$api_wall $floor_wall $api_rss $floor_rss $api_cpu $floor_cpu" >>"$work/pairs"
        done
        api_med=$(awk '{ print $1 }' "$work/pairs" | median)
        floor_med=$(awk '{ print $2 }' "$work/pairs" | median)
        ratio_med=$(awk '{ print $1 / $2 }' "$work/pairs" | median)
        rss_med=$(awk '{ print $3 }' "$work/pairs" | median)
        floor_rss_med=$(awk '{ print $4 }' "$work/pairs" | median)
        api_cpu_med=$(awk '{ print $5 }' "$work/pairs" | median)
        floor_cpu_med=$(awk '{ print $6 }' "$work/pairs" | median)
        echo "$kind $n $bytes $api_med $floor_med $ratio_med $rss_med $floor_rss_med $api_cpu_med $floor_cpu_med" >>"$results"
        rm -f "$json" "$lines"
    done
done

echo "List scaling, $pairs pairs per size (medians); apihost end to end vs LC_ALL=C sort -u of the same items"
echo
awk '
    BEGIN {
        printf "| list | items | request | apihost s | sort -u s | ratio | ns/item | growth exp | peak RSS MiB | RSS/request | sort -u RSS MiB | apihost CPU s | sort -u CPU s |\n"
        printf "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n"
    }
    {
        kind = $1; n = $2; bytes = $3; api = $4; floor = $5; ratio = $6; rss = $7 * 1024; frss = $8 * 1024; acpu = $9; fcpu = $10
        growth = "-"
        if (kind == prev_kind) {
            growth = sprintf("%.2f (n log n: %.2f)", log(api / prev_api) / log(n / prev_n),
                             1 + log(log(n) / log(prev_n)) / log(n / prev_n))
        }
        printf "| %s | %d | %.1f MiB | %.3f | %.3f | %.2f | %.0f | %s | %.1f | %.2f | %.1f | %.2f | %.2f |\n",
            kind, n, bytes / 1048576, api, floor, ratio, api / n * 1e9, growth, rss / 1048576, rss / bytes, frss / 1048576, acpu, fcpu
        prev_kind = kind; prev_api = api; prev_n = n
        if (kind == "proxylist" && n == 1000000) {
            verdict = verdict sprintf("1,000,000-item proxylist: wall %.2f x sort -u (target <= 4): %s; peak memory %.2f x request (target <= 15): %s\n",
                                      ratio, ratio <= 4 ? "met" : "MISSED", rss / bytes, rss / bytes <= 15 ? "met" : "MISSED")
        }
    }
    END { if (verdict != "") printf "\n%s", verdict }' "$results"
echo
echo "ratio: median over the pairs of apihost wall time / sort -u wall time (the two run back to back)."
echo "growth exp: log(t2/t1)/log(n2/n1) of apihost wall time against the size before; 1.0 is linear, and"
echo "  the bracket gives what n log n would show between the same two sizes."
echo "CPU s: user + system time; sort -u sorts on several threads, so its wall time is below its CPU time."
