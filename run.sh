#!/usr/bin/env bash
# Builds the module and the reference host when needed, then runs apihost on
# the root ./var of the checkout (or $NIMB_ROOT). With no arguments: a "get"
# of NIMB.Core.Security.TAV version 4. Otherwise the arguments go to apihost:
#   ./run.sh call NIMB.Core.Security.TAV 4 set '{"timeout": 30}'
#   ./run.sh serve      # the admin interface on https://127.0.0.1:8443, nginx in front
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
scripts/worker_account.sh  # run as root, serve's nginx workers need it
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build --target apihost tav_module -j"$(nproc)" >/dev/null
if [ $# -eq 0 ]; then
  set -- call NIMB.Core.Security.TAV 4 get
fi
# The checkout's own root is made on first use; apihost refuses a root that
# does not exist, so a mistyped $NIMB_ROOT is named instead of made.
if [ -z "${NIMB_ROOT:-}" ]; then
  mkdir -p var
fi
exec build/bin/apihost --root "${NIMB_ROOT:-$PWD/var}" "$@"
