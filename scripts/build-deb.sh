#!/usr/bin/env bash
# Builds the Debian package nimb-admin from this tree and checks it with
# lintian (no error, no warning). The results go to dist/:
#   nimb-admin_VERSION_ARCH.deb, its -dbgsym .deb, .changes and .buildinfo.
# The package's build runs the plain test suite; DEB_BUILD_OPTIONS=nocheck
# skips it (and the test programs are then not built).
#   scripts/build-deb.sh
#   DEB_BUILD_OPTIONS=nocheck scripts/build-deb.sh
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD

# The tools, then whatever Build-Depends names that is missing.
scripts/deps.sh dpkg-dev debhelper fakeroot lintian
profiles=()
case " ${DEB_BUILD_OPTIONS:-} " in
  *" nocheck "*) profiles=(-Pnocheck) ;;
esac
unmet() {  # the names of the unmet build dependencies, one a line
  dpkg-checkbuilddeps "${profiles[@]}" 2>&1 | sed -n 's/.*Unmet build dependencies: //p' |
    sed -e 's/([^)]*)//g' -e 's/|[^ ]*//g' | tr -s ' ' '\n' | sed '/^$/d'
}
mapfile -t missing < <(unmet)
if [ ${#missing[@]} -gt 0 ]; then
  scripts/deps.sh "${missing[@]}"
  mapfile -t missing < <(unmet)
  if [ ${#missing[@]} -gt 0 ]; then
    echo "build-deb: build dependencies still missing: ${missing[*]}" >&2
    exit 1
  fi
fi

# The test suite, run as root, runs serve as root, whose nginx workers run as
# the account nimb-www.
case " ${DEB_BUILD_OPTIONS:-} " in
  *" nocheck "*) ;;
  *) scripts/worker_account.sh ;;
esac

# dpkg-buildpackage writes its results into the folder above the source, and
# its own build folder into the source. It builds a copy of the tree under
# dist/, so that neither lands beside the checkout (where another checkout's
# build of the same version would overwrite them) and the tree stays as it was.
version=$(dpkg-parsechangelog -S Version)
dist=$tree/dist
stage=$dist/stage
rm -rf "$stage"
mkdir -p "$stage/nimb-admin-$version"
tar -C "$tree" --exclude=./.git --exclude='./build*' --exclude=./dist --exclude='./obj-*' \
  --exclude=node_modules --exclude=./var -cf - . | tar -C "$stage/nimb-admin-$version" -xf -

(cd "$stage/nimb-admin-$version" && dpkg-buildpackage -us -uc -b -j"$(nproc)" "${profiles[@]}")

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
base=nimb-admin_${version}_$arch
rm -f "$dist"/nimb-admin*_"$version"_*
mv "$stage"/*.deb "$stage/$base.changes" "$stage/$base.buildinfo" "$dist"/
rm -rf "$stage"

echo "== lintian $base.deb $base.changes"
lintian --fail-on error,warning "$dist/$base.changes" "$dist/$base.deb"
echo "built: $(cd "$tree" && ls dist/*"_${version}_"*)"
