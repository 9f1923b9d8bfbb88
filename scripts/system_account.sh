#!/usr/bin/env bash
# system_account.sh NAME PURPOSE: makes the system account NAME (its own
# group, no home, no shell, no password) when it is missing, saying PURPOSE
# once. Quick and silent when it exists; run without root rights it does
# nothing, as no account can be made or become then.
set -euo pipefail

account=$1
purpose=$2
[ "$(id -u)" -eq 0 ] || exit 0
getent passwd "$account" >/dev/null && exit 0
echo "making the system account $account $purpose" >&2
if command -v adduser >/dev/null; then
  adduser --quiet --system --group --no-create-home --home /nonexistent --shell /usr/sbin/nologin "$account"
else
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$account"
fi
