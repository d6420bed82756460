#!/usr/bin/env bash
# scripts/run builds the program alone (not the tests and benchmarks) and starts it with the
# arguments it was given. cmake, xdpyinfo and the program are stand-ins that note how they
# were called.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat >"$work/bin/cmake" <<'STUB'
#!/usr/bin/env bash
echo "cmake $*" >>"$CALLS"
if [ "$1" = --build ]; then
  mkdir -p "$VELBROOK_BUILD_DIR"
  printf '#!/bin/sh\necho "velbrook $*" >>"%s"\n' "$CALLS" >"$VELBROOK_BUILD_DIR/velbrook"
  chmod +x "$VELBROOK_BUILD_DIR/velbrook"
fi
STUB
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdpyinfo"
chmod +x "$work/bin/cmake" "$work/bin/xdpyinfo"

touch "$work/calls"
PATH="$work/bin:$PATH" CALLS="$work/calls" DISPLAY=:stand-in VELBROOK_BUILD_DIR="$work/build" "$source_dir/scripts/run" picture.png
cat "$work/calls"
fail() { echo "FAIL: $*" >&2; exit 1; }
builds=$(grep -c '^cmake --build' "$work/calls" || true)
[ "$builds" -ge 1 ] || fail "nothing was built"
if grep '^cmake --build' "$work/calls" | grep -qv -- '--target velbrook$'; then
  fail "a build asked for more than the program"
fi
grep -q -- '-DVELBROOK_BENCH=ON' "$work/calls" && fail "the benchmarks were configured"
grep -qx 'velbrook picture.png' "$work/calls" || fail "the program was not started with its arguments"
echo PASS
