#!/usr/bin/env bash
# scripts/fleet with 8 printers and every scenario, its JSON report
# checked figure by figure: every printer found with no datagram dropped
# at the manager, by wsdd and by sorv-discover; every old key refused and
# every new one taken after a rotation over the network; every
# switched-off printer's Bye seen and none of them answering a Probe;
# Prometheus with every target up and a critical alert shown and gone;
# every printer's Hello after the power-up storm, seen by wsdd and by
# sorv-discover --listen; the idle figures measured; the sweep, where the
# build has what it needs, with nothing lost, and otherwise saying what it
# needs (and so the monitor, without Prometheus); and no printer's serve
# touching DNS-SD, which is off unless asked. Then the discovery with
# --dns-sd: every printer's IPP server found and resolved by avahi-browse
# in the manager, its TXT UUID its WSD-Print endpoint's, and the cost of
# each printer's avahi-daemon and system bus measured; none of them left
# at its end. Then runs interrupted while their printers start (SIGINT;
# SIGTERM with DNS-SD), which must leave no namespace, printer, folder,
# bus or daemon behind.
# Root only: scripts/fleet exits 77 without root or its tools, and so does
# this test, which ctest counts as skipped.
#
# The sweep may be skipped only for what the build lacks: with IPP (the
# build has serve's IPP server) and ipptool installed it must run, and with
# SORV_REQUIRE_ALL=1 (CI) it must run whatever the build; so the monitor,
# with Prometheus, its exporter and sorv-discover. The DNS-SD runs may be
# left out only where unshare, nsenter, dbus-daemon, dbus-send,
# avahi-daemon or avahi-browse is missing, and never with
# SORV_REQUIRE_ALL=1.
#
# Usage: fleet_test.sh SOURCE-TREE SORV-HOST ipp|no-ipp
set -u
tree=$1
host=$2
build_ipp=$3
sweep_may_skip=yes
if [ "${SORV_REQUIRE_ALL:-}" = 1 ] ||
   { [ "$build_ipp" = ipp ] && command -v ipptool >/dev/null; }; then
  sweep_may_skip=no
fi
# The monitor likewise: with Prometheus, the exporter and sorv-discover
# there it must run.
monitor_may_skip=yes
if [ "${SORV_REQUIRE_ALL:-}" = 1 ] ||
   { command -v prometheus >/dev/null &&
     command -v prometheus-snmp-exporter >/dev/null &&
     [ -x "$(dirname "$host")/sorv-discover" ]; }; then
  monitor_may_skip=no
fi
dnssd_may_skip=no
if [ "${SORV_REQUIRE_ALL:-}" != 1 ]; then
  for tool in unshare nsenter dbus-daemon dbus-send avahi-daemon avahi-browse; do
    command -v "$tool" >/dev/null || dnssd_may_skip=yes
  done
fi
source "$tree/tests/support/check.sh"

[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root to make network namespaces"; exit 77; }
command -v python3 >/dev/null || { echo "SKIP: needs python3 to read the report"; exit 77; }

timeout 300 "$tree/scripts/fleet" --printers 8 --format json --host "$host" \
  --idle-seconds 3 --logs "$work/logs" >"$work/report.json" 2>"$work/progress"
status=$?
if [ "$status" -eq 77 ]; then
  echo "SKIP: $(tail -n 1 "$work/progress")"
  exit 77
fi
[ "$status" -eq 0 ] || fail "scripts/fleet exited $status: $(grep FAILED "$work/progress")"

# Every figure checked, one line per check: SCENARIO KEY OPERATOR VALUE.
python3 - "$work/report.json" "$sweep_may_skip" "$monitor_may_skip" >"$work/checks" 2>&1 <<'EOF' || fail "the report: $(cat "$work/checks")"
import json, sys
report = json.load(open(sys.argv[1]))
sweep_may_skip = sys.argv[2] == "yes"
monitor_may_skip = sys.argv[3] == "yes"
n = report["printers"]
assert n == 8, n
scenarios = {s["name"]: s for s in report["scenarios"]}
expected = ["discovery", "sweep", "rotation", "wsd-off", "monitor", "storm",
            "idle"]
assert list(scenarios) == expected, list(scenarios)
checks = [
    ("discovery", "found", "==", n),
    ("discovery", "discovered", "==", n),
    ("discovery", "probe_matches", "==", n),
    ("discovery", "udp_dropped", "==", 0),
    ("discovery", "seconds_to_all_matches", ">", 0),
    ("discovery", "discover_found", "==", n),
    ("discovery", "discover_described", "==", n),
    ("rotation", "refused", "==", n),
    # How long the slowest took is a figure to read, never a bound: a busy
    # machine takes longer.
    ("rotation", "slowest_s", ">", 0),
    ("wsd-off", "switched_off", "==", n // 2),
    ("wsd-off", "byes_seen", "==", n // 2),
    ("wsd-off", "on_answering", "==", n - n // 2),
    ("wsd-off", "off_answering", "==", 0),
    ("wsd-off", "back_on", "==", n // 2),
    ("storm", "hellos_from", "==", n),
    ("storm", "discovered", "==", n),
    ("storm", "udp_dropped", "==", 0),
    ("storm", "discover_hellos_from", "==", n),
    ("storm", "discover_described", "==", n),
    ("idle", "rss_mib_mean", ">", 0),
    ("idle", "pss_mib_mean", ">", 0),
    ("idle", "cpu_percent_mean", ">=", 0),
    # Idle printers wait: one spinning would take a whole core (a busy
    # machine only lowers the figure).
    ("idle", "cpu_percent_mean", "<", 50),
    ("idle", "seconds", ">=", 3),
]
optional = {
    "sweep": [
        ("sweep", "set", "==", n),
        ("sweep", "read_back_ipp", "==", n),
        ("sweep", "read_back_store", "==", n),
        ("sweep", "lost", "==", 0),
    ],
    "monitor": [
        ("monitor", "customer_set", "==", n),
        ("monitor", "targets_written", "==", n),
        ("monitor", "targets_up", "==", n),
        ("monitor", "scrape_p99_s", ">", 0),
        ("monitor", "alert_visible_s", ">=", 0),
        ("monitor", "alert_firing_s", ">=", 0),
        ("monitor", "alert_gone_s", ">=", 0),
    ],
}
# What each may be skipped for, and whether this machine and build allow it.
may_skip = {
    "sweep": (sweep_may_skip, ("it needs serve's IPP server",
                               "it needs ipptool")),
    "monitor": (monitor_may_skip, ("it needs prometheus",
                                   "it needs sorv-discover")),
}
for name, more in optional.items():
    s = scenarios[name]
    if s["status"] == "skipped":
        allowed, reasons = may_skip[name]
        assert allowed, f"the {name} was skipped: " + s["reason"]
        assert s["reason"].startswith(reasons), s["reason"]
        assert s["figures"] == {}, s["figures"]
    else:
        checks += more
ops = {"==": lambda a, b: a == b, "<": lambda a, b: a < b,
       ">": lambda a, b: a > b, ">=": lambda a, b: a >= b}
bad = 0
for name, key, op, want in checks:
    got = scenarios[name]["figures"].get(key)
    if got is None or not ops[op](got, want):
        print(f"{name} {key}: {got}, wanted {op} {want}")
        bad += 1
for name, s in scenarios.items():
    if s["status"] not in ("passed", "skipped"):
        print(f"{name}: {s['status']} {s['failures']}")
        bad += 1
sys.exit(1 if bad else 0)
EOF

run=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["run"])' \
  "$work/report.json" 2>/dev/null)
[ -n "$run" ] || fail "the report names no run"
ip netns list | grep -q -- "sorvfleet-$run-" && fail "the run left namespaces: $(ip netns list | grep -- "sorvfleet-$run-")"

# Without --dns-sd no printer's serve announces or looks for a bus: it
# would find the machine's own.
serve_logs=("$work"/logs/p*/serve.err)
{ [ "${#serve_logs[@]}" -eq 8 ] && [ -f "${serve_logs[0]}" ]; } ||
  fail "the run kept ${#serve_logs[@]} serve logs, not 8"
touched=$(grep -h "DNS-SD" "${serve_logs[@]}" 2>/dev/null | head -n 3)
[ -z "$touched" ] || fail "serve tried DNS-SD without --dns-sd: $touched"

# The folder and the prefix a run named in its progress, file $1.
run_folder() { grep -Eo 'data folders in /[^ ]+' "$1" | head -n 1 | sed 's/^data folders in //'; }
run_prefix() { grep -Eo 'prefix sorvfleet-[0-9a-f]+' "$1" | head -n 1 | sed 's/^prefix //'; }
# Fails unless nothing is left of the run whose progress is file $1 ($2
# names it): no namespace, folder, printer, bus or avahi-daemon. The
# printers' and the buses' command lines name the folder (the buses'
# configuration is there), the daemons' their host name, which is their
# namespace's.
nothing_left() {
  local progress=$1 what=$2 prefix folders
  prefix=$(run_prefix "$progress")
  folders=$(run_folder "$progress")
  [ -n "$prefix" ] || fail "$what named no prefix: $(cat "$progress")"
  [ -n "$folders" ] || fail "$what named no folder: $(cat "$progress")"
  if [ -n "$prefix" ]; then
    ip netns list | grep -q -- "$prefix-" &&
      fail "$what left namespaces: $(ip netns list | grep -- "$prefix-")"
    pgrep -f -- "$prefix-" >/dev/null &&
      fail "$what left processes: $(pgrep -a -f -- "$prefix-")"
  fi
  if [ -n "$folders" ]; then
    pgrep -f -- "$folders/" >/dev/null &&
      fail "$what left processes: $(pgrep -a -f -- "$folders/")"
    [ -e "$folders" ] && fail "$what left its folder $folders"
  fi
}

# --- DNS-SD: the discovery counts what avahi-browse finds, the idle what
# each printer's avahi-daemon and bus cost.
timeout 300 "$tree/scripts/fleet" --printers 8 --dns-sd --format json \
  --host "$host" --scenario discovery,idle --idle-seconds 3 \
  --logs "$work/dnssd-logs" >"$work/dnssd.json" 2>"$work/dnssd-progress"
status=$?
dnssd_ran=yes
if [ "$status" -eq 77 ] && [ "$dnssd_may_skip" = yes ]; then
  echo "the DNS-SD run is left out: $(tail -n 1 "$work/dnssd-progress")"
  dnssd_ran=no
else
  [ "$status" -eq 0 ] ||
    fail "scripts/fleet --dns-sd exited $status: $(grep -E 'FAILED|cannot' "$work/dnssd-progress")"
  python3 - "$work/dnssd.json" >"$work/dnssd-checks" 2>&1 <<'EOF' ||
import json, sys
report = json.load(open(sys.argv[1]))
n = report["printers"]
assert n == 8, n
scenarios = {s["name"]: s for s in report["scenarios"]}
assert list(scenarios) == ["discovery", "idle"], list(scenarios)
checks = [
    ("discovery", "found", "==", n),
    ("discovery", "avahi_found", "==", n),
    ("discovery", "avahi_same_uuid", "==", n),
    ("discovery", "avahi_found_first", ">=", 0),
    ("discovery", "avahi_browses", ">=", 1),
    ("idle", "private_mib_mean", ">", 0),
    ("idle", "avahi_private_mib_mean", ">", 0),
    ("idle", "avahi_pss_mib_mean", ">", 0),
    ("idle", "avahi_cpu_percent_mean", ">=", 0),
    ("idle", "dbus_private_mib_mean", ">", 0),
    ("idle", "dbus_cpu_percent_mean", ">=", 0),
]
ops = {"==": lambda a, b: a == b, ">": lambda a, b: a > b,
       ">=": lambda a, b: a >= b}
bad = 0
for name, key, op, want in checks:
    got = scenarios[name]["figures"].get(key)
    if got is None or not ops[op](got, want):
        print(f"{name} {key}: {got}, wanted {op} {want}")
        bad += 1
for name, s in scenarios.items():
    if s["status"] != "passed":
        print(f"{name}: {s['status']} {s['failures']}")
        bad += 1
sys.exit(1 if bad else 0)
EOF
    fail "the DNS-SD report: $(cat "$work/dnssd-checks")"
  announced=$(grep -l 'DNS-SD: announced "Fleet printer' \
    "$work"/dnssd-logs/p*/serve.err 2>/dev/null | wc -l)
  [ "$announced" -eq 8 ] || fail "$announced of 8 printers announced by DNS-SD"
  nothing_left "$work/dnssd-progress" "the DNS-SD run"
fi

# --- Interrupted while its printers start, by SIGINT and (with DNS-SD,
# its buses and daemons up) by SIGTERM: everything it made goes.
# Each case: SIGNAL EXIT-STATUS OPTIONS...
cases=("INT 130")
[ "$dnssd_ran" = yes ] && cases+=("TERM 143 --dns-sd")
for case in "${cases[@]}"; do
  read -r signal want options <<<"$case"
  log=$work/interrupted-$signal
  # shellcheck disable=SC2086 # the options split into words
  timeout 120 "$tree/scripts/fleet" --printers 4 --host "$host" \
    --scenario idle $options >/dev/null 2>"$log" &
  pid=$!
  for ((i = 0; i < 600; i++)); do
    grep -q "starting 4 printers" "$log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -n "$options" ]; then
    # Its buses are up by then, so that the check below has them to miss.
    folders=$(run_folder "$log")
    buses=$(pgrep -c -f -- "${folders:-none}/p[0-9]+/dnssd/bus.conf")
    [ "$buses" -eq 4 ] || fail "SIG$signal: $buses of 4 buses ran before it"
  fi
  kill "-$signal" "$pid"
  wait "$pid"
  status=$?
  [ "$status" -eq "$want" ] ||
    fail "the run stopped by SIG$signal exited $status, not $want: $(tail -n 5 "$log")"
  nothing_left "$log" "the run stopped by SIG$signal"
done

if [ "$failures" -ne 0 ]; then
  echo "--- progress"; cat "$work/progress"
  echo "--- report"; cat "$work/report.json"
  echo "--- DNS-SD progress"; cat "$work/dnssd-progress" 2>/dev/null
  echo "--- DNS-SD report"; cat "$work/dnssd.json" 2>/dev/null
fi
finish "fleet test"
