#!/usr/bin/env bash
# The serving page's DNS-SD session is real: its ```console avahi-daemon
# block runs, through readme_test.sh, on a machine that runs what the block
# needs, as a reader's does: a system bus and an avahi-daemon. They are the
# test's own, in a mount, network and PID namespace of its own (a /run of
# its own, so that neither meets the machine's bus or daemon), with a veth
# pair whose one end, 198.18.3.1, is the interface avahi-daemon announces
# on; nothing leaves the namespace, and when the test ends the kernel ends
# every process in it.
# Root only (and unshare, ip, dbus-daemon, avahi-daemon, avahi-browse,
# ippfind): otherwise it says why and skips (77), or fails where every tool
# must be there (SORV_REQUIRE_ALL=1, CI).
# Usage: dnssd_session_test.sh HOST PAGE
set -u
skip() {
  if [ "${SORV_REQUIRE_ALL:-}" = 1 ]; then
    echo "FAIL: DNS-SD session test: $* (SORV_REQUIRE_ALL=1)"
    exit 1
  fi
  echo "DNS-SD session test: skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root to make network namespaces"
for tool in unshare ip dbus-daemon avahi-daemon avahi-browse ippfind ipptool; do
  command -v "$tool" >/dev/null || skip "needs $tool"
done
id avahi >/dev/null 2>&1 || skip "needs the avahi user (Debian's avahi-daemon)"
here=$(cd "$(dirname "$0")" && pwd)
state=$(mktemp -d) || exit 1
trap 'rm -rf -- "$state"' EXIT
mkdir -p "$state/home" "$state/snmp/persist"
printf 'mibs :\n' >"$state/snmp/snmp.conf"
cat >"$state/avahi.conf" <<'CONF'
[server]
host-name=printer
use-ipv4=yes
use-ipv6=no
allow-interfaces=sd0
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
HOME=$state/home SNMPCONFPATH=$state/snmp \
  SNMP_PERSISTENT_DIR=$state/snmp/persist MIBS= README_BLOCKS=avahi-daemon \
  unshare --mount --net --pid --fork --kill-child --mount-proc bash -c '
    mount --make-rprivate / && mount -t tmpfs tmpfs /run || exit 10
    mkdir -p /run/dbus /run/avahi-daemon &&
      chown avahi:avahi /run/avahi-daemon || exit 10
    ip link set lo up &&
      ip link add sd0 type veth peer name sd1 &&
      ip addr add 198.18.3.1/24 dev sd0 &&
      ip link set sd0 up multicast on && ip link set sd1 up || exit 10
    dbus-daemon --system --fork --nopidfile || exit 11
    avahi-daemon -f "$1" --no-chroot --no-rlimits -D || exit 11
    # The daemon is up once it answers its check (at most 30 s).
    for _ in $(seq 150); do avahi-daemon --check 2>/dev/null && break; sleep 0.2; done
    avahi-daemon --check 2>/dev/null || exit 11
    exec bash "$2"/readme_test.sh "$3" "$4"' \
  _ "$state/avahi.conf" "$here" "$1" "$2"
status=$?
case $status in
  10) echo "FAIL: DNS-SD session test: cannot make the namespace" ;;
  11) echo "FAIL: DNS-SD session test: no system bus or avahi-daemon" ;;
esac
exit $status
