#!/usr/bin/env bash
# The serving page's sessions are real too: readme_test.sh runs its console
# blocks, in which `serve` listens on its default port and Net-SNMP's tools
# talk to it, inside a network and PID namespace of this test's own
# (unshare): its loopback carries no one else's traffic and no port is
# taken by another run, and when the test ends the kernel ends every
# process left in it and removes the namespaces; /proc is its own (the
# sanitizers read their tasks there). The tools keep their state
# in the test's folder, never in the user's home. Without namespaces (no
# root and no user namespaces) the test says so and is skipped (77).
# Usage: serving_session_test.sh HOST PAGE
set -u
here=$(cd "$(dirname "$0")" && pwd)
if ! unshare --user --map-root-user --net --pid --fork --mount-proc true 2>/dev/null; then
  echo "serving session test: skipped: cannot make a network namespace" \
    "(unshare --user --net failed: no root and no user namespaces)"
  exit 77
fi
state=$(mktemp -d) || exit 1
trap 'rm -rf -- "$state"' EXIT
mkdir -p "$state/home" "$state/snmp/persist/cert_indexes"
printf 'mibs :\n' >"$state/snmp/snmp.conf"
HOME=$state/home SNMPCONFPATH=$state/snmp \
  SNMP_PERSISTENT_DIR=$state/snmp/persist MIBS= \
  unshare --user --map-root-user --net --pid --fork --kill-child --mount-proc \
  bash -c 'ip link set lo up && exec bash "$0"/readme_test.sh "$1" "$2"' \
  "$here" "$1" "$2"
