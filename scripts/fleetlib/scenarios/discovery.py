"""discovery: wsdd's Probe: every printer found, the time to find them all,
the Probe and ProbeMatch traffic at the manager and what its socket
dropped; then sorv-discover's Probe, timed the same way."""

import os
import time

from ..fleet import first_from_each, log_time, span, await_lines

S = "discovery"


def run(fleet, report):
    log = os.path.join(fleet.work, "wsdd-discovery.log")
    before = fleet.udp_counters()
    if not fleet.start_wsdd(log):
        report.failed(S, "wsdd sent no Probe")
    # Bounded: a second per 25 printers on top of 20 s.
    limit = 20 + fleet.n // 25
    found = fleet.await_count(limit, r"probe match for ENDPOINT ", log,
                              fleet.printers())
    discovered = await_lines(limit, r"discovered Fleet printer [0-9]+ on ",
                             log, fleet.n)
    time.sleep(1)  # the repeats of the last matches
    after = fleet.udp_counters()
    fleet.stop_wsdd()
    t0 = log_time(log, "scheduling Probe message")
    sources, _, t1 = first_from_each(log, r'"ProbeMatches urn:')
    t2 = log_time(log, "discovered Fleet printer", last=True)
    text = open(log, errors="replace").read() if os.path.exists(log) else ""
    report.figure(S, "found", found,
                  f"printers found by their ProbeMatch (of {fleet.n})")
    report.figure(S, "discovered", discovered,
                  "printers whose metadata wsdd fetched")
    if t0 is not None and sources > 0:
        report.figure(S, "seconds_to_all_matches", span(t0, t1),
                      "seconds from the first Probe to the last ProbeMatch")
    if t0 is not None and t2 is not None:
        report.figure(S, "seconds_to_all_discovered", span(t0, t2),
                      "seconds from the first Probe to the last metadata "
                      "fetched")
    report.figure(S, "probes_sent", text.count("scheduling Probe message"),
                  "Probes wsdd sent (each repeated by SOAP-over-UDP)")
    report.figure(S, "probe_matches", text.count('"ProbeMatches urn:'),
                  "ProbeMatches wsdd took (repeats dropped)")
    report.figure(S, "udp_datagrams", after[0] - before[0],
                  "UDP datagrams the manager received")
    dropped = after[1] - before[1]
    report.figure(S, "udp_dropped", dropped,
                  "UDP datagrams dropped at the manager's sockets (receive "
                  "buffer full)")
    if found != fleet.n:
        report.failed(S, f"found {found} of {fleet.n} printers")
    if discovered < fleet.n:
        report.failed(S, f"wsdd fetched the metadata of {discovered} of "
                         f"{fleet.n}")
    if dropped != 0:
        report.failed(S, f"the manager's sockets dropped {dropped} datagrams")
    if fleet.discover:
        by_discover(fleet, report)


def by_discover(fleet, report):
    """sorv-discover's Probe: every printer found and described; it stops
    once all are, so the time it ran is the time to find and describe the
    fleet."""
    code, out, seconds, printers = fleet.run_discover(
        ["--wait", "3", "--until", str(fleet.n)],
        os.path.join(fleet.work, "discover-probe.json"))
    if code != 0:
        report.failed(S, f"sorv-discover exited {code}: {out[-300:]}")
        return
    endpoints = set(fleet.endpoint.values())
    found = [p for p in printers if p["endpoint"] in endpoints and p["byProbe"]]
    described = [p for p in found if p.get("metadata", {}).get(
        "friendlyName", "").startswith("Fleet printer ")]
    last = max((p["seenAfter"] for p in found), default=0)
    report.figure(S, "discover_found", len(found),
                  f"printers sorv-discover found by its Probe (of {fleet.n})")
    report.figure(S, "discover_described", len(described),
                  "of them whose metadata it fetched")
    report.figure(S, "discover_seconds_to_all", round(last, 3),
                  "seconds from its Probe to the last printer's ProbeMatch")
    report.figure(S, "discover_seconds", seconds,
                  "seconds sorv-discover ran until every printer was found "
                  "and described (its start included)")
    if len(found) != fleet.n:
        report.failed(S, f"sorv-discover found {len(found)} of {fleet.n}")
    if len(described) != fleet.n:
        report.failed(S, f"sorv-discover described {len(described)} of "
                         f"{fleet.n}")
