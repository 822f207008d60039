"""wsd-off: `wsd-off` on half the fleet: their Bye seen, and a fresh Probe
answered by the other half only; then back on, by the original
descriptor copied back, each printer's Hello seen."""

import os
import re
import shutil
import time

from ..fleet import first_from_each, now, span, text_of

S = "wsd-off"


def run(fleet, report):
    off = [i for i in fleet.printers() if i % 2 == 0]
    on = [i for i in fleet.printers() if i % 2 == 1]
    log = os.path.join(fleet.work, "wsdd-off.log")
    log2 = os.path.join(fleet.work, "wsdd-probe.log")
    log3 = os.path.join(fleet.work, "wsdd-on.log")
    match = r"probe match for ENDPOINT "
    if not fleet.start_wsdd(log):
        report.failed(S, "wsdd sent no Probe")
    limit = 20 + fleet.n // 25
    found = fleet.await_count(limit, match, log, fleet.printers())
    if found != fleet.n:
        report.failed(S, f"before: wsdd found {found} of {fleet.n}")
    before = fleet.udp_counters()
    t0 = now()
    for i in off:
        fleet.tell(i, "wsd-off")
    # wsdd logs a datagram by its source; a Bye from each printer switched
    # off.
    patterns = [re.compile(r"^.{23}.*" + re.escape(fleet.address(i))
                           + r':3702\([^)]*\) - - "Bye ', re.M) for i in off]
    deadline = time.monotonic() + 10
    while True:
        text = text_of(log)
        byes = sum(1 for p in patterns if p.search(text))
        if byes == len(off) or time.monotonic() >= deadline:
            break
        time.sleep(0.2)
    after = fleet.udp_counters()
    fleet.stop_wsdd()
    # The last Bye by wsdd's log, not by this loop's rounds.
    sources, _, t1 = first_from_each(log, r'"Bye urn:')
    if sources == 0:
        t1 = now()
    report.figure(S, "switched_off", len(off), "printers switched off")
    report.figure(S, "byes_seen", byes,
                  "of them whose Bye the manager saw")
    report.figure(S, "seconds_to_all_byes", span(t0, t1),
                  "seconds from the switch to the last printer's first Bye")
    report.figure(S, "udp_dropped", after[1] - before[1],
                  "UDP datagrams dropped at the manager's sockets meanwhile")
    if byes != len(off):
        report.failed(S, f"the manager saw the Bye of {byes} of {len(off)}")
    # A fresh Probe: the other half answers, the switched-off half never.
    if not fleet.start_wsdd(log2):
        report.failed(S, "wsdd sent no Probe")
    found = fleet.await_count(limit, match, log2, on)
    time.sleep(2)  # past the longest delay before a match, and its repeats
    answered = fleet.count_printers(match, log2, off)
    fleet.stop_wsdd()
    report.figure(S, "on_answering", found,
                  f"printers still on that answered a fresh Probe (of "
                  f"{len(on)})")
    report.figure(S, "off_answering", answered,
                  "printers switched off that answered it")
    if found != len(on):
        report.failed(S, f"{found} of {len(on)} printers still on answered")
    if answered != 0:
        report.failed(S, f"{answered} switched-off printers answered the "
                         "Probe")
    # Back on: the original descriptor copied back brings a Hello.
    if not fleet.start_wsdd(log3):
        report.failed(S, "wsdd did not start")
    before = fleet.udp_counters()
    for i in off:
        shutil.copy(os.path.join(fleet.pdir(i), "web.xml.orig"),
                    os.path.join(fleet.webinf(i), "web.xml"))
    back = fleet.await_count(limit, r"Hello from ENDPOINT ", log3, off)
    after = fleet.udp_counters()
    report.figure(S, "udp_dropped_back_on", after[1] - before[1],
                  "UDP datagrams dropped at the manager's sockets as they "
                  "came back on")
    fleet.stop_wsdd()
    report.figure(S, "back_on", back, "printers back on, by their Hello")
    if back != len(off):
        report.failed(S, f"{back} of {len(off)} printers came back on")
