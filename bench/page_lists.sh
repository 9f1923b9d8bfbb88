#!/usr/bin/env bash
# The admin page with 1,000, 10,000 and 100,000 stored proxies in a real Chromium: time from the
# list's answer to a usable list, time of a save of one changed entry beside the API call, and the
# renderer's JavaScript heap. See page_lists.mjs beside this file.
#   bench/page_lists.sh [BUILD_DIR]      SIZES="1000 10000 100000" CAP_S=180
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
"$here/../scripts/browser-deps.sh"
[ -x "$build/bin/apihost" ] || { echo "missing $build/bin/apihost: build the apihost and tav_module targets" >&2; exit 2; }
TAV_BUILD_DIR=$build exec node "$here/page_lists.mjs"
