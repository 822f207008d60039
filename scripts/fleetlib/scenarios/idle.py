"""idle: per-printer memory (RSS, PSS, private) and idle CPU; with
--dns-sd, the same of each printer's avahi-daemon and of its system bus
(dbus-daemon), measured over the same seconds."""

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


class Measure:
    """CPU and context switches of a group of processes from its start,
    and their memory at its end: one row (CPU %, switches/s, RSS, PSS,
    private KiB) per process."""

    def __init__(self, pids):
        self.pids = list(pids)
        self.cpu0 = [processes.cpu_ns(pid) for pid in self.pids]
        self.wake0 = [processes.wakeups(pid) for pid in self.pids]

    def rows(self, dt):
        rows = []
        for pid, cpu0, wake0 in zip(self.pids, self.cpu0, self.wake0):
            cpu = processes.cpu_ns(pid) - cpu0
            wake = processes.wakeups(pid) - wake0
            try:
                rss, pss, private = memory(pid)
            except OSError:
                rss = pss = private = 0
            rows.append((cpu / dt / 1e7, wake / dt, rss, pss, private))
        return rows


def figures(report, rows, key, what):
    """The figures of `rows`, keys prefixed by `key`, labels naming
    `what`."""
    def mean(k):
        return sum(r[k] for r in rows) / len(rows)

    def most(k):
        return max(r[k] for r in rows)

    report.figure(S, f"{key}cpu_percent_mean", round(mean(0), 4),
                  f"idle CPU per {what}, % of a core (mean)")
    report.figure(S, f"{key}cpu_percent_max", round(most(0), 4),
                  f"idle CPU per {what}, % of a core (most)")
    report.figure(S, f"{key}wakeups_per_s", round(mean(1), 1),
                  f"context switches per {what} per second (mean)")
    report.figure(S, f"{key}rss_mib_mean", round(mean(2) / 1024, 1),
                  f"resident memory per {what}, MiB (mean)")
    report.figure(S, f"{key}rss_mib_max", round(most(2) / 1024, 1),
                  f"resident memory per {what}, MiB (most)")
    report.figure(S, f"{key}pss_mib_mean", round(mean(3) / 1024, 1),
                  f"proportional set size per {what}, MiB (mean; shared "
                  "pages split)")
    report.figure(S, f"{key}pss_mib_max", round(most(3) / 1024, 1),
                  f"proportional set size per {what}, MiB (most)")
    report.figure(S, f"{key}private_mib_mean", round(mean(4) / 1024, 1),
                  f"private memory per {what}, MiB (mean)")
    report.figure(S, f"{key}private_mib_max", round(most(4) / 1024, 1),
                  f"private memory per {what}, MiB (most)")


def run(fleet, report):
    time.sleep(2)  # the last scenario's traffic settles
    pids = {i: fleet.printer[i].pid for i in fleet.printers()}
    groups = [("", "printer", pids.values())]
    if fleet.options.dns_sd:
        daemons = [h.daemons() for h in fleet.hosts.values()]
        for comm, key, what in (("avahi-daemon", "avahi_", "avahi-daemon"),
                                ("dbus-daemon", "dbus_", "system bus")):
            found = [d[comm] for d in daemons if comm in d]
            if len(found) != fleet.n:
                report.failed(S, f"{len(found)} of {fleet.n} printers have "
                                 f"their {comm}")
            if found:
                groups.append((key, what, found))
    measures = [(key, what, Measure(group)) for key, what, group in groups]
    t0 = now()
    say(f"idle: measuring for {fleet.options.idle_seconds} s")
    time.sleep(fleet.options.idle_seconds)
    t1 = now()
    for key, what, measure in measures:
        figures(report, measure.rows(t1 - t0), key, what)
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
