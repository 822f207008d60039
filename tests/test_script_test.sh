#!/usr/bin/env bash
# scripts/test for people: its help, and an unknown suite refused with the
# list of suites before anything is configured or built.
# Usage: test_script_test.sh SOURCE-DIR
set -u
script=$(realpath "$1")/scripts/test
# shellcheck source=support/check.sh
source "$(dirname "$0")/support/check.sh"

for form in --help -h; do
  out=$("$script" "$form" 2>"$work/err")
  rc=$?
  [ $rc -eq 0 ] || fail "$form exited with $rc"
  [ -s "$work/err" ] && fail "$form wrote to standard error: $(cat "$work/err")"
  for word in "Usage: scripts/test [SUITE...]" JOBS FUZZ_SECONDS \
    "  format " "  default " "  asan " "  tsan " "  windows " "  fuzz " build/SUITE.log; do
    [[ $out == *"$word"* ]] || fail "$form does not mention \"$word\""
  done
done

# Runs the command after LABEL and EXPECTED: it must exit with 2, print
# nothing, and say exactly EXPECTED on standard error.
expect_refused() {
  local label=$1 expected=$2 out rc err
  shift 2
  out=$("$@" 2>"$work/err")
  rc=$?
  err=$(cat "$work/err")
  [ $rc -eq 2 ] || fail "[$label] exited with $rc"
  [ -z "$out" ] || fail "[$label] printed: $out"
  [ "$err" = "$expected" ] || fail "[$label] said: $err"
}

# Refused before anything runs, even with a good suite first.
for args in "bogus" "default bogus" "--jobs"; do
  read -ra words <<<"$args"
  expect_refused "$args" "scripts/test: unknown suite \"${words[-1]}\"; the suites are: format default asan tsan windows fuzz (see scripts/test --help)" \
    "$script" "${words[@]}"
done

# A JOBS that is no count of jobs is refused the same way.
for value in abc 0 -2 "4 x"; do
  expect_refused "JOBS=$value" "scripts/test: JOBS takes a whole number of 1 or more, not \"$value\" (see scripts/test --help)" \
    env JOBS="$value" "$script" default
done

finish "test script test"
