#!/bin/bash
# Runs one plug-in benchmark under wine64, on private copies of the plug-in
# and the program (a rebuild during the run must not swap them), with the
# archives and a work folder that is removed afterwards.
# Usage: run_plugin_bench.sh <plug-in> <program> <bin folder> <data folder> <make script> <archive>...
# The make script makes the archives into the data folder when the first is
# not there yet.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
SPI="$1" EXE="$2" BIN="$(cd "$3" && pwd)" DATA="$4" MAKE="$5"
shift 5
if [ ! -f "$DATA/$1" ]; then
  "$MAKE" "$DATA"
fi
DATA="$(cd "$DATA" && pwd)"
WORK="$DATA/out"
mkdir -p "$WORK" "$DATA/bin"
cp "$BIN/$SPI" "$BIN/$EXE" "$DATA/bin/"
# The plug-in, the archives and the work folder as the program sees them.
paths=("$DATA/bin/$SPI")
for a in "$@"; do paths+=("$DATA/$a"); done
paths+=("$WORK")
mapfile -t args < <(python3 "$ROOT/tools/winpath.py" "${paths[@]}")
"$ROOT/tools/wine-run.sh" "$DATA/bin/$EXE" "${args[@]}"
rm -rf "$WORK"
