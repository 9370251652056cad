#!/bin/bash
# Makes the libarchive plug-in benchmark's archive: the plug-in benchmarks'
# tree of bench/common/gen_data.py (about 100 MB of files of mixed sizes and
# kinds in nested folders) packed by 7-Zip as one solid LZMA2 block, bench.7z.
# Usage: make_bench.sh <output-dir> [MB]
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$HERE/../common/gen_data.py" --mixed "${1:?output directory}" --mb "${2:-100}" 7z
