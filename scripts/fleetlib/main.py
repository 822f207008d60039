"""scripts/fleet's run: the checks of the machine, the fleet made, every
scenario asked for, the report, and the end of every run.

The end is the same whatever ends the run, its last scenario, a failure,
SIGINT or SIGTERM (which raise Stop in the main thread between two of its
steps): every child stopped (each runs in a session of its own, so a
signal reaches the fleet alone), whatever still runs in the run's
namespaces killed (removing a namespace's name would leave it running),
the namespaces removed, the logs kept when asked, the folder removed.

Exit status: 0 every check held, 1 a check failed or the fleet could not
be made, 2 a usage error, 77 it cannot run here (not root, a tool
missing), 130 on SIGINT, 143 on SIGTERM."""

import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from . import options as fleet_options
from . import processes
from .fleet import Fleet, FleetError, now, span
from .report import Report, say
from .scenarios import BY_NAME


class Stop(Exception):
    def __init__(self, status, why):
        super().__init__(why)
        self.status = status


def _on_signal(number, _frame):
    # Once: the end of the run must not be interrupted in its turn.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    if number == signal.SIGINT:
        raise Stop(130, "interrupted")
    raise Stop(143, "terminated")


def cannot(why):
    say(f"cannot run: {why}")
    return 77


def cleanup(fleet, work, logs):
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    if fleet is not None:
        processes.stop(fleet.children.alive, 5)
        code, out = processes.run(["ip", "netns", "list"])
        left = [line.split()[0] for line in out.splitlines()
                if line.split() and line.split()[0].startswith(fleet.prefix + "-")]
        for ns in left:
            _, pids = processes.run(["ip", "netns", "pids", ns])
            for pid in pids.split():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (ValueError, OSError):
                    pass
        if left:
            subprocess.run(["ip", "-force", "-batch", "-"],
                           input="".join(f"netns del {ns}\n" for ns in left),
                           text=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    if work:
        if logs:
            try:
                shutil.copytree(work, logs, dirs_exist_ok=True,
                                ignore_dangling_symlinks=True)
            except (OSError, shutil.Error):
                pass
        shutil.rmtree(work, ignore_errors=True)


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))))
    try:
        options = fleet_options.parse(argv)
    except fleet_options.UsageError as e:
        sys.stderr.write(f"fleet: {e}\n{fleet_options.USAGE}")
        return 2
    if os.geteuid() != 0:
        return cannot("it needs root to make network namespaces")
    for tool in ("ip", "wsdd", "snmpget", "snmpset"):
        if not shutil.which(tool):
            return cannot(f"it needs {tool} (Debian's iproute2, wsdd, snmp)")
    host = options.host
    if not host:
        say("building sorv-host (scripts/run)")
        code, _ = processes.run([os.path.join(root, "scripts", "run"),
                                 "--version"])
        if code != 0:
            say("cannot build sorv-host")
            return 1
        host = os.path.join(root, "build", "run", "bin", "sorv-host")
    if not os.access(host, os.X_OK):
        say(f"no sorv-host at {host}")
        return 2
    host = os.path.abspath(host)
    discover = options.discover or os.path.join(os.path.dirname(host),
                                                "sorv-discover")
    if not os.access(discover, os.X_OK):
        say(f"no sorv-discover beside {host}: its figures are left out")
        discover = ""
    discover = os.path.abspath(discover) if discover else ""

    run = f"{os.getpid():x}{random.randrange(0x10000):04x}"
    report = Report(options.printers, run, options.scenarios)
    work = tempfile.mkdtemp()
    fleet = None
    signal.signal(signal.SIGINT, _on_signal)
    signal.signal(signal.SIGTERM, _on_signal)
    try:
        fleet = Fleet(options, run, work, host, discover, report)
        fleet.root = root
        _, help_text = processes.run([host, "serve", "--help"])
        fleet.has_ipp = "--ipp-port" in help_text
        return run_fleet(fleet, report, options)
    except Stop as e:
        say(str(e))
        return e.status
    except FleetError as e:
        say(str(e))
        return 1
    finally:
        cleanup(fleet, work, options.logs)


def run_fleet(fleet, report, options):
    fleet.check_limits()
    t_setup = now()
    fleet.make_network()
    say(f"preparing {fleet.n} data folders in {fleet.work}")
    errors = [e for e in fleet.each(fleet.prepare_printer) if e]
    if errors:
        raise FleetError(errors[0])
    for i in fleet.printers():
        fleet.password[i] = fleet.old_password(i)
    say(f"starting {fleet.n} printers")
    for i in fleet.printers():
        fleet.start_printer(i)
    up = fleet.await_printers(20 + fleet.n // 5)
    if up != fleet.n:
        say(f"only {up} of {fleet.n} printers came up")
        fleet.say_not_up()
        return 1
    fleet.read_endpoints()
    say(f"{fleet.n} printers up in {span(t_setup, now())} s; their Hellos "
        "settle")
    time.sleep(1)
    for s in options.scenarios:
        say(s)
        report.status[s] = "passed"
        BY_NAME[s](fleet, report)
        say(f"{s}: {report.status[s]}")
    report.write(options.format)
    return 1 if report.any_failed() else 0
