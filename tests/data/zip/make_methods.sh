#!/bin/bash
# Rebuilds the ZIP samples of the methods beyond deflate (LZMA, bzip2, XZ,
# Zstandard) and of names whose two headers differ, with manifest.txt: every
# file the reference tool extracts from each, as "archive<TAB>path<TAB>size
# <TAB>crc32". 7-Zip (7zz), Info-ZIP's zip and python3's zipfile write them;
# 7zz writes no Zstandard, so that sample and the hostile ones are put
# together here from the output of the zstd and xz tools. make.sh calls this.
set -euo pipefail
cd "$(dirname "$0")"
OUT=$PWD
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
export TZ=UTC LC_ALL=C.UTF-8
STAMP="2021-03-04 05:06:08 UTC"
rm -f "$OUT"/m_*.zip "$OUT"/hand_*.zip "$OUT/manifest.txt"

# --- the files ------------------------------------------------------------------
mkdir -p "$W/src"
cd "$W/src"
PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$OUT/.." python3 - <<'PY'
import os
from tree import xorshift

os.makedirs("sub", exist_ok=True)
os.makedirs("日本語", exist_ok=True)
open("text.txt", "wb").write(b"Hello, Arclume!\n" * 200)
# Over two chunks of 64 KiB, so that every decoder is fed and drained more
# than once, yet packs to a few KB.
big = b"".join(b"line %d of a text that repeats every hundred lines\n" % (i % 100)
               for i in range(3000))
open("big.txt", "wb").write(big)
open("data.bin", "wb").write(xorshift(1000))
open("sub/empty.txt", "wb").write(b"")
open("日本語/メモ.txt", "wb").write("メモ: memo\n".encode("utf-8"))
PY
find . -exec touch -h -d "$STAMP" {} +
FILES=(text.txt big.txt data.bin sub 日本語)

# --- 7-Zip's ZIP methods --------------------------------------------------------
z7() { 7zz a -tzip -bd -bso0 -bsp0 -mtc=off "$@"; }
z7 -mm=LZMA "$OUT/m_lzma_7zz.zip" "${FILES[@]}"
z7 -mm=LZMA:eos=off "$OUT/m_lzma_noeos_7zz.zip" "${FILES[@]}"
z7 -mm=BZip2 "$OUT/m_bzip2_7zz.zip" "${FILES[@]}"
z7 -mm=XZ "$OUT/m_xz_7zz.zip" "${FILES[@]}"

# --- Info-ZIP's bzip2: from files, and streamed (a data descriptor) -------------
# -X: without the time fields, whose access times the reads above have moved.
zip -q -r -X -Z bzip2 "$OUT/m_bzip2_infozip.zip" "${FILES[@]}"
zip -q -Z bzip2 - - <big.txt >"$OUT/m_bzip2_stdin.zip"

# --- python's zipfile: LZMA with the end marker flagged -------------------------
PYTHONDONTWRITEBYTECODE=1 python3 - "$OUT" <<'PY'
import sys, zipfile
out = sys.argv[1]
with zipfile.ZipFile(out + "/m_lzma_python.zip", "w", zipfile.ZIP_LZMA) as z:
    for name in ["text.txt", "big.txt", "data.bin", "sub/empty.txt", "日本語/メモ.txt"]:
        zi = zipfile.ZipInfo(name, date_time=(2021, 3, 4, 5, 6, 8))
        zi.compress_type = zipfile.ZIP_LZMA
        z.writestr(zi, open(name, "rb").read())
PY

# --- put together here ----------------------------------------------------------
# Zstandard members from the zstd tool: one frame, two frames one after the
# other, an empty member, incompressible data. Hostile: an XZ stream whose
# dictionary is 128 MiB, a Zstandard frame whose window is 128 MiB, and an
# Info-ZIP Unicode path field in both headers over stand-in names that
# differ between the local header and the central entry (a writer that made
# the two in different code pages), in unicode_local.zip.
head -c 60000 big.txt | zstd -q -19 -c >"$W/big1.zst"
tail -c +60001 big.txt | zstd -q -3 -c >"$W/big2.zst"
PYTHONDONTWRITEBYTECODE=1 python3 - "$OUT" "$W" <<'PY'
import struct, subprocess, sys, zlib
out, w = sys.argv[1], sys.argv[2]

def tool(cmd, data):
    return subprocess.run(cmd, input=data, stdout=subprocess.PIPE, check=True).stdout

def zip_of(path, members):
    """members: (local name, central name, data, method, packed, local extra,
    central extra, flags)."""
    body, central = b"", b""
    for lname, cname, data, method, packed, lextra, cextra, flags in members:
        at = len(body)
        crc = zlib.crc32(data)
        need = 20 if method in (0, 8) else 63  # the version a reader needs
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, need, flags, method, 0x28A3, 0x5264, crc,
                            len(packed), len(data), len(lname), len(lextra)) + lname + lextra + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x033F, need, flags, method, 0x28A3,
                               0x5264, crc, len(packed), len(data), len(cname), len(cextra), 0, 0, 0,
                               0o100644 << 16, at) + cname + cextra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central),
                      len(body), 0)
    open(path, "wb").write(body + central + end)

def same(name, data, method, packed):
    return (name, name, data, method, packed, b"", b"", 0)

text = open("text.txt", "rb").read()
big = open("big.txt", "rb").read()
blob = open("data.bin", "rb").read()
frames = open(w + "/big1.zst", "rb").read() + open(w + "/big2.zst", "rb").read()
zip_of(out + "/m_zstd_frames.zip", [
    same(b"text.txt", text, 93, tool(["zstd", "-q", "-19", "-c"], text)),
    same(b"big.txt", big, 93, frames),
    same(b"sub/empty.txt", b"", 93, tool(["zstd", "-q", "-c"], b"")),
    same(b"data.bin", blob, 93, tool(["zstd", "-q", "-c"], blob)),
])
zip_of(out + "/hand_xz_bigdict.zip", [
    same(b"text.txt", text, 95, tool(["xz", "-q", "--lzma2=dict=128MiB", "-c"], text))])
zip_of(out + "/hand_zstd_bigwindow.zip", [
    same(b"text.txt", text, 93, tool(["zstd", "-q", "--long=27", "-c", "-"], text))])

def upath(stand_in, real):
    """Info-ZIP's Unicode path field: version 1, the CRC-32 of the header's
    own (stand-in) name, the name in UTF-8."""
    u = real.encode("utf-8")
    return struct.pack("<HHBI", 0x7075, 5 + len(u), 1, zlib.crc32(stand_in)) + u

def differ(local, central, real, data):
    return (local, central, data, 0, data, upath(local, real), upath(central, real), 0)

zip_of(out + "/m_unicode_local.zip", [
    # The stored names agree: what every archive read so far did.
    ("plain.txt".encode(), "plain.txt".encode(), b"plain\n", 0, b"plain\n", b"", b"", 0),
    differ(b"x_.txt", b"x?.txt", "表示.txt", b"unicode path\n"),
    # Shift-JIS in the central entry, '?' in the local header.
    differ(b"???.txt", "日本語.txt".encode("cp932"), "日本語.txt", b"nihongo\n"),
    differ(b"____/___.txt", b"????/???.txt", "フォルダ/メモ.txt", b"in a folder\n"),
])
PY

# --- what the reference tools extract ---------------------------------------------
cd "$OUT"
manifest() {
  local archive=$1 tool=$2 d="$W/x/$1"
  mkdir -p "$d"
  case $tool in
    7zz) 7zz x -bd -bso0 -bsp0 -y -o"$d" "$archive" ;;
    # 1: warnings only (the local names that differ from the central ones).
    unzip) unzip -qq -o "$archive" -d "$d" || [ $? -eq 1 ] ;;
  esac
  # Where bsdtar reads the method too, it must extract the same.
  if [ "$archive" != m_unicode_local.zip ]; then
    mkdir -p "$d.bsdtar"
    bsdtar -xf "$archive" -C "$d.bsdtar"
    diff -r "$d" "$d.bsdtar" >/dev/null || { echo "bsdtar disagrees on $archive" >&2; exit 1; }
  fi
  (cd "$d" && find . -type f | LC_ALL=C sort | while read -r f; do
    f=${f#./}
    printf '%s\t%s\t%s\t%s\n' "$archive" "$f" "$(stat -c %s "./$f")" \
      "$(python3 -c 'import sys,zlib;print("%08x"%zlib.crc32(open(sys.argv[1],"rb").read()))' "$f")"
  done) >>manifest.txt
}
manifest m_lzma_7zz.zip 7zz
manifest m_lzma_noeos_7zz.zip 7zz
manifest m_bzip2_7zz.zip 7zz
manifest m_xz_7zz.zip 7zz
manifest m_bzip2_infozip.zip unzip
manifest m_bzip2_stdin.zip unzip
manifest m_lzma_python.zip 7zz
manifest m_zstd_frames.zip 7zz
manifest m_unicode_local.zip unzip
ls -l m_*.zip manifest.txt
