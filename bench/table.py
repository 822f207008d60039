#!/usr/bin/env python3
"""Turns the JSON output of sorv_bench into the table of scripts/bench.

Cases are named "<path>/system", "<path>/floor" and "<path>/peer"; Google
Benchmark may append "/real_time", "/threads:N" and the like. Each row pairs
a path's system time with its floor (and, where there is one, its peer), all
from the same run. With repetitions, the median is used.

Usage: table.py RESULTS.json CPU_MODEL CORES
"""

import json
import re
import sys

SIDES = ("system", "floor", "peer")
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
    (r"^(getSetting|setSetting)/", 1.25, "<= 1.25"),
    (r"^update threads:1$", 1.50, "<= 1.50"),
    (r"^Password_to_HmacMd5Str$", 1.05, "<= 1.05"),
]
SERIES = ["getSnmpAlertErrorInfoList", "getSetting", "setSetting"]
# A series is flat when its ratio does not grow with n: no ratio exceeds the
# one at the smallest n by more than this factor, the run-to-run noise of a
# median here.
FLATNESS = 1.10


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
            entry["_cv"] = cv["real_time"] if "/real_time" in cv["run_name"] \
                else cv["cpu_time"]
        name = entry.get("run_name", entry["name"])
        threads = re.search(r"/threads:(\d+)", name)
        base = SUFFIX.sub("", name)
        path, _, side = base.rpartition("/")
        if side not in SIDES:
            continue
        if threads:
            path += " threads:" + threads.group(1)
        entry["_real"] = "/real_time" in name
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
    print("| Path | System | Floor | Ratio | Allocs system/floor |"
          " Spread system/floor | Goal | Met |")
    print("|---|---:|---:|---:|---:|---:|---|---|")
    ratios = {path: nanoseconds(sides["system"]) / nanoseconds(sides["floor"])
              for path, sides in cases.items()
              if "system" in sides and "floor" in sides}
    for path, ratio in ratios.items():
        sides = cases[path]
        system, floor = sides["system"], sides["floor"]
        limit, text = goal_for(path)
        if path == "update threads:8" and "update threads:1" in ratios:
            limit = ratios["update threads:1"]
            text = f"<= 1-thread ratio ({limit:.2f})"
        print(f"| {path} | {show_time(nanoseconds(system))} |"
              f" {show_time(nanoseconds(floor))} | {ratio:.2f} |"
              f" {show_allocs(system)} / {show_allocs(floor)} |"
              f" {show_cv(system)} / {show_cv(floor)} | {text} |"
              f" {verdict(ratio, limit)} |")
        if "peer" in sides:
            peer = sides["peer"]
            vs_peer = nanoseconds(system) / nanoseconds(peer)
            print(f"| {path} vs peer (generate_Ku) |"
                  f" {show_time(nanoseconds(system))} |"
                  f" {show_time(nanoseconds(peer))} (peer) | {vs_peer:.2f} |"
                  f" {show_allocs(system)} / {show_allocs(peer)} |"
                  f" {show_cv(system)} / {show_cv(peer)} | <= 0.50 |"
                  f" {verdict(vs_peer, 0.50)} |")
        if "bytes_per_session" in system:
            held_sys = system["bytes_per_session"]
            held_floor = floor.get("bytes_per_session", 0.0)
            held_ratio = held_sys / held_floor if held_floor else float("nan")
            print(f"| {path}: bytes held per listed session |"
                  f" {held_sys:.0f} B | {held_floor:.0f} B | {held_ratio:.2f} |"
                  f" – | – | – | – |")

    print()
    print("Ratios in n (system time / floor time), side by side:")
    print()
    for series in SERIES:
        points = []
        for path, ratio in ratios.items():
            match = re.fullmatch(re.escape(series) + r"/n:(\d+)", path)
            if match:
                points.append((int(match.group(1)), ratio))
        if not points:
            continue
        points.sort()
        values = [r for _, r in points]
        growth = max(values) / values[0]
        flat = "flat" if growth <= FLATNESS else "**grows with n**"
        shown = ", ".join(f"n={n}: {r:.2f}" for n, r in points)
        print(f"- {series}: {shown} (largest / first {growth:.2f}: {flat})")


if __name__ == "__main__":
    main()
