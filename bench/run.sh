#!/bin/bash
# The whole benchmark in one command, on a fresh machine too: installs what
# the project and the benchmark need, builds the x86_64 program, makes the
# archives once, runs Arclume and the usual tools over them, prints the table
# and writes bench/RESULTS.md.
#
# Environment:
#   BENCH_BUILD_DIR   build folder (default build/bench/x86_64)
#   BENCH_DATA_DIR    archives, made when missing (default build/bench/data)
#   BENCH_RUNS        runs per figure in the window (default 5)
#   BENCH_SLOW_RUNS   runs of c.zip's extraction (default 3)
#   BENCH_BIG_RUNS    runs of a.zip's extraction (default 1: many minutes each)
#   BENCH_PARTS       what arclume_bench does: letters of "mofxrpi" (memory,
#                     open, folder, extract, the order of a Save's rows,
#                     profile, ideas)
#   BENCH_SCALE=1     also the 10k / 100k / 1M-member archives (made once:
#                     about 230 MB), each opened and saved whole in a
#                     process of its own, in rounds in turns with the floor
#                     over the same files (BENCH_SCALE_ROUNDS, default 3;
#                     BENCH_SCALE_1M_ROUNDS, default 1: the million's Save
#                     and its floor take about 6 minutes each)
#   BENCH_MEM_ROUNDS  fresh processes opening a.zip from a short and a deep
#                     folder, in turns (default 3 rounds; 0 leaves them out)
#   BENCH_LOOKUP=0    leaves out GetFileInfo's lookups on a.zip
#   BENCH_TOOLS=0     leaves out the native tools' figures
#   BENCH_PEERS=0     leaves out the Windows peers (bench/peers.sh builds
#                     unzip.exe, bsdtar.exe and 7zz.exe once, cached under
#                     build/bench/peers; they run under the same wine64)
#   BENCH_PEER_RUNS   runs per peer figure (default 3)
#   BENCH_PEER_BIG_RUNS  runs of a.zip's extraction per peer (default 1: each
#                     takes minutes under Wine)
#   BENCH_PAIRS       rounds of Arclume and its peer in turns for each goal
#                     (the best peer, bsdtar.exe or the bare-file floor;
#                     default 3; the goal's ratio is the median of the
#                     rounds' ratios; 0 leaves them out)
#   BENCH_PLUGINS     plug-in benchmarks to run after it, of "zip tar arc"
#                     (default none; each is bench/<format>/run_bench.sh,
#                     with its own archive in build/bench-<format>-data)
#   BENCH_TAR=1       the same as BENCH_PLUGINS=tar
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
BUILD="${BENCH_BUILD_DIR:-$ROOT/build/bench/x86_64}"
DATA="${BENCH_DATA_DIR:-$ROOT/build/bench/data}"
SCRATCH="$ROOT/build/bench/scratch"
PLUGIN_BENCHES="${BENCH_PLUGINS:-}"
[ "${BENCH_TAR:-0}" != 1 ] || [[ " $PLUGIN_BENCHES " == *" tar "* ]] || PLUGIN_BENCHES="$PLUGIN_BENCHES tar"
for fmt in $PLUGIN_BENCHES; do
  [ -x "$HERE/$fmt/run_bench.sh" ] || { echo "no plug-in benchmark bench/$fmt" >&2; exit 2; }
done

echo "== setup"
# The project's set-up installs the tools the figures are compared with as
# well (unzip, zip, jlha; 7zz and bsdtar come with the libraries' step), and
# builds the x86_64 libraries the plug-ins and bench/peers.sh link.
bash "$ROOT/tools/setup.sh" x86_64

echo "== build ($BUILD)"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-x86_64.cmake" \
  -DARCLUME_TESTS=OFF -DARCLUME_BENCH=ON >/dev/null
targets=(arclume_bench floor_bench axalzip axaltar axallzh axalarc)
for fmt in $PLUGIN_BENCHES; do targets+=("${fmt}_bench"); done
cmake --build "$BUILD" -j"$(nproc)" --target "${targets[@]}"

if [ "${BENCH_PEERS:-1}" != 0 ]; then
  echo "== Windows peers (build/bench/peers)"
  # Not fatal: a peer that does not build is left out of the figures.
  "$HERE/peers.sh" || echo "no Windows peer built; their columns stay empty" >&2
fi

echo "== data ($DATA)"
python3 "$HERE/common/gen_data.py" "$DATA"

echo "== run"
rm -rf "$SCRATCH"
rc=0
python3 "$HERE/bench.py" "$BUILD/bin" "$DATA" "$SCRATCH" "$HERE/RESULTS.md" || rc=$?
rm -rf "$SCRATCH"

for fmt in $PLUGIN_BENCHES; do
  echo "== bench/$fmt"
  "$HERE/$fmt/run_bench.sh" "$BUILD/bin" || rc=1
done
exit $rc
