"""Reading the panel's opt-in trace (KR572_TRACE): one "<CLOCK_MONOTONIC ns> <event> <detail>" line an event."""

import os
import subprocess


class Event:
    def __init__(self, ns, name, detail):
        self.ns, self.name, self.detail = ns, name, detail

    def __repr__(self):
        return "%d %s %s" % (self.ns, self.name, self.detail)


def events(path):
    if not os.path.exists(path):
        return []
    found = []
    with open(path, errors="replace") as f:
        for line in f:
            parts = line.rstrip("\n").split(" ", 2)
            if len(parts) >= 2 and parts[0].isdigit():
                found.append(Event(int(parts[0]), parts[1], parts[2] if len(parts) > 2 else ""))
    return found


def named(found, name, after=0, before=None):
    return [e for e in found if e.name == name and e.ns > after and (before is None or e.ns < before)]


def seconds(ns):
    return ns / 1e9


def no_clock_right():
    """The prefix that runs a program with CAP_SYS_TIME out of reach, even for root."""
    return ["setpriv", "--bounding-set", "-sys_time", "--inh-caps", "-sys_time"]


def preload(shim):
    """LD_PRELOAD for a program of ours with the clock shim; a sanitizer's runtime must come first."""
    runtime = os.environ.get("KR572_ASAN_RUNTIME", "")
    return runtime + ":" + shim if runtime else shim


def can_drop_clock_right():
    try:
        return subprocess.run(no_clock_right() + ["true"], capture_output=True, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False
