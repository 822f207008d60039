"""sweep: snmpset of sysLocation on every printer, read back through IPP
printer-location and `sorv-host get` in each folder."""

import os
import shutil
import time

from .. import processes
from ..fleet import SYS_LOCATION, now, span

S = "sweep"

LOCATION_TEST = """{
  NAME "printer-location"
  OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword requested-attributes printer-location
  STATUS successful-ok
}
"""


def location(fleet, i):
    return f"Fleet room {i} of run {fleet.run}"


def missing(fleet):
    """Why the sweep cannot run here, or None: it needs SNMP SET of
    sysLocation and serve's IPP server."""
    if not fleet.has_ipp:
        return "it needs serve's IPP server (--ipp-port), not in this build"
    if not shutil.which("ipptool"):
        return "it needs ipptool (Debian's cups-ipp-utils)"
    code, out = fleet.snmp_set(1, fleet.password[1], SYS_LOCATION, "s",
                               f"fleet probe {fleet.run}")
    if code != 0:
        reason = next((line for line in out.splitlines()
                       if any(w in line for w in
                              ("Reason", "Timeout", "failure"))), out.strip())
        return ("it needs SNMP SET of sysLocation, which this build refuses "
                f"({reason})")
    return None


def run(fleet, report):
    why = missing(fleet)
    if why:
        report.skipped(S, why)
        return
    test = os.path.join(fleet.work, "location.test")
    with open(test, "w") as f:
        f.write(LOCATION_TEST)

    def sweep_one(i):
        code, out = fleet.snmp_set(i, fleet.password[i], SYS_LOCATION, "s",
                                   location(fleet, i))
        if f".{SYS_LOCATION} = STRING: " in out:
            return "ok"
        return "refused: " + (out.splitlines() or [""])[0]

    def read_back_one(i):
        """Its location through IPP and through its folder's store, each
        until it shows (bounded: 3 s)."""
        ipp = store = False
        want = location(fleet, i)
        env = dict(fleet.env, HOME=fleet.work)
        for _ in range(30):
            if not ipp:
                _, out = fleet.in_manager(
                    ["ipptool", "-tv",
                     f"ipp://{fleet.address(i)}:8631/ipp/print", test],
                    env=env)
                ipp = (f"printer-location (textWithoutLanguage) = {want}"
                       in out)
            if not store:
                _, out = processes.run(
                    [fleet.host, "--data",
                     os.path.join(fleet.pdir(i), "data"), "get",
                     "ATTR_SNMP_SYS_LOCATION"])
                store = out.strip() == f"ATTR_SNMP_SYS_LOCATION={want}"
            if ipp and store:
                break
            time.sleep(0.1)
        return ipp, store

    t0 = now()
    results = fleet.each(sweep_one)
    t1 = now()
    backs = fleet.each(read_back_one)
    t2 = now()
    taken = 0
    for i, r in zip(fleet.printers(), results):
        if r == "ok":
            taken += 1
        else:
            report.failed(S, f"printer {i}: {r}")
    ipp = sum(1 for a, _ in backs if a)
    store = sum(1 for _, b in backs if b)
    lost = fleet.n - min(ipp, store)
    report.figure(S, "set", taken, "printers whose snmpset of sysLocation was "
                  f"taken (of {fleet.n})")
    report.figure(S, "seconds_sweep", span(t0, t1), "seconds for the snmpsets "
                  f"over the fleet ({fleet.jobs} at once)")
    report.figure(S, "read_back_ipp", ipp,
                  "printers whose IPP printer-location shows it")
    report.figure(S, "read_back_store", store,
                  "printers whose store (sorv-host get) shows it")
    report.figure(S, "seconds_read_back", span(t1, t2),
                  "seconds to read every printer back both ways")
    report.figure(S, "lost", lost, "printers where it was lost")
    if lost != 0:
        report.failed(S, f"lost on {lost} printers")
