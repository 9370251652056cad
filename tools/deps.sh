#!/bin/bash
# The libraries of the archive plug-in over libarchive, libdeflate (the ZIP
# plug-in's decoder of whole members) and 7-Zip's handlers and decoders (the
# plug-in over 7-Zip), built from Debian's source packages for MinGW-w64
# (static) into build/deps/<arch>, and the tools the plug-ins' tests make
# archives with.
#
#   deps.sh [ARCH...]     ARCH: x86_64, i686; none given: both
#
# Each architecture's libraries take minutes to build the first time:
# tools/start.sh, which starts the x86_64 program, asks for x86_64 only;
# tools/test.sh and CI build and test both architectures and ask for both.
# 7-Zip's library needs none of the others: it is built beside them, so that
# it takes the core their configure steps leave idle (about 3 minutes of
# compiling per architecture). Everything is cached: a library is fetched once (build/deps/src) and built
# once per architecture (a stamp file beside it), so a second run costs
# nothing. Run as root (or through sudo); tools/setup.sh calls it.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
ARCHS=("$@")
[ ${#ARCHS[@]} -gt 0 ] || ARCHS=(i686 x86_64)
for arch in "${ARCHS[@]}"; do
  case "$arch" in
    i686 | x86_64) ;;
    *) echo "deps: unknown architecture '$arch' (x86_64 or i686)" >&2; exit 2 ;;
  esac
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
DEPS="$ROOT/build/deps"
JOBS=2

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# --- Source entries -------------------------------------------------------
# apt-get source needs deb-src lines for the suites the machine already
# uses. They go into a file of our own, rewritten only when it would change.
src_list=/etc/apt/sources.list.d/arclume-deb-src.sources
want_src() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] && [ "$f" != "$src_list" ] || continue
    # deb822 stanzas whose Types hold "deb": the same stanza as deb-src.
    awk '
      function flush() {
        if (n > 0 && isdeb && !hassrc && !off) { print "Types: deb-src"; for (i = 1; i <= n; i++) print lines[i]; print "" }
        n = 0; isdeb = 0; hassrc = 0; off = 0
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^Types:/ { for (i = 2; i <= NF; i++) { if ($i == "deb") isdeb = 1; if ($i == "deb-src") hassrc = 1 }; next }
      /^Enabled:[ \t]*no/ { off = 1; next }
      { lines[++n] = $0 }
      END { flush() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    # One-line entries: "deb [options] uri suite components".
    awk '$1 == "deb" { $1 = ""; sub(/^ /, ""); lines[++n] = $0 }
         END { if (n) { for (i = 1; i <= n; i++) print "# deb-src " lines[i] } }' "$f"
  done
}
write_src_list() {
  local body one_line
  body="$(want_src)"
  # One-line entries come back as comments above; turn them into stanzas.
  one_line="$(printf '%s\n' "$body" | sed -n 's/^# deb-src //p')"
  body="$(printf '%s\n' "$body" | grep -v '^# deb-src ' || true)"
  if [ -n "$one_line" ]; then
    while read -r line; do
      local opts="" uri suite comps
      if [[ "$line" == \[* ]]; then
        # Of the options ([arch=... signed-by=...]) only signed-by is kept.
        opts="${line%%]*}]"
        line="${line#*]}"
      fi
      read -r uri suite comps <<<"$line"
      # A blank line ends the stanza before.
      body+=$'\n\n'"Types: deb-src"$'\n'"URIs: $uri"$'\n'"Suites: $suite"$'\n'"Components: $comps"
      if [[ "$opts" == *signed-by=* ]]; then
        local key="${opts#*signed-by=}"; key="${key%%[] ]*}"
        body+=$'\n'"Signed-By: $key"
      fi
    done <<<"$one_line"
  fi
  body="# Source entries for the suites of this machine's own entries; written by Arclume's tools/deps.sh."$'\n'"$body"
  if [ ! -f "$src_list" ] || [ "$(cat "$src_list")" != "$body" ]; then
    printf '%s\n' "$body" | $SUDO tee "$src_list" >/dev/null
    return 0
  fi
  return 1
}

changed=0
write_src_list && changed=1

# --- Tools ------------------------------------------------------------------
PKGS=(dpkg-dev 7zip gcab xorriso genisoimage arj cpio squashfs-tools lzip zstd xz-utils bzip2 libarchive-tools unar)
missing=()
for p in "${PKGS[@]}"; do installed "$p" || missing+=("$p"); done
have_src() { apt-cache showsrc libarchive 2>/dev/null | grep -q '^Package: libarchive'; }
if [ $changed = 1 ] || [ ${#missing[@]} -gt 0 ] || ! have_src; then
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

# --- Sources ----------------------------------------------------------------
mkdir -p "$DEPS/src"
# Unpacks a source package once; echoes its folder. The folder is named after
# the source package, which is not always the package asked for (zstd's is
# libzstd).
fetch() {
  local pkg="$1" srcpkg="$2" dir
  dir="$(find "$DEPS/src" -mindepth 1 -maxdepth 1 -type d -name "$srcpkg-[0-9]*" -print -quit)"
  if [ -z "$dir" ] || [ ! -f "$DEPS/src/.$pkg.fetched" ]; then
    [ -n "$dir" ] && rm -rf "$dir"
    # The newest version first; a mirror that lacks it (a security update
    # whose files are gone from the pool) leaves an older one of the suite.
    local v ok=0
    : >"$DEPS/src/.$pkg.log"
    for v in "$pkg" $(apt-cache showsrc "$pkg" 2>/dev/null |
                      awk '/^Package:/ { p = $2 } /^Version:/ { print p "=" $2 }' | sort -t= -k2 -rV); do
      if (cd "$DEPS/src" && apt-get source -qq "$v" >/dev/null 2>>"$DEPS/src/.$pkg.log"); then
        ok=1
        [ "$v" = "$pkg" ] || echo "deps: the newest source of $pkg could not be fetched; using $v" >&2
        break
      fi
    done
    [ $ok = 1 ] || { cat "$DEPS/src/.$pkg.log" >&2; return 1; }
    dir="$(find "$DEPS/src" -mindepth 1 -maxdepth 1 -type d -name "$srcpkg-[0-9]*" -print -quit)"
    [ -n "$dir" ] || { echo "deps: no source folder for $pkg" >&2; return 1; }
    touch "$DEPS/src/.$pkg.fetched"
  fi
  echo "$dir"
}
LIBARCHIVE_SRC="$(fetch libarchive libarchive)"
XZ_SRC="$(fetch xz-utils xz-utils)"
BZIP2_SRC="$(fetch bzip2 bzip2)"
ZSTD_SRC="$(fetch zstd libzstd)"
LIBDEFLATE_SRC="$(fetch libdeflate libdeflate)"
SEVENZIP_SRC="$(fetch 7zip 7zip)"
# Where the tests find libarchive's sample archives (the RAR ones).
ln -sfn "$LIBARCHIVE_SRC" "$DEPS/src/libarchive"

# --- Builds -------------------------------------------------------------------
# Our toolchain file, but with no emulator: a configure check that wants to
# run a program must be answered below, not run under Wine.
toolchain() {
  # Libraries configure side by side: each writes a file of its own and
  # puts it in place whole, so that none reads another's half-written one.
  local arch="$1" f="$DEPS/toolchain-$1.cmake" tmp="$DEPS/toolchain-$1.cmake.$BASHPID"
  printf '%s\n' "include(\"$ROOT/cmake/toolchain-$arch.cmake\")" "unset(CMAKE_CROSSCOMPILING_EMULATOR)" \
    "unset(CMAKE_CROSSCOMPILING_EMULATOR CACHE)" >"$tmp"
  if cmp -s "$tmp" "$f"; then rm "$tmp"; else mv "$tmp" "$f"; fi
  echo "$f"
}

# Configures, builds and installs one CMake project into build/deps/<arch>.
cmake_lib() {
  local arch="$1" name="$2" src="$3"
  shift 3
  local bdir="$DEPS/build/$arch/$name" prefix="$DEPS/$arch"
  rm -rf "$bdir"
  cmake -S "$src" -B "$bdir" -DCMAKE_TOOLCHAIN_FILE="$(toolchain "$arch")" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@" >"$bdir.log" 2>&1 ||
    { tail -40 "$bdir.log" >&2; return 1; }
}

build_bzip2() {
  local arch="$1"
  cmake_lib "$arch" bzip2 "$ROOT/tools/deps/bzip2" -DBZIP2_SRC="$BZIP2_SRC" || return 1
  cmake --build "$DEPS/build/$arch/bzip2" -j$JOBS >>"$DEPS/build/$arch/bzip2.log" 2>&1 &&
    cmake --install "$DEPS/build/$arch/bzip2" >>"$DEPS/build/$arch/bzip2.log" 2>&1
}

build_libdeflate() {
  local arch="$1"
  cmake_lib "$arch" libdeflate "$ROOT/tools/deps/libdeflate" -DLIBDEFLATE_SRC="$LIBDEFLATE_SRC" || return 1
  cmake --build "$DEPS/build/$arch/libdeflate" -j$JOBS >>"$DEPS/build/$arch/libdeflate.log" 2>&1 &&
    cmake --install "$DEPS/build/$arch/libdeflate" >>"$DEPS/build/$arch/libdeflate.log" 2>&1
}

build_xz() {
  local arch="$1"
  cmake_lib "$arch" xz "$XZ_SRC" -C "$ROOT/tools/deps/xz-$arch.cmake" || return 1
  # Only liblzma; the xz programs are of no use to the plug-in.
  cmake --build "$DEPS/build/$arch/xz" --target liblzma -j$JOBS >>"$DEPS/build/$arch/xz.log" 2>&1 &&
    cmake --install "$DEPS/build/$arch/xz" --component liblzma_Development >>"$DEPS/build/$arch/xz.log" 2>&1
}

build_zstd() {
  local arch="$1"
  cmake_lib "$arch" zstd "$ZSTD_SRC/build/cmake" -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF \
    -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=OFF || return 1
  cmake --build "$DEPS/build/$arch/zstd" -j$JOBS >>"$DEPS/build/$arch/zstd.log" 2>&1 &&
    cmake --install "$DEPS/build/$arch/zstd" >>"$DEPS/build/$arch/zstd.log" 2>&1
}

build_libarchive() {
  local arch="$1" prefix="$DEPS/$arch" triple
  triple="$arch-w64-mingw32"
  local zlib_root="/usr/$triple"
  # Our settings, and the answers to its platform checks (answers.sh): most
  # of its configure time is spent finding them.
  local init="$DEPS/build/$arch/libarchive-init.cmake"
  cat "$ROOT/tools/deps/libarchive-cache.cmake" "$ROOT/tools/deps/libarchive-$arch.cmake" >"$init"
  cmake_lib "$arch" libarchive "$LIBARCHIVE_SRC" -C "$init" \
    -DZLIB_INCLUDE_DIR="$zlib_root/include" -DZLIB_LIBRARY="$zlib_root/lib/libz.a" \
    -DBZIP2_INCLUDE_DIR="$prefix/include" -DBZIP2_LIBRARIES="$prefix/lib/libbz2.a" \
    -DBZIP2_LIBRARY_RELEASE="$prefix/lib/libbz2.a" \
    -DLIBLZMA_INCLUDE_DIR="$prefix/include" -DLIBLZMA_LIBRARY="$prefix/lib/liblzma.a" \
    -DZSTD_INCLUDE_DIR="$prefix/include" -DZSTD_LIBRARY="$prefix/lib/libzstd.a" || return 1
  local b="$DEPS/build/$arch/libarchive"
  # The static library alone: no shared one, no programs.
  cmake --build "$b" --target archive_static -j$JOBS >>"$b.log" 2>&1 || { tail -40 "$b.log" >&2; return 1; }
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$b/libarchive/libarchive.a" "$prefix/lib/libarchive.a" 2>/dev/null ||
    cp "$b/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
  cp "$LIBARCHIVE_SRC/libarchive/archive.h" "$LIBARCHIVE_SRC/libarchive/archive_entry.h" "$prefix/include/"
}

# The handlers and decoders the 7-Zip plug-in reads with, one static library
# (tools/deps/7zip lists them), with 7-Zip's headers under include/7zip.
build_7zip() {
  local arch="$1" bdir="$DEPS/build/$1/7zip" tc="$DEPS/toolchain-$1-7zip.cmake"
  # A toolchain file of its own: toolchain() rewrites the shared one while
  # the other libraries configure beside this build.
  printf '%s\n' "include(\"$ROOT/cmake/toolchain-$arch.cmake\")" "unset(CMAKE_CROSSCOMPILING_EMULATOR)" \
    "unset(CMAKE_CROSSCOMPILING_EMULATOR CACHE)" >"$tc"
  rm -rf "$bdir"
  cmake -S "$ROOT/tools/deps/7zip" -B "$bdir" -DCMAKE_TOOLCHAIN_FILE="$tc" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$DEPS/$arch" -DSEVENZIP_SRC="$SEVENZIP_SRC" >"$bdir.log" 2>&1 &&
    cmake --build "$bdir" -j$JOBS >>"$bdir.log" 2>&1 &&
    cmake --install "$bdir" >>"$bdir.log" 2>&1 || { tail -40 "$bdir.log" >&2; return 1; }
}

# A library is built again only when its recipe (its build function here,
# the shared steps, its files in tools/deps/, the source folder's name) has
# changed since its stamp.
declare -A SRC_OF=([bzip2]="$BZIP2_SRC" [xz]="$XZ_SRC" [zstd]="$ZSTD_SRC" [libarchive]="$LIBARCHIVE_SRC"
                   [libdeflate]="$LIBDEFLATE_SRC" [7zip]="$SEVENZIP_SRC")
declare -A LIB_OF=([bzip2]=libbz2.a [xz]=liblzma.a [zstd]=libzstd.a [libarchive]=libarchive.a
                   [libdeflate]=libdeflate.a [7zip]=lib7zip.a)
declare -A FILES_OF=([bzip2]="$ROOT/tools/deps/bzip2/CMakeLists.txt" [libarchive]="$ROOT/tools/deps/libarchive-cache.cmake $ROOT/tools/deps/libarchive-@ARCH@.cmake"
                     [libdeflate]="$ROOT/tools/deps/libdeflate/CMakeLists.txt" [xz]="$ROOT/tools/deps/xz-@ARCH@.cmake"
                     [7zip]="$ROOT/tools/deps/7zip/CMakeLists.txt")
# (@ARCH@ in a file's name stands for the architecture.)
recipe_of() {
  local files="${FILES_OF[$1]:-}"
  files="${files//@ARCH@/$2}"
  { declare -f "build_$1" cmake_lib toolchain; [ -z "$files" ] || cat $files
    basename "${SRC_OF[$1]}"; } | sha1sum | cut -c1-16
}
# One library for one architecture, unless its stamp says it is built.
build_one() {
  local arch="$1" lib="$2" stamp key start
  stamp="$DEPS/$arch/.$lib.stamp"
  key="$(recipe_of "$lib" "$arch")"
  if [ -f "$stamp" ] && [ "$(head -1 "$stamp")" = "$key" ] && [ -f "$DEPS/$arch/lib/${LIB_OF[$lib]}" ]; then
    return 0
  fi
  rm -f "$stamp"
  echo "deps: building $lib for $arch" >&2
  start=$(date +%s)
  "build_$lib" "$arch" || { echo "deps: $lib for $arch failed; log: $DEPS/build/$arch/$lib.log" >&2; return 1; }
  printf '%s\n%s s\n' "$key" "$(( $(date +%s) - start ))" >"$stamp"
  echo "deps: $lib for $arch built in $(tail -1 "$stamp")" >&2
}

# The libraries are built side by side, two at a time: most of a build is
# its configure step, which keeps one core busy. A library starts once the
# libraries it links are built for its architecture.
declare -A NEEDS=([libarchive]="bzip2 xz zstd")
# 7-Zip's library needs none of the others and is the longest to compile:
# it starts first, beside them.
LIBS=(7zip bzip2 xz zstd libarchive libdeflate)
MAX_JOBS="${ARCLUME_DEPS_JOBS:-2}"
pending=()
for arch in "${ARCHS[@]}"; do
  mkdir -p "$DEPS/$arch" "$DEPS/build/$arch"
  for lib in "${LIBS[@]}"; do pending+=("$arch:$lib"); done
done
declare -A done_ job_of
running=0
failed=0
while [ ${#pending[@]} -gt 0 ] || [ $running -gt 0 ]; do
  if [ $failed = 0 ]; then
    left=()
    for job in "${pending[@]}"; do
      arch="${job%%:*}" lib="${job#*:}" ready=1
      for need in ${NEEDS[$lib]:-}; do [ -n "${done_[$arch:$need]:-}" ] || ready=0; done
      if [ $ready = 1 ] && [ $running -lt "$MAX_JOBS" ]; then
        build_one "$arch" "$lib" &
        job_of[$!]="$job"
        running=$((running + 1))
      else
        left+=("$job")
      fi
    done
    pending=("${left[@]}")
  else
    pending=()
  fi
  [ $running -gt 0 ] || break
  pid=""
  if wait -n -p pid; then done_[${job_of[$pid]}]=1; else failed=1; fi
  running=$((running - 1))
done
[ $failed = 0 ] && [ ${#pending[@]} -eq 0 ] || exit 1
exit 0
