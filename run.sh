#!/usr/bin/env bash
# Builds the module and the reference host when needed, then serves one
# request. With no arguments: a "get" of NIMB.Core.Security.TAV version 4 on
# the root ./var of the checkout. Otherwise the arguments go to apihost, e.g.
#   ./run.sh call NIMB.Core.Security.TAV 4 set '{"timeout": 30}'
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build --target apihost tav_module -j"$(nproc)" >/dev/null
if [ $# -eq 0 ]; then
  set -- call NIMB.Core.Security.TAV 4 get
fi
exec build/bin/apihost --root "${NIMB_ROOT:-$PWD/var}" "$@"
