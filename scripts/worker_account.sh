#!/usr/bin/env bash
# Makes the system account nimb-www when it is missing: nginx's workers run
# as it when apihost serve runs as root, an account no other service shares.
# Run without root rights it does nothing, as serve then needs no account.
set -euo pipefail
exec "$(dirname "$0")/system_account.sh" nimb-www "for nginx's workers"
