"""monitor: Prometheus and Debian's snmp_exporter in the manager namespace,
with contrib/prometheus's module and configuration, over the target list
that `sorv-discover --format prometheus` writes. The monitoring user's
password is set on every printer first, over the network (one snmpset of
sorvCustomerPassword each). Figures: the targets up, the scrape durations
(p50, p99), and a critical alert raised on one printer and cleared again
(its back-end state edited and its serve restarted), each timed from the
printer's agent serving it until Prometheus's HTTP API shows it, and until
it is gone."""

import json
import os
import re
import shutil
import time
import urllib.parse

from .. import processes
from ..fleet import now, span
from ..report import say

S = "monitor"
CUSTOMER_PASSWORD = "1.3.6.1.4.1.8072.9999.9999.3.2.0"
SCRAPE_INTERVAL = 2  # seconds; contrib's 15 s shortened for the run
EXPORTER = "127.0.0.1:9116"
PROMETHEUS = "127.0.0.1:9090"


def missing(fleet):
    for tool, package in (("prometheus", "prometheus"),
                          ("prometheus-snmp-exporter",
                           "prometheus-snmp-exporter")):
        if not shutil.which(tool):
            return f"it needs {tool} (Debian's {package})"
    if not fleet.discover:
        return "it needs sorv-discover, not in this build"
    return None


def query(fleet, promql):
    """Prometheus's answer to an instant query (its result list), or None
    when it did not answer."""
    url = (f"http://{PROMETHEUS}/api/v1/query?"
           + urllib.parse.urlencode({"query": promql}))
    code, out = fleet.in_manager(["python3", "-c",
                                  "import sys, urllib.request; sys.stdout.write("
                                  "urllib.request.urlopen(sys.argv[1], "
                                  "timeout=5).read().decode())", url],
                                 timeout=15)
    if code != 0:
        return None
    try:
        return json.loads(out)["data"]["result"]
    except (ValueError, KeyError):
        return None


def await_query(fleet, promql, test, seconds):
    """Polls `promql` every 0.1 s until test(result) holds, for at most
    `seconds`; the time it held, or None."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = query(fleet, promql)
        if result is not None and test(result):
            return now()
        time.sleep(0.1)
    return None


def restart_with_alert(fleet, i, alert_line):
    """Restarts printer i with `alert_line` added to its back-end state
    (or the state as it was, for None); the time its agent serves again,
    or None."""
    conf = os.path.join(fleet.pdir(i), "data", "backends.conf")
    saved = conf + ".fleet-orig"
    if not os.path.exists(saved):
        shutil.copy(conf, saved)
    with open(saved) as f:
        text = f.read()
    if alert_line:
        text += alert_line + "\n"
    with open(conf, "w") as f:
        f.write(text)
    processes.stop([fleet.printer[i]], 10)
    fleet.children.forget([fleet.printer[i]])
    fleet.start_printer(i)
    for _ in range(300):
        if "SNMP agent on" in fleet.serve_err(i):
            return now()
        time.sleep(0.05)
    return None


def run(fleet, report):
    why = missing(fleet)
    if why:
        report.skipped(S, why)
        return
    contrib = os.path.join(fleet.root, "contrib", "prometheus")
    password = f"fleet-{fleet.run}-monitor"

    def set_customer(i):
        code, out = fleet.snmp_set(i, fleet.password[i], CUSTOMER_PASSWORD,
                                   "s", password)
        return code == 0
    taken = sum(1 for ok in fleet.each(set_customer) if ok)
    report.figure(S, "customer_set", taken, "printers given the monitoring "
                  f"password over the network (of {fleet.n})")
    if taken != fleet.n:
        report.failed(S, f"the monitoring password was taken by {taken} of "
                         f"{fleet.n}")

    # The targets, as sorv-discover writes them.
    targets_dir = os.path.join(fleet.work, "targets")
    os.makedirs(targets_dir, exist_ok=True)
    targets = os.path.join(targets_dir, "fleet.json")
    r = processes.run(["ip", "netns", "exec", fleet.manager_ns,
                       fleet.discover, "-q", "--interface", "eth0", "--wait",
                       "3", "--format", "prometheus"])
    with open(targets, "w") as f:
        f.write(r[1])
    try:
        groups = json.loads(r[1])
    except ValueError:
        groups = []
    report.figure(S, "targets_written", len(groups),
                  "targets sorv-discover wrote")
    if len(groups) != fleet.n:
        report.failed(S, f"sorv-discover wrote {len(groups)} targets of "
                         f"{fleet.n}")

    # The exporter and Prometheus, from contrib's files.
    with open(os.path.join(contrib, "snmp.yml")) as f:
        module = f.read().replace("CHANGE-ME-customer-password", password)
    snmp_yml = os.path.join(fleet.work, "snmp.yml")
    with open(snmp_yml, "w") as f:
        f.write(module)
    os.chmod(snmp_yml, 0o600)
    with open(os.path.join(contrib, "prometheus.yml")) as f:
        config = f.read()
    config = config.replace("/etc/prometheus/sorv-printers/*.json",
                            os.path.join(targets_dir, "*.json"))
    config = re.sub(r"scrape_interval: 15s",
                    f"scrape_interval: {SCRAPE_INTERVAL}s", config)
    config = re.sub(r"scrape_timeout: 10s",
                    f"scrape_timeout: {SCRAPE_INTERVAL}s", config)
    config = re.sub(r"evaluation_interval: 15s",
                    f"evaluation_interval: {SCRAPE_INTERVAL}s", config)
    config = re.sub(r"refresh_interval: 30s", "refresh_interval: 1s", config)
    prom_yml = os.path.join(fleet.work, "prometheus.yml")
    with open(prom_yml, "w") as f:
        f.write(config)
    shutil.copy(os.path.join(contrib, "sorv-printer-rules.yml"), fleet.work)
    exporter = fleet.start_in_manager(
        ["prometheus-snmp-exporter", f"--config.file={snmp_yml}",
         f"--web.listen-address={EXPORTER}"],
        os.path.join(fleet.work, "exporter.log"))
    prometheus = fleet.start_in_manager(
        ["prometheus", f"--config.file={prom_yml}",
         f"--storage.tsdb.path={os.path.join(fleet.work, 'tsdb')}",
         f"--web.listen-address={PROMETHEUS}"],
        os.path.join(fleet.work, "prometheus.log"))
    try:
        watch(fleet, report)
    finally:
        processes.stop([prometheus, exporter], 10)
        fleet.children.forget([prometheus, exporter])


def watch(fleet, report):
    limit = 60 + fleet.n // 5
    t0 = now()
    up = 'count(up{job="sorv_printer"} == 1)'
    all_up = await_query(fleet, up, lambda r: r and
                         int(float(r[0]["value"][1])) >= fleet.n, limit)
    result = query(fleet, up) or []
    count = int(float(result[0]["value"][1])) if result else 0
    report.figure(S, "targets_up", count,
                  f"targets up in Prometheus (of {fleet.n})")
    if all_up is None:
        report.failed(S, f"{count} of {fleet.n} targets up")
        return
    report.figure(S, "seconds_to_all_up", span(t0, all_up),
                  "seconds from Prometheus's start to every target up")
    # A few scrapes of each, for the durations.
    time.sleep(3 * SCRAPE_INTERVAL)
    for q, key in ((0.5, "scrape_p50_s"), (0.99, "scrape_p99_s")):
        r = query(fleet, f'quantile({q}, scrape_duration_seconds'
                         f'{{job="sorv_printer"}})') or []
        value = round(float(r[0]["value"][1]), 4) if r else -1
        report.figure(S, key, value, f"scrape duration, p{int(q * 100)}, "
                      "seconds (one printer through the exporter)")
    report.figure(S, "scrape_interval_s", SCRAPE_INTERVAL,
                  "the scrape and evaluation interval")

    # A critical alert on printer 1, raised and cleared.
    code = f"fleet-{fleet.run}"
    line = f"alert = {code} | critical | field service | marker | Fleet alarm"
    shown = f'prtAlertSeverityLevel{{code="{code}"}} == 3'
    firing = f'ALERTS{{alertname="PrinterCriticalAlert",code="{code}",' \
             'alertstate="firing"}'
    served = restart_with_alert(fleet, 1, line)
    if served is None:
        report.failed(S, "printer 1 did not come back with the alert")
        return
    seen = await_query(fleet, shown, lambda r: len(r) == 1, limit)
    fired = await_query(fleet, firing, lambda r: len(r) == 1, limit)
    if seen is None or fired is None:
        report.failed(S, "the alert did not show in Prometheus")
        return
    report.figure(S, "alert_visible_s", span(served, seen),
                  "seconds from the printer serving the alert to Prometheus "
                  "holding it")
    report.figure(S, "alert_firing_s", span(served, fired),
                  "seconds from the printer serving the alert to "
                  "PrinterCriticalAlert firing")
    cleared = restart_with_alert(fleet, 1, None)
    if cleared is None:
        report.failed(S, "printer 1 did not come back without the alert")
        return
    gone = await_query(fleet, shown, lambda r: len(r) == 0, limit)
    if gone is None:
        report.failed(S, "the alert did not go from Prometheus")
        return
    report.figure(S, "alert_gone_s", span(cleared, gone),
                  "seconds from the printer clearing the alert to Prometheus "
                  "no longer holding it")
    say(f"monitor: alert seen after {span(served, seen)} s, gone after "
        f"{span(cleared, gone)} s")
