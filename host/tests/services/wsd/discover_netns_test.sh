#!/usr/bin/env bash
# sorv-discover finding two printers across network namespaces. Three
# namespaces of the test's own, with names unique to the run: the manager's
# holds a bridge (198.18.0.254/24, the benchmarking range; multicast
# snooping off, so the group reaches every port), and each printer's
# namespace a veth on it (198.18.0.1 and .2), where sorv-wsd-driver
# answers under its own friendly name. Checks:
#   - with --listen and --no-probe, the Hello of printer B, started while
#     it listens, is taken and B described (its friendly name fetched),
#     while printer A, up before, is not seen: no Probe was sent;
#   - a Probe finds both, each by ProbeMatch with its name, in --format json;
#   - --format prometheus lists both as file_sd targets ADDRESS:1161 with
#     their names as labels; the table shows both names;
#   - a printer that stops (its Bye) is said gone while --listen runs.
# Root only: without root (or without ip or python3) it prints a SKIP line
# and exits 77, which ctest counts as skipped. The namespaces and every
# process go at the end, also on failure.
# Usage: discover_netns_test.sh SORV-DISCOVER SORV-WSD-DRIVER
set -u
discover=$1
driver=$2

# Where every tool must be there (SORV_REQUIRE_ALL=1, CI) a skip fails.
skip() {
  if [ "${SORV_REQUIRE_ALL:-}" = 1 ]; then
    echo "FAIL: discover namespace test: $* (SORV_REQUIRE_ALL=1)"
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root to make network namespaces"
command -v ip >/dev/null || skip "needs ip (iproute2)"
command -v python3 >/dev/null || skip "needs python3 to read the JSON"

source "$(dirname "$0")/../../../../tests/support/check.sh"

run=$$-$RANDOM
manager=sorvdsc-m-$run
nsa=sorvdsc-a-$run
nsb=sorvdsc-b-$run
bridge=dbr$RANDOM
va=dva$RANDOM
vb=dvb$RANDOM
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  for ns in "$manager" "$nsa" "$nsb"; do ip netns del "$ns" 2>/dev/null; done
  rm -rf -- "$work"
}
trap cleanup EXIT

ip netns add "$manager" && ip netns add "$nsa" && ip netns add "$nsb" &&
  ip -n "$manager" link set lo up &&
  ip -n "$manager" link add "$bridge" type bridge mcast_snooping 0 &&
  ip -n "$manager" addr add 198.18.0.254/24 dev "$bridge" &&
  ip -n "$manager" link set "$bridge" up multicast on &&
  ip -n "$manager" route add 224.0.0.0/4 dev "$bridge" &&
  for side in a b; do
    if [ $side = a ]; then ns=$nsa veth=$va at=1; else ns=$nsb veth=$vb at=2; fi
    ip link add "$veth" netns "$ns" type veth peer name "${veth}m" netns "$manager" &&
      ip -n "$manager" link set "${veth}m" master "$bridge" up &&
      ip -n "$ns" link set lo up &&
      ip -n "$ns" addr add "198.18.0.$at/24" dev "$veth" &&
      ip -n "$ns" link set "$veth" up multicast on || exit 1
  done ||
  { echo "FAIL: cannot make the namespaces"; exit 1; }

cat >"$work/web.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<web-app version="3.1">
  <servlet>
    <servlet-name>WsdPrintDiscovery</servlet-name>
    <servlet-class>varn.wsd.DiscoveryEndpoint</servlet-class>
  </servlet>
  <servlet-mapping>
    <servlet-name>WsdPrintDiscovery</servlet-name>
    <url-pattern>/wsd/*</url-pattern>
  </servlet-mapping>
</web-app>
XML

# waits up to $2 seconds (generous: each is a start of a few milliseconds)
# for the extended regex $1 in file $3
await() {
  local pattern=$1 seconds=$2 file=$3 i
  for ((i = 0; i < seconds * 10; i++)); do
    grep -Eq -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# starts printer $1 (a or b) in its namespace; its input stays open on fd
# 4 (a) or 5 (b) for as long as it should run
start_printer() {
  local side=$1 ns veth
  if [ "$side" = a ]; then ns=$nsa veth=$va; else ns=$nsb veth=$vb; fi
  mkfifo "$work/$side.in"
  ip netns exec "$ns" "$driver" --state "$work/$side-state" \
    --descriptor "$work/web.xml" --interface "$veth" \
    --sysname "Printer $side $run" --max-delay 200 4>&- 5>&- \
    <"$work/$side.in" >"$work/$side.out" 2>"$work/$side.err" &
  pids+=($!)
  if [ "$side" = a ]; then exec 4>"$work/$side.in"; else exec 5>"$work/$side.in"; fi
  await "WSD-Print discovery on 198\.18\.0\." 30 "$work/$side.err" ||
    fail "printer $side did not come on: $(cat "$work/$side.err")"
}

# the endpoint printer $1 announced
endpoint_of() {
  grep -Eo 'endpoint urn:uuid:[0-9a-f-]+' "$work/$1.err" | head -n 1 |
    sed 's/^endpoint //'
}

# (without the printers' input ends, so that only the test holds them)
in_manager() {
  ip netns exec "$manager" "$discover" --interface "$bridge" "$@" 4>&- 5>&-
}

start_printer a
sleep 1  # A's Hello is over before the listening starts

# 1. Hellos only: B comes up while it listens.
in_manager --listen 15 --no-probe --format json \
  >"$work/listen.json" 2>"$work/listen.err" 4>&- 5>&- &
listener=$!
pids+=($listener)
await " s: 0 printers" 30 "$work/listen.err" ||
  fail "discover --listen said no progress: $(cat "$work/listen.err")"
start_printer b
wait "$listener"
status=$?
[ $status -eq 0 ] || fail "discover --listen exited $status: $(cat "$work/listen.err")"
ea=$(endpoint_of a)
eb=$(endpoint_of b)
python3 - "$work/listen.json" "$ea" "$eb" "Printer b $run" <<'PY' || fail "discover --listen: $(cat "$work/listen.json")"
import json, sys
found = {p["endpoint"]: p for p in json.load(open(sys.argv[1]))}
a, b, name = sys.argv[2], sys.argv[3], sys.argv[4]
assert a not in found, "A was seen without a Probe"
assert b in found, "B's Hello was not taken"
assert found[b]["byHello"] and not found[b]["byProbe"], found[b]
assert found[b]["address"] == "198.18.0.2", found[b]
assert found[b].get("metadata", {}).get("friendlyName") == name, found[b]
PY

# 2. A Probe finds both, described.
in_manager --wait 3 --format json >"$work/probe.json" 2>"$work/probe.err" ||
  fail "discover exited $?: $(cat "$work/probe.err")"
python3 - "$work/probe.json" "$ea" "$eb" "$run" <<'PY' || fail "discover: $(cat "$work/probe.json")"
import json, sys
found = {p["endpoint"]: p for p in json.load(open(sys.argv[1]))}
run = sys.argv[4]
for endpoint, side, at in ((sys.argv[2], "a", "1"), (sys.argv[3], "b", "2")):
    p = found[endpoint]
    assert p["byProbe"], p
    assert p["address"] == "198.18.0." + at, p
    assert p["metadata"]["friendlyName"] == "Printer %s %s" % (side, run), p
assert len(found) == 2, found
PY
grep -q "2 printers in .*2 by ProbeMatch" "$work/probe.err" ||
  fail "no summary on standard error: $(cat "$work/probe.err")"

# 3. The target list and the table.
in_manager -q --wait 2 --format prometheus >"$work/targets.json" 2>&1 ||
  fail "discover --format prometheus: $(cat "$work/targets.json")"
python3 - "$work/targets.json" "$run" <<'PY' || fail "targets: $(cat "$work/targets.json")"
import json, sys
groups = json.load(open(sys.argv[1]))
got = sorted((g["targets"][0], g["labels"]["name"]) for g in groups)
run = sys.argv[2]
assert got == [("198.18.0.1:1161", "Printer a " + run),
               ("198.18.0.2:1161", "Printer b " + run)], got
PY
in_manager -q --wait 2 >"$work/table.txt" 2>&1 || fail "discover (table) failed"
head -n 1 "$work/table.txt" | grep -q "^ADDRESS  *NAME" || fail "no table header: $(cat "$work/table.txt")"
for side in a b; do
  grep -q "Printer $side $run" "$work/table.txt" || fail "the table lacks printer $side"
done

# 4. A Bye while it listens: printer A stops (end of its input).
in_manager --listen 15 --format json >"$work/bye.json" 2>"$work/bye.err" \
  4>&- 5>&- &
listener=$!
pids+=($listener)
await " s: 2 printers" 30 "$work/bye.err" ||
  fail "discover --listen found not both: $(cat "$work/bye.err")"
exec 4>&-
wait "$listener"
python3 - "$work/bye.json" "$ea" "$eb" <<'PY' || fail "bye: $(cat "$work/bye.json")"
import json, sys
found = {p["endpoint"]: p for p in json.load(open(sys.argv[1]))}
assert found[sys.argv[2]]["gone"], found[sys.argv[2]]
assert not found[sys.argv[3]]["gone"], found[sys.argv[3]]
PY

if [ "$failures" -ne 0 ] || [ -n "${WSD_TEST_VERBOSE:-}" ]; then
  for f in a.err b.err listen.err probe.err bye.err; do
    echo "--- $f"; cat "$work/$f" 2>/dev/null
  done
fi
finish "discover namespace test"
