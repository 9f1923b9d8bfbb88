#!/usr/bin/env bash
# Installs what the browser tests need (scripts/browser-deps.sh), builds the host and the module
# when needed, and runs the browser tests: the page's modules in Node, then the page in headless
# Chromium against the whole stack (`apihost serve` with nginx, on loopback ports, temporary roots).
# Screenshots of the logged-in page go to BUILD_DIR/browser/.
#   tests/browser/run.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/browser-deps.sh

build=${1:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target apihost tav_module -j"$(nproc)" >/dev/null

export TAV_BUILD_DIR
TAV_BUILD_DIR=$(cd "$build" && pwd)
cd tests/browser
# At most four files at once: with every file at once on a machine of many cores, one case of the
# safety suite finds its message out of view (seen with eleven at once, never with five or fewer).
exec node --test --test-concurrency=4 page-modules.test.mjs page.test.mjs frames.test.mjs session.test.mjs \
  marks.test.mjs dark.test.mjs \
  account.test.mjs safety.test.mjs lists.test.mjs unsaved.test.mjs
