#!/bin/bash
# Runs every test: installs what is missing, builds both architectures, runs
# the x86_64 tests under wine64 and the i686 test program under 32-bit Wine.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
bash tools/setup.sh
source tools/env.sh
arclume_ensure_display

bash tools/build.sh x86_64 -DARCLUME_TESTS=ON -DARCLUME_TEST_PARTS=".*"
bash tools/build.sh i686 -DARCLUME_TESTS=ON -DARCLUME_TEST_PARTS=".*"

# Wine keeps one server per prefix; start it once for the whole run.
export ARCLUME_WINEPREFIX="$ROOT/build/wineprefix64"
status=0
(cd build/x86_64 && ctest --output-on-failure --timeout 900) || status=1
(cd build/i686 && ctest --output-on-failure --timeout 1500) || status=1
exit $status
