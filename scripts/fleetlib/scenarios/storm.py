"""storm: every printer stopped, then started at once behind a gate: the
Hello traffic, the printers whose Hello wsdd saw and those that
`sorv-discover --listen` saw beside it, and the time until every printer
has been found."""

import json
import os
import time

from .. import processes
from ..fleet import (await_lines, backlog_drops, first_from_each, log_time,
                     now, span, text_of)
from ..report import say

S = "storm"


def run(fleet, report):
    log = os.path.join(fleet.work, "wsdd-storm.log")
    fleet.stop_printers()
    if not fleet.start_wsdd(log):
        report.failed(S, "wsdd did not start")
        return
    limit = 30 + fleet.n // 10
    listener = None
    listen_out = os.path.join(fleet.work, "discover-storm.json")
    if fleet.discover:
        # Hellos only, until every printer is found and described.
        with open(listen_out, "w") as out, \
                open(listen_out + ".err", "w") as err:
            listener = fleet.children.start(
                ["ip", "netns", "exec", fleet.manager_ns, fleet.discover,
                 "--interface", "eth0", "--format", "json", "--no-probe",
                 "--listen", str(limit), "--until", str(fleet.n)],
                stdout=out, stderr=err)
        for _ in range(100):
            if "listening on" in text_of(listen_out + ".err"):
                break
            time.sleep(0.1)
        else:
            report.failed(S, "sorv-discover did not start listening")
    before = fleet.udp_counters()
    printers_before = fleet.printer_drops()
    backlog_before = backlog_drops()
    gate_r, gate_w = os.pipe()
    launch0 = now()
    try:
        for i in fleet.printers():
            fleet.start_printer(i, gate=gate_r)
    finally:
        os.close(gate_r)
    # Every printer holds the gate from its start (the pipe is inherited),
    # so closing its write end releases them all at once.
    launch1 = now()
    t0 = now()
    os.close(gate_w)
    hellos = fleet.await_count(limit, r"Hello from ENDPOINT ", log,
                               fleet.printers())
    discovered = await_lines(limit, r"discovered Fleet printer [0-9]+ on ",
                             log, fleet.n)
    t2 = log_time(log, "discovered Fleet printer", last=True) or now()
    cpu = sum(processes.cpu_ns(fleet.printer[i].pid) for i in fleet.printers())
    time.sleep(1)
    after = fleet.udp_counters()
    fleet.stop_wsdd()
    sources, first, last = first_from_each(log, r'"Hello urn:')
    if sources == 0:
        first = last = t0
    report.figure(S, "launch_s", span(launch0, launch1),
                  "seconds to launch every serve behind the gate")
    report.figure(S, "hellos_from", hellos,
                  f"printers whose Hello the manager saw (of {fleet.n})")
    report.figure(S, "hello_datagrams", text_of(log).count('"Hello urn:'),
                  "Hello messages wsdd took (repeats dropped)")
    report.figure(S, "hello_spread_s", span(first, last),
                  "seconds from the first printer's Hello to the last "
                  "printer's first")
    report.figure(S, "seconds_to_all_hellos", span(t0, last),
                  "seconds from the start to the last printer's first Hello")
    report.figure(S, "seconds_to_all_discovered", span(t0, t2),
                  "seconds from the start until every printer answered "
                  "wsdd's metadata Get")
    report.figure(S, "discovered", discovered,
                  "printers whose metadata wsdd fetched")
    report.figure(S, "udp_datagrams", after[0] - before[0],
                  "UDP datagrams the manager received")
    report.figure(S, "udp_dropped", after[1] - before[1],
                  "UDP datagrams dropped at the manager's sockets")
    report.figure(S, "printers_udp_dropped",
                  fleet.printer_drops() - printers_before,
                  "UDP datagrams dropped at the printers' sockets, all "
                  "printers")
    report.figure(S, "backlog_dropped", backlog_drops() - backlog_before,
                  "frames dropped from the kernel's input backlogs meanwhile "
                  "(machine-wide)")
    report.figure(S, "cpu_s_per_printer", round(cpu / fleet.n / 1e9, 3),
                  "CPU seconds per printer from its start until every "
                  "printer was found")
    if hellos != fleet.n:
        report.failed(S, f"the manager saw the Hello of {hellos} of {fleet.n}")
    if discovered < fleet.n:
        report.failed(S, f"wsdd fetched the metadata of {discovered} of "
                         f"{fleet.n}")
    if listener is not None:
        by_listener(fleet, report, listener, listen_out, limit)
    up = fleet.await_printers(10)
    if up != fleet.n:
        report.failed(S, f"{up} of {fleet.n} printers came up")
        fleet.say_not_up()


def by_listener(fleet, report, listener, output, limit):
    """What `sorv-discover --listen` saw of the storm."""
    try:
        code = listener.wait(timeout=limit + 30)
    except Exception:  # noqa: BLE001 -- still running: stopped below
        code = None
    processes.stop([listener], 5)
    fleet.children.forget([listener])
    try:
        with open(output) as f:
            printers = json.load(f)
    except (OSError, ValueError):
        printers = []
    endpoints = set(fleet.endpoint.values())
    heard = [p for p in printers if p["byHello"] and p["endpoint"] in endpoints]
    described = [p for p in heard if "metadata" in p]
    last = max((p["seenAfter"] for p in heard), default=0)
    report.figure(S, "discover_hellos_from", len(heard),
                  f"printers whose Hello sorv-discover --listen saw (of "
                  f"{fleet.n})")
    report.figure(S, "discover_described", len(described),
                  "of them it described (metadata fetched)")
    report.figure(S, "discover_last_hello_s", round(last, 3),
                  "seconds from its start to the last printer's first Hello")
    if code != 0:
        report.failed(S, f"sorv-discover --listen exited {code}: "
                         f"{text_of(output + '.err')[-300:]}")
    if len(heard) != fleet.n:
        report.failed(S, f"sorv-discover --listen saw the Hello of "
                         f"{len(heard)} of {fleet.n}")
    say(f"storm: sorv-discover --listen saw {len(heard)} printers")
