#!/bin/bash
# Makes the ZIP benchmark's archive: the plug-in benchmarks' tree of
# bench/common/gen_data.py (about 100 MB of files of mixed sizes and kinds in
# nested folders; members both under and over the size the plug-in decodes in
# one call) packed by Info-ZIP's zip, deflate level 6, as bench.zip.
# Usage: make_bench.sh <output-dir> [MB]
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$HERE/../common/gen_data.py" --mixed "${1:?output directory}" --mb "${2:-100}" zip
