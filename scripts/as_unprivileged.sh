#!/usr/bin/env bash
# Runs a build's Python suites once more as the system account nimb-test
# rather than root: each starts apihost serve (most with nginx in front, as
# its child), the way the service runs them under an account of its own;
# with them the C++ tests of the nginx front, which start nginx. The
# account gets a temporary folder of its own as its home and TMPDIR, where
# every test root is made, and a clean environment; the build and the tests
# are read where they are, so they must be readable by it. Tests that need
# root skip there and are listed with their reasons. The closing line is
# ctest's own (N tests passed, M tests failed out of T).
# Run without root rights it does nothing but say so: there is no account to
# become, and the plain build's suites ran as that user already.
#   scripts/as_unprivileged.sh [BUILD_DIR] [ctest arguments, e.g. -j8 or -R '^Stack[.]']
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
[ $# -eq 0 ] || shift
account=nimb-test

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: this runs as $(id -un), not root, so it cannot become $account;" \
    "the plain build's suites ran unprivileged already"
  exit 0
fi
scripts/test_account.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chown "$account:" "$work"
chmod 0700 "$work"
as_account() {
  setpriv --reuid="$account" --regid="$account" --init-groups \
    env -i HOME="$work" TMPDIR="$work" LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

# The first folder on the way to path that the account cannot pass, or path
# itself when it cannot read it.
unreachable() {
  local path=$1 walked=""
  local part
  IFS=/ read -ra parts <<<"${path#/}"
  for part in "${parts[@]}"; do
    walked="$walked/$part"
    if [ -d "$walked" ] && ! as_account test -x "$walked"; then
      echo "$walked"
      return
    fi
  done
  as_account test -r "$path" || echo "$path"
}
for needed in "$build/bin/apihost" "$PWD/tests/testing/serve_harness.py" "$PWD/www/index.html"; do
  denied=$(unreachable "$needed")
  if [ -n "$denied" ]; then
    echo "$account cannot read $needed: $denied denies it (make the checkout and the build readable to" \
      "other accounts, e.g. chmod o+rx on $denied, or check out below a folder they may pass)" >&2
    exit 1
  fi
done
# The interpreter CMake found may be root's own (below /root, a pyenv shim):
# the account runs the system's.
if ! python=$(as_account sh -c 'command -v python3'); then
  echo "$account finds no python3 on the system's PATH" >&2
  exit 1
fi

mkdir "$work/ctest"
# With them the tests of the nginx front, which start nginx as the account too.
ctest --test-dir "$build" --show-only=json-v1 |
  scripts/python_suites_ctest.py "$python" --also '^nginx_front_test$' >"$work/ctest/CTestTestfile.cmake"
# The plain run's times of the same tests, so ctest starts the longest first.
if [ -f "$build/Testing/Temporary/CTestCostData.txt" ]; then
  mkdir -p "$work/ctest/Testing/Temporary"
  cp "$build/Testing/Temporary/CTestCostData.txt" "$work/ctest/Testing/Temporary/"
fi
chown -R "$account:" "$work/ctest"
echo "as $account (uid $(id -u "$account")), home and TMPDIR $work, $python"
status=0
(cd "$work" && as_account ctest --test-dir "$work/ctest" --output-on-failure "$@") || status=$?
# Passing classes show no output; their skips are read from ctest's log, as
# SUITE.Class.test: reason (unittest quotes a reason holding a quote with ").
skips=$(awk '
  / Testing: / { suite = $NF; sub(/[.][^.]*$/, "", suite) }
  / \(__main__[.][A-Za-z0-9_]+[.][A-Za-z0-9_]+\) \.\.\. skipped / {
    name = $2; gsub(/^\(__main__[.]|\)$/, "", name)
    reason = $0; sub(/.* \.\.\. skipped ./, "", reason); sub(/.$/, "", reason)
    print "  " suite "." name ": " reason
  }' "$work/ctest/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u)
if [ -n "$skips" ]; then
  echo "skipped as $account, each with its reason:"
  echo "$skips"
fi
exit "$status"
