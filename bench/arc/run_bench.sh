#!/bin/bash
# Runs the libarchive plug-in's benchmark under wine64.
# Usage: run_bench.sh <folder holding axalarc.spi and arc_bench.exe> [data folder]
# The archive (a solid 7z of about 100 MB of files) is made once into the data folder.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
BIN="$(cd "${1:?folder with axalarc.spi and arc_bench.exe}" && pwd)"
DATA="${2:-$ROOT/build/bench-arc-data}"
if [ ! -f "$DATA/bench.7z" ]; then
  "$HERE/make_bench.sh" "$DATA"
fi
DATA="$(cd "$DATA" && pwd)"
WORK="$DATA/out"
mkdir -p "$WORK" "$DATA/bin"
# Private copies: a rebuild during the run must not swap the plug-in.
cp "$BIN/axalarc.spi" "$BIN/arc_bench.exe" "$DATA/bin/"
BIN="$DATA/bin"
winpath() { echo "Z:$1" | sed 's,/,\\,g'; }
"$ROOT/tools/wine-run.sh" "$BIN/arc_bench.exe" "$(winpath "$BIN/axalarc.spi")" "$(winpath "$DATA/bench.7z")" \
  "$(winpath "$WORK")"
rm -rf "$WORK"
