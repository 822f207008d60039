#!/usr/bin/env bash
# The docs' quoted sessions are real: every ```console block of each page
# given (the README and the pages of docs/) is run, command by command, in
# a new empty folder, with ./scripts/run standing for the built host, and
# what each command prints (standard output and error together) must be
# what the page shows under it. Trace records' line numbers and addresses,
# and the times of serve's log lines, are set aside. A `cat FILE` of a file that does not exist yet shows the
# file that the reader makes: it is written.
# A block fenced "```console NEED" needs something the machine must run
# first (NEED names it, e.g. avahi-daemon): it is run only with
# README_BLOCKS=NEED, which runs those blocks alone.
# Usage: readme_test.sh HOST PAGE...
set -u
host=$(realpath "$1")
shift
# shellcheck source=support/check.sh
source "$(dirname "$0")/support/check.sh"
checked=0

normalize() {
  sed -E 's/([a-z_]+\.cpp):[0-9]+ /\1:N /; s/0x[0-9A-F]+/0xADDR/g' |
    sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z/TIME/g' |
    sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
}

# Runs the command `$1` in the current folder and compares its output
# with the text `$2`.
check() {
  local command=$1 expected=$2 file got
  if [[ $command =~ ^cat\ ([^ ]+)$ ]]; then
    file=${BASH_REMATCH[1]}
    if [ ! -e "$file" ]; then
      printf '%s\n' "$expected" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' >"$file"
      return
    fi
  fi
  got=$(eval "${command//.\/scripts\/run/\"\$host\"}" 2>&1 | normalize)
  expected=$(printf '%s\n' "$expected" | normalize)
  checked=$((checked + 1))
  if [ "$got" != "$expected" ]; then
    fail "$(basename "$page"): \$ $command"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$got") |
      sed 's/^</  page:  /; s/^>/  actual:/'
  fi
}

# Runs the console blocks of the page `$page`, each in a folder of its own.
run_page() {
  local line inside=0 command="" expected=""
  while IFS= read -r line; do
    if [ $inside -eq 0 ]; then
      if [ "$line" = "$fence" ]; then
        inside=1
        block=$((block + 1))
        mkdir -p "$work/block$block"
        cd "$work/block$block" || exit 1
      fi
      continue
    fi
    if [ "$line" = '```' ] || [[ $line == '$ '* ]]; then
      [ -n "$command" ] && check "$command" "$expected"
      command=""
      expected=""
      if [ "$line" = '```' ]; then
        inside=0
      else
        command=${line#\$ }
      fi
      continue
    fi
    expected+="$line"$'\n'
  done <"$page"
}

fence='```console'
[ -n "${README_BLOCKS:-}" ] && fence="\`\`\`console $README_BLOCKS"
pages=()
for page in "$@"; do pages+=("$(realpath "$page")"); done
block=0
for page in "${pages[@]}"; do run_page; done

if [ $checked -eq 0 ]; then
  fail "no console block in $*"
fi
if [ $failures -ne 0 ]; then
  echo "readme test: $failures of $checked commands differ"
  exit 1
fi
echo "readme test: $checked commands of $block sessions as shown"
