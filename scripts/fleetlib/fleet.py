"""The fleet itself: N printer namespaces, each running `sorv-host serve`
with its own data folder, keys and friendly name, on a bridge in a
namespace of its own, and a manager namespace on the same bridge that
runs the operator's tools (wsdd, snmpget, snmpset, ipptool, sorv-discover,
Prometheus). Nothing touches the machine's own network: the printers have
addresses of the benchmarking range 198.18.0.0/15, the manager
198.18.0.1, and every namespace name starts with a prefix unique to the
run. Every wait is bounded."""

import os
import re
import shutil
import subprocess
import time

from . import processes
from .report import say

SYS_NAME = "1.3.6.1.2.1.1.5.0"
SYS_LOCATION = "1.3.6.1.2.1.1.6.0"
ADMIN_PASSWORD = "1.3.6.1.4.1.8072.9999.9999.3.1.0"


def now():
    return time.time()


def span(a, b):
    return round(b - a, 3)


class Fleet:
    def __init__(self, options, run, work, host, discover, report):
        self.options = options
        self.n = options.printers
        self.jobs = options.jobs
        self.run = run
        self.work = work
        self.host = host
        self.discover = discover  # sorv-discover, or "" when not built
        self.report = report
        self.prefix = f"sorvfleet-{run}"
        self.bridge_ns = f"{self.prefix}-b"
        self.manager_ns = f"{self.prefix}-m"
        self.children = processes.Children()
        self.printer = {}   # i -> Popen of its serve
        self.password = {}  # i -> its admin password now
        self.endpoint = {}  # i -> its WS-Discovery endpoint
        self.has_ipp = False
        self.wsdd = None
        snmp = os.path.join(work, "snmp")
        os.makedirs(os.path.join(snmp, "mibs"), exist_ok=True)
        os.makedirs(os.path.join(snmp, "cert_indexes"), exist_ok=True)
        # Net-SNMP's tools read only the run's own folder, and load no MIB.
        self.env = dict(os.environ, SNMPCONFPATH=snmp,
                        SNMP_PERSISTENT_DIR=snmp,
                        MIBDIRS=os.path.join(snmp, "mibs"), MIBS="")

    # ------------------------------------------------------------ naming
    def printers(self):
        return range(1, self.n + 1)

    @staticmethod
    def address(i):
        """198.18.X.Y, never .0 or .255."""
        n = i + 9
        return f"198.18.{n // 250}.{n % 250 + 1}"

    def old_password(self, i):
        return f"fleet-{self.run}-{i}-first"

    def new_password(self, i):
        return f"fleet-{self.run}-{i}-second"

    @staticmethod
    def printer_name(i):
        return f"Fleet printer {i:03d}"

    def pdir(self, i):
        return os.path.join(self.work, f"p{i}")

    def webinf(self, i):
        return os.path.join(self.pdir(i), "data", "drives", "c", "varn", "web",
                            "base", "webapps", "StableWSDiscoveryEndpoint",
                            "WEB-INF")

    def each(self, func):
        """func(i) for printers 1..N, at most --jobs at once."""
        return processes.parallel(self.jobs, func, list(self.printers()))

    # ------------------------------------------------------------ limits
    def check_limits(self):
        """What a fleet of this size asks of the kernel: neighbour entries
        in every namespace's table (the tables count across namespaces),
        the backlog a multicast storm through the bridge fills, and
        descriptors for the printers' pipes."""
        import resource
        for name in ("net.ipv4.neigh.default.gc_thresh2",
                     "net.ipv4.neigh.default.gc_thresh3",
                     "net.core.netdev_max_backlog",
                     "fs.inotify.max_user_instances"):
            self.report.limits.append((name, sysctl(name)))
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        want = self.n + 64  # a pipe to each printer, and the rest
        if soft != resource.RLIM_INFINITY and soft < want:
            try:
                resource.setrlimit(resource.RLIMIT_NOFILE, (min(want, hard)
                                   if hard != resource.RLIM_INFINITY
                                   else want, hard))
            except (ValueError, OSError):
                pass
            soft = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
            if soft < want:
                raise FleetError(f"needs {want} open files (ulimit -n)")
        self.report.limits.append(("open files (ulimit -n)", soft))
        # wsdd sets no receive buffer of its own: the kernel's default is its.
        self.report.limits.append(("net.core.rmem_default",
                                   sysctl("net.core.rmem_default")))
        thresh3 = self.report.limits[1][1]
        backlog = self.report.limits[2][1]
        if isinstance(thresh3, int) and thresh3 < 4 * self.n:
            say(f"warning: net.ipv4.neigh.default.gc_thresh3 is {thresh3}; "
                f"{4 * self.n} or more keeps every printer's neighbour "
                "entries")
        if isinstance(backlog, int) and backlog < 4 * self.n:
            say(f"warning: net.core.netdev_max_backlog is {backlog}; a storm "
                f"of {self.n} printers queues up to {4 * self.n} frames")

    # ------------------------------------------------------------ network
    def ip_batch(self, lines, ns=None):
        argv = ["ip"] + (["-n", ns] if ns else []) + ["-batch", "-"]
        r = subprocess.run(argv, input="\n".join(lines) + "\n", text=True,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode != 0:
            raise FleetError(f"ip -batch failed: {r.stdout.strip()}")

    def make_network(self):
        say(f"making {self.n} printer namespaces, a bridge and a manager "
            f"(prefix {self.prefix})")
        names = [self.bridge_ns, self.manager_ns] + [
            f"{self.prefix}-p{i}" for i in self.printers()]
        self.ip_batch([f"netns add {name}" for name in names])
        lines = ["link add br0 type bridge mcast_snooping 0", "link set br0 up",
                 f"link add vm type veth peer name eth0 netns {self.manager_ns}",
                 "link set vm master br0 up"]
        for i in self.printers():
            lines += [f"link add vp{i} type veth peer name eth0 netns "
                      f"{self.prefix}-p{i}", f"link set vp{i} master br0 up"]
        self.ip_batch(lines, self.bridge_ns)
        # IPv4 only: the fleet's figures are for one family.
        for ns in names[1:]:
            code, out = processes.run(
                ["ip", "netns", "exec", ns, "sysctl", "-q", "-w",
                 "net.ipv6.conf.all.disable_ipv6=1",
                 "net.ipv6.conf.default.disable_ipv6=1",
                 "net.ipv6.conf.eth0.disable_ipv6=1"])
            if code != 0:
                raise FleetError(f"cannot switch IPv6 off in {ns}: {out}")
        self.ip_batch(["addr add 198.18.0.1/15 dev eth0",
                       "link set eth0 up multicast on", "link set lo up"],
                      self.manager_ns)
        for i in self.printers():
            self.ip_batch([f"addr add {self.address(i)}/15 dev eth0",
                           "link set eth0 up multicast on", "link set lo up"],
                          f"{self.prefix}-p{i}")

    # ------------------------------------------------------------ printers
    def prepare_printer(self, i):
        """Its data folder: friendly name and first password; an error line
        or None."""
        d = self.pdir(i)
        os.makedirs(d, exist_ok=True)
        code, out = processes.run(
            [self.host, "--data", os.path.join(d, "data"), "set",
             f"ATTR_SNMP_SYS_NAME={self.printer_name(i)}",
             f"ATTR_SNMP_ADMIN_PASSWORD={self.old_password(i)}"])
        if code != 0:
            return f"cannot prepare printer {i}: {out.strip()}"
        shutil.copy(os.path.join(self.webinf(i), "web.xml"),
                    os.path.join(d, "web.xml.orig"))
        return None

    def serve_argv(self, i):
        argv = [self.host, "--data", os.path.join(self.pdir(i), "data"),
                "serve", "--snmp-address", self.address(i),
                "--wsd-interface", "eth0"]
        if self.has_ipp:
            argv += ["--ipp-address", self.address(i), "--ipp-port", "8631"]
        return argv

    def start_printer(self, i, gate=None):
        """Starts printer i's serve in its namespace; its standard input is
        a pipe the fleet holds (tell()), so serve never sees its end. With
        `gate` (the read end of a pipe), serve starts only once the gate's
        write end is closed, so that a whole fleet starts at once."""
        d = self.pdir(i)
        err = open(os.path.join(d, "serve.err"), "w")
        out = open(os.path.join(d, "serve.out"), "a")
        argv = ["ip", "netns", "exec", f"{self.prefix}-p{i}"]
        fds = ()
        if gate is not None:
            argv += ["bash", "-c",
                     f'read -r _ <&{gate}; exec {gate}<&-; exec "$@"', "gate"]
            fds = (gate,)
        try:
            p = self.children.start(argv + self.serve_argv(i),
                                    stdin=subprocess.PIPE, stdout=out,
                                    stderr=err, pass_fds=fds)
        finally:
            err.close()
            out.close()
        self.printer[i] = p

    def tell(self, i, line):
        """Writes a command line to printer i's serve."""
        p = self.printer[i]
        p.stdin.write((line + "\n").encode())
        p.stdin.flush()

    def serve_err(self, i):
        try:
            with open(os.path.join(self.pdir(i), "serve.err"),
                      errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def await_printers(self, seconds):
        """Waits up to `seconds` until every printer's serve says its
        responder is on; how many are up."""
        deadline = time.monotonic() + seconds
        while True:
            up = sum(1 for i in self.printers()
                     if f"WSD-Print discovery on {self.address(i)} "
                     in self.serve_err(i))
            if up == self.n or time.monotonic() >= deadline:
                return up
            time.sleep(0.2)

    def say_not_up(self):
        """The end of the first printer's serve.err whose responder is not
        up."""
        for i in self.printers():
            text = self.serve_err(i)
            if "WSD-Print discovery on" not in text:
                say(f"printer {i} is not up:")
                for line in text.splitlines()[-5:]:
                    say(f"  {line}")
                return

    def read_endpoints(self):
        for i in self.printers():
            m = re.search(r"endpoint (urn:uuid:[0-9a-f-]+)", self.serve_err(i))
            self.endpoint[i] = m.group(1) if m else ""

    def stop_printers(self):
        procs = list(self.printer.values())
        processes.stop(procs, 10)
        self.children.forget(procs)
        self.printer = {}

    # ------------------------------------------------------------ manager
    def in_manager(self, argv, timeout=None, env=None):
        return processes.run(["ip", "netns", "exec", self.manager_ns] + argv,
                             env=env or self.env, timeout=timeout)

    def start_in_manager(self, argv, log):
        with open(log, "w") as f:
            return self.children.start(
                ["ip", "netns", "exec", self.manager_ns] + argv,
                stdout=f, stderr=subprocess.STDOUT)

    def snmp_get(self, i, password, *oids):
        return self.in_manager(
            ["snmpget", "-v3", "-l", "authPriv", "-u", "admin", "-a", "MD5",
             "-A", password, "-x", "AES", "-X", password, "-On", "-t", "1",
             "-r", "2", f"{self.address(i)}:1161"] + list(oids))

    def snmp_set(self, i, password, *varbinds):
        return self.in_manager(
            ["snmpset", "-v3", "-l", "authPriv", "-u", "admin", "-a", "MD5",
             "-A", password, "-x", "AES", "-X", password, "-On", "-t", "1",
             "-r", "2", f"{self.address(i)}:1161"] + list(varbinds))

    def run_discover(self, args, output):
        """sorv-discover on the manager's interface with `args`, its JSON in
        file `output`: (exit status, its standard error, seconds it ran,
        the printers it reported)."""
        import json
        t0 = now()
        with open(output, "w") as out, \
                open(output + ".err", "w") as err:
            r = subprocess.run(
                ["ip", "netns", "exec", self.manager_ns, self.discover,
                 "--interface", "eth0", "--format", "json"] + args,
                stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                start_new_session=True)
        seconds = span(t0, now())
        try:
            with open(output) as f:
                printers = json.load(f)
        except (OSError, ValueError):
            printers = []
        return r.returncode, text_of(output + ".err"), seconds, printers

    def udp_counters(self):
        """InDatagrams and RcvbufErrors of the manager's namespace."""
        return udp_counters(self.manager_ns)

    def printer_drops(self):
        """RcvbufErrors summed over the printers' namespaces."""
        return sum(udp_counters(f"{self.prefix}-p{i}")[1]
                   for i in self.printers())

    def start_wsdd(self, log):
        """wsdd in discovery mode, IPv4, not a host itself, logging to
        `log`. It reads nothing for its first two seconds, then sends its
        Probe: this returns once it has (bounded: 10 s); False if not."""
        self.wsdd = self.start_in_manager(
            ["wsdd", "-D", "-v", "-v", "-o", "-4", "-i", "eth0"], log)
        for _ in range(100):
            if "scheduling Probe message" in text_of(log):
                return True
            time.sleep(0.1)
        say("wsdd sent no Probe in 10 s")
        return False

    def stop_wsdd(self):
        if self.wsdd is not None:
            processes.stop([self.wsdd], 5)
            self.children.forget([self.wsdd])
            self.wsdd = None

    def count_printers(self, template, log, which):
        """How many of printers `which` have their endpoint matching the
        regex `template` (ENDPOINT replaced) in file `log`."""
        text = text_of(log)
        return sum(1 for i in which if re.search(
            template.replace("ENDPOINT", re.escape(self.endpoint[i])), text))

    def await_count(self, seconds, template, log, which):
        """Waits up to `seconds` until count_printers() is all of
        `which`; the count."""
        which = list(which)
        deadline = time.monotonic() + seconds
        while True:
            n = self.count_printers(template, log, which)
            if n == len(which) or time.monotonic() >= deadline:
                return n
            time.sleep(0.2)


class FleetError(Exception):
    """The fleet could not be made or run: exit status 1."""


def sysctl(name):
    try:
        with open("/proc/sys/" + name.replace(".", "/")) as f:
            value = f.read().strip()
    except OSError:
        return "unknown"
    return int(value) if value.isdigit() else value


def text_of(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def udp_counters(ns):
    code, out = processes.run(["ip", "netns", "exec", ns, "cat",
                               "/proc/net/snmp"])
    rows = [line.split() for line in out.splitlines()
            if line.startswith("Udp:")]
    if code != 0 or len(rows) < 2:
        return (0, 0)
    values = dict(zip(rows[0][1:], rows[1][1:]))
    return (int(values.get("InDatagrams", 0)),
            int(values.get("RcvbufErrors", 0)))


def backlog_drops():
    """Frames the kernel dropped from its per-CPU backlogs, machine-wide."""
    total = 0
    with open("/proc/net/softnet_stat") as f:
        for line in f:
            total += int(line.split()[1], 16)
    return total


def await_lines(seconds, regex, log, want):
    """Waits up to `seconds` until file `log` has `want` distinct matches
    of `regex`; how many it has."""
    deadline = time.monotonic() + seconds
    while True:
        n = len(set(re.findall(regex, text_of(log))))
        if n >= want or time.monotonic() >= deadline:
            return n
        time.sleep(0.2)


def _stamp(line):
    """wsdd's log time of a line ("YYYY-MM-DD HH:MM:SS,mmm ..."), as
    seconds since the epoch (local time, as wsdd writes it)."""
    base = time.mktime(time.strptime(line[:19], "%Y-%m-%d %H:%M:%S"))
    return base + int(line[20:23]) / 1000


def log_time(log, regex, last=False):
    """The time of the first (or last) line matching `regex`, or None."""
    lines = [line for line in text_of(log).splitlines()
             if re.search(regex, line)]
    if not lines:
        return None
    try:
        return _stamp(lines[-1] if last else lines[0])
    except (ValueError, IndexError):
        return None


def first_from_each(log, regex):
    """The datagrams of wsdd's log matching `regex`, the first of each
    source address: (how many sources, the times of the first and of the
    last of those first datagrams), or (0, None, None)."""
    seen = {}
    for line in text_of(log).splitlines():
        if not line.endswith('UDP" - -') or not re.search(regex, line):
            continue
        fields = line.split()
        if len(fields) < 5:
            continue
        source = fields[4].split(":")[0]
        if source in seen:
            continue
        try:
            seen[source] = _stamp(line)
        except (ValueError, IndexError):
            continue
    if not seen:
        return 0, None, None
    return len(seen), min(seen.values()), max(seen.values())
