#!/bin/bash
# Runs the TAR / TAR.GZ benchmark under wine64.
# Usage: run_bench.sh <folder holding axaltar.spi and tar_bench.exe> [data folder]
# The archives (about 100 MB of tar) are made once into the data folder.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
BIN="$(cd "${1:?folder with axaltar.spi and tar_bench.exe}" && pwd)"
DATA="${2:-$ROOT/build/bench-tar-data}"
if [ ! -f "$DATA/bench.tar.gz" ]; then
  "$HERE/make_bench.sh" "$DATA"
fi
DATA="$(cd "$DATA" && pwd)"
WORK="$DATA/out"
mkdir -p "$WORK" "$DATA/bin"
# Private copies: a rebuild during the run must not swap the plug-in.
cp "$BIN/axaltar.spi" "$BIN/tar_bench.exe" "$DATA/bin/"
BIN="$DATA/bin"
winpath() { echo "Z:$1" | sed 's,/,\\,g'; }
"$ROOT/tools/wine-run.sh" "$BIN/tar_bench.exe" "$(winpath "$BIN/axaltar.spi")" \
  "$(winpath "$DATA/bench.tar.gz")" "$(winpath "$DATA/bench.tar")" "$(winpath "$WORK")"
rm -rf "$WORK"
