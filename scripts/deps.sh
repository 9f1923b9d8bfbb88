#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
# Quick and silent when everything is there already.
set -euo pipefail

packages=(cmake g++ make libjsoncpp-dev libboost-dev libgtest-dev libgmock-dev libbenchmark-dev libcrypt-dev
  libssl-dev libsystemd-dev pkgconf nginx openssl iproute2 python3 curl "$@")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

  # The nginx package starts the system's own nginx service on port 80 when
  # it is installed; where that cannot start (port 80 taken), the install
  # fails. The web host runs nginx of its own and never uses that service,
  # so service starts are denied for the install's length, the Debian way
  # (policy-rc.d exit 101). A policy already in place is left as it is; a
  # system service that runs already is left alone.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# Placed by scripts/deps.sh while it installs packages.\nexit 101\n' |
      "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    trap '"${sudo_cmd[@]}" rm -f "$policy"' EXIT
  fi

  if ! "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}" >&2; then
    "${sudo_cmd[@]}" apt-get update >&2
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}" >&2
  fi
fi
