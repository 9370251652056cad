#!/bin/bash
# The Windows peers Arclume is measured against under the same Wine: Info-ZIP
# unzip, libarchive's bsdtar and the 7-Zip console, built from Debian's
# source packages as x86_64 Windows console programs with MinGW-w64, linked
# statically, into build/bench/peers/bin. Nothing of their sources enters the
# repository: they are fetched with apt-get source into build/bench/peers/src
# (libarchive's comes from tools/deps.sh, with the static libraries it is
# linked with). Each peer is built once: a stamp beside it holds a hash of its
# recipe and the seconds the build took, so a second run costs nothing.
#
# A peer that does not build is reported and left out; the benchmark runs the
# others. Exit status: 0 when at least one peer is there.
#
# Environment: BENCH_PEERS   which peers (default "unzip bsdtar 7zz")
set -uo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
PEERS="$ROOT/build/bench/peers"
DEPS="$ROOT/build/deps"
BIN="$PEERS/bin"
JOBS=2
HOST=x86_64-w64-mingw32
mkdir -p "$PEERS/src" "$PEERS/build" "$BIN"

# Unpacks a source package once into build/bench/peers/src; echoes its folder.
# The newest version first; a mirror that lacks it (a security update whose
# files are gone from the pool) leaves an older one of the suite.
fetch() {
  local pkg="$1" dir v ok=0
  dir="$(find "$PEERS/src" -mindepth 1 -maxdepth 1 -type d -name "$pkg-[0-9]*" -print -quit)"
  if [ -n "$dir" ] && [ -f "$PEERS/src/.$pkg.fetched" ]; then
    echo "$dir"
    return 0
  fi
  [ -n "$dir" ] && rm -rf "$dir"
  : >"$PEERS/src/.$pkg.log"
  for v in "$pkg" $(apt-cache showsrc "$pkg" 2>/dev/null |
                    awk '/^Package:/ { p = $2 } /^Version:/ { print p "=" $2 }' | sort -t= -k2 -rV); do
    if (cd "$PEERS/src" && apt-get source -qq "$v" >/dev/null 2>>"$PEERS/src/.$pkg.log"); then
      ok=1
      break
    fi
  done
  [ $ok = 1 ] || { tail -5 "$PEERS/src/.$pkg.log" >&2; return 1; }
  dir="$(find "$PEERS/src" -mindepth 1 -maxdepth 1 -type d -name "$pkg-[0-9]*" -print -quit)"
  [ -n "$dir" ] || return 1
  touch "$PEERS/src/.$pkg.fetched"
  echo "$dir"
}

# --- Info-ZIP unzip: win32/Makefile.gcc ------------------------------------
build_unzip() {
  local src b="$PEERS/build/unzip"
  src="$(fetch unzip)" || return 1
  # The makefile builds in the source folder: a copy of it is ours to dirty.
  rm -rf "$b" && cp -a "$src" "$b" || return 1
  # windows.h first: unzpriv.h defines CR and other short macros that the
  # 64-bit winnt.h (and the intrinsics headers it pulls in) use as names.
  # NOASM: the assembler CRC is 32-bit only.
  make -C "$b" -f win32/Makefile.gcc unzip.exe -j$JOBS CC=$HOST-gcc RC=$HOST-windres AR=$HOST-ar \
    NOASM=1 CC_CPU_OPT= LD="$HOST-gcc -static" LOCAL_UNZIP="-include windows.h" || return 1
  cp "$b/unzip.exe" "$BIN/unzip.exe"
}

# --- bsdtar: libarchive's CMake project, its tar front end switched on ------
build_bsdtar() {
  local src b="$PEERS/build/bsdtar" prefix="$DEPS/x86_64" zlib_root="/usr/$HOST"
  src="$(find "$DEPS/src" -mindepth 1 -maxdepth 1 -type d -name 'libarchive-[0-9]*' -print -quit)"
  [ -n "$src" ] && [ -f "$prefix/lib/liblzma.a" ] || { echo "peers: tools/deps.sh has not built the x86_64 libraries" >&2; return 1; }
  # The cross answers of the plug-in's libarchive build, with the front end on
  # (a value set first is kept by the cache file's own set).
  printf '%s\n' 'set(ENABLE_TAR ON CACHE BOOL "")' 'set(ENABLE_TAR_SHARED OFF CACHE BOOL "")' \
    "include(\"$ROOT/tools/deps/libarchive-cache.cmake\")" >"$PEERS/bsdtar-cache.cmake"
  # Our toolchain file without its emulator: a check that would run a
  # program is answered by the cache file, never run.
  printf '%s\n' "include(\"$ROOT/cmake/toolchain-x86_64.cmake\")" "unset(CMAKE_CROSSCOMPILING_EMULATOR)" \
    "unset(CMAKE_CROSSCOMPILING_EMULATOR CACHE)" >"$PEERS/toolchain-x86_64.cmake"
  rm -rf "$b"
  cmake -S "$src" -B "$b" -C "$PEERS/bsdtar-cache.cmake" -DCMAKE_TOOLCHAIN_FILE="$PEERS/toolchain-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
    -DCMAKE_EXE_LINKER_FLAGS="-static" \
    -DZLIB_INCLUDE_DIR="$zlib_root/include" -DZLIB_LIBRARY="$zlib_root/lib/libz.a" \
    -DBZIP2_INCLUDE_DIR="$prefix/include" -DBZIP2_LIBRARIES="$prefix/lib/libbz2.a" \
    -DBZIP2_LIBRARY_RELEASE="$prefix/lib/libbz2.a" \
    -DLIBLZMA_INCLUDE_DIR="$prefix/include" -DLIBLZMA_LIBRARY="$prefix/lib/liblzma.a" \
    -DZSTD_INCLUDE_DIR="$prefix/include" -DZSTD_LIBRARY="$prefix/lib/libzstd.a" || return 1
  cmake --build "$b" --target bsdtar -j$JOBS || return 1
  cp "$b/bin/bsdtar.exe" "$BIN/bsdtar.exe" 2>/dev/null || cp "$(find "$b" -name bsdtar.exe -print -quit)" "$BIN/bsdtar.exe"
}

# --- 7-Zip console (7zz): CPP/7zip/Bundles/Alone2/makefile.gcc ---------------
build_7zz() {
  local src b="$PEERS/build/7zip"
  src="$(fetch 7zip)" || return 1
  rm -rf "$b" && mkdir -p "$b"
  # IS_MINGW picks the Windows sources; MSYSTEM its Unix-like shell commands
  # (rm, mkdir -p); the objects go to our folder (O), not the sources'.
  # Warnings stay warnings: a newer compiler warns where 7-Zip's author's
  # did not. DISABLE_RAR as in Debian's own build: its source package
  # leaves out the RAR decoders (their licence), and no figure needs them.
  make -C "$src/CPP/7zip/Bundles/Alone2" -f makefile.gcc -j$JOBS IS_MINGW=1 MSYSTEM=MINGW64 IS_X64=1 \
    DISABLE_RAR=1 CC=$HOST-gcc CXX=$HOST-g++ RC=$HOST-windres O="$b" CFLAGS_WARN_WALL=-Wall || return 1
  cp "$b/7zz.exe" "$BIN/7zz.exe"
}

recipe_of() { declare -f "build_$1" fetch | sha1sum | cut -c1-16; }

built=0
for peer in ${BENCH_PEERS:-unzip bsdtar 7zz}; do
  stamp="$BIN/.$peer.stamp" exe="$BIN/$peer.exe" key="$(recipe_of "$peer")"
  if [ -f "$stamp" ] && [ "$(head -1 "$stamp")" = "$key" ] && [ -f "$exe" ]; then
    echo "peers: $peer.exe ready (built in $(sed -n 2p "$stamp"))"
    built=$((built + 1))
    continue
  fi
  rm -f "$stamp" "$exe"
  echo "peers: building $peer.exe (log: $PEERS/$peer.log)"
  start=$(date +%s)
  if "build_$peer" >"$PEERS/$peer.log" 2>&1 && [ -f "$exe" ]; then
    printf '%s\n%s s\n' "$key" "$(( $(date +%s) - start ))" >"$stamp"
    echo "peers: $peer.exe built in $(sed -n 2p "$stamp")"
    built=$((built + 1))
  else
    echo "peers: $peer.exe did not build; the last lines of its log:" >&2
    tail -15 "$PEERS/$peer.log" >&2
  fi
done
# A program that does nothing: Wine's own share of a peer's figure.
if [ ! -f "$BIN/empty.exe" ]; then
  printf 'int main(void) { return 0; }\n' >"$PEERS/empty.c"
  $HOST-gcc -O2 -static -o "$BIN/empty.exe" "$PEERS/empty.c" || echo "peers: empty.exe did not build" >&2
fi
[ $built -gt 0 ]
