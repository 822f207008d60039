#!/usr/bin/env bash
# The serving page's namespace recipe works as written: the ```sh block
# under "Seeing the printer from another network namespace" is run line
# for line, unchanged, with ./scripts/run a link to the built host in the
# test's folder; then wsdd's output must say it discovered the printer,
# and the page's own removal command must remove the namespaces. It runs
# in a mount, network and PID namespace of the test's own: the recipe's
# fixed namespace names live on a /run of its own, its traffic never
# leaves, and when the test ends the kernel ends serve and wsdd.
# Root only (and ip, wsdd, unshare): otherwise it says why and skips (77).
# Usage: serving_recipe_test.sh HOST PAGE
set -u
skip() {
  echo "serving recipe test: skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root to make network namespaces"
command -v ip >/dev/null || skip "needs ip (iproute2)"
command -v wsdd >/dev/null || skip "needs Debian's wsdd"
command -v unshare >/dev/null || skip "needs unshare (util-linux)"
host=$(realpath "$1")
page=$(realpath "$2")
# shellcheck source=support/check.sh
source "$(dirname "$0")/support/check.sh"

awk '
  $0 == "### Seeing the printer from another network namespace" { state = 1 }
  state == 1 && $0 == "```sh" { state = 2; next }
  state == 2 && $0 == "```" { exit }
  state == 2 { print }' "$page" >"$work/recipe.sh"
[ -s "$work/recipe.sh" ] || { fail "no sh block in the namespace section"; finish "serving recipe test"; }
# The prose's sentences may break across lines.
prose=$(tr '\n' ' ' <"$page")
removal=$(printf '%s' "$prose" |
  sed -n 's/.*Remove the namespaces with `\([^`]*\)`.*/\1/p')
[ -n "$removal" ] || fail "the page says no removal command"
# What wsdd logs once it has the printer's metadata, as the page says.
discovered=$(printf '%s' "$prose" |
  sed -n 's/.*`wsdd` logs `\(discovered [^`]*\)`.*/\1/p')
[ -n "$discovered" ] || fail "the page says nothing wsdd logs"

mkdir -p "$work/reader/scripts"
ln -s "$host" "$work/reader/scripts/run"

# Inside: a private /run for `ip netns`, the recipe in the reader's
# folder in the background, then at most 60 s (a progress deadline, polled twice a second)
# for wsdd to log the discovery, then the removal.
unshare --mount --net --pid --fork --kill-child --mount-proc \
  bash -c '
    mount --make-rprivate / && mount -t tmpfs tmpfs /run || exit 10
    cd "$1" || exit 10
    # Its last line, wsdd, runs until the namespace ends.
    bash "$2" >"$3" 2>&1 &
    for _ in $(seq 120); do
      grep -qF -- "$4" "$3" && break
      sleep 0.5
    done
    grep -qF -- "$4" "$3" || exit 11
    eval "$5" || exit 12
    [ -z "$(ip netns list)" ] || exit 13
  ' inner "$work/reader" "$work/recipe.sh" "$work/recipe.log" \
  "$discovered" "$removal"
status=$?
case $status in
  0) ;;
  10) fail "cannot set the namespace up" ;;
  11) fail "wsdd did not log: $discovered" ;;
  12) fail "the page's removal failed: $removal" ;;
  13) fail "namespaces are left after: $removal" ;;
  *) fail "the inner run ended with $status" ;;
esac
if [ "$failures" -ne 0 ]; then
  echo "--- the recipe:"; cat "$work/recipe.sh"
  echo "--- its output:"; cat "$work/recipe.log" 2>/dev/null | tail -40
fi
finish "serving recipe test"
