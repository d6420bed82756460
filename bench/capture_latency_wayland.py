#!/usr/bin/python3
"""Time of a region capture seen from outside, on a headless sway with the desktop portal.

For each output size, the session of the Wayland tests (tests/support/wayland_session.sh: sway,
pipewire, xdg-desktop-portal with its wlr backend) runs the program with its timing log on
(VELBROOK_TIMING); as root, everything runs as the tests' account, since sway refuses root. Each
round launches `velbrook --capture-region`, waits for the overlay, drags a rectangle and
double-clicks it with the tests' virtual pointer (build/tests/wayland/wayland_pointer):
  launch -> overlay on screen   from just before the launch to sway's event for the overlay
                                covering the output ("overlay-shown", the program's own mark
                                after its first paint, beside it)
  double-click -> preview shown from "zone-chosen" to "preview-shown"
and the snapshot's share of the first figure ("snapshot-start" to "snapshot-done"). Each size
runs twice, side by side: through sway's own screen copy (the pixels straight into shared
memory), then through the desktop portal alone (VELBROOK_WAYLAND_SCREENCOPY=0: the portal asks
grim for a PNG file and the program decodes it), as on desktops without the screen copy. Times are
CLOCK_MONOTONIC milliseconds on every side. Figures only: nothing fails.

  bench/capture_latency_wayland.py [build dir] [rounds]
"""
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from timing_log import marks, wait_for

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZES = [(1920, 1080), (3840, 2160)]
ACCOUNT = "velbrook-wl"


def as_account(command):
    if os.geteuid() != 0:
        return command
    pw = pwd.getpwnam(ACCOUNT)
    return ["setpriv", "--reuid=%d" % pw.pw_uid, "--regid=%d" % pw.pw_gid, "--clear-groups", "--"] + command


def now():
    return time.monotonic() * 1000


def run_size(build, size, rounds, route):
    work = tempfile.mkdtemp(prefix="wayland-bench-", dir=build)
    os.chmod(work, 0o755)
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    config = os.path.join(work, "sway.conf")
    with open(config, "w") as f:
        f.write("output HEADLESS-1 resolution %dx%d position 0 0\nxwayland disable\ndefault_border none\n"
                "focus_follows_mouse no\n" % size)
    settings = os.path.join(work, "config", "Korvath", "Velbrook")
    os.makedirs(settings)
    with open(os.path.join(settings, "velbrook.ini"), "w") as f:
        f.write("[Main]\r\nKey binding hint shown=1\r\n")
    program = os.path.join(build, "velbrook")
    if os.geteuid() == 0:
        if subprocess.run(["id", ACCOUNT], capture_output=True).returncode != 0:
            subprocess.run(["useradd", "-M", "-d", "/nonexistent", "-s", "/bin/sh", ACCOUNT], check=True)
        pw = pwd.getpwnam(ACCOUNT)
        for base, dirs, files in os.walk(work):
            for name in [base] + [os.path.join(base, n) for n in dirs + files]:
                os.chown(name, pw.pw_uid, pw.pw_gid)
    env = {"PATH": "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", "HOME": work, "XDG_RUNTIME_DIR": runtime,
           "LANG": "C.UTF-8"}
    session = subprocess.Popen(as_account(["dbus-run-session", "--", "/bin/sh",
                                           os.path.join(ROOT, "tests", "support", "wayland_session.sh"), config]),
                               env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True, start_new_session=True)
    for line in session.stdout:
        line = line.strip()
        if line == "READY":
            break
        if "=" in line:
            key, value = line.split("=", 1)
            env[key] = value
    else:
        print("%dx%d: the session did not start" % size)
        return
    log = os.path.join(work, "timing.log")
    app_env = dict(env, XDG_CONFIG_HOME=os.path.join(work, "config"), TMPDIR=work, VELBROOK_TIMING=log)
    if route == "portal":
        app_env["VELBROOK_WAYLAND_SCREENCOPY"] = "0"
    app = subprocess.Popen(as_account([program]), env=app_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pointer = subprocess.Popen(as_account([os.path.join(build, "tests", "wayland", "wayland_pointer"),
                                           str(size[0]), str(size[1])]),
                               env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    pointer.stdout.readline()

    def move(*lines):
        for l in lines:
            pointer.stdin.write(l + "\n")
            pointer.stdin.flush()
            pointer.stdout.readline()

    # sway's window events, stamped as they arrive.
    mapped = []
    events = subprocess.Popen(as_account(["swaymsg", "-m", "-r", "-t", "subscribe", '["window"]']), env=env,
                              stdout=subprocess.PIPE, text=True)

    def listen():
        for line in events.stdout:
            try:
                e = json.loads(line)
            except ValueError:
                continue
            # The overlay maps untitled, then takes its title and the whole output.
            c = e.get("container", {})
            if e.get("change") == "fullscreen_mode" and c.get("name") == "Velbrook capture":
                mapped.append(now())
    threading.Thread(target=listen, daemon=True).start()

    results = []
    try:
        time.sleep(2)
        w, h = size
        for r in range(1, rounds + 1):
            move("move %d %d" % (w - 10, h - 10))
            time.sleep(0.5)
            sent = now()
            subprocess.run(as_account([program, "--capture-region"]), env=app_env, check=True)
            shown = wait_for(log, "overlay-shown", r)
            end = time.monotonic() + 10
            while len(mapped) < r and time.monotonic() < end:
                time.sleep(0.005)
            if shown is None or len(mapped) < r:
                print("%dx%d: no overlay in round %d; marks %s" % (w, h, r, marks(log)))
                return
            time.sleep(0.5)
            move("move 100 100", "down 272", "move 200 200", "move 500 400", "up 272", "move 300 300",
                 "down 272", "up 272", "down 272", "up 272")
            preview = wait_for(log, "preview-shown", r)
            if preview is None:
                print("%dx%d: no preview in round %d" % (w, h, r))
                return
            m = marks(log)
            results.append((mapped[r - 1] - sent, shown - sent, preview - m["zone-chosen"][r - 1],
                            m["snapshot-done"][r - 1] - m["snapshot-start"][r - 1]))
            time.sleep(0.5)
    finally:
        for p in (pointer, events, app):
            p.terminate()
        session.stdin.close()
        time.sleep(1)
        try:
            os.killpg(session.pid, 15)
        except ProcessLookupError:
            pass
        session.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("output %dx%d through the %s, %d rounds (first round: new buffers)"
          % (size[0], size[1], "screen copy" if route == "copy" else "portal", len(results)))
    for i, (on_screen, mark, preview, snap) in enumerate(results):
        print("  round %d: launch -> overlay on screen %.0f ms (program's mark %.0f ms, snapshot %.0f ms); "
              "double-click -> preview %.0f ms" % (i + 1, on_screen, mark, snap, preview))
    later = results[1:] or results
    if later:
        med = lambda k: sorted(x[k] for x in later)[len(later) // 2]
        print("  median of later rounds: launch -> overlay %.0f ms (snapshot %.0f ms), double-click -> preview %.0f ms"
              % (med(0), med(3), med(2)))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    print("load average: %s" % open("/proc/loadavg").read().split()[0:3])
    for size in SIZES:
        for route in ("copy", "portal"):
            run_size(build, size, rounds, route)


if __name__ == "__main__":
    main()
