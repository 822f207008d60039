#!/usr/bin/env bash
# The docs' listing of what `cmake --install` installs (docs/integrating.md)
# is true: the build is installed into a new temporary prefix and the files
# found there must be the ones the page lists, so that a header added to a
# public include folder (or a tests' seam header not kept out) shows up
# here. The page lists a release build without the tests; this build's
# extras are set aside: the fault library of a build with the tests (the
# page says so) and the name of the package's per-configuration file.
# Usage: install_listing_test.sh PAGE CMAKE BUILD_DIR CONFIG
set -u
page=$(realpath "$1")
cmake=$2
build=$3
config=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/sorv-install-listing-XXXXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT

# The block that follows the page's `find` command: past the end of the
# command's block, the next one.
expected=$(awk '
  $0 == "cd /opt/sorv && find * -type f -o -type l | sort" { state = 1; next }
  state == 1 && /^```$/ { state = 2; next }
  state == 2 && /^```$/ { state = 3; next }
  state == 3 && /^```$/ { exit }
  state == 3 { print }' "$page")
if [ -z "$expected" ]; then
  echo "FAIL: $page has no install listing after its find command"
  exit 1
fi

if ! "$cmake" --install "$build" --prefix "$work/prefix" --config "$config" \
    >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install failed"
  exit 1
fi
lower=$(printf '%s' "$config" | tr '[:upper:]' '[:lower:]')
got=$(cd "$work/prefix" && find * -type f -o -type l | LC_ALL=C sort |
  grep -Ev '^lib/libfault[.]so' |
  sed "s|^lib/cmake/sorv/sorvTargets-$lower[.]cmake\$|lib/cmake/sorv/sorvTargets-release.cmake|")

if [ "$got" != "$expected" ]; then
  echo "FAIL: the installed files differ from the listing of $page:"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$got") |
    sed -n 's/^</  listed only:/p; s/^>/  installed only:/p'
  exit 1
fi
echo "install listing test: passed ($(printf '%s\n' "$got" | wc -l) files)"
