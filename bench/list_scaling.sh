#!/usr/bin/env bash
# How the cost of a long list grows: "proxylist" of
# NIMB.Core.Security.TAV.Proxy and "whitelist" of NIMB.Core.Security.TAV.Embed
# with 10,000, 100,000 and 1,000,000 items, end to end through apihost (the
# JSON request text on standard input), run side by side with a floor:
#   fresh   "set" on a fresh root, against `LC_ALL=C sort -u` of the same items
#           as lines;
#   stored  "set" over a root that already holds the list, but for one distinct
#           item in a hundred (the common change of a long list), against the
#           same `sort -u`;
#   get     "get" of the stored list ("proxylist" only), against
#           `jq -c '{ok:true,data:{proxylist:.}}'` of the stored file, which
#           prints the same bytes.
#
# Usage: bench/list_scaling.sh [BUILD_DIR]
#   SIZES="10000 100000 1000000"  item counts
#   PAIRS=3                       runs of each pair (apihost, floor); medians are shown
#   KINDS="proxylist whitelist"   which lists
#   CASES="fresh stored get"      which cases
# Wall time is taken with date +%s%N around each command (finer than the
# 10 ms of /usr/bin/time's %e); peak memory is /usr/bin/time's %M (max RSS).
# Every case checks what was stored (or answered) before it is timed further:
# the stored list of "fresh" and "stored" equals `sort -u` of the items, and
# the stored file of "stored" is byte for byte that of "fresh"; the answer of
# "get" is byte for byte jq's.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-${BUILD_DIR:-$here/../build}}
apihost=$build/bin/apihost
gen=$build/bin/tav_bench_gen
sizes=${SIZES:-10000 100000 1000000}
pairs=${PAIRS:-3}
kinds=${KINDS:-proxylist whitelist}
cases=${CASES:-fresh stored get}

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

# The file that holds the stored list.
stored_file() {
    if [ "$1" = proxylist ]; then echo "$2/etc/httpd/trusted_proxies.json"; else echo "$2/etc/system.conf"; fi
}

api_of() { [ "$1" = proxylist ] && echo NIMB.Core.Security.TAV.Proxy || echo NIMB.Core.Security.TAV.Embed; }

has_case() { case " $cases " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

# set_case CASE KIND N JSON LINES BYTES: pairs of a "set" (on a fresh root, or
# on a copy of $work/prepared) and sort -u; appends the medians to results.
# After the first pair of "fresh" its stored file is kept as $work/fresh-file.
set_case() {
    local case=$1 kind=$2 n=$3 json=$4 lines=$5 bytes=$6
    local api root pair
    api=$(api_of "$kind")
    : >"$work/pairs"
    for pair in $(seq 1 "$pairs"); do
        root=$work/root-$case-$kind-$n-$pair
        if [ "$case" = stored ]; then cp -a "$work/prepared" "$root"; else mkdir -p "$root"; fi
        run api "$json" "$work/answer" "$apihost" --root "$root" call "$api" 1 set -
        grep -q '"ok":true' "$work/answer" || { echo "not a success: $(head -c 300 "$work/answer")" >&2; exit 1; }
        grep -q '"restart_httpd":true' "$work/answer" || { echo "$case $kind $n: nothing was stored" >&2; exit 1; }
        run floor "$lines" "$work/sorted" env LC_ALL=C sort -u
        if [ "$pair" -eq 1 ]; then
            if ! stored_items "$kind" "$root" | cmp -s - "$work/sorted"; then
                echo "$case $kind $n: the stored list differs from sort -u of the items" >&2
                exit 1
            fi
            if [ "$case" = fresh ]; then
                cp "$(stored_file "$kind" "$root")" "$work/fresh-file"
            elif [ -f "$work/fresh-file" ] && ! cmp -s "$(stored_file "$kind" "$root")" "$work/fresh-file"; then
                echo "$case $kind $n: the stored file differs from the one a fresh root gets" >&2
                exit 1
            fi
        fi
        rm -rf "$root"
        echo "$api_wall $floor_wall $api_rss $floor_rss $api_cpu $floor_cpu" >>"$work/pairs"
    done
    summarize "$case" "$kind" "$n" "$bytes"
}

# get_case N BYTES: pairs of a "get" of the stored list and jq printing the
# same answer from the stored file; the memory is taken against the file.
get_case() {
    local n=$1 root=$work/prepared file pair
    file=$root/etc/httpd/trusted_proxies.json
    : >"$work/pairs"
    for pair in $(seq 1 "$pairs"); do
        run api /dev/null "$work/answer" "$apihost" --root "$root" call NIMB.Core.Security.TAV.Proxy 1 get
        run floor "$file" "$work/jq-answer" jq -c '{ok:true,data:{proxylist:.}}'
        if [ "$pair" -eq 1 ] && ! cmp -s "$work/answer" "$work/jq-answer"; then
            echo "get proxylist $n: the answer differs from jq's" >&2
            exit 1
        fi
        echo "$api_wall $floor_wall $api_rss $floor_rss $api_cpu $floor_cpu" >>"$work/pairs"
    done
    summarize get proxylist "$n" "$(stat -c %s "$file")"
}

summarize() {
    local case=$1 kind=$2 n=$3 bytes=$4 column
    local -a meds=()
    for column in '$1' '$2' '$1 / $2' '$3' '$4' '$5' '$6'; do
        meds+=("$(awk "{ print $column }" "$work/pairs" | median)")
    done
    echo "$case $kind $n $bytes ${meds[*]}" >>"$results"
}

results=$work/results
: >"$results"
for kind in $kinds; do
    for n in $sizes; do
        json=$work/$kind-$n.json
        lines=$work/$kind-$n.txt
        "$gen" "$kind" "$n" "$json" "$lines"
        bytes=$(stat -c %s "$json")
        rm -f "$work/fresh-file"
        has_case fresh && set_case fresh "$kind" "$n" "$json" "$lines" "$bytes"
        if has_case stored || { has_case get && [ "$kind" = proxylist ]; }; then
            # The root the other cases start from: the list stored but for
            # one item in a hundred.
            rm -rf "$work/prepared"
            mkdir -p "$work/prepared"
            "$gen" "$kind" "$n" "$work/changed.json" "$work/changed.txt" changed
            "$apihost" --root "$work/prepared" call "$(api_of "$kind")" 1 set - <"$work/changed.json" >/dev/null
            rm -f "$work/changed.json" "$work/changed.txt"
            has_case stored && set_case stored "$kind" "$n" "$json" "$lines" "$bytes"
            if has_case get && [ "$kind" = proxylist ]; then
                # "get" reads the list as a set of these items leaves it.
                "$apihost" --root "$work/prepared" call "$(api_of "$kind")" 1 set - <"$json" >/dev/null
                get_case "$n"
            fi
        fi
        rm -f "$json" "$lines"
    done
done

echo "List scaling, $pairs pairs per size (medians); apihost end to end vs its floor run beside it"
echo "(fresh and stored: LC_ALL=C sort -u of the items; get: jq printing the same answer from the stored file)"
echo
awk '
    BEGIN {
        printf "| case | list | items | input | apihost s | floor s | ratio | ns/item | growth exp | peak RSS MiB | RSS/input | floor RSS MiB | apihost CPU s | floor CPU s |\n"
        printf "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n"
    }
    {
        c = $1; kind = $2; n = $3; bytes = $4; api = $5; floor = $6; ratio = $7; rss = $8 * 1024; frss = $9 * 1024; acpu = $10; fcpu = $11
        growth = "-"
        key = c " " kind
        if (key in prev_api) {
            growth = sprintf("%.2f (n log n: %.2f)", log(api / prev_api[key]) / log(n / prev_n[key]),
                             1 + log(log(n) / log(prev_n[key])) / log(n / prev_n[key]))
        }
        printf "| %s | %s | %d | %.1f MiB | %.3f | %.3f | %.2f | %.0f | %s | %.1f | %.2f | %.1f | %.2f | %.2f |\n",
            c, kind, n, bytes / 1048576, api, floor, ratio, api / n * 1e9, growth, rss / 1048576, rss / bytes, frss / 1048576, acpu, fcpu
        prev_api[key] = api; prev_n[key] = n
        if (n == 1000000) {
            wall = 0
            if (key == "fresh proxylist") { wall = 2.0; mem = 9 }
            if (key == "stored proxylist") { wall = 2.5; mem = 10 }
            if (key == "get proxylist") { wall = 0.5; mem = 5 }
            if (key == "fresh whitelist") { wall = 3.0; mem = 10 }
            if (wall > 0) {
                verdict = verdict sprintf("1,000,000-item %s %s: wall %.2f x floor (target <= %.1f): %s; peak memory %.2f x input (target <= %d): %s\n",
                                          kind, c, ratio, wall, ratio <= wall ? "met" : "MISSED", rss / bytes, mem,
                                          rss / bytes <= mem ? "met" : "MISSED")
            }
        }
    }
    END { if (verdict != "") printf "\n%s", verdict }' "$results"
echo
echo "ratio: median over the pairs of apihost wall time / floor wall time (the two run back to back)."
echo "input: the request text for fresh and stored, the stored file for get."
echo "growth exp: log(t2/t1)/log(n2/n1) of apihost wall time against the size before; 1.0 is linear, and"
echo "  the bracket gives what n log n would show between the same two sizes."
echo "CPU s: user + system time; sort -u sorts on several threads, so its wall time is below its CPU time."
