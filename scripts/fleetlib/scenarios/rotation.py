"""rotation: a new admin password on every printer over the network, one
snmpset of sorvAdminPassword each from the manager namespace (the SET's
answer comes under the old key); then the time from that answer until the
old password is refused, printer by printer, and the new one taken."""

import time

from ..fleet import ADMIN_PASSWORD, SYS_NAME, now, span

S = "rotation"


def rotate_one(fleet, i):
    old, new = fleet.password[i], fleet.new_password(i)
    code, out = fleet.snmp_set(i, old, ADMIN_PASSWORD, "s", new)
    if code != 0 or f".{ADMIN_PASSWORD} = STRING: " not in out:
        return "set-failed", None
    t0 = now()
    # Bounded: 5 s, each try taking at most the request's timeout.
    refused = False
    for _ in range(100):
        _, out = fleet.snmp_get(i, old, SYS_NAME)
        if "Authentication failure" in out:
            refused = True
            break
        if now() - t0 >= 5:
            break
        time.sleep(0.02)
    t1 = now()
    if not refused:
        return "old-accepted", span(t0, t1)
    _, out = fleet.snmp_get(i, new, SYS_NAME)
    if f".{SYS_NAME} = " in out:
        return "ok", span(t0, t1)
    return "new-refused", span(t0, t1)


def run(fleet, report):
    # Before: the old password works everywhere.
    for i in fleet.printers():
        _, out = fleet.snmp_get(i, fleet.password[i], SYS_NAME)
        if f".{SYS_NAME} = " not in out:
            report.failed(S, f"printer {i} refused its first password before "
                             f"the rotation: {out.strip()}")
    t0 = now()
    results = fleet.each(lambda i: rotate_one(fleet, i))
    t1 = now()
    refused = within = 0
    times = []
    for i, (r, t) in zip(fleet.printers(), results):
        if r == "ok":
            refused += 1
            fleet.password[i] = fleet.new_password(i)
        elif r == "new-refused":
            refused += 1
            report.failed(S, f"printer {i} refused its new password")
        else:
            report.failed(S, f"printer {i}: {r}"
                          + (f" after {t} s" if t is not None else ""))
        if t is not None:
            times.append(t)
            within += 1 if t <= 1 else 0
    report.figure(S, "refused", refused,
                  f"printers refusing the old password (of {fleet.n})")
    report.figure(S, "within_1s", within, "of them within 1 s of the SET")
    report.figure(S, "slowest_s", max(times, default=0),
                  "slowest: seconds from the SET's answer to the first "
                  "refusal")
    report.figure(S, "mean_s", round(sum(times) / fleet.n, 3),
                  "mean seconds from the SET's answer to the first refusal")
    report.figure(S, "seconds_rotation", span(t0, t1),
                  f"seconds to rotate the fleet ({fleet.jobs} at once)")
