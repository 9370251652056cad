#!/bin/bash
# Makes the release archives for Windows: the shipped 32-bit arclume.exe, our
# 32-bit plug-ins and a registry file naming them, in build/arclume-win32.zip,
# stripped; and their symbols, for reading crash reports, in
# build/arclume-win32-symbols.zip (one <file>.debug per shipped file, which
# the shipped file names in its .gnu_debuglink section: gdb and addr2line
# find them when they lie beside it).
#
#   tools/release.sh               set-up, the i686 build, then the archives
#   tools/release.sh --no-build    the archives from build/i686/bin as it is
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
if [ "${1:-}" != "--no-build" ]; then
  bash tools/setup.sh i686
  bash tools/build.sh i686 -DARCLUME_TESTS=OFF
fi
TRIPLE=i686-w64-mingw32
SHIPPED=(arclume.exe axalzip.spi axaltar.spi axallzh.spi axal7z.spi axalarc.spi)
STAGE="$ROOT/build/release/Arclume"
SYMBOLS="$ROOT/build/release/Arclume-symbols"
rm -rf "$ROOT/build/release"
mkdir -p "$STAGE" "$SYMBOLS"
for f in "${SHIPPED[@]}"; do
  cp "build/i686/bin/$f" "$STAGE/"
  # Symbols out, the file stripped, and the link from the file to its
  # symbols (name and CRC) added last, so that it survives the strip.
  $TRIPLE-objcopy --only-keep-debug "$STAGE/$f" "$SYMBOLS/$f.debug"
  $TRIPLE-strip --strip-all "$STAGE/$f"
  (cd "$SYMBOLS" && $TRIPLE-objcopy --add-gnu-debuglink="$f.debug" "$STAGE/$f")
done
bash tools/registry.sh > "$STAGE/arclume.dat"
rm -f build/arclume-win32.zip build/arclume-win32-symbols.zip
(cd "$ROOT/build/release" && zip -q -r "$ROOT/build/arclume-win32.zip" Arclume)
(cd "$ROOT/build/release" && zip -q -r "$ROOT/build/arclume-win32-symbols.zip" Arclume-symbols)
# The sizes the README gives.
(cd "$STAGE" && ls -l "${SHIPPED[@]}" | awk '{ printf "%-12s %9d bytes\n", $9, $5 }')
ls -l build/arclume-win32.zip build/arclume-win32-symbols.zip | awk '{ printf "%s %d bytes\n", $9, $5 }'
