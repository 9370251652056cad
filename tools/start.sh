#!/bin/bash
# Builds Arclume and starts it, with our bundled plug-ins registered (a
# registry file is written beside the program only when there is none).
# Without a display it runs in Xvfb and saves a screenshot, build/arclume.png.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
# Only the libraries of the architecture it starts: the other's take as long
# again and only the tests and the release need them.
bash tools/setup.sh x86_64
bash tools/prefix.sh
bash tools/build.sh x86_64 -DARCLUME_TESTS=OFF
BIN="$ROOT/build/x86_64/bin"
[ -f "$BIN/arclume.dat" ] || bash tools/registry.sh > "$BIN/arclume.dat"
had_display=1
[ -n "${DISPLAY:-}" ] || had_display=0
source tools/env.sh
arclume_ensure_display
if [ $had_display = 1 ]; then
  exec tools/wine-run.sh "$BIN/arclume.exe"
fi
tools/wine-run.sh "$BIN/arclume.exe" &
app=$!
# The screenshot waits for Arclume's main window (by its caption), not for
# a fixed time: Wine's first start in a prefix can take a while.
arclume_window_shown() {
  local id
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/"Arclume"/ {print $1}'); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'IsViewable' && return 0
  done
  return 1
}
shown=0
for _ in $(seq 1 600); do
  if arclume_window_shown; then shown=1; break; fi
  kill -0 "$app" 2>/dev/null || break
  sleep 0.2
done
if [ $shown = 0 ]; then
  echo "Arclume's window did not appear" >&2
  exit 1
fi
sleep 1  # let it paint
import -window root "$ROOT/build/arclume.png"
echo "Arclume is running in Xvfb on $DISPLAY; screenshot: build/arclume.png"
wait "$app"
