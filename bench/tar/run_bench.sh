#!/bin/bash
# Runs the TAR / TAR.GZ benchmark under wine64.
# Usage: run_bench.sh <folder holding axaltar.spi and tar_bench.exe> [data folder]
# The archives (about 100 MB of tar) are made once into the data folder.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
exec bash "$ROOT/bench/common/run_plugin_bench.sh" axaltar.spi tar_bench.exe \
  "${1:?folder with axaltar.spi and tar_bench.exe}" "${2:-$ROOT/build/bench-tar-data}" "$HERE/make_bench.sh" \
  bench.tar.gz bench.tar
