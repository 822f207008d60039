# Sourced by the shell tests: a folder of the test's own in $work, removed
# at exit, and a count of failed checks. `fail MESSAGE...` reports one
# failed check; `finish NAME` ends the test: after any failure it lists
# them again (so that they end the output, which is what a log's tail
# shows) and exits 1, otherwise it prints "NAME: passed", the line that
# ctest waits for.
work=$(mktemp -d) || exit 1
trap 'rm -rf -- "$work"' EXIT
failures=0
failed_checks=()

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
  failed_checks+=("$*")
}

finish() {
  if [ "$failures" -ne 0 ]; then
    printf 'FAIL: %s\n' "${failed_checks[@]}"
    echo "$1: $failures failures"
    exit 1
  fi
  echo "$1: passed"
}
