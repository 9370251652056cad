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
winpath() { echo "Z:$1" | sed 's,/,\\,g'; }
archives=()
for a in "$@"; do archives+=("$(winpath "$DATA/$a")"); done
"$ROOT/tools/wine-run.sh" "$DATA/bin/$EXE" "$(winpath "$DATA/bin/$SPI")" "${archives[@]}" "$(winpath "$WORK")"
rm -rf "$WORK"
