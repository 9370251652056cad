#!/bin/bash
# Makes the archives the libarchive plug-in's tests read (tests/arc.cmake runs
# it when the tests are built): every archive is written by a real tool from
# Debian (7-Zip's 7zz, gcab, xorriso, GNU tar with bzip2, xz, zstd and lzip,
# gzip), from one source tree that the tests compare the members with. The
# RAR samples are the ones in libarchive's own test folder (uuencoded there),
# decoded here; what bsdtar extracts from them is what the plug-in must give.
#
# make.sh OUT LIBARCHIVE_TEST_DIR
# OUT/manifest.txt: one line per archive, "name<TAB>kind<TAB>expected",
# kind "tree" (its regular files are exactly those under the folder
# `expected`), "encrypted", "headerenc" (no listing), "volume" (the first of
# several volumes).
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
OUT="$(realpath -m "$1")"
SAMPLES="$2"
export LC_ALL=C.UTF-8 TZ=UTC
STAMP="2021-02-03 04:05:06 UTC"
rm -rf "$OUT.new"
mkdir -p "$OUT.new"
cd "$OUT.new"
manifest=()

# --- the source tree -----------------------------------------------------------
PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$HERE/.." python3 - <<'PY'
import os
from tree import common_tree

# data.bin: past one 64 KiB read and not compressible.
common_tree(70000)
os.makedirs("src/日本語フォルダ", exist_ok=True)
open("src/big.txt", "wb").write(b"".join(b"line %d of the big text\n" % i for i in range(12000)))
open("src/empty.txt", "wb").write(b"")
open("src/日本語フォルダ/メモ.txt", "wb").write("日本語のメモ\n".encode("utf-8") * 10)
# A file whose name no ANSI code page of Japan holds.
os.makedirs("odd", exist_ok=True)
open("odd/caf\u00e9\U0001F600.txt", "wb").write(b"unmappable\n")
# Names as raw Shift-JIS bytes, the way a tar made on a Japanese system
# stores them: folder 0x95 0x5C, file 0x83 0x5C 0x83 0x74 0x83 0x67 ".txt";
# both hold a second byte 0x5C that is no separator.
os.makedirs(b"sjis/\x95\x5c", exist_ok=True)
open(b"sjis/\x95\x5c/\x83\x5c\x83\x74\x83\x67.txt", "wb").write(b"shift-jis name\n")
os.makedirs("one", exist_ok=True)
open("one/notes.txt", "wb").write(b"".join(b"note %d\n" % i for i in range(20000)))
PY
# The same names as src, another hello.txt (and so another archive size).
cp -a src alt
python3 -c 'open("alt/hello.txt", "wb").write(b"Hello, other archive!\n" * 300)'
find src alt odd sjis one -exec touch -h -d "$STAMP" {} +

# --- 7-Zip ---------------------------------------------------------------------
seven() {  # name, switches...
  local name="$1"
  shift
  (cd src && 7zz a -bd -bso0 -bsp0 "$@" "../$name" . >/dev/null)
}
seven solid_lzma2.7z -ms=on -m0=LZMA2
seven nonsolid.7z -ms=off -m0=LZMA2
seven ppmd.7z -m0=PPMd
seven bcj.7z -mf=BCJ -m0=LZMA2
seven lzma.7z -m0=LZMA
for n in solid_lzma2 nonsolid ppmd bcj lzma; do manifest+=("$n.7z	tree	src"); done
seven encrypted.7z -pSecret -mhe=off
manifest+=("encrypted.7z	encrypted	src")
seven headerenc.7z -pSecret -mhe=on
manifest+=("headerenc.7z	headerenc	src")
seven volumes.7z -v20k -m0=Copy
manifest+=("volumes.7z.001	volume	src")
(cd odd && 7zz a -bd -bso0 -bsp0 ../unmappable.7z . >/dev/null)
(cd alt && 7zz a -bd -bso0 -bsp0 -ms=on ../alt_solid.7z . >/dev/null)
manifest+=("alt_solid.7z	tree	alt")

# --- CAB (gcab flags names beyond ASCII as UTF-8) --------------------------------
(cd src && find . -type f -printf '%P\n' | sort | tr '\n' '\0' | xargs -0 gcab -c ../stored.cab)
(cd src && find . -type f -printf '%P\n' | sort | tr '\n' '\0' | xargs -0 gcab -c -z ../mszip.cab)
manifest+=("stored.cab	tree	src" "mszip.cab	tree	src")

# --- ISO 9660: Joliet names only, and Rock Ridge with Joliet -----------------------
xorriso -as mkisofs -quiet -J -o joliet.iso src 2>/dev/null
xorriso -as mkisofs -quiet -R -J -o rockridge.iso src 2>/dev/null
manifest+=("joliet.iso	tree	src" "rockridge.iso	tree	src")

# --- compressed tars -----------------------------------------------------------------
(cd src && tar --format=gnu -cf ../t.tar .)
bzip2 -kc t.tar >t.tar.bz2
xz -kc t.tar >t.tar.xz
zstd -q -c t.tar >t.tar.zst
lzip -kc t.tar >t.tar.lz
cp t.tar.bz2 t.tbz2
for n in t.tar.bz2 t.tar.xz t.tar.zst t.tar.lz t.tbz2; do manifest+=("$n	tree	src"); done
(cd sjis && tar --format=gnu -cf - . | xz -c >../sjis.tar.xz)
rm t.tar
# A name that climbs out of the target.
(cd src && tar --format=gnu -P --transform='s,^hello.txt$,../../escape.txt,' -cf - hello.txt) | xz -c >escape.tar.xz
# A member of 5 GiB (a sparse file: the archive stays tiny).
mkdir huge
truncate -s 5G huge/huge.bin
(cd huge && tar --format=gnu -S -cf - huge.bin) | xz -c >huge.tar.xz
rm -rf huge

# --- single compressed files ---------------------------------------------------------
bzip2 -kc one/notes.txt >notes.txt.bz2
xz -kc one/notes.txt >notes.txt.xz
zstd -q -c one/notes.txt >notes.txt.zst
lzip -kc one/notes.txt >notes.txt.lz
gzip -nc one/notes.txt >notes.txt.gz
for n in bz2 xz zst lz gz; do manifest+=("notes.txt.$n	tree	one"); done

# --- RAR 4 and 5: libarchive's samples ------------------------------------------------
mkdir rar
uudecode_to() {  # sample.uu, output
  python3 - "$1" "$2" <<'PY'
import binascii, sys
out = bytearray()
started = False
for line in open(sys.argv[1], "rb"):
    if not started:
        started = line.startswith(b"begin ")
        continue
    if line.strip() == b"end":
        break
    if line.strip():
        out += binascii.a2b_uu(line)
open(sys.argv[2], "wb").write(out)
PY
}
if [ -d "$SAMPLES" ]; then
  for s in test_read_format_rar test_read_format_rar_unicode test_read_format_rar_compress_best \
           test_read_format_rar_compress_normal test_read_format_rar_binary_data test_read_format_rar_windows \
           test_read_format_rar5_stored test_read_format_rar5_compressed test_read_format_rar5_solid \
           test_read_format_rar5_multiple_files_solid test_read_format_rar5_win32 test_read_format_rar5_arm; do
    [ -f "$SAMPLES/$s.rar.uu" ] || continue
    uudecode_to "$SAMPLES/$s.rar.uu" "rar/$s.rar"
    mkdir "rar/$s.d"
    if (cd "rar/$s.d" && bsdtar -xf "../$s.rar" 2>/dev/null); then
      # Links are no members; Wine would show them as the files they name.
      find "rar/$s.d" -type l -delete
      manifest+=("rar/$s.rar	tree	rar/$s.d")
    else
      echo "make.sh: bsdtar does not extract $s.rar; left out" >&2
    fi
  done
  for s in test_read_format_rar_encryption_data test_read_format_rar_encryption_partially; do
    [ -f "$SAMPLES/$s.rar.uu" ] || continue
    uudecode_to "$SAMPLES/$s.rar.uu" "rar/$s.rar"
    manifest+=("rar/$s.rar	encrypted	-")
  done
  if [ -f "$SAMPLES/test_read_format_rar_encryption_header.rar.uu" ]; then
    uudecode_to "$SAMPLES/test_read_format_rar_encryption_header.rar.uu" rar/encryption_header.rar
    manifest+=("rar/encryption_header.rar	headerenc	-")
  fi
  for s in test_read_format_rar_multivolume.part0001 test_read_format_rar5_multiarchive.part01; do
    [ -f "$SAMPLES/$s.rar.uu" ] || continue
    uudecode_to "$SAMPLES/$s.rar.uu" "rar/$s.rar"
    manifest+=("rar/$s.rar	volume	-")
  done
else
  echo "make.sh: no libarchive test folder at $SAMPLES: the RAR cases are left out" >&2
fi

printf '%s\n' "${manifest[@]}" >manifest.txt
rm -rf "$OUT"
mv "$OUT.new" "$OUT"
