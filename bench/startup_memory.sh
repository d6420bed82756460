#!/usr/bin/env bash
# Start-up time and idle resident memory of Velbrook, side by side with Flameshot (Debian's
# flameshot, when installed: scripts/setup --bench) started the same way: on a private display
# with a window manager and a tray host, each run with a fresh HOME and settings folder.
# Start-up is the time until the program's tray icon is embedded in the tray (Velbrook has
# registered its hotkeys before that); memory is VmRSS after some seconds of idling.
#   bench/startup_memory.sh [runs]        (default 5 runs per program)
# Prints figures; fails nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
idle=${VELBROOK_BENCH_IDLE:-5}

if [ -z "${VELBROOK_BENCH_SESSION:-}" ]; then
  [ -x build/velbrook ] && [ -x build/bench/startup_probe ] ||
    { echo "build/velbrook or build/bench/startup_probe is missing: run scripts/bench first" >&2; exit 1; }
  VELBROOK_BENCH_SESSION=1 exec scripts/xsession -- "$0" "$@"
fi

# measure <label> <command...>: one run, each with a fresh HOME and settings folder; prints
# "<label> startup_ms rss_kb". The probe starts the program, watches the window tree through
# one X connection until the program's tray icon is embedded, idles, and reads VmRSS.
measure() {
  local label=$1; shift
  local home; home=$(mktemp -d)
  mkdir -m 700 "$home/run" "$home/tmp"
  local figures
  if figures=$(HOME=$home XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run TMPDIR=$home/tmp \
      XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache build/bench/startup_probe "$idle" "$@" 2>/dev/null); then
    echo "$label $figures"
  else
    echo "$label: no tray icon within 20 s" >&2
  fi
  rm -rf "$home"
}

results=$(mktemp)
trap 'rm -f "$results"' EXIT
command -v flameshot >/dev/null ||
  echo "flameshot is not installed (scripts/setup --bench installs it): Velbrook alone." >&2
# The two programs take turns, so that a change of load on the machine touches both alike.
for ((i = 0; i < runs; i++)); do
  measure velbrook build/velbrook >>"$results"
  if command -v flameshot >/dev/null; then
    measure flameshot flameshot >>"$results"
  fi
done

/usr/bin/python3 - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    label, ms, kb = line.split()
    rows.setdefault(label, []).append((int(ms), int(kb)))
med = {}
for label, values in rows.items():
    ms = statistics.median(v[0] for v in values)
    kb = statistics.median(v[1] for v in values)
    med[label] = (ms, kb)
    print(f"{label:10s} runs {len(values)}  start-up median {ms:7.0f} ms  idle RSS median {kb/1024:7.1f} MiB")
if "velbrook" in med and "flameshot" in med:
    v, f = med["velbrook"], med["flameshot"]
    print(f"ratios     start-up {v[0]/f[0]:.2f}  idle RSS {v[1]/f[1]:.2f}  (Velbrook / Flameshot; goals: <= 0.75 and <= 0.5)")
PY
