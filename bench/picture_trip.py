#!/usr/bin/python3
"""A picture's trip through the program, seen from outside, side by side with the tools that
do the same work (ImageMagick's convert, curl), on a private X display.

  launch -> labels     `velbrook big.png` (4000 x 3000 PNG) until the size labels are on the
                       screen, against `/usr/bin/convert big.png null:`
  paste -> labels      Ctrl+V of the http address of a 50 MB PNG (a local python http server)
                       until the labels are on the screen, against `curl -o` + `convert null:`
  held picture         VmRSS with the picture shown minus VmRSS of the same program idle, as a
                       multiple of the picture's raw RGBA size (width x height x 4)
  editor peak          VmHWM once the built-in editor shows the picture, minus the idle VmRSS,
                       as a multiple of the raw RGBA size

The program's side is read from its timing log (VELBROOK_TIMING); times are CLOCK_MONOTONIC
milliseconds on both sides. The two sides take turns; medians are printed. Figures only.

  bench/picture_trip.py [build dir] [runs]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time
import zlib
import struct

from timing_log import entries, wait_for

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CONVERT = "/usr/bin/convert"  # never a stand-in earlier on PATH


def png_bytes(width, height, channels, rows):
    """A PNG of 8-bit samples from an iterable of raw rows (filter byte included)."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    color = {3: 2, 4: 6}[channels]
    ihdr = struct.pack(">IIBBBBB", width, height, 8, color, 0, 0, 0)
    packer = zlib.compressobj(1)
    data = b"".join(packer.compress(r) for r in rows) + packer.flush()
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", data) + chunk(b"IEND", b"")


def fixtures(folder):
    """big.png: a 4000 x 3000 photo-like picture; two PNGs of about 50 MB of RGBA noise, one wide
    and one tall, pasted in turn so that the size labels change at every paste."""
    os.makedirs(folder, exist_ok=True)
    big = os.path.join(folder, "big.png")
    if not os.path.exists(big):
        subprocess.run([CONVERT, "-seed", "7", "-size", "4000x3000", "plasma:fractal", "-blur", "0x2",
                        "-depth", "8", "PNG24:" + big + ".tmp"], check=True)
        os.rename(big + ".tmp", big)
    remotes = []
    for name, w, h in (("remote.png", 4000, 3125), ("remote-tall.png", 3125, 4000)):
        remote = os.path.join(folder, name)
        if not os.path.exists(remote):
            with open(remote + ".tmp", "wb") as f:
                f.write(png_bytes(w, h, 4, (b"\0" + os.urandom(w * 4) for _ in range(h))))
            os.rename(remote + ".tmp", remote)
        remotes.append(name)
    return big, remotes


def status(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def timed(commands):
    start = time.monotonic()
    for c in commands:
        subprocess.run(c, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.monotonic() - start) * 1000


class Program:
    """One velbrook with a fresh settings and temporary folder and its timing log."""

    def __init__(self, build, args):
        self.work = tempfile.mkdtemp()
        self.log = os.path.join(self.work, "timing.log")
        os.makedirs(os.path.join(self.work, "tmp"))
        env = dict(os.environ, VELBROOK_TIMING=self.log, XDG_CONFIG_HOME=self.work,
                   TMPDIR=os.path.join(self.work, "tmp"))
        self.started = time.monotonic() * 1000
        self.proc = subprocess.Popen([os.path.join(build, "velbrook")] + args, env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def window(self):
        for _ in range(200):
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)],
                                 capture_output=True, text=True).stdout.split()
            if out:
                return out[0]
            time.sleep(0.05)
        return None

    def end(self):
        self.proc.terminate()
        self.proc.wait()
        subprocess.run(["rm", "-rf", self.work])


def inner(build, runs):
    data = os.path.join(build, "bench-data")
    big, remotes = fixtures(data)
    raw = 4000 * 3000 * 4
    launch, convert, held, editor = [], [], [], []
    for _ in range(runs):
        idle = Program(build, [])
        idle.window()
        time.sleep(2)
        idle_rss = status(idle.proc.pid, "VmRSS")
        idle.end()

        p = Program(build, [big])
        t = wait_for(p.log, "labels-shown", timeout=30)
        if t is None:
            print("no labels-shown mark")
            p.end()
            return
        launch.append(t - p.started)
        time.sleep(2)
        held.append((status(p.proc.pid, "VmRSS") - idle_rss) * 1024 / raw)
        # The editor through the preview's menu: a click opens it, the keys choose "Edit".
        win = p.window()
        subprocess.run(["xdotool", "windowactivate", "--sync", win], stderr=subprocess.DEVNULL)
        geo = subprocess.run(["xdotool", "getwindowgeometry", win], capture_output=True, text=True).stdout
        pos = [l.split()[1] for l in geo.splitlines() if "Position" in l][0].split(",")
        subprocess.run(["xdotool", "mousemove", str(int(pos[0]) + 120), str(int(pos[1]) + 120), "click", "1",
                        "sleep", "0.5", "key", "Down", "Down", "Down", "Return"])
        if subprocess.run(["timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--name",
                           "^Image editor$"], stdout=subprocess.DEVNULL).returncode == 0:
            time.sleep(2)
            editor.append((status(p.proc.pid, "VmHWM") - idle_rss) * 1024 / raw)
        else:
            print("the editor did not open")
        p.end()
        convert.append(timed([[CONVERT, big, "null:"]]))

    server = subprocess.Popen(["/usr/bin/python3", os.path.join(ROOT, "tests", "support", "httpserver.py"),
                               "--root", data], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline())
    paste, fetch = [], []
    try:
        for i in range(runs):
            # A new program each time: after a paste the focus may rest in the description,
            # where Ctrl+V pastes text.
            p = Program(build, [])
            win = p.window()
            address = "http://127.0.0.1:%d/%s" % (port, remotes[i % 2])
            subprocess.run(["xclip", "-selection", "clipboard"], input=address.encode(), check=True)
            time.sleep(1)
            subprocess.run(["xdotool", "windowactivate", "--sync", win], stderr=subprocess.DEVNULL)
            sent = time.monotonic() * 1000
            subprocess.run(["xdotool", "key", "ctrl+v"], check=True)
            t = wait_for(p.log, "labels-shown", timeout=30)
            marks = entries(p.log)
            p.end()
            if t is None:
                print("no labels-shown mark after the paste")
                continue
            paste.append(t - sent)
            if os.environ.get("VELBROOK_BENCH_MARKS"):
                print("  paste marks: " + ", ".join("%s +%.0f" % (name, t - sent) for t, name in marks))
            local = os.path.join(data, "fetched.png")
            fetch.append(timed([["curl", "-s", "-o", local, address], [CONVERT, local, "null:"]]))
            os.remove(local)
    finally:
        server.stdin.close()
        server.wait()

    med = statistics.median
    print("%d runs, load average %s" % (runs, open("/proc/loadavg").read().split()[0:3]))
    print("launch -> labels   %6.0f ms   convert null: %6.0f ms   ratio %.2f (goal <= 1.3)"
          % (med(launch), med(convert), med(launch) / med(convert)))
    if paste:
        print("paste -> labels    %6.0f ms   curl + convert %5.0f ms   ratio %.2f (goal <= 1.1)"
              % (med(paste), med(fetch), med(paste) / med(fetch)))
    print("held picture       %.2f x raw RGBA over idle (goal <= 1.1 + the preview)" % med(held))
    if editor:
        print("editor peak        %.2f x raw RGBA over idle (VmHWM; goal <= 2.5)" % med(editor))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--inner":
        inner(sys.argv[2], int(sys.argv[3]))
        return
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    runs = sys.argv[2] if len(sys.argv) > 2 else "5"
    subprocess.run([os.path.join(ROOT, "scripts", "xsession"), "--", "/usr/bin/python3",
                    os.path.abspath(__file__), "--inner", build, runs])


if __name__ == "__main__":
    main()
