#!/usr/bin/env bash
# Makes the system account nimb-test when it is missing: the tests run
# apihost serve as it, the way the service runs serve as an account of its
# own rather than root (scripts/as_unprivileged.sh, and the suite that drops
# to it itself).
set -euo pipefail
exec "$(dirname "$0")/system_account.sh" nimb-test "for the tests that run serve unprivileged"
