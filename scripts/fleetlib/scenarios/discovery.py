"""discovery: wsdd's Probe: every printer found, the time to find them all,
the Probe and ProbeMatch traffic at the manager and what its socket
dropped; then sorv-discover's Probe, timed the same way; with --dns-sd,
what `avahi-browse -rpt _ipp._tcp` finds from the manager."""

import os
import re
import time

from .. import dnssd, processes
from ..fleet import first_from_each, log_time, now, span, await_lines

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
    if fleet.options.dns_sd:
        by_avahi(fleet, report)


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


def unescape(name):
    """A name as avahi-browse -p prints it: \\DDD a decimal octet, \\C the
    character C."""
    def one(m):
        e = m.group(1)
        return bytes([int(e)]) if len(e) == 3 else e
    return re.sub(rb"\\([0-9]{3}|.)", one, name.encode()).decode(
        errors="replace")


def resolved(text):
    """The resolved services of avahi-browse -rp's output: (name, address,
    port, TXT) each."""
    services = []
    for line in text.splitlines():
        fields = line.split(";", 9)
        if len(fields) == 10 and fields[0] == "=":
            services.append((unescape(fields[3]), fields[7], fields[8],
                             fields[9]))
    return services


def browse(fleet, host, round_):
    """One avahi-browse -rpt _ipp._tcp in the manager: (exit status, its
    output, seconds it ran, the printers found by name, address and port,
    those of them whose TXT UUID is their endpoint's)."""
    by_address = {fleet.address(i): i for i in fleet.printers()}
    t0 = now()
    # Bounded: a second per 4 printers on top of 30 s.
    code, out = processes.run(host.argv() + ["avahi-browse", "-rpt",
                                             "_ipp._tcp"],
                              timeout=30 + fleet.n // 4)
    seconds = span(t0, now())
    with open(os.path.join(fleet.work, f"avahi-browse-{round_}.txt"),
              "w") as f:
        f.write(out)
    found = set()
    same_uuid = set()
    for name, address, port, txt in resolved(out):
        i = by_address.get(address)
        if i is None or name != fleet.printer_name(i) or port != "8631":
            continue
        found.add(i)
        m = re.search(r'"UUID=([0-9a-f-]+)"', txt)
        if m and fleet.endpoint.get(i) == f"urn:uuid:{m.group(1)}":
            same_uuid.add(i)
    return code, out, seconds, found, same_uuid


def by_avahi(fleet, report):
    """A fresh avahi-daemon in the manager, then avahi-browse -rpt: every
    printer's _ipp._tcp resolved with its name, address and port, and its
    TXT UUID the endpoint of its WSD-Print responder. avahi-browse -t ends
    a second after its query whatever has answered, so on a busy machine
    answers may come after it: the daemon keeps them, and a few more
    browses (5 in all at most) read them."""
    host = fleet.manager_dnssd()
    rounds = []
    for round_ in range(1, 6):
        try:
            rounds.append(browse(fleet, host, round_))
        except dnssd.HostError as e:
            report.failed(S, str(e))
            return
        if rounds[-1][0] != 0 or len(rounds[-1][3]) == fleet.n:
            break
    code, out, _, found, same_uuid = rounds[-1]
    report.figure(S, "avahi_found", len(found),
                  f"printers avahi-browse found and resolved, name, address "
                  f"and port (of {fleet.n})")
    report.figure(S, "avahi_same_uuid", len(same_uuid),
                  "of them whose TXT UUID is their WSD-Print endpoint's")
    report.figure(S, "avahi_found_first", len(rounds[0][3]),
                  "printers its first browse found, a fresh avahi-daemon's")
    report.figure(S, "avahi_seconds_first", rounds[0][2],
                  "seconds its first browse ran")
    report.figure(S, "avahi_browses", len(rounds),
                  "browses until every printer was found (5 at most)")
    if code != 0:
        report.failed(S, f"avahi-browse exited {code}: {out[-300:]}")
    if len(found) != fleet.n:
        report.failed(S, f"avahi-browse found {len(found)} of {fleet.n}")
    if len(same_uuid) != len(found):
        report.failed(S, f"{len(found) - len(same_uuid)} printers' TXT UUID "
                         "is not their endpoint's")
