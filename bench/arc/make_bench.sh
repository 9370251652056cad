#!/bin/bash
# Makes the benchmark archive: the ~100 MB tree of bench/tar/make_bench.sh
# (deterministic files of mixed sizes and kinds in nested folders) packed by
# 7-Zip as one solid LZMA2 block, bench.7z. Usage: make_bench.sh <output-dir> [MB]
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
OUT="${1:?output directory}"
MB="${2:-100}"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
"$HERE/../tar/make_bench.sh" "$OUT/tar" "$MB" >/dev/null
rm -rf "$OUT/tree"
mkdir -p "$OUT/tree"
tar -xf "$OUT/tar/bench.tar" -C "$OUT/tree"
rm -rf "$OUT/tar"
rm -f "$OUT/bench.7z"
(cd "$OUT/tree" && 7zz a -bd -bso0 -bsp0 -ms=on -m0=LZMA2 -mx=5 -mmt=2 "$OUT/bench.7z" . >/dev/null)
rm -rf "$OUT/tree"
ls -l "$OUT/bench.7z"
