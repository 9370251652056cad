#!/bin/bash
# Makes the release archive for Windows: the shipped 32-bit arclume.exe, our
# 32-bit plug-ins and a registry file naming them, in build/arclume-win32.zip.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
bash tools/setup.sh i686
bash tools/build.sh i686 -DARCLUME_TESTS=OFF
STAGE="$ROOT/build/release/Arclume"
rm -rf "$ROOT/build/release"
mkdir -p "$STAGE"
cp build/i686/bin/arclume.exe build/i686/bin/axalzip.spi build/i686/bin/axaltar.spi build/i686/bin/axallzh.spi \
   build/i686/bin/axalarc.spi "$STAGE/"
bash tools/registry.sh > "$STAGE/arclume.dat"
rm -f build/arclume-win32.zip
(cd "$ROOT/build/release" && zip -q -r "$ROOT/build/arclume-win32.zip" Arclume)
echo "build/arclume-win32.zip"
