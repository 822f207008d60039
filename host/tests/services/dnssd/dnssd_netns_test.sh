#!/usr/bin/env bash
# serve's IPP server found by DNS-SD from another network namespace, the way
# print clients look: two namespaces of the test's own on a veth pair, each
# with a system D-Bus and an avahi-daemon of its own (a private mount of
# /run/dbus and /run/avahi-daemon, so that neither meets the machine's
# own). serve runs in the printer's; in the manager's:
#   - ippfind finds the printer, and ipptool reaches it through the URI
#     that ippfind gives; printer-name, printer-location and printer-uuid
#     are the instance name, the TXT record's note and UUID;
#   - avahi-browse shows _ipp._tcp and _ipps._tcp with their TXT keys;
#   - a rename of sysName shows, and a name another host holds is replaced
#     by "NAME #2";
#   - ATTR_IPP_ENABLED=false withdraws the services and true brings them
#     back; the end of serve withdraws them.
# Root only: without root, or without ip, unshare, nsenter, dbus-daemon,
# avahi-daemon, avahi-browse, avahi-publish, ippfind or ipptool it prints a
# SKIP line and exits 77, which ctest counts as skipped. The namespaces and
# every process in them go at the end, also on failure.
#
# Usage: dnssd_netns_test.sh SORV-HOST
set -u
program=$1

# Where every tool must be there (SORV_REQUIRE_ALL=1, CI) a skip fails.
skip() {
  if [ "${SORV_REQUIRE_ALL:-}" = 1 ]; then
    echo "FAIL: DNS-SD namespace test: $* (SORV_REQUIRE_ALL=1)"
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root to make network namespaces"
for tool in ip unshare nsenter dbus-daemon avahi-daemon avahi-browse \
  avahi-publish ippfind ipptool; do
  command -v "$tool" >/dev/null || skip "needs $tool"
done
id avahi >/dev/null 2>&1 || skip "needs the avahi user (Debian's avahi-daemon)"

source "$(dirname "$0")/../../../../tests/support/check.sh"

run=$$-$RANDOM
printer=sorvdns-p-$run
manager=sorvdns-m-$run
# Interface names are at most 15 characters.
vp=dnp$RANDOM
vm=dnm$RANDOM
cleanup() {
  local ns
  for ns in "$printer" "$manager"; do
    # Every process of the namespace: serve, avahi-daemon, dbus-daemon and
    # the holder of its mounts.
    ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null
  done
  sleep 0.2
  for ns in "$printer" "$manager"; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null
    ip netns del "$ns" 2>/dev/null
  done
  rm -rf -- "$work"
}
trap cleanup EXIT

ip netns add "$printer" && ip netns add "$manager" &&
  ip link add "$vp" netns "$printer" type veth peer name "$vm" netns "$manager" &&
  ip -n "$printer" link set lo up && ip -n "$manager" link set lo up &&
  ip -n "$printer" addr add 198.18.2.1/24 dev "$vp" &&
  ip -n "$manager" addr add 198.18.2.2/24 dev "$vm" &&
  ip -n "$printer" link set "$vp" up multicast on &&
  ip -n "$manager" link set "$vm" up multicast on ||
  { echo "FAIL: cannot make the namespaces"; exit 1; }

# Starts a host in namespace $1 with interface $2: its own /run/dbus and
# /run/avahi-daemon, a system bus and an avahi-daemon on that interface
# alone, then a holder process whose PID goes to $work/$1.pid; the other
# commands of that host join its namespaces with `on`.
start_host() {
  local ns=$1 interface=$2
  cat >"$work/$ns.conf" <<CONF
[server]
host-name=$ns
use-ipv4=yes
use-ipv6=no
allow-interfaces=$interface
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
  ip netns exec "$ns" unshare --mount --propagation private bash -c '
    mount -t tmpfs tmpfs /run/dbus || exit 1
    mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon &&
      chown avahi:avahi /run/avahi-daemon || exit 1
    dbus-daemon --system --fork --nopidfile || exit 1
    avahi-daemon -f "$1" --no-chroot --no-rlimits -D || exit 1
    echo $$ >"$2"
    exec sleep 600' _ "$work/$ns.conf" "$work/$ns.pid" \
    >"$work/$ns.log" 2>&1 &
}
# runs a command in host $1's namespaces
on() {
  local ns=$1
  shift
  nsenter -t "$(cat "$work/$ns.pid")" -m -n "$@"
}

# waits up to $1 seconds for the command $2... to succeed
await() {
  local deadline=$((SECONDS + $1))
  shift
  while ((SECONDS < deadline)); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

start_host "$printer" "$vp"
start_host "$manager" "$vm"
for ns in "$printer" "$manager"; do
  await 20 test -s "$work/$ns.pid" &&
    await 20 on "$ns" avahi-daemon --check ||
    { echo "FAIL: no avahi-daemon in $ns:"; cat "$work/$ns.log"; exit 1; }
done

name="Hall printer $run"
location="Floor 2, room 7"
data=$work/data
"$program" --data "$data" set "ATTR_SNMP_SYS_NAME=$name" \
  "ATTR_SNMP_SYS_LOCATION=$location" >/dev/null ||
  { echo "FAIL: cannot set the printer's name"; exit 1; }
fifo=$work/serve.in
mkfifo "$fifo"
# nsenter itself becomes serve, so that $! is serve's PID.
nsenter -t "$(cat "$work/$printer.pid")" -m -n "$program" --data "$data" serve \
  --ipp-address 198.18.2.1 --ipp-port 631 --wsd-interface off \
  <"$fifo" >"$work/serve.out" 2>"$work/serve.err" &
serve=$!
exec 3>"$fifo"  # serve's standard input stays open until the end

announced() { grep -q "DNS-SD: announced \"$1\"" "$work/serve.err"; }
await 30 announced "$name" ||
  { echo "FAIL: serve did not announce:"; cat "$work/serve.err"; exit 1; }

# The services avahi-browse resolves in the manager's namespace, one line
# each ("=;IF;IPv4;NAME;TYPE;local;HOST;ADDRESS;PORT;TXT").
browse() {
  on "$manager" timeout 20 avahi-browse -rpt "$1" 2>/dev/null | grep '^='
}
# avahi-browse escapes a name's blanks and punctuation as \DDD.
escaped() { printf '%s' "$1" | sed -e 's/ /\\032/g' -e 's/,/\\044/g' -e 's/#/\\035/g'; }
shows() {  # shows TYPE NAME: NAME is among TYPE's services
  browse "$1" | cut -d';' -f4 | grep -Fxq -- "$(escaped "$2")"
}
gone() { ! shows "$@"; }

# --- ippfind and ipptool, and the same values in IPP and the TXT record
uris=$(on "$manager" timeout 30 ippfind -T 5 --name "^$name\$" _ipp._tcp 2>&1)
grep -Eq '^ipp://[^ ]+/ipp/print$' <<<"$uris" ||
  fail "ippfind found no ipp URI for \"$name\": $uris"
attributes=$(on "$manager" timeout 30 ippfind -T 5 --name "^$name\$" \
  _ipp._tcp --exec ipptool -tv '{}' get-printer-attributes.test \; 2>&1)
grep -q '\[PASS\]' <<<"$attributes" ||
  fail "ipptool did not reach the printer through ippfind's URI: $attributes"
ipp_value() {
  grep -E "^ +$1 \\([^)]*\\) = " <<<"$attributes" | head -n 1 |
    sed -E 's/^[^=]*= //'
}
[ "$(ipp_value printer-name)" = "$name" ] ||
  fail "printer-name is \"$(ipp_value printer-name)\", not the instance name"
[ "$(ipp_value printer-location)" = "$location" ] ||
  fail "printer-location is \"$(ipp_value printer-location)\""

txt=$(browse _ipp._tcp | grep -F ";$(escaped "$name");")
for key in '"txtvers=1"' '"qtotal=1"' '"rp=ipp/print"' '"ty=[^"]+"' \
  "\"note=$location\"" '"UUID=[0-9a-f-]{36}"' '"pdl=[^"]+"'; do
  grep -Eq -- "$key" <<<"$txt" || fail "the TXT record lacks $key: $txt"
done
uuid=$(grep -Eo '"UUID=[0-9a-f-]+"' <<<"$txt" | cut -d= -f2 | tr -d '"')
[ "$(ipp_value printer-uuid)" = "urn:uuid:$uuid" ] ||
  fail "printer-uuid is \"$(ipp_value printer-uuid)\", the TXT UUID $uuid"
pdl=$(grep -Eo '"pdl=[^"]+"' <<<"$txt" | cut -d= -f2 | tr -d '"')
[ "$pdl" = "$(ipp_value document-format-supported)" ] ||
  fail "pdl=$pdl is not document-format-supported"
if grep -q 'ipps://' "$work/serve.err"; then
  grep -q '"TLS=1.2"' <<<"$txt" || fail "TLS=1.2 missing: $txt"
  shows _ipps._tcp "$name" || fail "no _ipps._tcp service for \"$name\""
fi
subtype=$(on "$manager" timeout 20 avahi-browse -pt _print._sub._ipp._tcp 2>/dev/null)
grep -Fq -- "$(escaped "$name")" <<<"$subtype" ||
  fail "the _print subtype does not list the printer: $subtype"

# --- a rename shows
renamed="Lobby printer $run"
"$program" --data "$data" set "ATTR_SNMP_SYS_NAME=$renamed" >/dev/null
await 20 shows _ipp._tcp "$renamed" || fail "the rename to \"$renamed\" does not show"
await 20 gone _ipp._tcp "$name" || fail "the old name \"$name\" stays"

# --- a name that another host holds becomes "NAME #2"
taken="Taken $run"
on "$manager" avahi-publish -s "$taken" _ipp._tcp 631 >"$work/publish.log" 2>&1 &
await 20 grep -q Established "$work/publish.log" ||
  fail "avahi-publish did not establish \"$taken\": $(cat "$work/publish.log")"
"$program" --data "$data" set "ATTR_SNMP_SYS_NAME=$taken" >/dev/null
await 30 shows _ipp._tcp "$taken #2" || fail "\"$taken\" was not announced as \"$taken #2\""
grep -q "the name \"$taken\" is taken on the network" "$work/serve.err" ||
  fail "serve did not say the name was taken"
"$program" --data "$data" set "ATTR_SNMP_SYS_NAME=$renamed" >/dev/null
await 20 shows _ipp._tcp "$renamed" || fail "the name \"$renamed\" did not come back"

# --- the switch off and on
"$program" --data "$data" set ATTR_IPP_ENABLED=false >/dev/null
await 20 gone _ipp._tcp "$renamed" || fail "ATTR_IPP_ENABLED=false left _ipp._tcp"
"$program" --data "$data" set ATTR_IPP_ENABLED=true >/dev/null
await 20 shows _ipp._tcp "$renamed" || fail "ATTR_IPP_ENABLED=true did not bring it back"

# --- the end of serve withdraws the services
kill -TERM "$serve"
wait "$serve"
await 20 gone _ipp._tcp "$renamed" || fail "the services stay after serve ended"

finish "DNS-SD namespace test"
