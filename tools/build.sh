#!/bin/bash
# Builds one architecture (x86_64 or i686) into build/<arch>.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
ARCH="${1:-x86_64}"
shift || true
cmake -S "$ROOT" -B "$ROOT/build/$ARCH" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-$ARCH.cmake" "$@" >/dev/null
cmake --build "$ROOT/build/$ARCH" -j"$(nproc)"
