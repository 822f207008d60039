"""A system D-Bus and an avahi-daemon of a namespace's own, for a fleet
run with DNS-SD: serve announces through whatever bus sits at
/run/dbus/system_bus_socket, so each printer (and the manager, for
avahi-browse) gets a private mount namespace with tmpfs over /run/dbus and
/run/avahi-daemon, its own bus there and its own daemon allowed on the
namespace's eth0 alone. The machine's own bus and daemon are never seen:
what runs for a host joins its mounts and network with `nsenter`.

A Host is a holder process (bash, then `sleep infinity`) started in the
network namespace under `unshare --mount`; it makes the mounts, starts
both daemons (each forks once ready) and then writes its ready file; its
PID names the namespaces that `argv()` joins. Both daemons take their
configuration from the host's folder (the bus's file includes the
system's), so their command lines name the run's folder and the run's
prefix (the daemon's host name): the end of the run finds them by their
network namespace (main.cleanup), a test by those names. Not
thread-safe; the fleet starts hosts from its pool, one per Host."""

import os
import subprocess
import time

from .report import say

TOOLS = ("unshare", "nsenter", "dbus-daemon", "dbus-send", "avahi-daemon",
         "avahi-browse")

BUS_CONF = """<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/system.conf</include>
</busconfig>
"""

# publish-workstation off: the fleet's hosts announce their printers'
# services and nothing of their own. IPv4 only, as the fleet's namespaces.
AVAHI_CONF = """[server]
host-name={name}
use-ipv4=yes
use-ipv6=no
allow-interfaces=eth0
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
"""

# $1 the bus's configuration, $2 avahi's, $3 the ready file. Nothing is
# started unless both mounts are made, so no daemon of the host ever
# meets the machine's own /run. Ready is the daemon's running state (2),
# once its host name is its own: a browse begun before it misses answers.
HOLDER = r"""
mount -t tmpfs tmpfs /run/dbus || exit 1
mkdir -p /run/avahi-daemon &&
  mount -t tmpfs tmpfs /run/avahi-daemon &&
  chown avahi:avahi /run/avahi-daemon || exit 1
dbus-daemon --config-file="$1" --fork --nopidfile || exit 1
avahi-daemon -f "$2" --no-chroot --no-rlimits -D || exit 1
for ((i = 0; i < 1000; i++)); do
  if dbus-send --system --print-reply --dest=org.freedesktop.Avahi / \
    org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q "int32 2$"
  then
    : >"$3"
    exec sleep infinity
  fi
  sleep 0.1
done
echo "avahi-daemon did not reach its running state"
exit 1
"""


def missing_tool():
    """The first tool DNS-SD needs that is not installed, or ""."""
    import shutil
    for tool in TOOLS:
        if not shutil.which(tool):
            return tool
    return ""


class Host:
    def __init__(self, children, ns, folder, name):
        self.children = children
        self.ns = ns
        self.folder = folder
        self.name = name
        self.holder = None

    def ready_file(self):
        return os.path.join(self.folder, "dnssd.ready")

    def log(self):
        return os.path.join(self.folder, "dnssd.log")

    def start(self):
        """Starts the holder; ready() says when its daemons are up."""
        os.makedirs(self.folder, exist_ok=True)
        bus = os.path.join(self.folder, "bus.conf")
        avahi = os.path.join(self.folder, "avahi-daemon.conf")
        with open(bus, "w") as f:
            f.write(BUS_CONF)
        with open(avahi, "w") as f:
            f.write(AVAHI_CONF.format(name=self.name))
        with open(self.log(), "w") as log:
            self.holder = self.children.start(
                ["ip", "netns", "exec", self.ns, "unshare", "--mount",
                 "--propagation", "private", "bash", "-c", HOLDER, "holder",
                 bus, avahi, self.ready_file()],
                stdout=log, stderr=subprocess.STDOUT)

    def ready(self):
        """True once both daemons are up; raises HostError when the holder
        ended before."""
        if os.path.exists(self.ready_file()):
            return True
        if self.holder is not None and self.holder.poll() is not None:
            try:
                with open(self.log(), errors="replace") as f:
                    text = f.read().strip()
            except OSError:
                text = ""
            raise HostError(f"no bus and avahi-daemon in {self.ns}: "
                            f"{text[-300:] or 'the holder ended'}")
        return False

    def argv(self):
        """The prefix that runs a command on this host: its network and its
        private /run. Raises HostError once the holder has ended: its PID
        is safe to name only while it is an unreaped child of the fleet
        (then no other process can have it; a zombie's namespaces cannot
        be joined), never after, when it could be any process's, the
        machine's bus within reach."""
        if self.holder is None or self.holder.poll() is not None:
            raise HostError(f"the bus and avahi-daemon of {self.ns} are "
                            "gone")
        return ["nsenter", "-t", str(self.holder.pid), "-m", "-n"]

    def daemons(self):
        """{"avahi-daemon": pid, "dbus-daemon": pid} of this host's
        network namespace."""
        found = {}
        r = subprocess.run(["ip", "netns", "pids", self.ns],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           text=True)
        for pid in r.stdout.split():
            try:
                with open(f"/proc/{pid}/comm") as f:
                    comm = f.read().strip()
            except OSError:
                continue
            if comm in ("avahi-daemon", "dbus-daemon"):
                found[comm] = int(pid)
        return found


class HostError(Exception):
    pass


def await_hosts(hosts, seconds):
    """Waits up to `seconds` until every host is ready; how many are.
    Raises HostError for the first host whose holder ended."""
    deadline = time.monotonic() + seconds
    while True:
        up = sum(1 for h in hosts if h.ready())
        if up == len(hosts) or time.monotonic() >= deadline:
            if up != len(hosts):
                say(f"{up} of {len(hosts)} hosts have their bus and "
                    "avahi-daemon")
            return up
        time.sleep(0.2)
