#!/usr/bin/env bash
# The package installer of scripts/run, scripts/test and .ci/run
# (scripts/packages.sh), against a fake dpkg-query, apt-get and id in the
# test's folder: it never looks at or changes the machine's packages.
# Usage: packages_test.sh SOURCE-DIR
set -u
source_dir=$(realpath "$1")
helper=$source_dir/scripts/packages.sh
# shellcheck source=support/check.sh
source "$(dirname "$0")/support/check.sh"

# The fakes: dpkg-query answers from $work/status ("PACKAGE<TAB>STATUS"),
# apt-get logs its words to $work/apt.log and marks what it installs as
# installed (or fails with FAKE_APT_FAIL), id -u says $FAKE_UID.
bin=$work/bin
mkdir -p "$bin"
# The fakes use bash's builtins alone: the helper may run with them as its
# whole PATH.
cat >"$bin/dpkg-query" <<'EOF'
#!/bin/bash
shift 2  # -W -f=FORMAT
rc=0
for pkg in "$@"; do
  found=0
  while IFS=$'\t' read -r name status; do
    [ "$name" = "$pkg" ] && { printf '%s\t%s\n' "$name" "$status"; found=1; }
  done <"$FAKE_WORK/status"
  [ $found -eq 1 ] || { echo "dpkg-query: no packages found matching $pkg" >&2; rc=1; }
done
exit $rc
EOF
cat >"$bin/apt-get" <<'EOF'
#!/bin/bash
echo "$*" >>"$FAKE_WORK/apt.log"
# FAKE_APT_FAIL=WORD: a call with that word (update, install) fails.
[ -n "${FAKE_APT_FAIL:-}" ] && [[ " $* " == *" $FAKE_APT_FAIL "* ]] && exit 100
install=0
for word in "$@"; do
  case $word in
    install) install=1 ;;
    -*|DPkg::*) ;;
    *) [ $install -eq 1 ] && printf '%s\tii \n' "$word" >>"$FAKE_WORK/status" ;;
  esac
done
echo "Setting up (fake)"
EOF
cat >"$bin/id" <<'EOF'
#!/bin/bash
[ "$1" = -u ] && echo "$FAKE_UID"
EOF
chmod +x "$bin"/*
export FAKE_WORK=$work

# The helper alone, under `set -euo pipefail` as scripts/run and .ci/run
# source it, in a bash whose PATH is the folder PATH: WHO GROUP... -> its
# exit status, its standard error in $work/err.
helper_bin=$work/helper-bin
mkdir -p "$helper_bin"
ln -s "$bin/dpkg-query" "$bin/id" "$helper_bin/"
run_helper() {
  local path=$1
  shift
  env PATH="$path" "$BASH" -c 'set -euo pipefail; source "$1"; shift; sorv_install_packages "$@"' \
    _ "$helper" "$@" >"$work/out" 2>"$work/err"
}

# The packages of the groups, as the helper reads them from the list.
packages_of() {
  "$BASH" -c 'source "$1"; shift; sorv_packages "$@"' _ "$helper" "$@"
}

mapfile -t run_group < <(packages_of run)
[ ${#run_group[@]} -ge 3 ] || fail "the [run] group has fewer than 3 packages: ${run_group[*]}"
first=${run_group[0]}
second=${run_group[1]}
last=${run_group[-1]}

# Installed: all of [run] but the first and the last; the second was
# removed with its configuration kept ("rc"), which counts as missing.
for pkg in "${run_group[@]:1:${#run_group[@]}-2}"; do
  printf '%s\tii \n' "$pkg"
done >"$work/status"
sed -i "s/^$second\tii $/$second\trc /" "$work/status"
cp "$work/status" "$work/status.start"
missing="$first $second $last"

# As root: apt-get update, then an install of exactly the missing ones, the
# progress shown; afterwards all are installed.
: >"$work/apt.log"
FAKE_UID=0 run_helper "$bin" scripts/run run
rc=$?
[ $rc -eq 0 ] || fail "[root] exited with $rc: $(cat "$work/err")"
[ -s "$work/out" ] && fail "[root] wrote to standard output: $(cat "$work/out")"
mapfile -t calls <"$work/apt.log"
[ ${#calls[@]} -eq 2 ] || fail "[root] called apt-get ${#calls[@]} times: ${calls[*]}"
[[ ${calls[0]:-} == "update "* ]] || fail "[root] first call is not update: ${calls[0]:-}"
[[ ${calls[1]:-} == "install -y "*" $missing" ]] ||
  fail "[root] did not install exactly \"$missing\": ${calls[1]:-}"
grep -qx "scripts/run: installing 3 missing Debian packages (once): $missing" "$work/err" ||
  fail "[root] did not say what it installs: $(cat "$work/err")"
grep -qx "Setting up (fake)" "$work/err" || fail "[root] did not show apt-get's progress"
for pkg in "${run_group[@]}"; do
  grep -qP "^\Q$pkg\E\tii $" "$work/status" || fail "[root] $pkg is not installed afterwards"
done

# Again: nothing is missing, so apt-get is not called and nothing is said.
: >"$work/apt.log"
FAKE_UID=0 run_helper "$bin" scripts/run run
rc=$?
[ $rc -eq 0 ] || fail "[root, nothing missing] exited with $rc"
[ -s "$work/apt.log" ] && fail "[root, nothing missing] called apt-get: $(cat "$work/apt.log")"
[ -s "$work/err" ] && fail "[root, nothing missing] said: $(cat "$work/err")"

# Refused cases: not root, and root without apt-get. Each exits with 1,
# calls no apt-get and prints the one command that installs what is missing.
# LABEL UID PATH COMMAND
refusals=(
  "not root|1000|$bin|  sudo apt-get install -y $missing"
  "no apt-get|0|$helper_bin|  apt-get install -y $missing"
)
for row in "${refusals[@]}"; do
  IFS='|' read -r label uid path command <<<"$row"
  cp "$work/status.start" "$work/status"
  : >"$work/apt.log"
  FAKE_UID=$uid run_helper "$path" scripts/test run
  rc=$?
  [ $rc -eq 1 ] || fail "[$label] exited with $rc"
  [ -s "$work/apt.log" ] && fail "[$label] called apt-get: $(cat "$work/apt.log")"
  [ "$(grep -c . "$work/err")" -eq 2 ] || fail "[$label] said more or less than 2 lines: $(cat "$work/err")"
  [ "$(tail -n 1 "$work/err")" = "$command" ] ||
    fail "[$label] did not end with the command \"$command\": $(cat "$work/err")"
  [[ $(head -n 1 "$work/err") == "scripts/test: 3 Debian packages are missing"* ]] ||
    fail "[$label] did not name itself and the count: $(head -n 1 "$work/err")"
done

# apt-get update or install fails: exit 1, saying what is still missing.
for step in update install; do
  cp "$work/status.start" "$work/status"
  FAKE_UID=0 FAKE_APT_FAIL=$step run_helper "$bin" .ci/run run
  rc=$?
  [ $rc -eq 1 ] || fail "[apt-get $step fails] exited with $rc"
  grep -qx ".ci/run: apt-get failed (exit 100); still missing: $missing" "$work/err" ||
    fail "[apt-get $step fails] did not say what is missing: $(cat "$work/err")"
done

# No dpkg-query (not Debian): nothing checked, said so, and the build goes on.
FAKE_UID=0 run_helper "$work/nowhere" scripts/run run
rc=$?
[ $rc -eq 0 ] || fail "[no dpkg-query] exited with $rc"
grep -q "no dpkg-query here" "$work/err" || fail "[no dpkg-query] said: $(cat "$work/err")"

# The commands themselves, with nothing installed and not root: each asks
# for its own groups and stops before it configures anything.
# COMMAND (words)|GROUPS IT NEEDS|GROUPS IT MUST NOT ASK FOR
: >"$work/status"
: >"$work/apt.log"
cases=(
  "scripts/run --version|run|test windows fuzz format"
  "scripts/test format|format|run test windows fuzz"
  "scripts/test default|run test|windows fuzz format"
  "scripts/test windows|run test windows|fuzz format"
  "scripts/test fuzz|run fuzz|test windows format"
  "scripts/test|run test windows fuzz format|"
  ".ci/run|run test windows fuzz format|"
)
for row in "${cases[@]}"; do
  IFS='|' read -r command needs never <<<"$row"
  read -ra words <<<"$command"
  read -ra needed_groups <<<"$needs"
  mapfile -t expected < <(packages_of "${needed_groups[@]}")
  (cd "$work" && env PATH="$bin:$PATH" FAKE_UID=1000 "$BASH" "$source_dir/${words[0]}" "${words[@]:1}") \
    >"$work/out" 2>"$work/err" </dev/null
  rc=$?
  [ $rc -eq 1 ] || fail "[$command] exited with $rc"
  got=$(tail -n 1 "$work/err")
  [ "$got" = "  sudo apt-get install -y ${expected[*]}" ] ||
    fail "[$command] asked for: $got; expected the packages of $needs: ${expected[*]}"
  read -ra never_groups <<<"$never"
  if [ ${#never_groups[@]} -gt 0 ]; then
    while read -r pkg; do
      [[ " $got " == *" $pkg "* ]] && fail "[$command] asked for $pkg, which it does not need"
    done < <(packages_of "${never_groups[@]}")
  fi
  [ -s "$work/apt.log" ] && fail "[$command] called apt-get"
  grep -q "configur" "$work/out" "$work/err" && fail "[$command] went on to configure"
done

# Every group of the list is one that .ci/run installs, so that no package
# added under a new heading is left out of CI.
while read -r heading; do
  [[ " run test format windows fuzz " == *" $heading "* ]] ||
    fail "scripts/packages.txt has the group [$heading], which .ci/run does not install"
done < <(sed -n 's/^\[\(.*\)\].*$/\1/p' "$source_dir/scripts/packages.txt")

finish "packages test"
