#!/usr/bin/env bash
# The package test: builds the .deb (tests skipped, the plain stage ran them), then installs it on
# this machine and in a container booted with systemd, upgrades, removes and purges it
# (package_test.py). It needs root, mmdebstrap and the Debian mirror apt uses; where one is
# missing it says which and that the stage is skipped, and exits 0.
#   tests/package/run.sh [BUILD_DIR]     # default build/; the container's tree is kept in BUILD_DIR/package-test
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
started=$SECONDS

skip() {
  echo "== package: stage skipped: $*"
  exit 0
}

[ "$(id -u)" -eq 0 ] || skip "not root (installing the package and booting a container need root)"

# The mirror: the address apt would fetch systemd-container from, asked for its head. A machine
# whose package lists are missing gets them first.
mirror_url() {
  apt-get --print-uris download systemd-container 2>/dev/null | sed -n "s/^'\([^']*\)'.*/\1/p" | head -n 1
}
url=$(mirror_url || true)
if [ -z "$url" ]; then
  apt-get update -qq >/dev/null 2>&1 || true
  url=$(mirror_url || true)
fi
[ -n "$url" ] || skip "the Debian mirror is not reachable (apt-get cannot locate systemd-container)"
curl -sfI --max-time 20 "$url" >/dev/null || skip "the Debian mirror is not reachable ($url)"

scripts/deps.sh mmdebstrap >/dev/null || true
command -v mmdebstrap >/dev/null || skip "mmdebstrap is not installed and could not be installed"

echo "== package: building the .deb (DEB_BUILD_OPTIONS=nocheck)"
DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" scripts/build-deb.sh
version=$(dpkg-parsechangelog -S Version)
deb=(dist/nimb-admin_"$version"_*.deb)
[ -f "${deb[0]}" ] || {
  echo "scripts/build-deb.sh left no dist/nimb-admin_${version}_*.deb" >&2
  exit 1
}
echo "== package: built ${deb[0]} in $((SECONDS - started)) s"

status=0
python3 tests/package/package_test.py --deb "${deb[0]}" --cache "$build/package-test" || status=$?
echo "== package: stage took $((SECONDS - started)) s"
exit "$status"
