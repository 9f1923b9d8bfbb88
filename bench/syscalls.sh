#!/usr/bin/env bash
# System calls of one request of every row, counted with strace on apihost,
# less those of `apihost list` (process start, loading the module and its
# libraries) on the same root. Besides the total: how often the request opens
# and reads the settings file, how many files under the root it opens, and
# its fsync and rename calls.
#
# Usage: bench/syscalls.sh [BUILD_DIR]
# Each case gets a fresh root: either an empty settings file or one of 2,000
# keys with state A stored everywhere; "set" sends what is stored (nochange)
# or a state that differs from it in every setting (change: A on the empty
# root, B on the other).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-${BUILD_DIR:-$here/../build}}
apihost=$build/bin/apihost
gen=$build/bin/tav_bench_gen
for tool in "$apihost" "$gen"; do
    [ -x "$tool" ] || { echo "missing $tool: build the tav_bench target first" >&2; exit 2; }
done
command -v strace >/dev/null || apt-get install -y -qq strace >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/tav-syscalls-XXXXXX")
trap 'rm -rf "$work"' EXIT
# As strace names folders: with every symlink resolved.
work=$(cd "$work" && pwd -P)

call() { "$apihost" --root "$1" call "$2" "$3" "$4" "$5" >/dev/null; }

# The root of a case: the settings file, and for the large one state A
# stored through the module (state B first, so every store gets written).
prepare() {
    local root=$1 keys=$2 api=$3
    rm -rf "$root"
    mkdir -p "$root/etc"
    if [ "$keys" = 0 ]; then
        : >"$root/etc/system.conf"
        return
    fi
    "$gen" settings >"$root/etc/system.conf"
    local version=1
    [ "$api" = NIMB.Core.Security.TAV ] && version=4
    call "$root" "$api" "$version" set "$("$gen" params "$api" "$version" b)"
    call "$root" "$api" "$version" set "$("$gen" params "$api" "$version" a)"
}

# Lines of a strace log that are system calls (a call split by another
# process's output counts once).
count_calls() { grep -Ec '^[0-9]+ +[a-z_0-9]+\(' "$1" || true; }

# One line per open call of a strace -y log: the path it opens (a name
# relative to a descriptor joined to the folder strace names for it), "ok"
# or "failed", and "folder" or "file" (O_DIRECTORY). The stores are opened
# folder by folder beneath the root, so the path a call names is seldom
# the whole path.
opens() {
    awk '
        match($0, /^[0-9]+ +open(at)?\(/) {
            rest = substr($0, RLENGTH + 1)
            folder = ""
            if ($0 ~ /^[0-9]+ +openat\(/) {
                folder = substr(rest, index(rest, "<") + 1)
                folder = substr(folder, 1, index(folder, ">") - 1)
                rest = substr(rest, index(rest, ">, ") + 3)
            }
            name = substr(rest, 2)
            name = substr(name, 1, index(name, "\"") - 1)
            path = name
            if (name == ".") path = folder
            else if (substr(name, 1, 1) != "/") path = folder "/" name
            print path "\t" ($0 ~ / = -1 / ? "failed" : "ok") "\t" ($0 ~ /O_DIRECTORY/ ? "folder" : "file")
        }' "$1"
}

trace() {
    local log=$1
    shift
    strace -f -y -qq -o "$log" "$@" >/dev/null || true
}

printf '| case | syscalls | conf opens | conf reads | root files opened | fsync | rename |\n'
printf '|---|---:|---:|---:|---:|---:|---:|\n'
while read -r number api version method; do
    kinds=get
    [ "$method" = set ] && kinds="nochange change"
    for keys in 0 2000; do
        for kind in $kinds; do
            root=$work/root
            prepare "$root" "$keys" "$api"
            params='{}'
            if [ "$kind" = nochange ]; then
                params=$("$gen" params "$api" "$version" "$([ "$keys" = 0 ] && echo defaults || echo a)")
            elif [ "$kind" = change ]; then
                # State A differs from the defaults in every setting, B from A.
                params=$("$gen" params "$api" "$version" "$([ "$keys" = 0 ] && echo a || echo b)")
            fi
            trace "$work/base.log" "$apihost" --root "$root" list
            trace "$work/call.log" "$apihost" --root "$root" call "$api" "$version" "$method" "$params"
            conf="$root/etc/system.conf"
            total=$(($(count_calls "$work/call.log") - $(count_calls "$work/base.log")))
            opens "$work/call.log" >"$work/opens"
            conf_opens=$(awk -F'\t' -v conf="$conf" '$1 == conf' "$work/opens" | wc -l)
            conf_reads=$(grep -Ec "^[0-9]+ +(read|pread64)\([0-9]+<$conf>" "$work/call.log" || true)
            root_opens=$(awk -F'\t' -v under="$root/" \
                '$2 == "ok" && $3 == "file" && substr($1, 1, length(under)) == under' "$work/opens" | wc -l)
            fsyncs=$(grep -Ec '^[0-9]+ +f(data)?sync\(' "$work/call.log" || true)
            renames=$(grep -Ec '^[0-9]+ +rename(at2?)?\(' "$work/call.log" || true)
            label=$(printf 'r%02d %s v%s %s' "$number" "$api" "$version" "$method")
            [ "$kind" != get ] && label="$label $kind"
            printf '| %s keys:%s | %d | %d | %d | %d | %d | %d |\n' \
                "$label" "$keys" "$total" "$conf_opens" "$conf_reads" "$root_opens" "$fsyncs" "$renames"
        done
    done
done <<'ROWS'
1 NIMB.Core.Security.TAV 1 get
2 NIMB.Core.Security.TAV 2 get
3 NIMB.Core.Security.TAV 3 get
4 NIMB.Core.Security.TAV 4 get
5 NIMB.Core.Security.TAV 1 set
6 NIMB.Core.Security.TAV 2 set
7 NIMB.Core.Security.TAV 3 set
8 NIMB.Core.Security.TAV 4 set
9 NIMB.Core.Security.TAV.Embed 1 get
10 NIMB.Core.Security.TAV.Embed 1 set
11 NIMB.Core.Security.TAV.Proxy 1 get
12 NIMB.Core.Security.TAV.Proxy 1 set
ROWS
echo
echo "syscalls: strace count of the call less that of 'apihost list' on the same root."
echo "conf opens/reads: open and read calls on etc/system.conf; root files opened: successful opens of"
echo "files under the root (stores, lock files, temporary files; the folders on the way are not counted)."
