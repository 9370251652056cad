#!/bin/bash
# Builds Arclume and starts it, with our bundled plug-ins registered (a
# registry file is written beside the program only when there is none).
# Without a display it runs in Xvfb and saves a screenshot, build/arclume.png.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
bash tools/setup.sh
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
sleep 8
import -window root "$ROOT/build/arclume.png"
echo "Arclume is running in Xvfb on $DISPLAY; screenshot: build/arclume.png"
wait
