#!/bin/bash
# Runs every test: installs what is missing, makes the Wine prefix, builds
# both architectures, runs the x86_64 tests under wine64 and the i686 test
# program under 32-bit Wine. Prints the time of each phase at the end.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"

phases=()
phase_start=$(date +%s)
phase_done() {
  local now
  now=$(date +%s)
  phases+=("$(printf '%-22s %5d s' "$1" $((now - phase_start)))")
  phase_start=$now
}
report() {
  local rc=$?
  # Whatever the run started under Wine ends with it: the prefix's server
  # ends every process of the prefix (a test killed at its time limit
  # leaves Wine's service processes behind), and the Xvfb we started goes.
  if [ -n "${ARCLUME_WINESERVER:-}" ] && [ -n "${ARCLUME_WINEPREFIX:-}" ]; then
    WINEPREFIX="$ARCLUME_WINEPREFIX" "$ARCLUME_WINESERVER" -k >/dev/null 2>&1 || true
  fi
  [ -z "${ARCLUME_XVFB_PID:-}" ] || kill "$ARCLUME_XVFB_PID" 2>/dev/null || true
  echo "== time per phase"
  printf '%s\n' "${phases[@]}"
  exit $rc
}
trap report EXIT

# Both architectures are built and tested: the libraries of both.
bash tools/setup.sh i686 x86_64
phase_done "packages"
source tools/env.sh
arclume_ensure_display own
export ARCLUME_WINEPREFIX="$ROOT/build/wineprefix64"
bash tools/prefix.sh
phase_done "Wine prefix"

bash tools/build.sh x86_64 -DARCLUME_TESTS=ON -DARCLUME_TEST_PARTS=".*"
phase_done "build x86_64"
bash tools/build.sh i686 -DARCLUME_TESTS=ON -DARCLUME_TEST_PARTS=".*"
phase_done "build i686"

# A crashing test program ends at once, instead of waiting in Wine's
# debugger until ctest's time limit.
export WINEDLLOVERRIDES="winedbg.exe=d;${WINEDLLOVERRIDES:-}"
status=0
(cd build/x86_64 && ctest --output-on-failure --timeout 900) || status=1
phase_done "x86_64 tests"
(cd build/i686 && ctest --output-on-failure --timeout 1500) || status=1
phase_done "test_i686"
exit $status
