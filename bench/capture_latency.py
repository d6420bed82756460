#!/usr/bin/python3
"""Time of a region capture seen from outside, on private X displays of two sizes.

For each size the program runs hidden on its own display (scripts/xsession) with its timing
log on (VELBROOK_TIMING). The script presses Ctrl+Super+Print with xdotool, waits for the
overlay, drags a rectangle and double-clicks it, and reads the program's marks:
  key -> overlay on screen      from just before xdotool sends the key to "overlay-shown"
  double-click -> preview shown from "zone-chosen" to "preview-shown"
Times are CLOCK_MONOTONIC milliseconds on both sides; the first figure includes starting
xdotool (a few milliseconds). Figures only: nothing fails.

  bench/capture_latency.py [build dir] [rounds]
"""
import os
import subprocess
import sys
import tempfile
import time

from timing_log import entries, marks, wait_for

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZES = ["1920x1080", "3840x2160"]


def inner(build, rounds):
    """Runs on the private display: one program, several captures."""
    # A desktop has drawn its wallpaper over the whole screen long before the first capture.
    # A bare Xvfb screen has never been drawn: the X server's first write over it (the overlay)
    # then faults in its screen memory page by page, a cost of this test server alone
    # (VELBROOK_BENCH_BARE=1 keeps the screen bare to see it).
    if not os.environ.get("VELBROOK_BENCH_BARE"):
        subprocess.run(["xsetroot", "-solid", "#3a6ea5"], check=True)
    work = tempfile.mkdtemp()
    log = os.path.join(work, "timing.log")
    env = dict(os.environ, VELBROOK_TIMING=log, XDG_CONFIG_HOME=work)
    prog = subprocess.Popen([os.path.join(build, "velbrook"), "/minimized"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    results = []
    try:
        time.sleep(3)
        for _ in range(rounds):
            start = len(entries(log))
            sent = time.monotonic() * 1000
            subprocess.run(["xdotool", "key", "ctrl+super+Print"], check=True)
            if subprocess.run(["timeout", "10", "xdotool", "search", "--sync", "--onlyvisible", "--name",
                               "^Velbrook capture$"], stdout=subprocess.DEVNULL).returncode != 0:
                print("no overlay: are the global hotkeys available?")
                return
            time.sleep(0.8)
            # A pause after each step: the window manager holds the pointer while it handles a
            # press, and a warp made meanwhile would reach the program before the release.
            subprocess.run(["xdotool", "mousemove", "100", "100", "sleep", "0.15", "mousedown", "1", "sleep", "0.15",
                            "mousemove", "200", "200", "sleep", "0.15", "mousemove", "500", "400", "sleep", "0.15",
                            "mouseup", "1", "sleep", "0.15", "mousemove", "300", "300"], check=True)
            time.sleep(0.3)
            subprocess.run(["xdotool", "click", "--repeat", "2", "--delay", "60", "1"], check=True)
            if wait_for(log, "preview-shown", start=start, timeout=15) is None:
                print("no preview mark; marks: %s" % entries(log)[start:])
                return
            first = {name: times[0] for name, times in marks(log, start).items()}
            if os.environ.get("VELBROOK_BENCH_MARKS"):
                print("  marks: " + ", ".join("%s +%.0f" % (n, t - sent) for n, t in sorted(first.items(), key=lambda m: m[1])))
            results.append((first["overlay-shown"] - sent, first["preview-shown"] - first["zone-chosen"],
                            first["snapshot-done"] - first["snapshot-start"]))
            time.sleep(0.5)
            subprocess.run(["xdotool", "key", "ctrl+super+i"])  # hide the window again
            time.sleep(0.5)
    finally:
        prog.terminate()
        prog.wait()
    size = subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout
    dims = [l.split()[1] for l in size.splitlines() if "dimensions:" in l]
    print("display %s, %d rounds (first round: new buffers)" % (dims[0] if dims else "?", len(results)))
    for i, (overlay, preview, snap) in enumerate(results):
        print("  round %d: key -> overlay %.0f ms (snapshot %.0f ms); double-click -> preview %.0f ms"
              % (i + 1, overlay, snap, preview))
    if results:
        later = results[1:] or results
        print("  median of later rounds: key -> overlay %.0f ms, double-click -> preview %.0f ms"
              % (sorted(r[0] for r in later)[len(later) // 2], sorted(r[1] for r in later)[len(later) // 2]))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--inner":
        inner(sys.argv[2], int(sys.argv[3]))
        return
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    rounds = sys.argv[2] if len(sys.argv) > 2 else "4"
    print("load average: %s" % open("/proc/loadavg").read().split()[0:3])
    for size in SIZES:
        subprocess.run([os.path.join(ROOT, "scripts", "xsession"), "--size", size, "--",
                        "/usr/bin/python3", os.path.abspath(__file__), "--inner", build, rounds])


if __name__ == "__main__":
    main()
