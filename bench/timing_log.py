"""The program's timing log (VELBROOK_TIMING), as the benches read it: one line per mark,
"<CLOCK_MONOTONIC milliseconds> <name>", appended while the program runs."""
import time


def entries(log):
    """The marks written so far, in order: (milliseconds, name)."""
    try:
        with open(log) as f:
            # A line being written may still lack its name.
            return [(float(t), name.strip()) for t, name in
                    (line.split(" ", 1) for line in f if " " in line)]
    except FileNotFoundError:
        return []


def marks(log, start=0):
    """The marks from entry `start` on, by name: the times of each, in order."""
    found = {}
    for t, name in entries(log)[start:]:
        found.setdefault(name, []).append(t)
    return found


def wait_for(log, event, count=1, start=0, timeout=20):
    """The time of the `count`-th mark `event` from entry `start` on, once it is written; None when
    it is not there within `timeout` seconds."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        times = marks(log, start).get(event, [])
        if len(times) >= count:
            return times[count - 1]
        time.sleep(0.005)
    return None
