#!/bin/bash
# Runs the ZIP plug-in's benchmark under wine64: zip_bench.exe compares the
# axalzip.spi of the bin folder with a reference build on bench.zip (made
# once into the data folder by make_bench.sh), the two builds' runs taking
# turns. The reference is a copy of the build the first run found, kept in
# the data folder (axalzip-reference.spi): change the plug-in, build, run
# again, and the ratios say what the change did.
#
# Usage: run_bench.sh <folder holding axalzip.spi and zip_bench.exe> [data folder]
# Environment:
#   ZIP_BENCH_ROUNDS    rounds of each comparison (default 5)
#   ZIP_BENCH_MEMBERS   members extracted per round, into memory and to a
#                       folder (default 2000; 0 times the listing only)
#   ZIP_BENCH_RESET=1   takes the bin folder's build as the new reference
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
BIN="$(cd "${1:?folder with axalzip.spi and zip_bench.exe}" && pwd)"
DATA="${2:-$ROOT/build/bench-zip-data}"
[ -f "$DATA/bench.zip" ] || "$HERE/make_bench.sh" "$DATA"
DATA="$(cd "$DATA" && pwd)"
REF="$DATA/axalzip-reference.spi"
if [ "${ZIP_BENCH_RESET:-0}" = 1 ] || [ ! -f "$REF" ]; then
  cp "$BIN/axalzip.spi" "$REF"
  echo "zip bench: the reference is now the build in $BIN" >&2
fi
# Private copies: a rebuild during the run must not swap them.
WORK="$DATA/out"
mkdir -p "$WORK" "$DATA/bin"
cp "$BIN/axalzip.spi" "$BIN/zip_bench.exe" "$DATA/bin/"
mapfile -t args < <(python3 "$ROOT/tools/winpath.py" "$DATA/bench.zip" "$WORK" "$REF" "$DATA/bin/axalzip.spi")
"$ROOT/tools/wine-run.sh" "$DATA/bin/zip_bench.exe" "${ZIP_BENCH_ROUNDS:-5}" "${ZIP_BENCH_MEMBERS:-2000}" \
  "${args[@]}"
rm -rf "$WORK"
