#!/usr/bin/env bash
# Installs the built package on this machine, checks what it installed (the
# files, their modes and owners, the account, the state folder, apihost
# acting on /var/lib/nimb without --root), then purges it and checks that
# nothing of it is left but the account. Needs root, and a machine where
# nimb-admin is not installed yet: it is left as it was found.
#   scripts/check_deb_install.sh [dist/nimb-admin_VERSION_ARCH.deb]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "check_deb_install: skipped, installing a package needs root" >&2
  exit 0
fi
deb=${1:-$(ls dist/nimb-admin_*.deb 2>/dev/null | head -n 1)}
[ -n "$deb" ] && [ -f "$deb" ] || { echo "check_deb_install: no .deb (run scripts/build-deb.sh)" >&2; exit 1; }
if dpkg-query -W -f='${Status}' nimb-admin 2>/dev/null | grep -q 'installed'; then
  echo "check_deb_install: nimb-admin is installed already; purge it first" >&2
  exit 1
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# expect_stat PATH "MODE OWNER:GROUP"
expect_stat() {
  local seen
  seen=$(stat -c '%a %U:%G' "$1" 2>/dev/null) || { fail "$1 is missing"; return; }
  [ "$seen" = "$2" ] || fail "$1 is $seen, not $2"
}

export DEBIAN_FRONTEND=noninteractive
apt-get install -y "./$deb" >/dev/null
trap 'apt-get purge -y nimb-admin >/dev/null 2>&1 || true' EXIT

echo "== files, modes, owners"
while read -r path state; do
  expect_stat "$path" "$state"
done <<'LIST'
/usr/sbin/apihost 755 root:root
/usr/lib/nimb 755 root:root
/usr/lib/nimb/NIMB.Core.Security.TAV.so 644 root:root
/usr/lib/nimb/libnimbcore.so.6 644 root:root
/usr/lib/nimb/libnimbsdk.so.6 644 root:root
/usr/lib/nimb/libnimbw3.so.6 644 root:root
/usr/lib/nimb/libtav.so.6 644 root:root
/usr/lib/nimb/libwebapi-TAV5.so 644 root:root
/usr/share/nimb/www/index.html 644 root:root
/lib/systemd/system/nimb-admin.service 644 root:root
/etc/default/nimb-admin 644 root:root
/usr/share/man/man8/apihost.8.gz 644 root:root
/var/lib/nimb 750 nimb:nimb
LIST
dpkg-query -W -f='${Conffiles}\n' nimb-admin | grep -q '^ /etc/default/nimb-admin ' ||
  fail "/etc/default/nimb-admin is not a conffile"
[ ! -e /etc/logrotate.d/nimb-admin ] || fail "a logrotate file is installed"
readelf -d /usr/sbin/apihost | grep -q 'RUNPATH.*\[\$ORIGIN/../lib/nimb\]' || fail "apihost's RUNPATH is not \$ORIGIN/../lib/nimb"

echo "== the account"
IFS=: read -r _ _ uid gid _ home shell < <(getent passwd nimb) || fail "no account nimb"
[ "${uid:-0}" -gt 0 ] && [ "${uid:-0}" -lt 1000 ] || fail "nimb is not a system account (uid ${uid:-none})"
[ "$(getent group nimb | cut -d: -f3)" = "${gid:-}" ] || fail "nimb's group is not nimb"
[ "${shell:-}" = /usr/sbin/nologin ] || fail "nimb's shell is ${shell:-none}"
[ "${home:-}" = /var/lib/nimb ] || fail "nimb's home is ${home:-none}"
case "$(getent shadow nimb | cut -d: -f2)" in
  '!'* | '*'*) ;;
  *) fail "nimb has a password" ;;
esac

echo "== apihost on /var/lib/nimb without --root, as nimb and as root"
as_nimb=(setpriv --reuid nimb --regid nimb --init-groups --)
(cd / && "${as_nimb[@]}" apihost list) | grep -q '^NIMB.Core.Security.TAV.Proxy 1 set$' || fail "apihost list as nimb"
# Run as root on the root nimb owns, apihost becomes nimb before it writes.
(cd / && apihost call NIMB.Core.Security.TAV 4 set '{"timeout": 30}') >/dev/null 2>&1 ||
  fail "apihost call ... set as root"
[ "$(stat -c %U:%G /var/lib/nimb/etc/system.conf 2>/dev/null)" = nimb:nimb ] ||
  fail "the settings apihost wrote, run as root, are not owned by nimb"
(cd / && "${as_nimb[@]}" apihost call NIMB.Core.Security.TAV 4 get) | grep -q '"timeout":30' ||
  fail "apihost call ... get as nimb does not read the timeout set"
apihost --help | grep -q 'else /var/lib/nimb$' || fail "apihost --help does not name /var/lib/nimb"

echo "== purge"
mapfile -t owned < <(dpkg -L nimb-admin | grep -v '^/\.$')
apt-get purge -y nimb-admin >/dev/null
trap - EXIT
for path in "${owned[@]}" /var/lib/nimb /etc/default/nimb-admin \
  /etc/systemd/system/multi-user.target.wants/nimb-admin.service \
  /var/lib/systemd/deb-systemd-helper-enabled/nimb-admin.service.dsh-also; do
  # A folder other packages share stays; nothing of this package does.
  if [ -e "$path" ] && ! dpkg-query -S "$path" >/dev/null 2>&1; then
    fail "left after purge: $path"
  fi
done
if dpkg-query -W nimb-admin >/dev/null 2>&1; then fail "dpkg still knows nimb-admin"; fi
getent passwd nimb >/dev/null && echo "(the account nimb stays, as documented)"

if [ "$failures" -gt 0 ]; then
  echo "check_deb_install: $failures failed" >&2
  exit 1
fi
echo "check_deb_install: $deb installs, works and purges clean"
