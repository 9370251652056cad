#!/bin/bash
# Rebuilds the ZIP samples of the methods beyond deflate (LZMA, bzip2, XZ,
# Zstandard), of names whose two headers differ and of the odd archives other
# readers take, with manifest.txt: every file the reference tool extracts
# from each, as "archive<TAB>path<TAB>size<TAB>crc32" (the path in UTF-8, or
# in the reference tool's own bytes where they are no UTF-8). 7-Zip (7zz),
# Info-ZIP's zip and python3's zipfile write them; 7zz writes no Zstandard,
# so that sample and the hostile ones are put together here from the output
# of the zstd and xz tools, and so are the layouts no tool here writes (a
# Windows writer's "\\" in the central names only, two central entries of
# one local header, a Unicode path field of a folder without its "/").
# Samples from libarchive's sources (uuencoded there) are decoded from
# LIBARCHIVE_TEST (build/deps/src/libarchive*/libarchive/test when unset, as
# tools/deps.sh leaves them). make.sh calls this.
set -euo pipefail
cd "$(dirname "$0")"
OUT=$PWD
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
export TZ=UTC LC_ALL=C.UTF-8
STAMP="2021-03-04 05:06:08 UTC"
if [ -z "${LIBARCHIVE_TEST:-}" ]; then
  for d in "$OUT"/../../../build/deps/src/libarchive*/libarchive/test; do
    [ -d "$d" ] && LIBARCHIVE_TEST=$d
  done
fi
[ -d "${LIBARCHIVE_TEST:-}" ] || { echo "libarchive's test folder not found (LIBARCHIVE_TEST)" >&2; exit 1; }
rm -f "$OUT"/m_*.zip "$OUT"/hand_*.zip "$OUT"/cut_*.zip "$OUT/manifest.txt"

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

def zip_of(path, members, made_by=0x033F):
    """members: (local name, central name, data, method, packed, local extra,
    central extra, flags[, the central name of an earlier member whose local
    header this entry names too]). made_by: Unix (0x033F) or FAT (0x0014)."""
    body, central = b"", b""
    local_at = {}
    for lname, cname, data, method, packed, lextra, cextra, flags, *shares in members:
        crc = zlib.crc32(data)
        need = 20 if method in (0, 8) else 63  # the version a reader needs
        if shares:
            at = local_at[shares[0]]
        else:
            at = len(body)
            body += struct.pack("<IHHHHHIIIHH", 0x04034B50, need, flags, method, 0x28A3, 0x5264,
                                crc, len(packed), len(data), len(lname), len(lextra))
            body += lname + lextra + packed
        local_at[cname] = at
        folder = cname.endswith(b"/")
        if made_by >> 8 == 3:
            attributes = (0o040755 if folder else 0o100644) << 16
        else:
            attributes = 0x10 if folder else 0x20
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, made_by, need, flags, method, 0x28A3,
                               0x5264, crc, len(packed), len(data), len(cname), len(cextra), 0, 0, 0,
                               attributes, at) + cname + cextra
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
# XZ members of several streams one after the other (as xz writes a file
# compressed in pieces), each with a check of its own, and stream padding
# between two of them.
zip_of(out + "/m_xz_streams.zip", [
    same(b"big.txt", big, 95, tool(["xz", "-q", "-c"], big[:60000]) +
         tool(["xz", "-q", "-c", "--check=sha256"], big[60000:])),
    same(b"text.txt", text, 95, tool(["xz", "-q", "-c", "--check=crc32"], text[:1000]) +
         b"\0" * 4 + tool(["xz", "-q", "-c", "--check=none"], text[1000:])),
    same(b"data.bin", blob, 95, tool(["xz", "-q", "-c"], blob)),
])

def stored(local, central, data, lextra=b"", cextra=b"", *shares):
    return (local, central, data, 0, data, lextra, cextra, 0, *shares)

# A Windows writer (IZArc) that spells its separators "/" in the local
# headers and "\\" in the central directory.
zip_of(out + "/m_separators.zip", [
    stored(b"test/Hello.txt", b"test\\Hello.txt", b"Hello from a Windows writer\n"),
    stored(b"test/sub/b.txt", b"test\\sub\\b.txt", b"in a sub-folder\n"),
    stored(b"plain.txt", b"plain.txt", b"plain\n"),
], made_by=0x0014)

# Two central entries of one local header: two members (7-Zip extracts both)
# whose bytes are one.
zip_of(out + "/m_shared_local.zip", [
    stored(b"a.txt", b"a.txt", b"the shared bytes\n"),
    stored(b"a.txt", b"copy/a.txt", b"the shared bytes\n", b"", b"", b"a.txt"),
    stored(b"z.txt", b"z.txt", b"last\n"),
])

# Unicode path fields of folders: one without the "/" its stored name ends
# in (a folder still), one with it; a stored name of control bytes whose
# field names the member.
def named(stand_in, real, data):
    return stored(stand_in, stand_in, data, upath(stand_in, real), upath(stand_in, real))

zip_of(out + "/m_unicode_folder.zip", [
    named(b"____/", "フォルダ", b""),
    named(b"____/a.txt", "フォルダ/a.txt", b"in a folder\n"),
    named(b"_/", "空/", b""),
    named(b"\x01\x02.txt", "表示.txt", b"control bytes\n"),
])
PY

# --- names whose last character's second byte is 0x5C ---------------------------
# As their bytes in code page 932 (Info-ZIP stores a file name's bytes as
# they are), and flagged UTF-8 (7-Zip).
PYTHONDONTWRITEBYTECODE=1 python3 - "$W" <<'PY'
import os, sys
w = sys.argv[1]
for name, data in [("一覧表", b"ichiranhyou\n"), ("x十", b"x-juu\n"), ("ソ/能", b"so/nou\n"),
                   ("予定/予", b"yotei/yo\n")]:
    for top, enc in [("sjis", "cp932"), ("utf8", "utf-8")]:
        path = os.path.join(w.encode(), top.encode(), name.encode(enc))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "wb").write(data)
PY
find "$W/sjis" "$W/utf8" -exec touch -h -d "$STAMP" {} +
(cd "$W/sjis" && LC_ALL=C zip -q -r -X "$OUT/m_sjis_names_infozip.zip" .)
(cd "$W/utf8" && 7zz a -tzip -bd -bso0 -bsp0 -mtc=off -mcu=on "$OUT/m_sjis_names_7zz.zip" .)

# --- from libarchive's test folder --------------------------------------------------
uudecode_to() {  # sample, output
  python3 - "$LIBARCHIVE_TEST/$1" "$2" <<'PY'
import binascii, sys
data, started = b"", False
for line in open(sys.argv[1], "rb"):
    if line.startswith(b"begin "):
        started = True
    elif started and line.strip() == b"end":
        break
    elif started:
        n = (line[0] - 32) & 63
        data += binascii.a2b_uu(line[:1 + (n + 2) // 3 * 4])
open(sys.argv[2], "wb").write(data)
PY
}
# Unicode path fields whose CRCs fit the local or the central header only,
# over stand-in names that differ between the two.
uudecode_to test_read_format_zip_7075_utf8_paths.zip.uu "$OUT/m_7075_libarchive.zip"
# Three members packed with XZ.
uudecode_to test_read_format_zip_xz_multi.zipx.uu "$OUT/m_xz_libarchive.zip"

# --- cut before the central directory, a stored ZIP last -------------------------
# What is left ends with the inner archive's end record, whose directory is
# the inner archive's, not this one's (7zz: "Unexpected end of archive").
# libarchive's nested.zip holds a stored ZIP first: cut, what is left ends
# with the other member, after the inner archive's end record.
mkdir -p "$W/nest"
(cd "$W/nest" && printf 'first member\n' >a.txt && printf 'inner one\n' >one.txt &&
  printf 'inner two\n' >two.txt && touch -d "$STAMP" a.txt one.txt two.txt &&
  zip -q -X inner.zip one.txt two.txt && touch -d "$STAMP" inner.zip &&
  zip -q -X -0 outer.zip a.txt inner.zip)
uudecode_to test_read_format_zip_nested.zip.uu "$W/nest/nested.zip"
PYTHONDONTWRITEBYTECODE=1 python3 - "$W/nest" "$OUT" <<'PY'
import struct, sys
nest, out = sys.argv[1], sys.argv[2]
for source, cut in [("outer.zip", "cut_stored_zip_last.zip"),
                    ("nested.zip", "cut_nested_libarchive.zip")]:
    d = open(nest + "/" + source, "rb").read()
    end = d.rfind(b"PK\x05\x06")
    open(out + "/" + cut, "wb").write(d[:struct.unpack("<I", d[end + 16:end + 20])[0]])
PY
for cut in cut_stored_zip_last.zip cut_nested_libarchive.zip; do
  if 7zz t -bd -bso0 -bsp0 -bse0 "$OUT/$cut"; then
    echo "7zz reads $cut" >&2
    exit 1
  fi
done

# --- what the reference tools extract ---------------------------------------------
cd "$OUT"
manifest() {  # archive, 7zz or unzip[, cp932: the names extracted are in code page 932]
  local archive=$1 tool=$2 names=${3:-} d="$W/x/$1"
  mkdir -p "$d"
  case $tool in
    7zz) 7zz x -bd -bso0 -bsp0 -y -o"$d" "$archive" ;;
    # 1: warnings only (the local names that differ from the central ones).
    unzip) unzip -qq -o "$archive" -d "$d" || [ $? -eq 1 ] ;;
  esac
  # Where bsdtar reads the archive as the others do, it must extract the
  # same (it takes the stand-in names, the "\\" of a Windows writer and a
  # shared local header otherwise, reads no Shift-JIS name as such and an
  # XZ member's first stream only).
  case $archive in
    m_unicode_*.zip | m_separators.zip | m_shared_local.zip | m_7075_*.zip | m_sjis_*.zip) ;;
    m_xz_streams.zip) ;;
    *)
      mkdir -p "$d.bsdtar"
      bsdtar -xf "$archive" -C "$d.bsdtar"
      diff -r "$d" "$d.bsdtar" >/dev/null || { echo "bsdtar disagrees on $archive" >&2; exit 1; }
      ;;
  esac
  PYTHONDONTWRITEBYTECODE=1 python3 - "$d" "$archive" "$names" <<'PY' >>manifest.txt
import os, sys, zlib
top, archive, names = sys.argv[1].encode(), sys.argv[2].encode(), sys.argv[3]
found = []
for folder, _, files in os.walk(top):
    for f in files:
        full = os.path.join(folder, f)
        found.append((os.path.relpath(full, top), full))
for rel, full in sorted(found):
    if names == "cp932":
        rel = rel.decode("cp932").encode("utf-8")
    data = open(full, "rb").read()
    sys.stdout.buffer.write(b"%s\t%s\t%d\t%08x\n" % (archive, rel, len(data), zlib.crc32(data)))
PY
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
manifest m_xz_streams.zip 7zz
manifest m_xz_libarchive.zip 7zz
manifest m_separators.zip unzip
manifest m_shared_local.zip 7zz
manifest m_unicode_folder.zip 7zz
manifest m_7075_libarchive.zip 7zz
manifest m_sjis_names_infozip.zip unzip cp932
manifest m_sjis_names_7zz.zip 7zz
# xz itself reads the streams of each XZ member as one.
PYTHONDONTWRITEBYTECODE=1 python3 - <<'PY'
import struct, subprocess, zlib
d = open("m_xz_streams.zip", "rb").read()
at = 0
while d[at:at + 4] == b"PK\x03\x04":
    crc, csize, usize, nlen, xlen = struct.unpack("<IIIHH", d[at + 14:at + 30])
    data = at + 30 + nlen + xlen
    out = subprocess.run(["xz", "-dc"], input=d[data:data + csize], stdout=subprocess.PIPE,
                         check=True).stdout
    assert len(out) == usize and zlib.crc32(out) == crc, d[at + 30:at + 30 + nlen]
    at = data + csize
PY
ls -l m_*.zip cut_*.zip manifest.txt
