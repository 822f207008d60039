#!/usr/bin/env python3
"""Turns the JSON output of sorv_bench into the table of scripts/bench.

Cases are named "<path>/system", "<path>/floor", "<path>/plain" (the floor of
the plain steps, without what the system adds to them), "<path>/bare" (a
floor that does less than a correct path must), "<path>/peer" (an outside
implementation) and "<path>/owning" (a variant of the system path), or
"<path>/paired" for sides measured in turns in one case; Google
Benchmark may append "/real_time", "/threads:N" and the like. Each row pairs
a path's system time with its floor (and its bare floor, its peer, its
variant where there is one), all from the same run. Cases of one side only
(the scaling series) get tables of their own. With repetitions, the median
is used, and the spread is the coefficient of variation.

Usage: table.py RESULTS.json CPU_MODEL CORES
"""

import json
import re
import sys

SIDES = ("system", "floor", "plain", "bare", "peer", "owning")
# The rows of a variant, against the same floor.
VARIANTS = {"owning": "owning scoped lock, copies the handle (before)"}
# What a path's peer is.
PEERS = {"Password_to_HmacMd5Str": ("generate_Ku", 0.50, "<= 0.50"),
         "store.set": ("SQLite WAL, synchronous=FULL", None, "–")}
SUFFIX = re.compile(r"/(real_time|process_time|manual_time|threads:\d+|"
                    r"iterations:\d+|repeats:\d+|min_time:[0-9.]+s?)")
TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# (pattern on the path, the most the ratio may be, what the goal says)
GOALS = [
    (r"^(ippForwardedCall|wsdForwardedCall3|snmp\.forwardedCall2|"
     r"getFormattedText|areBothFlagsSet)$", 1.10, "<= 1.10"),
    (r"^getSnmpAlertErrorInfoList/", 1.10, "<= 1.10"),
    (r"^getNumberOfChannelOnLine$", 1.10, "<= 1.10"),
    (r"^trace\.disabled/", 1.10, "<= 1.10"),
    (r"^(getSetting|setSetting)/", 1.20, "<= 1.20"),
    (r"^update threads:\d+$", 1.15, "<= 1.15"),
    (r"^Password_to_HmacMd5Str$", 1.05, "<= 1.05"),
]
SERIES = ["getSnmpAlertErrorInfoList", "getSetting", "setSetting"]
# A series is flat when its ratio does not grow with n: no ratio exceeds the
# one at the smallest n by more than this factor, the run-to-run noise of a
# median here.
FLATNESS = 1.10


def wall_clock(name):
    return "/real_time" in name or "/manual_time" in name


def parse(benchmarks):
    """{path: {side: entry}} in the order the cases were registered, from
    medians where repetitions ran; each entry gets "_cv", the coefficient of
    variation of its repetitions, where known."""
    medians = [b for b in benchmarks if b.get("aggregate_name") == "median"]
    runs = medians or [b for b in benchmarks
                       if b.get("run_type", "iteration") == "iteration"]
    runs.sort(key=lambda b: (b.get("family_index", 0),
                             b.get("per_family_instance_index", 0)))
    cvs = {(b.get("run_name"), b.get("aggregate_name")): b
           for b in benchmarks if b.get("aggregate_name") == "cv"}
    cases = {}
    for entry in runs:
        cv = cvs.get((entry.get("run_name"), "cv"))
        if cv is not None:
            entry["_cv"] = cv["real_time"] if wall_clock(cv["run_name"]) \
                else cv["cpu_time"]
        name = entry.get("run_name", entry["name"])
        threads = re.search(r"/threads:(\d+)", name)
        base = SUFFIX.sub("", name)
        path, _, side = base.rpartition("/")
        if side == "paired":
            # One case measured the sides in turns; its counters hold them.
            for name in ("system", "floor", "plain", "bare"):
                if "ns_" + name not in entry:
                    continue
                one = {"cpu_time": entry["ns_" + name], "time_unit": "ns",
                       "_real": False,
                       "allocs": entry.get("allocs_" + name)}
                if cv is not None and "ns_" + name in cv:
                    one["_cv"] = cv["ns_" + name]
                cases.setdefault(path, {})[name] = one
            continue
        if side not in SIDES:
            path, side = base, "only"
        if threads:
            path += " threads:" + threads.group(1)
        entry["_real"] = wall_clock(name)
        cases.setdefault(path, {})[side] = entry
    return cases


def nanoseconds(entry):
    # One thread: CPU time, which another process's load does not inflate.
    # Several threads: the wall clock, which is what they share.
    key = "real_time" if entry["_real"] else "cpu_time"
    return entry[key] * TO_NS[entry.get("time_unit", "ns")]


def show_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}" if ns / scale < 100 else \
                f"{ns / scale:.0f} {unit}"
    return f"{ns:.3g} ns" if ns < 100 else f"{ns:.0f} ns"


def show_allocs(entry):
    value = entry.get("allocs")
    if value is None:
        return "–"
    if abs(value) >= 100 or abs(value - round(value)) < 0.05:
        return f"{value:.0f}"
    return f"{value:.1f}"


def show_cv(entry):
    cv = entry.get("_cv")
    return "–" if cv is None else f"{100 * cv:.0f}%"


def goal_for(path):
    for pattern, limit, text in GOALS:
        if re.search(pattern, path):
            return limit, text
    return None, "–"


def verdict(ratio, limit):
    if limit is None:
        return "–"
    return "yes" if ratio <= limit else "**no**"


def row(label, system, floor, bare, limit, text):
    """One line of the main table."""
    ratio = nanoseconds(system) / nanoseconds(floor)
    if bare is not None:
        bare_time = show_time(nanoseconds(bare))
        bare_ratio = f"{nanoseconds(system) / nanoseconds(bare):.2f}"
    else:
        bare_time = bare_ratio = "–"
    print(f"| {label} | {show_time(nanoseconds(system))} |"
          f" {show_time(nanoseconds(floor))} | {ratio:.2f} |"
          f" {bare_time} | {bare_ratio} |"
          f" {show_allocs(system)} / {show_allocs(floor)} |"
          f" {show_cv(system)} / {show_cv(floor)} | {text} |"
          f" {verdict(ratio, limit)} |")
    return ratio


def series(cases, prefix, parameter):
    """[(N, entry)] of the one-side cases "<prefix>/<parameter>:N"."""
    points = []
    for path, sides in cases.items():
        match = re.fullmatch(re.escape(prefix) + "/" + parameter + r":(\d+)",
                             path)
        if match and "only" in sides:
            points.append((int(match.group(1)), sides["only"]))
    return sorted(points, key=lambda p: p[0])


def growth_note(values, label):
    """How a per-unit figure grows from the first N to the last."""
    if len(values) < 2 or values[0] == 0:
        return ""
    return f" ({label} at the largest N / at the smallest: " \
        f"{values[-1] / values[0]:.2f})"


# What the system adds to the plain steps of a path, as the floors name it.
MENDS = [(r"^setSetting/", "with the key-type check"),
         (r"^getSetting/", "filled in place, whole key"),
         (r"^update ", "with the borrowing lock")]


def print_mends(cases):
    """The floor of the plain steps beside the floor of the steps the system
    takes, so that what each addition costs shows."""
    rows = [(path, sides) for path, sides in cases.items()
            if "plain" in sides and "floor" in sides and "system" in sides]
    if not rows:
        return
    print()
    print("The plain steps against the steps the system takes, each as a"
          " floor, side by side (the cost of the addition: its floor minus"
          " the plain floor, per call):")
    print()
    print("| Path | Addition | System | Plain steps | With the addition |"
          " System / plain | System / with | Cost of the addition |"
          " Spread system/plain/with |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for path, sides in rows:
        label = next((text for pattern, text in MENDS
                      if re.search(pattern, path)), "–")
        system, plain, floor = sides["system"], sides["plain"], sides["floor"]
        t_sys, t_plain, t_floor = (nanoseconds(system), nanoseconds(plain),
                                   nanoseconds(floor))
        cost = t_floor - t_plain
        shown_cost = ("−" + show_time(-cost)) if cost < 0 else show_time(cost)
        items = re.search(r"/n:(\d+)", path)
        if items and int(items.group(1)) > 1:
            each = cost / int(items.group(1))
            shown_each = ("−" + show_time(-each)) if each < 0 else \
                show_time(each)
            shown_cost += f" ({shown_each} an item)"
        print(f"| {path} | {label} | {show_time(t_sys)} |"
              f" {show_time(t_plain)} | {show_time(t_floor)} |"
              f" {t_sys / t_plain:.2f} | {t_sys / t_floor:.2f} |"
              f" {shown_cost} |"
              f" {show_cv(system)} / {show_cv(plain)} / {show_cv(floor)} |")


def print_store(cases):
    points = []
    for path, sides in cases.items():
        match = re.fullmatch(r"store\.set/keys:(\d+)", path)
        if match and "system" in sides and "peer" in sides:
            points.append((int(match.group(1)), sides))
    if not points:
        return
    points.sort(key=lambda p: p[0])
    print()
    print("The file store's set against SQLite (WAL, synchronous=FULL), one"
          " key in one durable transaction, wall-clock time:")
    print()
    print("| Keys in the store | File store | SQLite | Ratio |"
          " Store / its own at the fewest keys |"
          " Durable append (floor) | Floor / SQLite |"
          " Spread store/SQLite/floor | File size | Goal | Met |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|")
    fewest = nanoseconds(points[0][1]["system"])
    for n, sides in points:
        store, peer = sides["system"], sides["peer"]
        ratio = nanoseconds(store) / nanoseconds(peer)
        growth = nanoseconds(store) / fewest
        floor = sides.get("floor")
        if floor is not None:
            floor_cells = (f"{show_time(nanoseconds(floor))} |"
                           f" {nanoseconds(floor) / nanoseconds(peer):.2f}")
            floor_cv = show_cv(floor)
        else:
            floor_cells, floor_cv = "– | –", "–"
        # Within 1.2 of SQLite at the fewest keys; at most twice its own
        # cost there at every larger store.
        if n == points[0][0]:
            text, met = "<= 1.2 of SQLite", verdict(ratio, 1.2)
        else:
            text, met = "<= 2.0 of its own", verdict(growth, 2.0)
        size = store.get("file_bytes")
        shown = "–" if size is None else f"{size / 1024:.1f} KiB"
        print(f"| {n} | {show_time(nanoseconds(store))} |"
              f" {show_time(nanoseconds(peer))} | {ratio:.2f} |"
              f" {growth:.2f} | {floor_cells} |"
              f" {show_cv(store)} / {show_cv(peer)} / {floor_cv} | {shown} |"
              f" {text} | {met} |")


def print_snmp_backend(cases):
    notify = dict(series(cases, "snmpBackend.notify", "observers"))
    change = dict(series(cases, "snmpBackend.remove+add", "observers"))
    if not notify and not change:
        return
    print()
    print("The SNMP back end stand-in with N observers (CPU time):")
    print()
    print("| Observers | notify() | per observer | Spread | remove + add one |"
          " Spread |")
    print("|---:|---:|---:|---:|---:|---:|")
    per_observer = []
    changes = []
    for n in sorted(set(notify) | set(change)):
        cells = []
        if n in notify:
            t = nanoseconds(notify[n])
            per_observer.append(t / n)
            cells += [show_time(t), show_time(t / n), show_cv(notify[n])]
        else:
            cells += ["–", "–", "–"]
        if n in change:
            t = nanoseconds(change[n])
            changes.append(t)
            cells += [show_time(t), show_cv(change[n])]
        else:
            cells += ["–", "–"]
        print(f"| {n} | " + " | ".join(cells) + " |")
    print()
    print("- notify(): linear when the time per observer is flat"
          + growth_note(per_observer, "time per observer"))
    print("- remove + add: flat when it does not grow with N"
          + growth_note(changes, "time"))


def print_sessions(cases):
    held = series(cases, "churn.held", "pairs")
    if held:
        print()
        print("Heap held after N registerClient+unregisterClient pairs"
              " (glibc bytes in use, after minus before):")
        print()
        print("| Pairs | Held |")
        print("|---:|---:|")
        for n, entry in held:
            print(f"| {n} | {entry.get('held_bytes', float('nan')):.0f} B |")
    teardown = series(cases, "unregisterServer", "live")
    if teardown:
        print()
        print("unregisterServer() with N live sessions (wall clock of the"
              " call alone):")
        print()
        print("| Live sessions | unregisterServer() | per session | Spread |")
        print("|---:|---:|---:|---:|")
        per_session = []
        for n, entry in teardown:
            t = nanoseconds(entry)
            per_session.append(t / n)
            print(f"| {n} | {show_time(t)} | {show_time(t / n)} |"
                  f" {show_cv(entry)} |")
        print()
        print("- linear when the time per session is flat"
              + growth_note(per_session, "time per session"))


def main():
    results, model, cores = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(results, encoding="utf-8") as f:
        data = json.load(f)
    cases = parse(data["benchmarks"])
    ctx = data.get("context", {})

    print(f"Machine: {model}, {cores} cores"
          f" ({ctx.get('num_cpus', '?')} CPUs seen by Google Benchmark,"
          f" {ctx.get('mhz_per_cpu', '?')} MHz);"
          f" Google Benchmark {ctx.get('library_build_type', '?')} build;"
          f" run {ctx.get('date', '')}")
    print()
    print("| Path | System | Floor | Ratio | Bare floor | Ratio to bare |"
          " Allocs system/floor | Spread system/floor | Goal | Met |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---|---|")
    ratios = {}
    for path, sides in cases.items():
        if "system" not in sides or "floor" not in sides:
            continue
        if path.startswith("store.set/"):
            continue  # a table of its own
        system, floor = sides["system"], sides["floor"]
        bare = sides.get("bare")
        limit, text = goal_for(path)
        ratios[path] = row(path, system, floor, bare, limit, text)
        for side, label in VARIANTS.items():
            if side in sides:
                row(f"{path}, {label}", sides[side], floor, bare, limit, text)
        base = path.split("/")[0]
        if "peer" in sides and base in PEERS:
            name, peer_limit, peer_text = PEERS[base]
            peer = sides["peer"]
            vs_peer = nanoseconds(system) / nanoseconds(peer)
            print(f"| {path} vs peer ({name}) |"
                  f" {show_time(nanoseconds(system))} |"
                  f" {show_time(nanoseconds(peer))} (peer) | {vs_peer:.2f} |"
                  f" – | – |"
                  f" {show_allocs(system)} / {show_allocs(peer)} |"
                  f" {show_cv(system)} / {show_cv(peer)} | {peer_text} |"
                  f" {verdict(vs_peer, peer_limit)} |")
        if "bytes_per_session" in system:
            held_sys = system["bytes_per_session"]
            held_floor = floor.get("bytes_per_session", 0.0)
            print(f"| {path}: bytes held per pair |"
                  f" {held_sys:.1f} B | {held_floor:.1f} B | – | – | – |"
                  f" – | – | – | – |")

    print()
    print("Ratios in n (system time / floor time), side by side:")
    print()
    for name in SERIES:
        points = []
        for path, ratio in ratios.items():
            match = re.fullmatch(re.escape(name) + r"/n:(\d+)", path)
            if match:
                points.append((int(match.group(1)), ratio))
        if not points:
            continue
        points.sort()
        values = [r for _, r in points]
        growth = max(values) / values[0]
        flat = "flat" if growth <= FLATNESS else "**grows with n**"
        shown = ", ".join(f"n={n}: {r:.2f}" for n, r in points)
        print(f"- {name}: {shown} (largest / first {growth:.2f}: {flat})")

    print_mends(cases)
    print_store(cases)
    print_snmp_backend(cases)
    print_sessions(cases)


if __name__ == "__main__":
    main()
