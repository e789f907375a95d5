#!/usr/bin/env python3
"""The process-level figures of the panel, measured on the real kr572-panel and kr572-sim on pseudo-terminals
under a private Xvfb, with the clock shim preloaded. Started by bench/run; prints one table."""

import argparse
import json
import os
import pty
import random
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

WINDOW_NAME = "KR-572 Master Clock Control Center"
# "HIDE" in client pixels: x 424..473, y 80..105.
HIDE_AT = (448, 92)
CAP_SYS_TIME = 25
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def mono_ns():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC)


def real_minus_mono_ns():
    """CLOCK_REALTIME minus CLOCK_MONOTONIC, from the tightest of a few back-to-back readings."""
    best = None
    for _ in range(20):
        a = mono_ns()
        r = time.clock_gettime_ns(time.CLOCK_REALTIME)
        b = mono_ns()
        if best is None or b - a < best[0]:
            best = (b - a, r - (a + b) // 2)
    return best[1]


def percentile(values, p):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    k = (len(ordered) - 1) * p / 100.0
    lo = int(k)
    hi = min(lo + 1, len(ordered) - 1)
    return ordered[lo] + (ordered[hi] - ordered[lo]) * (k - lo)


def summary(values):
    if not values:
        return {"n": 0}
    return {"n": len(values), "median": statistics.median(values), "p1": percentile(values, 1),
            "p99": percentile(values, 99), "min": min(values), "max": max(values),
            "q1": percentile(values, 25), "q3": percentile(values, 75)}


class Proc:
    """/proc readings of one process."""

    def __init__(self, pid):
        self.pid = pid

    def alive(self):
        try:
            with open(f"/proc/{self.pid}/stat") as f:
                return f.read().split(") ")[1].split()[0] != "Z"
        except OSError:
            return False

    def cpu_s(self):
        """utime + stime of the process (all its threads, ended ones too), in seconds; tick resolution."""
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().split(") ")[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS

    def runtime_ns(self):
        """Time on the CPU of the live threads, in ns, from the scheduler's own accounting."""
        total = 0
        for task in os.listdir(f"/proc/{self.pid}/task"):
            try:
                with open(f"/proc/{self.pid}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[0])
            except OSError:
                pass
        return total

    def waited_ns(self):
        """Time the live threads spent runnable but waiting for a CPU, in ns."""
        total = 0
        for task in os.listdir(f"/proc/{self.pid}/task"):
            try:
                with open(f"/proc/{self.pid}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[1])
            except OSError:
                pass
        return total

    def status(self, key):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return line.split(":", 1)[1].strip()
        return None

    def kib(self, key):
        value = self.status(key)
        return int(value.split()[0]) if value else None

    def has_fd_to(self, path):
        try:
            for fd in os.listdir(f"/proc/{self.pid}/fd"):
                try:
                    if os.readlink(f"/proc/{self.pid}/fd/{fd}") == path:
                        return True
                except OSError:
                    pass
        except OSError:
            pass
        return False

    def children(self):
        try:
            with open(f"/proc/{self.pid}/task/{self.pid}/children") as f:
                return [int(p) for p in f.read().split()]
        except OSError:
            return []


class Bench:
    def __init__(self, paths, work, quick):
        self.paths = paths
        self.work = work
        self.quick = quick
        self.rows = []
        self.raw = {}
        self.procs = []
        self.xvfb = None
        self.display = None
        self.offset_ms = None

    # ---- environment -------------------------------------------------------------------------------------

    def start_xvfb(self):
        for n in range(57, 99):
            if os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
                continue
            log = open(os.path.join(self.work, "xvfb.log"), "w")
            self.xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                         stdout=log, stderr=log)
            for _ in range(100):
                if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                    self.display = f":{n}"
                    time.sleep(0.2)
                    return
                time.sleep(0.05)
            self.xvfb.kill()
        raise SystemExit("bench: cannot start Xvfb")

    def stop(self, proc, sig=signal.SIGTERM, wait=5):
        if proc is None or proc.poll() is not None:
            return
        proc.send_signal(sig)
        try:
            proc.wait(wait)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    def close(self):
        for p in reversed(self.procs):
            self.stop(p)
        self.stop(self.xvfb)

    # ---- the simulator and the panel ----------------------------------------------------------------------

    def start_sim(self, name, args):
        link = os.path.join(self.work, name + ".tty")
        trace = os.path.join(self.work, name + ".writes")
        out = open(os.path.join(self.work, name + ".sim.out"), "w+")
        env = dict(os.environ, LD_PRELOAD=self.paths["writetrace"], KR572_BENCH_WRITE_TRACE=trace)
        sim = subprocess.Popen([self.paths["sim"], "--link", link] + args, stdout=out, stderr=subprocess.STDOUT,
                               env=env)
        self.procs.append(sim)
        for _ in range(200):
            if os.path.islink(link):
                break
            time.sleep(0.01)
        else:
            raise SystemExit("bench: kr572-sim made no device")
        return sim, link, trace

    def write_settings(self, name, device, period):
        config = os.path.join(self.work, name + ".config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "572set32.conf"), "w") as f:
            f.write(f"[Ports]\nCom1={device}\n\n[Startup]\nKvocomm=1\nUpdatePeriod={period}\nEnabled=1\n")
            if self.offset_ms is not None:
                f.write(f"\n[Sync]\nOffsetMs={self.offset_ms}\n")
        return config

    def panel_env(self, name, config):
        env = {k: v for k, v in os.environ.items() if not k.startswith("KR572_") and k != "LD_PRELOAD"}
        env.update({
            "DISPLAY": self.display,
            "XDG_CONFIG_HOME": config,
            "XDG_RUNTIME_DIR": os.path.join(self.work, "runtime"),
            "LC_ALL": "C.UTF-8",
            # The shim first: every clock_settime of the panel and of the helper it starts lands in its log.
            "LD_PRELOAD": self.paths["shim"] + ":" + self.paths["displaytrace"],
            "KR572_SHIM_LOG": os.path.join(self.work, name + ".settings"),
            "KR572_BENCH_DISPLAY_TRACE": os.path.join(self.work, name + ".display"),
            "KR572_TRACE": os.path.join(self.work, name + ".trace"),
        })
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        return env

    def panel_command(self):
        # Even a shim that failed to load could not move the clock: no process below this has CAP_SYS_TIME.
        return ["setpriv", "--bounding-set", "-sys_time", "--inh-caps", "-sys_time", self.paths["panel"]]

    def start_panel(self, name, config):
        out = open(os.path.join(self.work, name + ".panel.out"), "a")
        panel = subprocess.Popen(self.panel_command(), env=self.panel_env(name, config), stdout=out,
                                 stderr=subprocess.STDOUT)
        self.procs.append(panel)
        return panel

    def check_no_clock_right(self, pid, program=None):
        """Refuses to go on when the process could set the real clock: CAP_SYS_TIME left, or no shim."""
        if program is not None:
            deadline = time.time() + 5
            while time.time() < deadline:
                try:
                    if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(program):
                        break
                except OSError:
                    pass
                time.sleep(0.002)
            else:
                raise SystemExit(f"bench: {program} did not start")
        if not Proc(pid).alive():
            raise SystemExit(f"bench: process {pid} ended at once")
        caps = Proc(pid).status("CapEff")
        bounding = Proc(pid).status("CapBnd")
        # Just after the exec the new image's environment may not be readable yet.
        for _ in range(500):
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = f.read()
            if environ:
                break
            time.sleep(0.002)
        preload = [e for e in environ.split(b"\0") if e.startswith(b"LD_PRELOAD=")]
        if caps is None or int(caps, 16) >> CAP_SYS_TIME & 1 or int(bounding, 16) >> CAP_SYS_TIME & 1 \
                or not preload or self.paths["shim"].encode() not in preload[0]:
            os.kill(pid, signal.SIGKILL)
            raise SystemExit(f"bench: process {pid} could reach the real clock (CapEff {caps}, CapBnd {bounding}, "
                             f"{preload}); stopped")

    def wait_for_helper(self, pid, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for child in Proc(pid).children():
                try:
                    if os.path.basename(os.readlink(f"/proc/{child}/exe")) == "kr572-settime":
                        self.check_no_clock_right(child)
                        return child
                except OSError:
                    pass
            time.sleep(0.05)
        return None

    # ---- trace files ---------------------------------------------------------------------------------------

    @staticmethod
    def read_settings(path):
        """(requested ns, real ns at the call) of every clock_settime the shim saw."""
        out = []
        if not os.path.exists(path):
            return out
        for line in open(path):
            parts = line.split()
            if len(parts) >= 5 and parts[0] == "clock_settime" and parts[1] == "0":
                sec, nsec = parts[2].split(".")
                out.append((int(sec) * 10**9 + int(nsec), int(parts[3])))
        return out

    @staticmethod
    def read_displays(path):
        """(mono ns, text) of every Timedis caption: a record's display, date and time."""
        out = []
        if not os.path.exists(path):
            return out
        pattern = re.compile(r"^(\d+) display (.{6}(?:20..)?     \d\d:\d\d:\d\d)$")
        for line in open(path, encoding="latin-1"):
            m = pattern.match(line.rstrip("\n"))
            if m:
                out.append((int(m.group(1)), m.group(2)))
        return out

    def displays(self, name):
        """The panel's own trace (KR572_TRACE) when it has the display events, else the preloaded probe's."""
        own = self.read_displays(os.path.join(self.work, name + ".trace"))
        return own if own else self.read_displays(os.path.join(self.work, name + ".display"))

    @staticmethod
    def read_writes(path):
        """(mono ns after the write, bytes asked, bytes written) of the simulator's record ends and noise."""
        out = []
        if not os.path.exists(path):
            return out
        for line in open(path):
            parts = line.split()
            if len(parts) == 4 and parts[1] == "write":
                out.append((int(parts[0]), int(parts[2]), int(parts[3])))
        return out

    # ---- the table -------------------------------------------------------------------------------------------

    def row(self, figure, what, stats, unit, target="", met=None, note=""):
        self.rows.append({"figure": figure, "what": what, "stats": stats, "unit": unit, "target": target,
                          "met": met, "note": note})

    def print_table(self, out=sys.stdout):
        def fmt(v):
            if v is None or (isinstance(v, float) and v != v):
                return "-"
            if isinstance(v, str):
                return v
            a = abs(v)
            return f"{v:.0f}" if a >= 1000 else f"{v:.1f}" if a >= 10 else f"{v:.3f}" if a >= 0.01 else f"{v:.4f}"

        head = f"{'fig':<4}{'measure':<46}{'median':>10}{'p1':>10}{'p99':>10}{'n':>7}  {'unit':<8}{'target':<16}met"
        print(head, file=out)
        print("-" * len(head), file=out)
        for r in self.rows:
            s = r["stats"]
            if not isinstance(s, dict):
                s = {"median": s, "n": 1}
            met = "" if r["met"] is None else ("yes" if r["met"] else "NO")
            print(f"{r['figure']:<4}{r['what']:<46}{fmt(s.get('median')):>10}{fmt(s.get('p1')):>10}"
                  f"{fmt(s.get('p99')):>10}{s.get('n', 0):>7}  {r['unit']:<8}{r['target']:<16}{met}", file=out)
            if r["note"]:
                print(f"{'':<4}  {r['note']}", file=out)

    # ---- figures 1, 2, 3: steady reception at one record a second -----------------------------------------

    def steady(self, name, records, hog):
        sim, link, writes_path = self.start_sim(name, ["--no-date"])
        config = self.write_settings(name, link, 1)
        hogs = []
        if hog:
            # One spinning process: with two cores, the other core is kept busy.
            hogs = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(max(1, os.cpu_count() - 1))]
            self.procs.extend(hogs)
        load = os.getloadavg()[0]
        panel = self.start_panel(name, config)
        self.check_no_clock_right(panel.pid, self.paths["panel"])
        proc = Proc(panel.pid)
        helper = self.wait_for_helper(panel.pid)
        # Warm-up: the first records lock the receiver and start the helper.
        time.sleep(3.5)
        cpu0, run0, wall0, wait0 = proc.cpu_s(), proc.runtime_ns(), mono_ns(), proc.waited_ns()
        helper_run0 = Proc(helper).runtime_ns() if helper else 0
        settings_path = os.path.join(self.work, name + ".settings")
        settings0 = len(self.read_settings(settings_path))
        offset0 = real_minus_mono_ns()
        while len(self.read_settings(settings_path)) < settings0 + records:
            if panel.poll() is not None:
                raise SystemExit(f"bench: the panel ended early ({name})")
            time.sleep(0.5)
        cpu1, run1, wall1, wait1 = proc.cpu_s(), proc.runtime_ns(), mono_ns(), proc.waited_ns()
        helper_run1 = Proc(helper).runtime_ns() if helper and Proc(helper).alive() else helper_run0
        hwm = proc.kib("VmHWM")
        offset1 = real_minus_mono_ns()
        for h in hogs:
            self.stop(h, signal.SIGKILL)
        self.stop(panel)
        self.stop(sim)
        label = "with CPU hog" if hog else "idle"

        settings = self.read_settings(settings_path)[settings0:settings0 + records]
        errors_ms = [(req - real) / 1e6 for req, real in settings]
        s = summary(errors_ms)
        met = s["n"] >= 1 and abs(s["median"]) <= 0.1 and max(abs(s["p1"]), abs(s["p99"])) <= 1.0
        self.row("1", f"sync error, {label}", s, "ms", "|med|<=0.1 p99<=1", met,
                 f"requested minus real time at clock_settime; load average at start {load:.2f}"
                 + (f"; OffsetMs {self.offset_ms}" if self.offset_ms is not None else ""))

        # Figure 2: each record's end leaving the simulator to its caption in Timedis.
        writes = [w[0] for w in self.read_writes(writes_path) if w[1] == 23 and w[2] == 23]
        displays = self.displays(name)
        window = [d for d in displays if wall0 <= d[0] <= wall1]
        latencies_ms = []
        for at, _ in window:
            before = [w for w in writes if w <= at]
            if before and at - before[-1] < 500_000_000:
                latencies_ms.append((at - before[-1]) / 1e6)
        s2 = summary(latencies_ms)
        self.row("2", f"record end to Timedis, {label}", s2, "ms", "median<2",
                 s2["n"] > 0 and s2["median"] < 2)

        # The simulator's own lateness against the PC clock's second: part of every sync error.
        offset = (offset0 + offset1) // 2
        lateness_ms = []
        for w in writes:
            if wall0 <= w <= wall1:
                real = w + offset
                lateness_ms.append(((real + 5 * 10**8) % 10**9 - 5 * 10**8) / 1e6)
        self.row("1", f"  of it: sim write after the second, {label}", summary(lateness_ms), "ms",
                 note="the record's end leaving kr572-sim, against the PC clock's second boundary")
        panel_part = self.panel_part(settings, writes, offset)
        self.row("1", f"  of it: the panel's part, {label}", summary(panel_part), "ms",
                 note="each setting's error less its record's lateness in leaving kr572-sim")
        self.raw[name + "_panel_part_ms"] = panel_part
        self.row("1", f"  panel runnable but not running, per record", (wait1 - wait0) / 1e6 / records, "ms",
                 note="mean over the window, all threads of the panel, from schedstat")

        if not hog:
            share = (run1 - run0) / (wall1 - wall0) * 100
            share_ticks = (cpu1 - cpu0) / ((wall1 - wall0) / 1e9) * 100
            self.row("3", "idle CPU of the panel, share of one core", share, "%", "<=0.2", share <= 0.2,
                     f"over {records} records in {(wall1 - wall0) / 1e9:.0f} s; from utime+stime: "
                     f"{share_ticks:.3f} %; helper kr572-settime: "
                     f"{(helper_run1 - helper_run0) / (wall1 - wall0) * 100:.3f} %")
        self.row("4", f"peak resident size, {label} run", hwm / 1024, "MiB", "<=40", hwm / 1024 <= 40)
        self.raw[name] = {"errors_ms": errors_ms, "latencies_ms": latencies_ms, "sim_lateness_ms": lateness_ms}

    @staticmethod
    def panel_part(settings, writes, offset):
        """Error plus the simulator's lateness for the same record: what the panel alone adds."""
        late_by_second = {}
        for w in writes:
            real = w + offset
            late_by_second[real // 10**9] = real % 10**9
        out = []
        for requested, real in settings:
            late = late_by_second.get(requested // 10**9)
            if late is not None:
                out.append((requested - real + late) / 1e6)
        return out

    def pty_baseline(self, samples):
        """A write to a pty master to a blocked reader of its far end, both plain processes: the kernel's share."""
        master, slave = pty.openpty()
        tty.setraw(master)
        tty.setraw(slave)
        back_r, back_w = os.pipe()
        child = os.fork()
        if child == 0:
            os.close(back_r)
            for _ in range(samples):
                os.read(slave, 64)
                os.write(back_w, str(mono_ns()).encode().ljust(24))
            os._exit(0)
        os.close(back_w)
        delays = []
        for _ in range(samples):
            time.sleep(0.01)
            before = mono_ns()
            os.write(master, b"x" * 22 + b"\r")
            delays.append((int(os.read(back_r, 24)) - before) / 1e6)
        os.waitpid(child, 0)
        for fd in (master, slave, back_r):
            os.close(fd)
        self.row("1", "  pty write to a blocked reader (no panel)", summary(delays), "ms",
                 note="two plain processes: what the kernel and the scheduler alone cost a record")

    # ---- figure 4: memory over a long run at 50 records a second -----------------------------------------

    def long_run(self, name, seconds):
        sim, link, _ = self.start_sim(name, ["--rate", "50"])
        config = self.write_settings(name, link, 1)
        panel = self.start_panel(name, config)
        self.check_no_clock_right(panel.pid, self.paths["panel"])
        proc = Proc(panel.pid)
        self.wait_for_helper(panel.pid)
        start = time.time()
        samples = []
        step = max(1.0, seconds / 120)
        cpu0 = proc.runtime_ns()
        while time.time() - start < seconds:
            time.sleep(step)
            if panel.poll() is not None:
                raise SystemExit("bench: the panel ended during the long run")
            samples.append((time.time() - start, proc.kib("VmRSS")))
        cpu1 = proc.runtime_ns()
        hwm = proc.kib("VmHWM")
        self.stop(panel)
        self.stop(sim)
        displays = self.displays(name)
        # Growth after the first tenth (start-up, caches, the helper) as a straight-line fit, per minute.
        steady = [s for s in samples if s[0] >= seconds / 10]
        xs = [s[0] / 60 for s in steady]
        ys = [s[1] / 1024 for s in steady]
        mx, my = statistics.mean(xs), statistics.mean(ys)
        slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / max(1e-9, sum((x - mx) ** 2 for x in xs))
        growth = (steady[-1][1] - steady[0][1]) / 1024
        self.row("4", f"peak resident size, {seconds / 60:.0f} min at 50 records/s", hwm / 1024, "MiB", "<=40",
                 hwm / 1024 <= 40,
                 f"resident {samples[0][1] / 1024:.1f} MiB at {samples[0][0]:.0f} s, {samples[-1][1] / 1024:.1f} MiB "
                 f"at the end; {len(displays)} records shown ({len(displays) / seconds:.1f}/s); "
                 f"CPU {(cpu1 - cpu0) / (seconds * 1e9) * 100:.1f} % of a core")
        self.row("4", "  resident growth after the first tenth", growth, "MiB", note=f"fit: {slope * 1024:.1f} KiB a minute")
        self.raw[name] = {"rss_kib": samples}

    # ---- figure 5: start-up --------------------------------------------------------------------------------

    def startup(self, name, repeats):
        sim, link, _ = self.start_sim(name, [])
        device = os.path.realpath(link)
        config = self.write_settings(name, link, 10)
        opened, mapped, on_cpu, queued, sources = [], [], [], [], set()
        for i in range(repeats):
            probe = subprocess.Popen([self.paths["xprobe"], "wait-map", WINDOW_NAME, "10000"],
                                     env=dict(os.environ, DISPLAY=self.display), stdout=subprocess.PIPE, text=True)
            if probe.stdout.readline().strip() != "ready":
                raise SystemExit("bench: kr572-bench-xprobe did not start")
            t0 = mono_ns()
            env = self.panel_env(f"{name}{i}", config)
            panel = subprocess.Popen(self.panel_command(), env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            proc = Proc(panel.pid)
            t_open = None
            while mono_ns() - t0 < 10 * 10**9 and panel.poll() is None:
                if proc.has_fd_to(device):
                    t_open = mono_ns()
                    break
                time.sleep(0.0005)
            line = probe.stdout.readline().split()
            probe.wait()
            try:
                on_cpu.append(proc.runtime_ns() / 1e6)
                queued.append(proc.waited_ns() / 1e6)
            except OSError:
                pass
            self.check_no_clock_right(panel.pid, self.paths["panel"])
            # The panel's own trace, when it has one, tells the open to the nanosecond.
            traced = [int(l.split()[0]) for l in open(env["KR572_TRACE"]) if l.split()[1:2] == ["port-open"]] \
                if os.path.exists(env["KR572_TRACE"]) else []
            if traced:
                t_open = traced[0]
                sources.add("the panel's port-open trace")
            elif t_open is not None:
                sources.add("/proc/<pid>/fd polled every 0.5 ms")
            if t_open is not None:
                opened.append((t_open - t0) / 1e6)
            if len(line) >= 2 and line[1] == "map":
                mapped.append((int(line[0]) - t0) / 1e6)
            self.stop(panel)
            time.sleep(0.3)
        self.stop(sim)
        both = [max(a, b) for a, b in zip(opened, mapped)]
        self.row("5", "start to port open", summary(opened), "ms")
        self.row("5", "start to window mapped", summary(mapped), "ms")
        s = summary(both)
        self.row("5", "start to port open and window mapped", s, "ms", "median<=250",
                 s["n"] > 0 and s["median"] <= 250, f"{repeats} starts; open from {' and '.join(sorted(sources))}; load average "
                 f"{os.getloadavg()[0]:.2f}")
        self.row("5", "  of it: panel on a CPU, up to the map", summary(on_cpu), "ms",
                 note="the panel's threads, from /proc/<pid>/task/*/schedstat (setpriv's exec included)")
        self.row("5", "  of it: panel runnable, waiting for a CPU", summary(queued), "ms")
        self.raw[name] = {"open_ms": opened, "map_ms": mapped}

    # ---- figure 6: flood -----------------------------------------------------------------------------------

    def flood(self, name, floods, mib):
        """Our own feeder on a pty: kr572-sim's --burst gives up when the pty is full, so it cannot send MiBs."""
        master, slave = pty.openpty()
        tty.setraw(master)
        tty.setraw(slave)
        device = os.ttyname(slave)
        link = os.path.join(self.work, name + ".tty")
        os.symlink(device, link)
        sent = []  # (mono ns after the write, record text)
        stop = threading.Event()
        flood_now = threading.Event()
        flooding = threading.Event()
        flood_log = []  # (start ns, end ns, bytes)
        noise = random.Random(1).randbytes(mib << 20)

        def record_at(second):
            t = time.localtime(second)
            return time.strftime("%m/%d/%y  0000%H:%M:%S\r", t).encode()

        def feeder():
            while not stop.is_set():
                now = time.time()
                nxt = int(now) + 1
                time.sleep(max(0, nxt - time.time()))
                if stop.is_set():
                    return
                if flood_now.is_set():
                    flood_now.clear()
                    start = mono_ns()
                    view = memoryview(noise)
                    while view:
                        n = os.write(master, view[:65536])
                        view = view[n:]
                        flooding.set()
                    flood_log.append((start, mono_ns(), len(noise)))
                    continue
                rec = record_at(nxt)
                os.write(master, rec)
                sent.append((mono_ns(), rec.decode()))

        threads = [threading.Thread(target=feeder, daemon=True)]
        threads[0].start()
        config = self.write_settings(name, link, 10)
        panel = self.start_panel(name, config)
        self.check_no_clock_right(panel.pid, self.paths["panel"])
        proc = Proc(panel.pid)
        display_path = os.path.join(self.work, name + ".display")
        time.sleep(4)
        clicks, took, cpu_per_mib, rss_peak, durations, during = [], [], [], [], [], []
        for k in range(floods):
            if k > 0:
                # A second start shows the hidden panel again.
                probe = subprocess.Popen([self.paths["xprobe"], "wait-map", WINDOW_NAME, "5000"],
                                         env=dict(os.environ, DISPLAY=self.display), stdout=subprocess.PIPE, text=True)
                probe.stdout.readline()
                subprocess.run(self.panel_command(), env=self.panel_env(name, config), timeout=10,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                probe.wait()
                time.sleep(2.5)
            clicker = subprocess.Popen([self.paths["xprobe"], "click", WINDOW_NAME, str(HIDE_AT[0]),
                                        str(HIDE_AT[1]), "5000"], env=dict(os.environ, DISPLAY=self.display),
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            if clicker.stdout.readline().strip() != "ready":
                raise SystemExit("bench: the panel's window is not mapped for the click")
            run0 = proc.runtime_ns()
            before = len(flood_log)
            flooding.clear()
            flood_now.set()
            # The click goes in as soon as the first 64 KiB of noise are in the pty.
            flooding.wait(5)
            clicker.stdin.write("go\n")
            clicker.stdin.flush()
            parts = clicker.stdout.readline().split()
            clicker.wait(30)
            in_flood = not flood_log[before:]
            if len(parts) == 3 and parts[2] == "unmap":
                clicks.append((int(parts[1]) - int(parts[0])) / 1e6)
            else:
                clicks.append(float("inf"))
            peak = 0
            while len(flood_log) == before:
                peak = max(peak, proc.kib("VmRSS"))
                time.sleep(0.05)
            start, end, size = flood_log[before]
            durations.append((end - start) / 1e9)
            # The panel may still be reading what the pty held when the writes ended.
            time.sleep(0.5)
            peak = max(peak, proc.kib("VmRSS"))
            run1 = proc.runtime_ns()
            cpu_per_mib.append((run1 - run0) / 1e6 / (size / 2**20))
            rss_peak.append(peak / 1024)
            # Which of the clean records after the flood was shown first.
            time.sleep(4)
            after = [s for s in sent if s[0] > end][:4]
            shown = {t for _, t in self.read_displays(display_path)}
            index = None
            for i, (_, text) in enumerate(after):
                rec = text[:6] + "20" + text[6:8] + "     " + text[14:22]
                if rec in shown:
                    index = i + 1
                    break
            took.append(index)
            during.append(in_flood)
        stop.set()
        threads[0].join(3)
        self.stop(panel)
        os.close(master)
        os.close(slave)
        cs = summary([c for c in clicks if c != float("inf")])
        cs["n"] = len(clicks)
        self.row("6", f"HIDE click to unmap during a {mib} MiB flood", cs, "ms", "<=100",
                 all(c <= 100 for c in clicks), f"{sum(c == float('inf') for c in clicks)} clicks not answered in 5 s; "
                 f"{sum(during)} of {len(during)} answered while the noise was still being written")
        self.row("6", "flood duration at the pty's full speed", summary(durations), "s")
        self.row("6", "panel CPU per MiB of noise", summary(cpu_per_mib), "ms/MiB")
        self.row("6", "peak resident during the flood", summary(rss_peak), "MiB", "bounded",
                 max(rss_peak) <= 40)
        self.row("6", "first clean record shown after the flood", summary([t for t in took if t]), "record #",
                 "<=2", all(t is not None and t <= 2 for t in took),
                 "1 = the first record after the noise; " + ", ".join(str(t) for t in took))
        self.raw[name] = {"click_ms": clicks, "flood_s": durations, "cpu_ms_per_mib": cpu_per_mib, "rss_mib": rss_peak,
                          "record_taken": took}

    # ---- figure 7: micro-benchmarks ------------------------------------------------------------------------

    def micro(self):
        reps = 3 if self.quick else 10
        result = subprocess.run([self.paths["micro"], "--benchmark_format=json", f"--benchmark_repetitions={reps}",
                                 "--benchmark_min_time=" + ("0.05" if self.quick else "0.2")],
                                capture_output=True, text=True, check=True)
        runs = {}
        for b in json.loads(result.stdout)["benchmarks"]:
            if b.get("run_type") == "iteration":
                runs.setdefault(b["run_name"], []).append(b["cpu_time"])
        for name, times in runs.items():
            self.row("7", name, summary(times), "ns")
        self.raw["micro"] = runs


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--paths", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--only", default="micro,steady,hog,startup,flood,long")
    parser.add_argument("--json")
    parser.add_argument("--offset-ms", help="store this [Sync] OffsetMs correction for every panel")
    args = parser.parse_args()
    paths = dict(line.strip().split("=", 1) for line in open(args.paths) if "=" in line)
    only = set(args.only.split(","))

    work = tempfile.mkdtemp(prefix="kr572-bench-")
    bench = Bench(paths, work, args.quick)
    bench.offset_ms = args.offset_ms
    started = time.time()
    try:
        if "micro" in only:
            bench.micro()
        if only & {"steady", "hog", "startup", "flood", "long"}:
            bench.start_xvfb()
        records = 30 if args.quick else 130
        if "steady" in only:
            bench.pty_baseline(200)
            bench.steady("steady", records, hog=False)
        if "hog" in only:
            bench.steady("hog", records, hog=True)
        if "startup" in only:
            bench.startup("startup", 5 if args.quick else 20)
        if "flood" in only:
            bench.flood("flood", 2 if args.quick else 5, 4)
        if "long" in only:
            bench.long_run("long", 60 if args.quick else 1200)
    finally:
        bench.close()
    print()
    with open("/proc/cpuinfo") as f:
        model = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "?")
    print(f"kr572 benchmarks ({'quick' if args.quick else 'full'}), {os.cpu_count()} CPUs, {model}, "
          f"{(time.time() - started) / 60:.1f} min; traces in {work}")
    bench.print_table()
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"rows": bench.rows, "raw": bench.raw}, f, indent=1, default=str)


if __name__ == "__main__":
    main()
