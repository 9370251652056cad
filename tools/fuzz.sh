#!/bin/bash
# Fuzzes our archive plug-ins for a time budget (seconds, default 1800):
#   bash tools/fuzz.sh [seconds] [zip,tar,lzh,arc]
# Builds the x86_64 plug-ins and the fuzzing host first. Report:
# build/fuzz/report.txt; inputs with findings: build/fuzz/findings/.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
bash tools/setup.sh x86_64 >/dev/null
bash tools/build.sh x86_64 -DARCLUME_TESTS=ON -DARCLUME_TEST_PARTS=".*" >/dev/null
bash tools/prefix.sh
exec python3 tools/fuzz.py --seconds "${1:-1800}" --plugins "${2:-zip,tar,lzh,arc}" "${@:3}"
