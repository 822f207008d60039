#!/usr/bin/env bash
# The Prometheus pieces of contrib/prometheus against one `sorv-host
# serve`: Debian's snmp_exporter with the module sorv_printer (snmp.yml,
# the customer's password put in) scrapes the agent over SNMPv3 authPriv,
# and Prometheus with prometheus.yml (its paths and ports moved into the
# test's folder, the intervals shortened to one second) finds the printer
# in a file-based target list and fires PrinterCriticalAlert for the
# critical row of the alert table. Checks:
#   - the scrape: sysUpTime with sysName and sysLocation as labels, one
#     prtAlertSeverityLevel per alert row with its severity, group and
#     code, sorvChannelsOnLine, and all six usmStats counters; a wrong
#     password in the module gets no printer metric;
#   - Prometheus: the target up, the critical row queried, and the alert
#     firing, through its HTTP API.
# Everything runs in a network, PID and mount namespace of the test's own
# (unshare, root only): its loopback carries no one else's traffic, the
# fixed ports (1161, 9116, 9090) are the namespace's, and when the test
# ends the kernel ends every process left in it. Without root, or without
# the exporter or Prometheus, it says why and is skipped (77).
# Usage: prometheus_netns_test.sh SORV-HOST
set -u
host=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

# Where every tool must be there (SORV_REQUIRE_ALL=1, CI) a skip fails.
skip() {
  if [ "${SORV_REQUIRE_ALL:-}" = 1 ]; then
    echo "FAIL: prometheus test: $* (SORV_REQUIRE_ALL=1)"
    exit 1
  fi
  echo "SKIP: prometheus test: $*"
  exit 77
}
if [ -z "${SORV_PROMETHEUS_INSIDE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "needs root for a network namespace"
  command -v prometheus-snmp-exporter >/dev/null || skip "needs prometheus-snmp-exporter"
  command -v prometheus >/dev/null || skip "needs prometheus"
  command -v python3 >/dev/null || skip "needs python3 to read the answers"
  SORV_PROMETHEUS_INSIDE=1 exec unshare --net --pid --fork --kill-child \
    --mount-proc bash -c 'ip link set lo up && exec bash "$0" "$1"' "$0" "$host"
fi

source "$here/../../tests/support/check.sh"
mkdir -p "$work/home" "$work/snmp" "$work/targets"
printf 'mibs :\n' >"$work/snmp/snmp.conf"
export HOME=$work/home SNMPCONFPATH=$work/snmp SNMP_PERSISTENT_DIR=$work/snmp MIBS=
password=griddle-cakes-7
name="hall-$$"

# polls the python expression $2 over the body of URL $1, every 0.2 s,
# for at most $3 seconds (generous: every step is one of milliseconds
# or one scrape of a second); the last body in $work/last
await_url() {
  local url=$1 check=$2 seconds=$3 i
  for ((i = 0; i < seconds * 5; i++)); do
    if python3 - "$url" "$check" >"$work/last" 2>&1 <<'PY'; then return 0; fi
import json, sys, urllib.error, urllib.request
try:
    body = urllib.request.urlopen(sys.argv[1], timeout=5).read().decode()
except urllib.error.HTTPError as e:
    body = "HTTP %d\n" % e.code + e.read().decode()
except Exception as e:
    print(e)
    sys.exit(1)
print(body)
sys.exit(0 if eval(sys.argv[2]) else 1)
PY
    sleep 0.2
  done
  return 1
}

"$host" --data "$work/data" -q set "ATTR_SNMP_CUSTOMER_PASSWORD=$password" \
  "ATTR_SNMP_SYS_NAME=$name" "ATTR_SNMP_SYS_LOCATION=Print room 2" ||
  fail "cannot store the settings"
# A new printer reports no faults: the test's printer has three alerts.
cat >>"$work/data/backends.conf" <<'ALERTS'
alert = 10033 | normal   | none          | input  | Tray 2 is low on paper
alert = 30107 | critical | field service | marker | Fuser unit failure
alert = 20041 | normal   | trained       | output | Output bin is full
ALERTS
"$host" --data "$work/data" serve --wsd-interface off --ipp-port 0 \
  </dev/null >"$work/serve.log" 2>&1 &
for ((i = 0; i < 300; i++)); do
  grep -q "SNMP agent on" "$work/serve.log" && break
  sleep 0.1
done
grep -q "SNMP agent on" "$work/serve.log" || fail "serve did not start: $(cat "$work/serve.log")"

sed "s/CHANGE-ME-customer-password/$password/" "$here/snmp.yml" >"$work/snmp.yml"
sed "s/CHANGE-ME-customer-password/not-the-password/" "$here/snmp.yml" >"$work/wrong.yml"
prometheus-snmp-exporter --config.file="$work/snmp.yml" \
  --web.listen-address=127.0.0.1:9116 >"$work/exporter.log" 2>&1 &
prometheus-snmp-exporter --config.file="$work/wrong.yml" \
  --web.listen-address=127.0.0.1:9117 >"$work/wrong.log" 2>&1 &

# 1. The module's scrape.
scrape=http://127.0.0.1:9116/snmp?module=sorv_printer\&target=127.0.0.1:1161
await_url "$scrape" "'sysUpTime{' in body" 30 ||
  fail "the exporter gave no sysUpTime: $(cat "$work/last")"
python3 - "$work/last" "$name" <<'PY' || fail "the scrape: $(grep -v '^#' "$work/last")"
import re, sys
body = open(sys.argv[1]).read()
samples = {}
for line in body.splitlines():
    if line.startswith("#") or not line.strip():
        continue
    m = re.match(r'^(\w+)(?:\{(.*)\})? (\S+)$', line)
    assert m, line
    labels = dict(re.findall(r'(\w+)="([^"]*)"', m.group(2) or ""))
    samples.setdefault(m.group(1), []).append((labels, float(m.group(3))))
(up,) = samples["sysUpTime"]
assert up[0] == {"sysName": sys.argv[2], "sysLocation": "Print room 2"}, up
assert up[1] >= 0, up
rows = sorted((l["prtAlertIndex"], l["severity"], l["group"], l["code"], v)
              for l, v in samples["prtAlertSeverityLevel"])
# The list written above: tray low (input, warning), fuser (marker,
# critical), bin full (output, warning).
assert rows == [("1", "4", "8", "10033", 4.0), ("2", "3", "10", "30107", 3.0),
                ("3", "4", "9", "20041", 4.0)], rows
assert samples["sorvChannelsOnLine"] == [({}, 2.0)], samples["sorvChannelsOnLine"]
for counter in ("UnsupportedSecLevels", "NotInTimeWindows", "UnknownUserNames",
                "UnknownEngineIDs", "WrongDigests", "DecryptionErrors"):
    (sample,) = samples["usmStats" + counter]
    assert sample[1] >= 0, counter
PY
# A wrong key: the exporter fails the scrape (500, no printer metric), and
# the agent counts the wrong digest.
await_url "http://127.0.0.1:9117/snmp?module=sorv_printer&target=127.0.0.1:1161" \
  "body.startswith('HTTP 500') and 'sysUpTime' not in body" 30 ||
  fail "the exporter with a wrong key did not fail the scrape: $(cat "$work/last")"
await_url "$scrape" \
  "any(l.startswith('usmStatsWrongDigests ') and float(l.split()[1]) >= 1 for l in body.splitlines())" 30 ||
  fail "usmStatsWrongDigests did not count the wrong key: $(grep usmStats "$work/last")"

# 2. Prometheus, from the shipped configuration.
printf '[{"targets": ["127.0.0.1:1161"], "labels": {"name": "%s"}}]\n' "$name" \
  >"$work/targets/lan.json"
cp "$here/sorv-printer-rules.yml" "$work/"
sed -e "s|/etc/prometheus/sorv-printers/\*.json|$work/targets/*.json|" \
  -e 's/scrape_interval: 15s/scrape_interval: 1s/' \
  -e 's/scrape_timeout: 10s/scrape_timeout: 1s/' \
  -e 's/evaluation_interval: 15s/evaluation_interval: 1s/' \
  -e 's/refresh_interval: 30s/refresh_interval: 1s/' \
  "$here/prometheus.yml" >"$work/prometheus.yml"
grep -q "$work/targets" "$work/prometheus.yml" || fail "the target list's path was not moved"
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
  --web.listen-address=127.0.0.1:9090 >"$work/prometheus.log" 2>&1 &
api=http://127.0.0.1:9090/api/v1
await_url "$api/query?query=up%7Bjob%3D%22sorv_printer%22%7D" \
  "[r['value'][1] for r in json.loads(body)['data']['result']] == ['1']" 120 ||
  fail "Prometheus has not the printer up: $(cat "$work/last")"
await_url "$api/query?query=prtAlertSeverityLevel%3D%3D3" \
  "[(r['metric']['code'], r['metric']['name']) for r in json.loads(body)['data']['result']] == [('30107', '$name')]" 60 ||
  fail "Prometheus has not the critical row: $(cat "$work/last")"
await_url "$api/alerts" \
  "[(a['labels']['alertname'], a['labels']['code'], a['state']) for a in json.loads(body)['data']['alerts']] == [('PrinterCriticalAlert', '30107', 'firing')]" 60 ||
  fail "PrinterCriticalAlert is not firing: $(cat "$work/last")"

if [ "$failures" -ne 0 ]; then
  for log in serve exporter prometheus; do echo "--- $log"; tail -n 20 "$work/$log.log"; done
fi
finish "prometheus test"
