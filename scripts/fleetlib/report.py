"""The fleet's report: figures and failures per scenario, printed as text
or as one JSON object. Progress goes to standard error (say())."""

import json
import os
import sys


def say(text):
    sys.stderr.write(f"fleet: {text}\n")
    sys.stderr.flush()


class Report:
    def __init__(self, printers, run, scenarios):
        self.printers = printers
        self.run = run
        self.scenarios = scenarios
        self.status = {}
        self.reason = {}
        self.figures = []   # (scenario, key, value, label)
        self.failures = []  # (scenario, text)
        self.limits = []    # (name, value)

    def figure(self, scenario, key, value, label):
        self.figures.append((scenario, key, value, label))

    def failed(self, scenario, text):
        self.failures.append((scenario, text))
        self.status[scenario] = "failed"
        say(f"{scenario}: FAILED: {text}")

    def skipped(self, scenario, why):
        self.status[scenario] = "skipped"
        self.reason[scenario] = why
        say(f"{scenario}: skipped: {why}")

    def any_failed(self):
        return any(self.status.get(s) == "failed" for s in self.scenarios)

    @staticmethod
    def _load():
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])

    def write(self, form, out=sys.stdout):
        cores = os.cpu_count()
        if form == "json":
            data = {
                "printers": self.printers, "run": self.run, "cores": cores,
                "load": self._load(),
                "limits": {name: value for name, value in self.limits},
                "scenarios": [],
            }
            for s in self.scenarios:
                one = {"name": s, "status": self.status.get(s, "not run")}
                if s in self.reason:
                    one["reason"] = self.reason[s]
                one["figures"] = {k: v for sc, k, v, _ in self.figures
                                  if sc == s}
                one["failures"] = [t for sc, t in self.failures if sc == s]
                data["scenarios"].append(one)
            out.write(json.dumps(data, separators=(",", ":")) + "\n")
            return
        out.write(f"fleet of {self.printers} printers (run {self.run}), "
                  f"{cores} cores, load {self._load()}\n")
        for name, value in self.limits:
            out.write(f"  {name} = {value}\n")
        for s in self.scenarios:
            line = f"{s}: {self.status.get(s, 'not run')}"
            if s in self.reason:
                line += f" ({self.reason[s]})"
            out.write(line + "\n")
            for sc, _, value, label in self.figures:
                if sc == s:
                    out.write(f"  {label}: {value}\n")
            for sc, text in self.failures:
                if sc == s:
                    out.write(f"  FAILED: {text}\n")
