#!/usr/bin/env bash
# Installs what the browser tests need: Debian's Chromium (the tests drive it; no browser is
# downloaded), nginx for the stack, and the npm packages pinned in tests/browser/package-lock.json.
# Quick and silent when everything is there already.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh chromium nginx fonts-dejavu-core

node_major() {
  command -v node >/dev/null 2>&1 || { echo 0; return; }
  node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0
}
if [ "$(node_major)" -lt 20 ] || ! command -v npm >/dev/null 2>&1; then
  scripts/deps.sh nodejs npm
fi
if [ "$(node_major)" -lt 20 ]; then
  echo "browser tests: Node.js 20 or later is needed (playwright-core 1.65 requires it); found $(node --version 2>/dev/null || echo none)" >&2
  exit 1
fi

# npm ci again only when the lock file changed since the last install.
cd tests/browser
stamp=node_modules/.package-lock.json
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ] || [ ! -d node_modules/playwright-core ]; then
  echo "installing the browser tests' npm packages" >&2
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >&2
fi
