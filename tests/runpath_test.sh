#!/usr/bin/env bash
# The built programs and libraries find their libraries beside themselves
# only: no run path of theirs has an empty entry, which would make the
# loader search the current folder, where anyone could plant a library.
# Usage: runpath_test.sh BIN-DIR
set -u
bindir=$1
# shellcheck source=support/check.sh
source "$(dirname "$0")/support/check.sh"

checked=0
for file in "$bindir"/*; do
  [ -f "$file" ] && [ ! -L "$file" ] || continue
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  path=$(readelf -d "$file" | sed -n 's/.*(R[UN]*PATH).*\[\(.*\)\]/\1/p')
  checked=$((checked + 1))
  case ":$path:" in
    *::*) fail "$(basename "$file") has an empty entry in its run path: $path" ;;
  esac
done
[ "$checked" -gt 0 ] || fail "no programs or libraries in $bindir"
finish "runpath test"
