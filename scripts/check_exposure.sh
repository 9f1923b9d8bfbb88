#!/usr/bin/env bash
# Measures the sandbox of the service's unit with systemd-analyze security
# (offline: the unit file alone, as it is installed) and fails when its
# exposure is above 1.5, systemd's "OK" band. Prints the score and, above
# the limit, every directive that counts against it.
#   scripts/check_exposure.sh [UNIT_FILE]   (default debian/nimb-admin.service)
set -euo pipefail
cd "$(dirname "$0")/.."
unit=${1:-debian/nimb-admin.service}
limit=1.5

command -v systemd-analyze >/dev/null || scripts/deps.sh systemd
report=$(SYSTEMD_COLORS=0 systemd-analyze security --offline=true --no-pager "$unit" 2>&1) || {
  echo "$report" >&2
  echo "check_exposure: systemd-analyze cannot assess $unit" >&2
  exit 1
}
score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9][0-9.]*\).*/\1/p' <<<"$report")
if [ -z "$score" ]; then
  echo "$report" >&2
  echo "check_exposure: no exposure level in the report on $unit" >&2
  exit 1
fi
if awk -v score="$score" -v limit="$limit" 'BEGIN { exit !(score > limit) }'; then
  grep '✗' <<<"$report" >&2 || true
  echo "exposure of $unit: $score, above $limit" >&2
  exit 1
fi
echo "exposure of $unit: $score (at most $limit)"
