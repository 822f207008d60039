#!/usr/bin/env bash
# The WSD-Print responder seen by Debian's wsdd from another network
# namespace. Two namespaces of the test's own, with names unique to the run,
# on a veth pair with addresses of the benchmarking range 198.18.0.0/15
# (wsdd ignores 127.x); the printer runs in one, `wsdd -D -v -o` in the
# other. Checks, from wsdd's log (its API socket does not work with
# Debian's Python 3.11):
#   - wsdd discovers the printer by its friendly name (after fetching its
#     metadata: the name comes from the GetResponse);
#   - after the switch off, wsdd logs the printer's Bye;
#   - after the switch back on, the printer is discovered again: wsdd
#     reports a device only when it is not listed, so this also shows the
#     Bye took it off the list;
#   - with serve, the same for `wsd discovery off` and for
#     ATTR_WSD_PRINT_ENABLED=false stored by another process;
#   - from the other namespace, over the family wsdd speaks, a metadata Get
#     lists the hosted print service at an address of that family, and
#     GetPrinterElements to that service gives the printer's name (and,
#     with serve, the seed's alerts as its conditions).
# wsdd starts once the printer's Hellos have gone (a listener in the
# manager's namespace counts them), so that it can find the printer only
# through its Probe. Every wait has a generous deadline: only a fault,
# never a busy machine, runs one out.
# With WSD_FAMILY=6, wsdd runs with -6 and finds the printer on its IPv6
# link-local address and the group ff02::c (duplicate address detection
# is off in both namespaces, so the addresses are usable at once).
# Root only: without root (or without ip or wsdd) it prints a SKIP line and
# exits 77, which ctest counts as skipped. The namespaces go at the end,
# also on failure.
#
# Usage: wsdd_netns_test.sh serve PROGRAM    (sorv-host, whose serve runs it:
#                                            the friendly name is sysName,
#                                            the switch off is wsd-off)
#        wsdd_netns_test.sh driver PROGRAM   (sorv-wsd-driver: the responder
#                                            alone, switched by its web.xml)
set -u
mode=$1
program=$2
# WSD_FAMILY=6: wsdd speaks IPv6 only (-6), so it finds the printer on its
# link-local address and the group ff02::c.
family=${WSD_FAMILY:-4}

skip() {
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root to make network namespaces"
command -v ip >/dev/null || skip "needs ip (iproute2)"
command -v wsdd >/dev/null || skip "needs Debian's wsdd"
command -v curl >/dev/null || skip "needs curl"
command -v python3 >/dev/null || skip "needs python3"

source "$(dirname "$0")/../../../../tests/support/check.sh"

run=$$-$RANDOM
printer=sorvwsd-p-$run
manager=sorvwsd-m-$run
# Interface names are at most 15 characters.
vp=wsp$RANDOM
vm=wsm$RANDOM
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  ip netns del "$printer" 2>/dev/null
  ip netns del "$manager" 2>/dev/null
  [ -n "${attack:-}" ] && ip netns del "$attack" 2>/dev/null
  rm -rf -- "$work"
}
trap cleanup EXIT

ip netns add "$printer" && ip netns add "$manager" &&
  # Link-local addresses usable at once, without duplicate detection.
  for ns in "$printer" "$manager"; do
    ip netns exec "$ns" sysctl -q -w net.ipv6.conf.default.accept_dad=0 \
      net.ipv6.conf.all.accept_dad=0 || exit 1
  done &&
  ip link add "$vp" netns "$printer" type veth peer name "$vm" netns "$manager" &&
  ip -n "$printer" link set lo up && ip -n "$manager" link set lo up &&
  ip -n "$printer" addr add 198.18.0.1/24 dev "$vp" &&
  ip -n "$manager" addr add 198.18.0.2/24 dev "$vm" &&
  ip -n "$printer" link set "$vp" up multicast on &&
  ip -n "$manager" link set "$vm" up multicast on ||
  { echo "FAIL: cannot make the namespaces"; exit 1; }

name="Hall printer $run"
data=$work/data
mkdir -p "$data"
fifo=$work/printer.in
mkfifo "$fifo"

# How long a wait for what must come may take.
patience=60

# Counts the Hellos sent to the group of family $1 (4 or 6) on interface
# $2, printing "ready" once it listens and "hellos N" when it has seen $3 of
# them (or with fewer after $4 seconds).
cat >"$work/hellos.py" <<'PY'
import socket, struct, sys, time
family, interface, want, patience = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
if family == "6":
    # A group joined before the interface has its link-local address hears
    # nothing: wait for the address first.
    end = time.monotonic() + patience
    while time.monotonic() < end and not any(
            line.split()[5] == interface and line.split()[3] == "20"
            for line in open("/proc/net/if_inet6")):
        time.sleep(0.05)
    index = socket.if_nametoindex(interface)
    s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("ff02::c", 3702, 0, index))
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                 socket.inet_pton(socket.AF_INET6, "ff02::c") + struct.pack("@I", index))
else:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("239.255.255.250", 3702))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 socket.inet_aton("239.255.255.250") + socket.inet_aton("198.18.0.2"))
print("ready", flush=True)
seen, end = 0, time.monotonic() + patience
while seen < want and time.monotonic() < end:
    s.settimeout(max(0.1, end - time.monotonic()))
    try:
        data = s.recv(65536)
    except socket.timeout:
        break
    if b"/Hello</" in data:
        seen += 1
print("hellos", seen, flush=True)
PY

# waits up to $2 seconds for the extended regex $1 in file $3
await() {
  local pattern=$1 seconds=$2 file=$3 i
  for ((i = 0; i < seconds * 10; i++)); do
    grep -Eq -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

count() { grep -Ec -- "$1" "$2" 2>/dev/null; }

# The listener is up before the printer starts, so it sees the first Hello.
ip netns exec "$manager" python3 "$work/hellos.py" "$family" "$vm" 4 "$patience" \
  >"$work/hellos.out" 2>&1 &
pids+=($!)
await "^ready" "$patience" "$work/hellos.out" ||
  fail "the Hello listener did not start: $(cat "$work/hellos.out")"

case $mode in
  driver)
    webxml=$data/web.xml
    noweb=$data/noweb.xml
    cat >"$webxml" <<'EOF'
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
EOF
    printf '<?xml version="1.0"?>\n<web-app version="3.1"/>\n' >"$noweb"
    cp "$webxml" "$data/web.xml.orig"
    ip netns exec "$printer" "$program" --state "$data/wsd" \
      --descriptor "$webxml" --interface "$vp" --sysname "$name" \
      <"$fifo" >"$work/printer.out" 2>"$work/printer.err" &
    pids+=($!)
    switch_off() { cp "$noweb" "$webxml"; }
    switch_on() { cp "$data/web.xml.orig" "$webxml"; }
    ;;
  serve)
    webinf=$data/drives/c/varn/web/base/webapps/StableWSDiscoveryEndpoint/WEB-INF
    # sysName, stored by another process before serve starts, is the
    # friendly name where no metadata key overrides it.
    "$program" --data "$data" set "ATTR_SNMP_SYS_NAME=$name" \
      >"$work/set.out" 2>&1 || fail "cannot store sysName: $(cat "$work/set.out")"
    # The seed's example alerts, which a new printer leaves commented out,
    # become the printer's conditions.
    sed -i 's/^# alert = /alert = /' "$data/backends.conf"
    ip netns exec "$printer" "$program" --data "$data" serve \
      --wsd-interface "$vp" \
      <"$fifo" >"$work/printer.out" 2>"$work/printer.err" &
    pids+=($!)
    exec 3>"$fifo"
    switch_off() { echo "wsd-off" >&3; }
    switch_on() { cp "$work/web.xml.orig" "$webinf/web.xml"; }
    ;;
  *)
    echo "FAIL: unknown mode $mode"
    exit 1
    ;;
esac
# The writing end stays open for the whole run: the printer runs until then.
[ "$mode" = serve ] || exec 3>"$fifo"

await "WSD-Print discovery on 198.18.0.1" "$patience" "$work/printer.err" ||
  fail "the printer did not come on: $(cat "$work/printer.err")"
[ "$mode" = serve ] && cp "$webinf/web.xml" "$work/web.xml.orig"
endpoint=$(grep -Eo 'endpoint urn:uuid:[0-9a-f-]+' "$work/printer.err" | head -n 1)
endpoint=${endpoint#endpoint }

# The metadata server's port, from the printer's own line.
xaddr=$(grep -Eo 'metadata at http://[^ ]+' "$work/printer.err" | head -n 1)
xaddr=${xaddr#metadata at }
port=${xaddr#http://198.18.0.1:}
port=${port%%/*}

# wsdd starts after the printer's Hellos have gone (both dialects, each
# twice), so that it can find the printer only through its Probe and the
# ProbeMatch.
await "^hellos 4" "$patience" "$work/hellos.out" ||
  fail "the printer's Hellos did not all come: $(cat "$work/hellos.out")"

# Over IPv4, wsdd meets the locking attack: 32 clients, each from an
# address of its own (198.18.1.100 to .131, in a third namespace of the
# test's own, on a veth pair to the printer's), hold every place of the
# metadata server with keep-alive and a Get every 8 s (for at most 15
# rounds). wsdd must still fetch the metadata and discover the printer.
if [ "$family" = 4 ]; then
  attack=sorvwsd-a-$run
  vpa=wpa$RANDOM
  vaa=waa$RANDOM
  ip netns add "$attack" &&
    ip link add "$vpa" netns "$printer" type veth peer name "$vaa" netns "$attack" &&
    ip -n "$printer" addr add 198.18.1.1/24 dev "$vpa" &&
    ip -n "$printer" link set "$vpa" up &&
    ip -n "$attack" link set lo up && ip -n "$attack" link set "$vaa" up ||
    fail "cannot make the attacker's namespace"
  for i in $(seq 100 131); do
    ip -n "$attack" addr add "198.18.1.$i/24" dev "$vaa" || fail "cannot add 198.18.1.$i"
  done
  ip -n "$attack" route add 198.18.0.0/24 via 198.18.1.1 ||
    fail "cannot route the attacker to the printer"
  cat >"$work/attack.py" <<'PY'
import socket, sys, time
port = int(sys.argv[1])
get = (b'<?xml version="1.0"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"'
       b' xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing"><s:Header>'
       b'<a:Action>http://schemas.xmlsoap.org/ws/2004/09/transfer/Get</a:Action>'
       b'<a:MessageID>urn:uuid:attack</a:MessageID></s:Header><s:Body/></s:Envelope>')
request = (b"POST /wsd/x HTTP/1.1\r\nHost: 198.18.0.1\r\nContent-Length: %d\r\n\r\n"
           % len(get)) + get
held = []
for i in range(100, 132):
    s = socket.socket()
    s.bind(("198.18.1.%d" % i, 0))
    s.connect(("198.18.0.1", port))
    s.sendall(request)
    held.append(s)
print("holding", len(held), flush=True)
for _ in range(15):
    time.sleep(8)
    for s in held:
        try:
            s.sendall(request)
        except OSError:
            pass
PY
  ip netns exec "$attack" python3 "$work/attack.py" "$port" \
    >"$work/attack.out" 2>&1 &
  attacker=$!
  pids+=("$attacker")
  await "^holding 32" "$patience" "$work/attack.out" ||
    fail "the attack did not start: $(cat "$work/attack.out")"
fi
ip netns exec "$manager" wsdd -D -v -v -o "-$family" -i "$vm" \
  >"$work/wsdd.log" 2>&1 &
pids+=($!)

# The printer's address as wsdd writes it: in its "discovered" line, in
# its log of a datagram's source, and in the XAddrs.
if [ "$family" = 6 ]; then
  shown='\[fe80::[0-9a-f:]+\]'
  at='fe80::[0-9a-f:]+'
  url='http://\[fe80::'
else
  shown='198\.18\.0\.1'
  at='198\.18\.0\.1'
  url='http://198\.18\.0\.1:'
fi
discovered="discovered $name on $shown"
await "$discovered" "$patience" "$work/wsdd.log" ||
  fail "wsdd did not discover \"$name\""
if [ -n "${attacker:-}" ]; then
  kill "$attacker" 2>/dev/null
  wait "$attacker" 2>/dev/null
fi
grep -Eq "probe match for $endpoint on $url" "$work/wsdd.log" ||
  fail "wsdd found the printer without a ProbeMatch of $endpoint"
grep -q "Hello from $endpoint" "$work/wsdd.log" &&
  fail "wsdd saw a Hello before the switch off"

# From the manager's namespace, over wsdd's family: the metadata lists the
# print service at an address of that family, and the service answers.
if [ "$family" = 6 ]; then
  local6=$(ip -n "$printer" -6 addr show dev "$vp" scope link |
    sed -n 's/.*inet6 \(fe80::[0-9a-f:]*\)\/.*/\1/p' | head -n 1)
  host="[$local6%25$vm]"
  hosted="http://[$local6]:$port/wsd/print"
else
  host=198.18.0.1
  hosted="http://198.18.0.1:$port/wsd/print"
fi
soap() { # soap URL ACTION TO BODY: the response's body, from the manager
  local envelope
  envelope='<?xml version="1.0" encoding="utf-8"?><soap:Envelope'
  envelope+=' xmlns:soap="http://www.w3.org/2003/05/soap-envelope"'
  envelope+=' xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing"'
  envelope+=' xmlns:wprt="http://schemas.microsoft.com/windows/2006/08/wdp/print">'
  envelope+="<soap:Header><wsa:To>$3</wsa:To><wsa:Action>$2</wsa:Action>"
  envelope+="<wsa:MessageID>urn:uuid:netns-$RANDOM</wsa:MessageID>"
  envelope+="</soap:Header><soap:Body>$4</soap:Body></soap:Envelope>"
  ip netns exec "$manager" curl -sS -g --max-time "$patience" \
    -H 'Content-Type: application/soap+xml' --data-binary "$envelope" "$1"
}
metadata=$(soap "http://$host:$port/wsd/${xaddr##*/}" \
  http://schemas.xmlsoap.org/ws/2004/09/transfer/Get "$endpoint" "")
[[ $metadata == *"<wsdp:Hosted><wsa:EndpointReference><wsa:Address>$hosted</wsa:Address>"* ]] ||
  fail "the metadata over IPv$family does not list the print service at $hosted: $metadata"
elements=$(soap "http://$host:$port/wsd/print" \
  http://schemas.microsoft.com/windows/2006/08/wdp/print/GetPrinterElements "$hosted" \
  '<wprt:GetPrinterElementsRequest><wprt:RequestedElements><wprt:Name>wprt:PrinterDescription</wprt:Name><wprt:Name>wprt:PrinterStatus</wprt:Name></wprt:RequestedElements></wprt:GetPrinterElementsRequest>')
[[ $elements == *"<wprt:PrinterName xml:lang=\"en\">$name</wprt:PrinterName>"* ]] ||
  fail "GetPrinterElements across the namespaces gave no PrinterName \"$name\": $elements"
if [ "$mode" = serve ]; then
  # The seed's alert list: a critical fuser failure stops the printer.
  [[ $elements == *"<wprt:PrinterState>Stopped</wprt:PrinterState>"* &&
     $elements == *">Fuser unit failure</wprt:Description>"* ]] ||
    fail "GetPrinterElements across the namespaces lacks the seed's alerts: $elements"
fi

switch_off
bye="$at(%[^:]*)?:[0-9]+\([^)]*\) - - \"Bye "
await "$bye" "$patience" "$work/wsdd.log" ||
  fail "wsdd saw no Bye after the switch off"

switch_on
await "Hello from urn:uuid:" "$patience" "$work/wsdd.log" ||
  fail "wsdd saw no Hello after the switch back on"
for ((i = 0; i < patience * 10; i++)); do
  [ "$(count "$discovered" "$work/wsdd.log")" -ge 2 ] && break
  sleep 0.1
done
[ "$(count "$discovered" "$work/wsdd.log")" -ge 2 ] ||
  fail "wsdd did not discover \"$name\" again after the switch back on"

# serve's two other switches: the back end's discovery switch, and the
# store's ATTR_WSD_PRINT_ENABLED written by another process.
awaitCount() {
  local pattern=$1 want=$2 i
  for ((i = 0; i < patience * 10; i++)); do
    [ "$(count "$pattern" "$work/wsdd.log")" -ge "$want" ] && return 0
    sleep 0.1
  done
  return 1
}
if [ "$mode" = serve ]; then
  byes=$(count "$bye" "$work/wsdd.log")
  echo "wsd discovery off" >&3
  awaitCount "$bye" $((byes + 1)) ||
    fail "wsdd saw no Bye after wsd discovery off"
  echo "wsd discovery on" >&3
  awaitCount "$discovered" 3 ||
    fail "wsdd did not discover \"$name\" after wsd discovery on"
  byes=$(count "$bye" "$work/wsdd.log")
  "$program" --data "$data" set ATTR_WSD_PRINT_ENABLED=false \
    >"$work/set.out" 2>&1 || fail "cannot store the switch: $(cat "$work/set.out")"
  awaitCount "$bye" $((byes + 1)) ||
    fail "wsdd saw no Bye after ATTR_WSD_PRINT_ENABLED=false"
  "$program" --data "$data" set ATTR_WSD_PRINT_ENABLED=true \
    >"$work/set.out" 2>&1 || fail "cannot store the switch: $(cat "$work/set.out")"
  awaitCount "$discovered" 4 ||
    fail "wsdd did not discover \"$name\" after ATTR_WSD_PRINT_ENABLED=true"
fi

if [ "$failures" -ne 0 ] || [ -n "${WSD_TEST_VERBOSE:-}" ]; then
  echo "--- printer"; cat "$work/printer.err"
  echo "--- wsdd"; cat "$work/wsdd.log"
fi
finish "wsdd namespace test"
