#!/usr/bin/env bash
# Where the time of a 1,000,000-item "set" goes: apihost end to end under
# `perf record` (CPU-clock sampling with DWARF call chains), for "proxylist"
# and "whitelist". Prints, per list, the inclusive share of each step of the
# request and the functions with the most samples of their own.
#
# Usage: bench/profile.sh [BUILD_DIR]
#   ITEMS=1000000  KINDS="proxylist whitelist"  FREQ=1000 (samples per second)
#   KEEP=DIR       keep the perf.data files in DIR for `perf report -i`
# Needs perf with a working software clock event (no hardware counters needed).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-${BUILD_DIR:-$here/../build}}
apihost=$build/bin/apihost
gen=$build/bin/tav_bench_gen
items=${ITEMS:-1000000}
kinds=${KINDS:-proxylist whitelist}
freq=${FREQ:-1000}
for tool in "$apihost" "$gen"; do
    [ -x "$tool" ] || { echo "missing $tool: build the tav_bench target first" >&2; exit 2; }
done
command -v perf >/dev/null || { echo "perf is missing (Debian: linux-perf)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tav-profile-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The steps of one request, by the function that does each: label|regex of
# the symbol as perf prints it.
steps='read the request text|apihost::ReadAll
parse the request JSON|tav_server_request::ParseParams
hand the array to the module (GetAndCheckArray: validator and copy)|NIMB::JsonRequest::Read<Json::Value>
validator IsCIDRList|Proxy::IsCIDRList$
validator IsURLList|EmbedFrame::IsURLList$
ParseAndValidateParam|::ParseAndValidateParam$
SetProxyList|Proxy::SetProxyList$
SetWhitelist|EmbedFrame::SetWhitelist$
canonical list (sort, distinct texts)|::CanonicalList
sort of the new list|^boost::sort::pdqsort_detail::pdqsort_loop<
engine SetTrustProxyList|nimbw3::TAV::SetTrustProxyList$
engine Save|nimbw3::TAV::Save$
rule store IsValidUrl|CspRule::IsValidUrl$
rule store Save|CspRule::Save$
settings write|^PLIXINFOSetKeyValue$
settings read (NimbConf)|NimbConf::Info$
print the answer|tav_request::SuccessEnvelope
free JSON values|Json::Value::~Value$
free the request|JsonRequest::~JsonRequest'

# Reads `perf script -F ip,sym`; among the samples whose stack holds a frame
# matching parent, counts the frame that parent called directly, as a share
# of all samples.
callees() {
    awk -v parent="$1" -v limit="$2" '
        function flush() {
            if (n == 0) return
            total++
            for (i = 1; i <= n; i++) {
                if (frame[i] ~ parent) {
                    count[i > 1 ? frame[i - 1] : "(its own code)"]++
                    break
                }
            }
            n = 0
        }
        /^$/ { flush(); next }
        { sym = $0; sub(/^[ \t]*[0-9a-f]+ /, "", sym); sub(/ \(inlined\)$/, "", sym); frame[++n] = substr(sym, 1, 110) }
        END {
            flush()
            for (c in count) printf "| %s | %.2f%% |\n", c, 100 * count[c] / total | "sort -t\"|\" -k3 -rn | head -" limit
        }' "$3"
}

api_of() { [ "$1" = proxylist ] && echo NIMB.Core.Security.TAV.Proxy || echo NIMB.Core.Security.TAV.Embed; }

for kind in $kinds; do
    "$gen" "$kind" "$items" "$work/$kind.json" "$work/$kind.txt"
    root=$work/root-$kind
    mkdir -p "$root"
    data=$work/$kind.perf.data
    perf record -q -e cpu-clock -F "$freq" --call-graph dwarf,32768 -o "$data" -- \
        "$apihost" --root "$root" call "$(api_of "$kind")" 1 set - <"$work/$kind.json" >"$work/answer" 2>/dev/null
    grep -q '"ok":true' "$work/answer" || { echo "not a success: $(head -c 300 "$work/answer")" >&2; exit 1; }
    perf report -i "$data" --children --stdio --sort symbol -g none 2>/dev/null | grep -E '^ +[0-9]' >"$work/children"
    perf report -i "$data" --no-children --stdio --sort dso,symbol -g none 2>/dev/null | grep -E '^ +[0-9]' >"$work/self"
    total=$(perf report -i "$data" --no-children --stdio --sort comm -n -g none 2>/dev/null | awk '/^ +[0-9.]+%/ { n += $2 } END { print n }')

    echo "== $kind, $items items: $(stat -c %s "$work/$kind.json") bytes of request; $total samples at ${freq} Hz, $(awk -v n="$total" -v f="$freq" 'BEGIN { printf "%.2f", n / f }') s of CPU"
    echo
    echo "| step | inclusive share |"
    echo "|---|---:|"
    while IFS='|' read -r label pattern; do
        # The first (largest) line whose symbol matches; inlined copies count in their caller.
        share=$(awk -v re="$pattern" '{ sym = $0; sub(/^ *[0-9.]+% +[0-9.]+% +\[[.k]\] /, "", sym); sub(/   .*$/, "", sym);
                                       if (sym ~ re) { print $1; exit } }' "$work/children")
        [ -n "$share" ] && echo "| $label | $share |"
    done <<<"$steps"
    echo
    perf script -i "$data" -F ip,sym 2>/dev/null >"$work/stacks"
    step=$([ "$kind" = proxylist ] && echo 'Proxy::SetProxyList$' || echo 'EmbedFrame::SetWhitelist$')
    echo "What ${step%$} spends its share on (direct callees, share of all samples):"
    echo
    echo "| callee | share |"
    echo "|---|---:|"
    callees "$step" 10 "$work/stacks"
    echo
    echo "Most samples of their own:"
    head -n 12 "$work/self" | sed -E 's/ {2,}/  /g' | cut -c1-160
    echo
    if [ -n "${KEEP:-}" ]; then
        mkdir -p "$KEEP"
        cp "$data" "$KEEP/"
    fi
    rm -rf "$root" "$work/$kind.json" "$work/$kind.txt"
done
