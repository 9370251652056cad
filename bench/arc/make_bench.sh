#!/bin/bash
# Makes the libarchive plug-in benchmark's archives: the plug-in benchmarks'
# tree of bench/common/gen_data.py (about 100 MB of files of mixed sizes and
# kinds in nested folders) packed by 7-Zip as one solid LZMA2 block,
# bench.7z; and solid120.7z, 120 files of 1 MiB each (words drawn from a
# vocabulary of 4,000, which LZMA2 packs about 3:1 into 42 MB) in one solid
# block: the case of a Save that takes the members of one block in order.
# Usage: make_bench.sh <output-dir> [MB]
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
OUT="${1:?output directory}"
MB="${2:-100}"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
python3 "$HERE/../common/gen_data.py" --mixed "$OUT" --mb "$MB" 7z
rm -rf "$OUT/tree"
mkdir -p "$OUT/tree"
python3 - "$OUT/tree" <<'PY'
import random, sys
rng = random.Random(120)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
         for _ in range(4000)]
for i in range(120):
    out = bytearray()
    while len(out) < 1 << 20:
        out += b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
    open("%s/m%03d.txt" % (sys.argv[1], i), "wb").write(bytes(out[:1 << 20]))
PY
rm -f "$OUT/solid120.7z"
(cd "$OUT/tree" && 7zz a -bd -bso0 -bsp0 -ms=on -m0=LZMA2 -mx=5 -mmt=2 "$OUT/solid120.7z" . >/dev/null)
rm -rf "$OUT/tree"
ls -l "$OUT/bench.7z" "$OUT/solid120.7z"
