#!/bin/bash
# Runs the libarchive plug-in's benchmark under wine64.
# Usage: run_bench.sh <folder holding axalarc.spi and arc_bench.exe> [data folder]
# The archives (solid 7z files: about 100 MB of mixed files, and 120 files of
# 1 MiB) are made once into the data folder.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
exec bash "$ROOT/bench/common/run_plugin_bench.sh" axalarc.spi arc_bench.exe \
  "${1:?folder with axalarc.spi and arc_bench.exe}" "${2:-$ROOT/build/bench-arc-data}" "$HERE/make_bench.sh" \
  bench.7z solid120.7z
