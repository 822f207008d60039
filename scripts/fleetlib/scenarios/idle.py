"""idle: per-printer memory (RSS, PSS, private) and idle CPU."""

import time

from .. import processes
from ..fleet import now, span
from ..report import say

S = "idle"


def memory(pid):
    """RSS, PSS and private memory of a process, KiB."""
    rss = pss = private = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            fields = line.split()
            if fields[0] == "Rss:":
                rss = int(fields[1])
            elif fields[0] == "Pss:":
                pss = int(fields[1])
            elif fields[0] in ("Private_Clean:", "Private_Dirty:"):
                private += int(fields[1])
    return rss, pss, private


def run(fleet, report):
    time.sleep(2)  # the last scenario's traffic settles
    pids = {i: fleet.printer[i].pid for i in fleet.printers()}
    cpu0 = {i: processes.cpu_ns(pid) for i, pid in pids.items()}
    wake0 = {i: processes.wakeups(pid) for i, pid in pids.items()}
    t0 = now()
    say(f"idle: measuring for {fleet.options.idle_seconds} s")
    time.sleep(fleet.options.idle_seconds)
    t1 = now()
    dt = t1 - t0
    rows = []
    for i, pid in pids.items():
        cpu = processes.cpu_ns(pid) - cpu0[i]
        wake = processes.wakeups(pid) - wake0[i]
        try:
            rss, pss, private = memory(pid)
        except OSError:
            rss = pss = private = 0
        rows.append((cpu / dt / 1e7, wake / dt, rss, pss, private))

    def mean(k):
        return sum(r[k] for r in rows) / len(rows)

    def most(k):
        return max(r[k] for r in rows)

    report.figure(S, "cpu_percent_mean", round(mean(0), 4),
                  "idle CPU per printer, % of a core (mean)")
    report.figure(S, "cpu_percent_max", round(most(0), 4),
                  "idle CPU per printer, % of a core (most)")
    report.figure(S, "wakeups_per_s", round(mean(1), 1),
                  "context switches per printer per second (mean)")
    report.figure(S, "rss_mib_mean", round(mean(2) / 1024, 1),
                  "resident memory per printer, MiB (mean)")
    report.figure(S, "rss_mib_max", round(most(2) / 1024, 1),
                  "resident memory per printer, MiB (most)")
    report.figure(S, "pss_mib_mean", round(mean(3) / 1024, 1),
                  "proportional set size per printer, MiB (mean; shared "
                  "pages split)")
    report.figure(S, "pss_mib_max", round(most(3) / 1024, 1),
                  "proportional set size per printer, MiB (most)")
    report.figure(S, "private_mib_mean", round(mean(4) / 1024, 1),
                  "private memory per printer, MiB (mean)")
    report.figure(S, "private_mib_max", round(most(4) / 1024, 1),
                  "private memory per printer, MiB (most)")
    report.figure(S, "seconds", span(t0, t1), "seconds measured")
    serving = 0
    for pid in pids.values():
        try:
            with open(f"/proc/{pid}/comm") as f:
                # serve runs as sorv-host-serve, into which sorv-host
                # turns itself.
                serving += 1 if f.read().strip() in (
                    "sorv-host-serve", "sorv-host") else 0
        except OSError:
            pass
    if serving != fleet.n:
        report.failed(S, f"{serving} of {fleet.n} printers were serving")
