#!/usr/bin/env python3
"""Setting the PC clock is refused: the real kr572-panel, its helper kr572-settime and kr572-sim, with the clock
shim failing every clock_settime with EPERM. At update period 10 every update must lead to the link recovery, the
display's tool tip must say why, and the records between the updates must be shown.

The panel runs with the shim preloaded (its helper inherits it) and without CAP_SYS_TIME in reach: nothing here can
move the real clock. Exits 77 (skipped) when a tool is missing.
"""

import argparse
import os
import sys

from kr572e2e import Failed, Session, TITLE, check, missing_tools, SKIP
import kr572trace

RECOVERIES = 3
RATE = 5


def run(args):
    missing = missing_tools(["Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "setpriv"])
    if missing:
        print("skipped: missing " + ", ".join(missing) + " (Debian: xvfb openbox xdotool x11-utils util-linux)")
        return SKIP
    if not os.path.exists(args.shim):
        raise SystemExit("the clock shim %s is missing: the panel must not run without it" % args.shim)
    if not kr572trace.can_drop_clock_right():
        print("skipped: setpriv cannot drop CAP_SYS_TIME here")
        return SKIP

    session = Session()
    trace = os.path.join(session.workdir, "trace")
    shim_log = os.path.join(session.workdir, "shim.log")
    try:
        session.start_desktop()
        link = os.path.join(session.workdir, "clock")
        session.start_sim(args.sim, link, "--rate", str(RATE))
        session.write_settings("[Startup]\nUpdatePeriod=10\nEnabled=1\n[Ports]\nCom1=%s\n" % link)
        env = dict(session.env)
        env.pop("KR572_CLOCK", None)
        env.update(KR572_TRACE=trace, LD_PRELOAD=kr572trace.preload(args.shim), KR572_SHIM_ERRNO="1",
                   KR572_SHIM_LOG=shim_log)
        panel = session.start(kr572trace.no_clock_right() + [args.panel], "panel", env=env)
        session.wait("the panel's window",
                     lambda: session.windows("--all", "--onlyvisible", "--pid", str(panel.pid), "--name", "^%s$" % TITLE))

        def enough():
            if panel.poll() is not None:
                raise Failed("the panel ended")
            found = kr572trace.events(trace)
            recoveries = kr572trace.named(found, "recover")
            return len(recoveries) >= RECOVERIES and kr572trace.named(found, "display", after=recoveries[-1].ns)

        session.wait("%d recoveries" % RECOVERIES, enough, patience=120)
        found = kr572trace.events(trace)
        recoveries = kr572trace.named(found, "recover")
        displays = kr572trace.named(found, "display")

        calls = open(shim_log).read().splitlines() if os.path.exists(shim_log) else []
        check(calls and all(c.startswith("clock_settime 0 ") and c.endswith(" 1") for c in calls),
              "the helper's %d clock settings all went to the shim and were refused with EPERM" % len(calls))
        check(len(calls) == len(recoveries) or len(calls) == len(recoveries) + 1,
              "each refused setting led to one recovery (%d settings, %d recoveries)" % (len(calls), len(recoveries)))

        shown_between = [len(kr572trace.named(found, "display", after=a.ns, before=b.ns))
                         for a, b in zip(recoveries, recoveries[1:])]
        print("records shown between consecutive recoveries: %s; %d shown in all"
              % (shown_between, len(displays)), flush=True)
        check(all(8 <= n <= 10 for n in shown_between),
              "the records between the updates are shown, about 9 of every 10")
        check(kr572trace.named(found, "display", after=recoveries[-1].ns), "records are shown after the last recovery")

        tips = [e.detail for e in kr572trace.named(found, "tooltip")]
        telling = [t for t in tips if "PC clock not set at" in t and "no permission to set the clock" in t]
        check(telling, "the tool tip tells the PC clock was not set, for want of permission")
        print("tool tip: " + telling[-1].replace("|", " / "), flush=True)
        check(not session.windows("--name", "^572set32$"), "no warning box appeared")
        check(panel.poll() is None, "the panel still runs")
        return 0
    except Failed as failure:
        session.report(failure, trace="\n".join(repr(e) for e in kr572trace.events(trace))[-20000:])
        return 1
    finally:
        session.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("panel", help="the kr572-panel program")
    parser.add_argument("sim", help="the kr572-sim program")
    parser.add_argument("shim", help="the clock_settime shim to preload")
    sys.exit(run(parser.parse_args()))


if __name__ == "__main__":
    main()
