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
  [ -x build/velbrook ] || { echo "build/velbrook is missing: build first" >&2; exit 1; }
  VELBROOK_BENCH_SESSION=1 exec scripts/xsession -- "$0" "$@"
fi

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# The tray icon: a small mapped window of the process (the tray host has embedded it).
tray_icon_shown() {
  local pid=$1 w
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
    if [ "${WIDTH:-999}" -le 64 ] && [ "${HEIGHT:-999}" -le 64 ]; then
      return 0
    fi
  done
  return 1
}

# measure <label> <command...>: one run; prints "<label> startup_ms rss_kb".
measure() {
  local label=$1; shift
  local home; home=$(mktemp -d)
  mkdir -m 700 "$home/run" "$home/tmp"
  local start; start=$(now_ms)
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run TMPDIR=$home/tmp \
    XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache "$@" >/dev/null 2>&1 &
  local pid=$!
  local shown=""
  while kill -0 "$pid" 2>/dev/null; do
    if tray_icon_shown "$pid"; then shown=$(now_ms); break; fi
    [ $(( $(now_ms) - start )) -gt 20000 ] && break
    sleep 0.005
  done
  if [ -z "$shown" ]; then
    echo "$label: no tray icon within 20 s" >&2
    kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
    rm -rf "$home"; return 0
  fi
  sleep "$idle"
  local rss; rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  echo "$label $((shown - start)) $rss"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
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
