"""The command line of scripts/fleet: parsed by hand so that the usage text
and the errors (exit status 2) are the fleet's own."""

import os
import sys

USAGE = """Usage: scripts/fleet [--printers N] [--scenario NAME[,NAME...]]
                     [--format text|json] [--host PATH] [--jobs P]
                     [--idle-seconds S] [--logs DIR] [--discover PATH]
Scenarios, in the order they run (default: all):
  discovery  wsdd's Probe: every printer found, the time to find them all,
             the Probe and ProbeMatch traffic at the manager and what its
             socket dropped; and sorv-discover's Probe beside it
  sweep      snmpset of sysLocation on every printer, read back through
             IPP printer-location and `sorv-host get` in each folder
  rotation   a new admin password set on every printer over the network,
             one snmpset of sorvAdminPassword each from the manager; the
             time until the old one is refused, printer by printer
  wsd-off    `wsd-off` on half the fleet: their Bye seen, and a fresh
             Probe answered by the other half only; then back on
  monitor    Prometheus and the snmp_exporter (contrib/prometheus) in the
             manager namespace, over targets written by sorv-discover: the
             targets up, the scrape durations, and a critical alert raised
             on one printer and cleared, timed through Prometheus's API
  storm      every printer stopped, then started at once: the Hello
             traffic, what wsdd and `sorv-discover --listen` saw, and the
             time until every printer has been found
  idle       per-printer memory (RSS, PSS, private) and idle CPU
"""

ALL_SCENARIOS = ["discovery", "sweep", "rotation", "wsd-off", "monitor",
                 "storm", "idle"]


class UsageError(Exception):
    pass


class Options:
    def __init__(self):
        self.printers = 8
        self.scenarios = list(ALL_SCENARIOS)
        self.format = "text"
        self.host = ""
        self.discover = ""
        self.jobs = os.cpu_count() or 4
        self.idle_seconds = 10
        self.logs = ""


def _number(text, low, high, what):
    if not text.isdigit() or not low <= int(text) <= high:
        raise UsageError(f"{what} takes {low} to {high}")
    return int(text)


def parse(argv):
    """The options of `argv`; raises UsageError. --help prints the usage
    and exits 0."""
    options = Options()
    values = {}
    names = ("--printers", "--scenario", "--format", "--host", "--jobs",
             "--idle-seconds", "--logs", "--discover")
    i = 0
    while i < len(argv):
        word = argv[i]
        if word in ("-h", "--help"):
            sys.stdout.write(USAGE)
            sys.exit(0)
        name, eq, value = word.partition("=")
        if name not in names:
            raise UsageError(f"unknown argument {word}")
        if not eq:
            i += 1
            value = argv[i] if i < len(argv) else ""
        values[name] = value
        i += 1
    if "--printers" in values:
        options.printers = _number(values["--printers"], 2, 1000, "--printers")
    if "--jobs" in values:
        options.jobs = _number(values["--jobs"], 1, 256, "--jobs")
    else:
        options.jobs = min(max(options.jobs, 1), 256)
    if "--idle-seconds" in values:
        options.idle_seconds = _number(values["--idle-seconds"], 1, 600,
                                       "--idle-seconds")
    if "--format" in values:
        if values["--format"] not in ("text", "json"):
            raise UsageError("--format is text or json")
        options.format = values["--format"]
    options.host = values.get("--host", "")
    options.discover = values.get("--discover", "")
    options.logs = values.get("--logs", "")
    wanted = values.get("--scenario", "all")
    if wanted != "all":
        asked = wanted.split(",")
        for a in asked:
            if a not in ALL_SCENARIOS:
                raise UsageError(
                    f"unknown scenario {a} ({' '.join(ALL_SCENARIOS)})")
        options.scenarios = [s for s in ALL_SCENARIOS if s in asked]
    return options
