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
# needs (and so the monitor, without Prometheus). Then a run interrupted
# while its printers start, which must leave no namespace behind.
# Root only: scripts/fleet exits 77 without root or its tools, and so does
# this test, which ctest counts as skipped.
#
# The sweep may be skipped only for what the build lacks: with IPP (the
# build has serve's IPP server) and ipptool installed it must run, and with
# SORV_REQUIRE_ALL=1 (CI) it must run whatever the build; so the monitor,
# with Prometheus, its exporter and sorv-discover.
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

# Interrupted while its printers start: everything it made goes.
timeout 120 "$tree/scripts/fleet" --printers 4 --host "$host" --scenario idle \
  >/dev/null 2>"$work/interrupted" &
pid=$!
for ((i = 0; i < 300; i++)); do
  grep -q "starting 4 printers" "$work/interrupted" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
prefix=$(grep -Eo 'prefix sorvfleet-[0-9a-f]+' "$work/interrupted" | head -n 1)
prefix=${prefix#prefix }
kill -INT "$pid"
wait "$pid"
status=$?
[ -n "$prefix" ] || fail "the interrupted run named no prefix: $(cat "$work/interrupted")"
[ "$status" -eq 130 ] || fail "the interrupted run exited $status, not 130: $(tail -n 5 "$work/interrupted")"
if [ -n "$prefix" ] && ip netns list | grep -q -- "$prefix-"; then
  fail "the interrupted run left namespaces: $(ip netns list | grep -- "$prefix-")"
fi
# Nor a printer of its folders.
folders=$(grep -Eo 'data folders in /[^ ]+' "$work/interrupted" | head -n 1)
folders=${folders#data folders in }
[ -n "$folders" ] || fail "the interrupted run named no folder: $(cat "$work/interrupted")"
if [ -n "$folders" ]; then
  pgrep -f -- "--data $folders/" >/dev/null && fail "the interrupted run left printers running"
  [ -e "$folders" ] && fail "the interrupted run left its folder $folders"
fi

if [ "$failures" -ne 0 ]; then
  echo "--- progress"; cat "$work/progress"
  echo "--- report"; cat "$work/report.json"
fi
finish "fleet test"
