#!/bin/bash
# Makes the TAR / TAR.GZ benchmark's archives: the plug-in benchmarks' tree
# of bench/common/gen_data.py (about 100 MB of files of mixed sizes and kinds
# in nested folders) packed by GNU tar as bench.tar and compressed by gzip as
# bench.tar.gz. Usage: make_bench.sh <output-dir> [MB]
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$HERE/../common/gen_data.py" --mixed "${1:?output directory}" --mb "${2:-100}" tar tar.gz
