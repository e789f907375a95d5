#!/usr/bin/env python3
"""The real kr572-panel on a virtual X server with a window manager and a tray host, checked from outside.

Starts Xvfb, openbox, the panel and then trayer, maps Com1 to a pseudo-terminal held here, and checks the window's title, its
client size, its absence from the task bar, hiding and the tray icon's way back, the icon's return after the
tray host restarts, the single instance, and the close box. Exits 77 (skipped) when a tool is missing.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
TITLE = "KR-572 Master Clock Control Center"
TOOLS = ["Xvfb", "openbox", "trayer", "xdotool", "xprop", "xwininfo"]
PATIENCE = 30.0  # seconds; only against hangs, never a measure of speed
HIDE_CENTRE = (424 + 24, 80 + 12)  # the "HIDE" button's centre in the client area


class Failed(Exception):
    pass


class Session:
    def __init__(self, panel, workdir):
        self.panel = panel
        self.workdir = workdir
        self.processes = []
        self.env = None

    # Processes ---------------------------------------------------------------------------------------------

    def start(self, argv, name, **kwargs):
        log = open(os.path.join(self.workdir, name + ".log"), "ab")
        process = subprocess.Popen(argv, env=self.env, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True, **kwargs)
        log.close()
        self.processes.append(process)
        return process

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

    def stop_all(self):
        for process in reversed(self.processes):
            self.stop(process)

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

    def wait(self, what, predicate):
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            value = predicate()
            if value:
                return value
            time.sleep(0.1)
        raise Failed("gave up waiting for " + what)


def check(condition, what):
    if not condition:
        raise Failed(what)
    print("ok:", what)


def run(args):
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print("skipped: missing " + ", ".join(missing) + " (Debian: xvfb openbox trayer xdotool x11-utils)")
        return SKIP

    workdir = tempfile.mkdtemp(prefix="kr572-e2e-")
    session = Session(args.panel, workdir)
    master = slave = None
    try:
        # A free display: Xvfb writes the number it took to the descriptor.
        read_end, write_end = os.pipe()
        session.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                             "xvfb", pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                raise Failed("Xvfb did not start")
            number += chunk
        os.close(read_end)

        home = os.path.join(workdir, "home")
        config = os.path.join(workdir, "config")
        runtime = os.path.join(workdir, "runtime")
        for d in (home, config, runtime):
            os.makedirs(d, mode=0o700)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "QT_", "XDG_", "WAYLAND"))}
        # No session bus: Qt talks XEmbed to trayer instead of looking for a StatusNotifier host.
        env.update(DISPLAY=":" + number.decode().strip(), HOME=home, XDG_CONFIG_HOME=config,
                   XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb", KR572_CLOCK="dry-run", LC_ALL="C.UTF-8")
        session.env = env

        session.start(["openbox", "--sm-disable"], "openbox")
        session.wait("the window manager", lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in
                     session.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False))
        master, slave = os.openpty()
        with open(os.path.join(config, "572set32.conf"), "w") as f:
            f.write("[Ports]\nCom1=%s\n" % os.ttyname(slave))

        panel = session.start([args.panel], "panel")
        window = session.wait("the panel's window", lambda: session.windows("--onlyvisible", "--name", "^%s$" % TITLE))
        check(len(window) == 1, "one panel window")
        window = window[0]

        # The tray host comes after the panel: the icon must still reach it.
        trayer_argv = ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                       "--height", "28", "--SetDockType", "true", "--transparent", "false"]
        trayer = session.start(trayer_argv, "trayer")

        # The clock talks while the test looks: records go on arriving behind a hidden panel too.
        os.write(master, b"\r12/31/99  000023:59:58\r12/31/99  000023:59:59\r")

        names = session.x("xprop", "-id", str(window), "WM_NAME", "_NET_WM_NAME")
        check('WM_NAME(STRING) = "%s"' % TITLE in names and '"%s"' % TITLE in names.split("_NET_WM_NAME")[1],
              "the title is \"%s\"" % TITLE)
        geometry = session.info(window)
        check((geometry["width"], geometry["height"]) == (513, 353), "the client area is 513 x 353")

        def skips_taskbar():
            return "_NET_WM_STATE_SKIP_TASKBAR" in session.x("xprop", "-id", str(window), "_NET_WM_STATE")

        check(skips_taskbar(), "_NET_WM_STATE holds _NET_WM_STATE_SKIP_TASKBAR")

        def tray_icon(host):
            """The panel's icon window, once the tray host has embedded it."""
            host_windows = set(session.windows("--pid", str(host.pid)))
            for w in session.windows("--onlyvisible", "--pid", str(panel.pid)):
                if w != window and host_windows.intersection(session.ancestors(w)):
                    return w
            return None

        icon = session.wait("the tray icon in trayer", lambda: tray_icon(trayer))
        print("ok: the tray icon reaches a tray host that started after the panel")

        def hide():
            g = session.info(window)
            session.click(g["x"] + HIDE_CENTRE[0], g["y"] + HIDE_CENTRE[1])
            session.wait("the panel to hide", lambda: not session.info(window)["mapped"])

        def click_icon(w):
            g = session.info(w)
            session.click(g["x"] + g["width"] // 2, g["y"] + g["height"] // 2)

        hide()
        print("ok: HIDE hides the panel")
        click_icon(icon)
        session.wait("the panel to come back", lambda: session.info(window)["mapped"])
        print("ok: a click on the tray icon shows the panel again")
        session.wait("the panel to have the focus",
                     lambda: session.x("xdotool", "getactivewindow", check=False).strip() == str(window))
        print("ok: the panel has the focus")
        check(skips_taskbar(), "shown again, it still stays off the task bar")

        session.stop(trayer)
        session.processes.remove(trayer)
        trayer = session.start(trayer_argv, "trayer")
        icon = session.wait("the icon in the restarted trayer", lambda: tray_icon(trayer))
        print("ok: the icon comes back when the tray host restarts")
        hide()
        click_icon(icon)
        session.wait("the panel to come back through the new icon", lambda: session.info(window)["mapped"])
        print("ok: the new icon shows the panel too")

        hide()
        second = session.start([args.panel], "panel-second")
        try:
            status = second.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            raise Failed("a second kr572-panel did not end")
        check(status == 0, "a second start ends with status 0")
        session.wait("the first panel to show itself", lambda: session.info(window)["mapped"])
        print("ok: the second start shows the hidden first panel")
        check(panel.poll() is None, "the first panel still runs")
        check(len(session.windows("--name", "^%s$" % TITLE)) == 1, "there is one panel window")

        # A killed panel leaves its socket behind; the next start must not take it for a running panel.
        panel.kill()
        panel.wait()
        session.wait("the killed panel's window to go", lambda: not session.windows("--name", "^%s$" % TITLE))
        panel = session.start([args.panel], "panel-after-kill")
        window = session.wait("a new panel after the kill",
                              lambda: session.windows("--onlyvisible", "--name", "^%s$" % TITLE))[0]
        print("ok: a panel starts after one was killed")

        session.x("xdotool", "windowactivate", "--sync", str(window))
        session.x("xdotool", "key", "--clearmodifiers", "alt+F4")
        try:
            status = panel.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            raise Failed("the panel did not end after its close box")
        check(status == 0, "the close box ends the program with status 0")
        check(tray_icon(trayer) is None, "the tray icon is gone")
        return 0
    except Failed as failure:
        print("FAILED:", failure)
        for name in ("panel", "panel-second", "panel-after-kill"):
            path = os.path.join(workdir, name + ".log")
            if os.path.exists(path):
                print("--- %s.log" % name)
                print(open(path, errors="replace").read())
        return 1
    finally:
        session.stop_all()
        for fd in (master, slave):
            if fd is not None:
                os.close(fd)
        shutil.rmtree(workdir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("panel", help="the kr572-panel program")
    sys.exit(run(parser.parse_args()))


if __name__ == "__main__":
    main()
