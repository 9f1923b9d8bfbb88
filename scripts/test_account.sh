#!/usr/bin/env bash
# Makes the system account nimb-test when it is missing: the tests run
# apihost serve as it, the way the service runs serve as an account of its
# own rather than root (scripts/as_unprivileged.sh, and the suite that drops
# to it itself). No home, no shell, no password. Quick and silent when it
# exists; run without root rights it does nothing, as no test can then
# become another account.
set -euo pipefail

account=nimb-test
[ "$(id -u)" -eq 0 ] || exit 0
getent passwd "$account" >/dev/null && exit 0
echo "making the system account $account for the tests that run serve unprivileged" >&2
if command -v adduser >/dev/null; then
  adduser --quiet --system --group --no-create-home --home /nonexistent --shell /usr/sbin/nologin "$account"
else
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$account"
fi
