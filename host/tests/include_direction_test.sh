#!/usr/bin/env bash
# The host's folders depend one way: cli on everything below it; services
# on client, console and data; client on console and data; console on
# data; data on nothing else of the host. This reads every quoted #include
# under host/src and fails on one that goes the other way, that climbs out
# with "..", or that names a host file without its folder (which would
# resolve beside the includer and slip past the check).
# Usage: include_direction_test.sh HOST_SRC
set -u
src=$(realpath "$1")
# shellcheck source=../../tests/support/check.sh
source "$(dirname "$0")/../../tests/support/check.sh"

# What each folder may include, besides the library and the system.
declare -A allowed=(
  [cli]="cli client console data services"
  [services]="services client console data"
  [client]="client console data"
  [console]="console data"
  [data]="data"
)

checked=0
while IFS= read -r file; do
  rel=${file#"$src"/}
  folder=${rel%%/*}
  if [ -z "${allowed[$folder]+set}" ]; then
    fail "$rel: not in a folder of the host (cli, client, console, data, services)"
    continue
  fi
  while IFS= read -r included; do
    checked=$((checked + 1))
    target=${included%%/*}
    if [[ $included == *..* ]]; then
      fail "$rel includes \"$included\": name the folder from host/src instead"
    elif [ -n "${allowed[$target]+set}" ]; then
      [[ " ${allowed[$folder]} " == *" $target "* ]] ||
        fail "$rel includes \"$included\": $folder may not depend on $target"
    elif [ -e "$(dirname "$file")/$included" ] || [ -e "$src/$included" ]; then
      fail "$rel includes \"$included\" without its folder"
    fi
  done < <(sed -n -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/p' "$file")
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

[ "$checked" -gt 0 ] || fail "no #include read under $src"
echo "$checked includes read"
finish "include direction test"
