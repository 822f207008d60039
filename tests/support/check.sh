# Sourced by the shell tests: a folder of the test's own in $work, removed
# at exit, and a count of failed checks. `fail MESSAGE...` reports one
# failed check; `finish NAME` ends the test: exit 1 after any failure,
# otherwise it prints "NAME: passed", the line that ctest waits for.
work=$(mktemp -d) || exit 1
trap 'rm -rf -- "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$1: $failures failures"
    exit 1
  fi
  echo "$1: passed"
}
