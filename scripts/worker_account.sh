#!/usr/bin/env bash
# Makes the system account nimb-www when it is missing: nginx's workers run
# as it when apihost serve runs as root, an account no other service shares
# (no home, no shell, no password). Quick and silent when it exists; run
# without root rights it does nothing, as serve then needs no account.
set -euo pipefail

account=nimb-www
[ "$(id -u)" -eq 0 ] || exit 0
getent passwd "$account" >/dev/null && exit 0
echo "making the system account $account for nginx's workers" >&2
if command -v adduser >/dev/null; then
  adduser --quiet --system --group --no-create-home --home /nonexistent --shell /usr/sbin/nologin "$account"
else
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$account"
fi
