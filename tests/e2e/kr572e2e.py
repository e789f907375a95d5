"""Shared pieces of the end-to-end tests: a virtual X server with a window manager (and a tray host where a test
wants one), the real programs started in it, and the X queries that check them from outside.

Nothing here is a measure of speed: every wait is bounded only to stop a hung test.
"""

import ctypes
import fcntl
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

SKIP = 77
TITLE = "KR-572 Master Clock Control Center"
TOOLS = ["Xvfb", "openbox", "trayer", "xdotool", "xprop", "xwininfo", "xdpyinfo"]
PATIENCE = 30.0
SUFFIX = b"$KR572\r"
# Below xvfb-run's and above the benchmark's numbers.
DISPLAYS_FROM = 100


class Failed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failed(what)
    print("ok:", what, flush=True)


def missing_tools(tools=TOOLS):
    return [tool for tool in tools if shutil.which(tool) is None]


def twips(left, top, width, height):
    """The centre of a control, in client pixels, from its place in twips (15 to a pixel)."""
    return (left + width // 2) // 15, (top + height // 2) // 15


def _end_with_parent():
    """In the child: a SIGTERM when the test's process dies, so that a test killed by its timeout leaves nothing."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def _open_claim(path):
    """The lock file of a display number, opened to be locked; None when another user's file cannot be opened.

    Read-only, and created only when absent, so that a file left by another user (root's, say) still serves."""
    try:
        return open(path, "rb")
    except FileNotFoundError:
        pass
    except PermissionError:
        return None
    try:
        return open(path, "ab+")
    except OSError:
        return None


class Session:
    """The processes of one test, its private directories and its X display."""

    def __init__(self, workdir=None):
        self.workdir = workdir or tempfile.mkdtemp(prefix="kr572-e2e-")
        self.processes = []
        self.env = None
        self.config = os.path.join(self.workdir, "config")
        self._display_claim = None

    # Processes ---------------------------------------------------------------------------------------------

    def start(self, argv, name, env=None, **kwargs):
        log = open(self.log_path(name), "ab")
        process = subprocess.Popen(argv, env=env or self.env, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True, preexec_fn=_end_with_parent, **kwargs)
        log.close()
        self.processes.append(process)
        return process

    def log_path(self, name):
        return os.path.join(self.workdir, name + ".log")

    def log(self, name):
        path = self.log_path(name)
        return open(path, errors="replace").read() if os.path.exists(path) else ""

    def report(self, failure, **sections):
        """What a failed test prints: the failure, the test's own `sections`, and the tail of every process's log,
        the desktop's included."""
        print("FAILED:", failure)
        for name, text in sections.items():
            print("--- " + name)
            print(text)
        for name in sorted(os.listdir(self.workdir)):
            if name.endswith(".log"):
                print("--- " + name)
                print(self.log(name[:-4])[-5000:])

    def stop(self, process):
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        if process in self.processes:
            self.processes.remove(process)

    def close(self):
        for process in reversed(list(self.processes)):
            self.stop(process)
        if self._display_claim:
            self._display_claim.close()
        shutil.rmtree(self.workdir, ignore_errors=True)

    # The desktop -------------------------------------------------------------------------------------------

    def start_desktop(self, extra_env=None):
        """Xvfb on a display of this test's own and openbox; returns the environment for the programs under test."""
        display = self._start_xvfb()
        home = os.path.join(self.workdir, "home")
        runtime = os.path.join(self.workdir, "runtime")
        for d in (home, self.config, runtime):
            os.makedirs(d, mode=0o700, exist_ok=True)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "QT_", "XDG_", "WAYLAND"))}
        # No session bus: Qt talks XEmbed to trayer instead of looking for a StatusNotifier host.
        env.update(DISPLAY=display, HOME=home, XDG_CONFIG_HOME=self.config,
                   XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb", KR572_CLOCK="dry-run", LC_ALL="C.UTF-8")
        env.update(extra_env or {})
        self.env = env
        # A window manager that lost its first connection is started again rather than failing the test.
        for _ in range(3):
            wm = self.start(["openbox", "--sm-disable"], "openbox")
            if self.wait("the window manager", lambda: wm.poll() is not None or "_NET_SUPPORTING_WM_CHECK(WINDOW)" in
                         self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False)) and wm.poll() is None:
                return env
            self.processes.remove(wm)
        raise Failed("openbox does not stay up: " + self.log("openbox"))

    def _start_xvfb(self):
        """A display number no other test of this run holds, and an Xvfb that answers on it.

        Xvfb's own -displayfd search races between servers started together (two of them can end on one number),
        so the numbers are handed out here under a lock held for the whole test."""
        for number in range(DISPLAYS_FROM, DISPLAYS_FROM + 100):
            claim = _open_claim("/tmp/kr572-e2e-display-%d.lock" % number)
            if claim is None:
                continue
            try:
                fcntl.flock(claim, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                claim.close()
                continue
            if os.path.exists("/tmp/.X%d-lock" % number):
                claim.close()
                continue
            display = ":%d" % number
            server = self.start(["Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"], "xvfb",
                                env=os.environ.copy())
            answers = lambda: server.poll() is not None or subprocess.run(
                ["xdpyinfo", "-display", display], capture_output=True, timeout=PATIENCE).returncode == 0
            self.wait("Xvfb on " + display, answers)
            if server.poll() is None:
                self._display_claim = claim
                return display
            # Taken by a server outside these tests (its socket still bound): the next number.
            self.processes.remove(server)
            claim.close()
        raise Failed("no free display for Xvfb: " + self.log("xvfb"))

    def write_settings(self, text):
        with open(os.path.join(self.config, "572set32.conf"), "w") as f:
            f.write(text)

    def settings(self):
        path = os.path.join(self.config, "572set32.conf")
        return open(path).read() if os.path.exists(path) else ""

    def start_panel(self, panel, name="panel", env=None):
        process = self.start([panel], name, env=env)
        window = self.wait("the panel's window",
                           lambda: self.windows("--all", "--onlyvisible", "--pid", str(process.pid), "--name", "^%s$" % TITLE))
        return process, window[0]

    def start_sim(self, sim, link, *options, name="sim"):
        """kr572-sim with its device linked at `link`; returns the process once the link is there."""
        process = self.start([sim, "--link", link, *options], name)
        self.wait("the simulated clock's device", lambda: os.path.exists(link) or process.poll() is not None)
        if process.poll() is not None:
            raise Failed("kr572-sim ended: " + self.log(name))
        return process

    # X queries ---------------------------------------------------------------------------------------------

    def x(self, *argv, check=True):
        result = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=PATIENCE)
        if check and result.returncode != 0:
            raise Failed("%s failed: %s" % (" ".join(argv), result.stderr.strip()))
        return result.stdout

    def windows(self, *search):
        out = self.x("xdotool", "search", *search, check=False)
        return [int(w) for w in out.split()]

    def info(self, window):
        out = self.x("xwininfo", "-id", str(window))
        fields = dict(re.findall(r"^\s*([A-Za-z -]+):\s+(.*)$", out, re.M))
        return {
            "x": int(fields["Absolute upper-left X"]),
            "y": int(fields["Absolute upper-left Y"]),
            "width": int(fields["Width"]),
            "height": int(fields["Height"]),
            "mapped": fields["Map State"] == "IsViewable",
        }

    def parent(self, window):
        out = self.x("xwininfo", "-children", "-id", str(window))
        return int(re.search(r"Parent window id: (0x[0-9a-f]+)", out).group(1), 16)

    def ancestors(self, window):
        chain = []
        while window:
            window = self.parent(window)
            chain.append(window)
        return chain

    def click(self, x, y):
        self.x("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")

    def click_client(self, window, point):
        """A click at a place of the panel's client area."""
        g = self.info(window)
        self.click(g["x"] + point[0], g["y"] + point[1])

    def wait(self, what, predicate, patience=PATIENCE):
        deadline = time.monotonic() + patience
        while time.monotonic() < deadline:
            value = predicate()
            if value:
                return value
            time.sleep(0.1)
        raise Failed("gave up waiting for " + what)


def read_available(fd, settle=0.3):
    """Everything the far end of a pseudo-terminal has written, once it has been quiet for `settle` seconds."""
    import select
    data = b""
    while True:
        ready, _, _ = select.select([fd], [], [], settle)
        if not ready:
            return data
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            return data
        if not chunk:
            return data
        data += chunk
