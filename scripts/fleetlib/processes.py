"""The fleet's child processes. Every long-running child (a printer's
serve, wsdd, the exporter, Prometheus, sorv-discover) starts in a session
of its own, so that a Ctrl-C at the terminal or the signal of `timeout`
reaches the fleet alone, which then ends them all itself (stop()). Short
helpers (snmpget, ip, sorv-host set) run to their end with run()."""

import os
import signal
import subprocess
import time

from .report import say


class Children:
    """The long-running children, for the end of the run to stop."""

    def __init__(self):
        self.alive = []

    def start(self, argv, stdin=subprocess.DEVNULL, stdout=None, stderr=None,
              pass_fds=()):
        p = subprocess.Popen(argv, stdin=stdin, stdout=stdout, stderr=stderr,
                             start_new_session=True, pass_fds=pass_fds)
        self.alive.append(p)
        return p

    def forget(self, procs):
        gone = set(id(p) for p in procs)
        self.alive = [p for p in self.alive if id(p) not in gone]


def stop(procs, seconds):
    """Asks `procs` to stop (SIGTERM), gives them `seconds`, then kills
    what is left and reaps it; says which pid it had to kill."""
    procs = [p for p in procs if p is not None]
    for p in procs:
        if p.poll() is None:
            try:
                p.send_signal(signal.SIGTERM)
            except ProcessLookupError:
                pass
    deadline = time.monotonic() + seconds
    for p in procs:
        try:
            p.wait(timeout=max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            say(f"pid {p.pid} did not stop in {seconds} s")
            p.kill()
            p.wait()


def run(argv, stdin=subprocess.DEVNULL, env=None, timeout=None):
    """Runs a helper to its end: (exit status, standard output and error
    together). A helper that outlives `timeout` is killed: status -9."""
    try:
        r = subprocess.run(argv, stdin=stdin, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, env=env, timeout=timeout,
                           start_new_session=True)
    except subprocess.TimeoutExpired as e:
        out = e.output or b""
        return -9, out.decode(errors="replace")
    return r.returncode, r.stdout.decode(errors="replace")


def parallel(jobs, func, items):
    """func(item) for every item, at most `jobs` at once; their results in
    the items' order. A signal's exception in the waiting thread cancels
    the items not yet begun, so that the end of the run is not held up by
    them (those under way end with the processes the end stops)."""
    from concurrent.futures import ThreadPoolExecutor
    pool = ThreadPoolExecutor(max_workers=jobs)
    try:
        results = list(pool.map(func, items))
    except BaseException:
        pool.shutdown(wait=False, cancel_futures=True)
        raise
    pool.shutdown()
    return results


def cpu_ns(pid):
    """The CPU time of all of a process's threads, in nanoseconds."""
    total = 0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    except OSError:
        pass
    return total


def wakeups(pid):
    """Voluntary and involuntary context switches of all its threads."""
    total = 0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/status") as f:
                    for line in f:
                        if "ctxt_switches" in line:
                            total += int(line.split()[1])
            except (OSError, ValueError):
                pass
    except OSError:
        pass
    return total
