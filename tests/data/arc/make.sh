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
# OUT/expect.txt: one line per member of the archives whose members are not
# a plain copy of a tree (hard links, single compressed files, names in the
# code page, 7-Zip entries from a pipe): "archive<TAB>path<TAB>name<TAB>
# listed size<TAB>size<TAB>CRC-32", path and name in Shift-JIS as the
# listing must give them, size and CRC-32 (hex) of what the real tool
# (bsdtar, 7zz, or the compressor itself) extracts. OUT/bombs.txt: the
# archives of the bounds tests, "archive<TAB>listed size<TAB>size".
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

# record ARCHIVE DIR [LISTED]: a line per file under DIR (what a real tool
# extracted), the listed size being the size unless LISTED says otherwise
# ("zero": the format records none; a number: that).
record() {
  python3 - "$@" >>expect.txt <<'PY'
import os, sys, zlib
archive, top = sys.argv[1], sys.argv[2]
listed = sys.argv[3] if len(sys.argv) > 3 else ""
for d, _, files in sorted(os.walk(top.encode())):
    for f in sorted(files):
        full = os.path.join(d, f)
        rel = os.path.relpath(full, top.encode())
        data = open(full, "rb").read()
        def ansi(b):
            try:
                return b.decode("utf-8").encode("cp932")
            except (UnicodeDecodeError, UnicodeEncodeError):
                return b  # bytes of the code page already
        parts = [ansi(p) for p in rel.split(b"/")]
        size = len(data)
        shown = 0 if listed == "zero" else int(listed) if listed else size
        line = b"\t".join([archive.encode(), b"\\".join(parts[:-1]), parts[-1],
                          b"%d" % shown, b"%d" % size, b"%08x" % zlib.crc32(data)])
        sys.stdout.buffer.write(line + b"\n")
PY
}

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
  # A RAR 5 hard link (no RAR writer here): bsdtar extracts it as a second
  # name for its target's bytes, and so must the listing show it.
  if [ -f "$SAMPLES/test_read_format_rar5_hardlink.rar.uu" ]; then
    uudecode_to "$SAMPLES/test_read_format_rar5_hardlink.rar.uu" rar/rar5_hardlink.rar
    rm -rf x && mkdir x && bsdtar -xf rar/rar5_hardlink.rar -C x && record rar/rar5_hardlink.rar x
    rm -rf x
  fi
  for s in test_read_format_rar_multivolume.part0001 test_read_format_rar5_multiarchive.part01; do
    [ -f "$SAMPLES/$s.rar.uu" ] || continue
    uudecode_to "$SAMPLES/$s.rar.uu" "rar/$s.rar"
    manifest+=("rar/$s.rar	volume	-")
  done
else
  echo "make.sh: no libarchive test folder at $SAMPLES: the RAR cases are left out" >&2
fi

# --- detection: LZMA "alone" under a tar, zstd opening with a skippable frame ----------
(cd src && tar --format=gnu -cf ../t.tar .)
xz --format=lzma -c t.tar >t.tlz
python3 - <<'PY'
import struct, subprocess
z = subprocess.run(["zstd", "-q", "-c", "t.tar"], capture_output=True, check=True).stdout
note = b"written by a packer before the data"
open("skip.tar.zst", "wb").write(struct.pack("<II", 0x184D2A5A, len(note)) + note + z)
PY
rm t.tar
manifest+=("t.tlz	tree	src" "skip.tar.zst	tree	src")


# --- hard links: ISO 9660 with Rock Ridge (xorriso), GNU tar under xz ---------------
mkdir -p hl/sub
printf 'hard linked data\n%.0s' $(seq 40) >hl/data.txt
ln hl/data.txt hl/link1.txt
ln hl/data.txt hl/sub/link2.txt
echo "no links" >hl/other.txt
find hl -exec touch -h -d "$STAMP" {} +
xorriso -outdev hardlinks.iso -hardlinks on -joliet on -map hl / >/dev/null 2>&1
xorriso -outdev hardlinks_rr.iso -hardlinks on -joliet off -map hl / >/dev/null 2>&1
(cd hl && tar --format=gnu -cf - .) | xz -c >hardlinks.tar.xz
for a in hardlinks.iso hardlinks_rr.iso hardlinks.tar.xz; do
  rm -rf x && mkdir x && bsdtar -xf "$a" -C x && record "$a" x
done

# --- 7-Zip entries made from a pipe (7-Zip extracts them as files) --------------------
printf 'from a pipe\n' | 7zz a -bd -bso0 -bsp0 -si piped.7z >/dev/null
printf 'named in the archive\n' | 7zz a -bd -bso0 -bsp0 -siname.txt piped_named.7z >/dev/null
for a in piped.7z piped_named.7z; do
  rm -rf x && mkdir x && 7zz x -bd -bso0 -bsp0 -ox "$a" >/dev/null && record "$a" x
done

# --- a member after 64 MiB of others in one solid block: libarchive's reader, asked
# for it first, skips the others by counting and then fails to decode them ------------
mkdir -p skip7z
head -c 64M /dev/zero >skip7z/zeros.bin
echo "after the zeros" >skip7z/last.txt
(cd skip7z && 7zz a -bd -bso0 -bsp0 -ms=on ../after_zeros.7z zeros.bin last.txt >/dev/null)
rm -rf x && mkdir x && 7zz x -bd -bso0 -bsp0 -ox after_zeros.7z >/dev/null && record after_zeros.7z x
rm -rf skip7z

# --- CAB names in the code page: 表\メモ.txt with no UTF-8 flag (made here: the
# format is simple and gcab always sets the flag), and ソフト.txt by gcab, which
# flags the name UTF-8 though its bytes are Shift-JIS ---------------------------------
python3 - <<'PY'
import struct
def cab(path, files):
    data = b"".join(f[1] for f in files)
    head, folder = 36, 8
    entries = b""
    off = 0
    date, time = ((2021 - 1980) << 9) | (2 << 5) | 3, (4 << 11) | (5 << 5) | 3
    for n, d, *flag in files:
        entries += struct.pack("<IIHHHH", len(d), off, 0, date, time, 0x20 | (flag[0] if flag else 0)) + n + b"\0"
        off += len(d)
    first = head + folder + len(entries)
    blocks = b""
    for i in range(0, max(len(data), 1), 32768):
        chunk = data[i:i + 32768]
        blocks += struct.pack("<IHH", 0, len(chunk), len(chunk)) + chunk
    ncf = len(blocks) and (len(data) + 32767) // 32768
    total = first + len(blocks)
    out = b"MSCF" + struct.pack("<IIIIIBBHHHHH", 0, total, 0, head + folder, 0, 3, 1, 1,
                                len(files), 0, 0, 0)
    out += struct.pack("<IHH", first, ncf, 0) + entries + blocks
    open(path, "wb").write(out)
cab("sjis_names.cab", [(b"\x95\x5c\\\x83\x81\x83\x82.txt", b"memo in a folder\n" * 30),
                       (b"\x83\x5c\x83\x74\x83\x67.txt", b"software\n" * 40)])
# Names that meet under the name rule: U+0080 flagged UTF-8 and a lone
# 0x80 byte; a lead byte with no second byte; bytes that are no text.
cab("names_meet.cab", [(b"\xc2\x80.txt", b"#0\n", 0x80), (b"\x80.txt", b"#1\n"),
                       (b"\x81.txt", b"#2\n"), (b"\xff\xfe.txt", b"#3\n"),
                       (b"\xe9t\xe9.txt", b"#4\n")])
import os
os.makedirs(b"cabsrc", exist_ok=True)
open(b"cabsrc/\x83\x5c\x83\x74\x83\x67.txt", "wb").write(b"named by gcab\n" * 20)
PY
(cd cabsrc && gcab -c ../sjis_gcab.cab $'\x83\x5c\x83\x74\x83\x67.txt')
# 7-Zip writes the names through its own code page: only its bytes are taken,
# member by member in the cabinet's order, each under the name the listing
# must give.
rm -rf x && mkdir -p x/$'\x95\x5c'
python3 - <<'PY'
import subprocess
def member(archive, index):
    names = [l[7:] for l in subprocess.run(["7zz", "l", "-slt", "-ba", archive], capture_output=True,
             check=True, text=True, errors="surrogateescape").stdout.splitlines() if l.startswith("Path = ")]
    return subprocess.run(["7zz", "e", "-so", archive, names[index]], capture_output=True,
                          check=True).stdout
open(b"x/\x95\x5c/\x83\x81\x83\x82.txt", "wb").write(member("sjis_names.cab", 0))
open(b"x/\x83\x5c\x83\x74\x83\x67.txt", "wb").write(member("sjis_names.cab", 1))
PY
record sjis_names.cab x
rm -rf x && mkdir x && 7zz e -bd -bso0 -bsp0 -so sjis_gcab.cab >x/$'\x83\x5c\x83\x74\x83\x67.txt' && record sjis_gcab.cab x

# --- single compressed files: sizes from the formats' records, data that opens with
# zero blocks (a disk image) is no tar ---------------------------------------------------
mkdir -p single/img single/stream
python3 - <<'PY'
open("single/img/image.bin", "wb").write(b"\0" * 8192 + b"file system data\n" * 300 + b"\0" * 4096)
PY
xz -kc single/img/image.bin >image.bin.xz
bzip2 -kc single/img/image.bin >image.bin.bz2
gzip -nc single/img/image.bin >image.bin.gz
zstd -q -c single/img/image.bin >image.bin.zst
lzip -kc single/img/image.bin >image.bin.lz
xz --format=lzma -kc single/img/image.bin >image.bin.lzma
# Two xz streams and two lzip members, one after the other.
(xz -c single/img/image.bin; xz -c one/notes.txt) >twice.bin.xz
(lzip -c single/img/image.bin; lzip -c one/notes.txt) >twice.bin.lz
cat single/img/image.bin one/notes.txt >single/twice.bin
# zstd from a pipe records no content size.
zstd -q -c <one/notes.txt >single/stream/notes.txt.zst
# An empty GNU tar is nothing but zero blocks: one file of them.
tar --format=gnu -cf single/empty.tar -T /dev/null
xz -c single/empty.tar >empty.tar.xz
for c in xz gz lz zst; do rm -rf x && mkdir x && cp single/img/image.bin x/ && record "image.bin.$c" x; done
for c in bz2 lzma; do rm -rf x && mkdir x && cp single/img/image.bin x/ && record "image.bin.$c" x zero; done
for c in xz lz; do
  rm -rf x && mkdir x && case $c in xz) xz -dc twice.bin.xz ;; lz) lzip -dc twice.bin.lz ;; esac >x/twice.bin
  record "twice.bin.$c" x
done
rm -rf x && mkdir x && zstd -q -dc single/stream/notes.txt.zst >x/notes.txt && record single/stream/notes.txt.zst x zero
rm -rf x && mkdir x && xz -dc empty.tar.xz >x/empty.tar && record empty.tar.xz x

# --- bounds: data whose size no record tells (bzip2: 256 MiB of zeros in a few
# hundred bytes), and an .xz whose index declares 2^62 bytes for a block of 152 KiB
# (a listing reads the index only; xz finds the lie once it has decoded the block) --------
head -c 256M /dev/zero | bzip2 -9 >zeros.bin.bz2
python3 - <<'PY'
import lzma, struct, zlib
def varint(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        out.append(b | (0x80 if v else 0))
        if not v:
            return bytes(out)
def read_varint(b, i):
    v = s = 0
    while True:
        v |= (b[i] & 0x7F) << s
        s += 7
        i += 1
        if not b[i - 1] & 0x80:
            return v, i
x = lzma.compress(b"a block of some kilobytes\n" * 6000, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC32)
footer = x[-12:]
index_size = (struct.unpack("<I", footer[4:8])[0] + 1) * 4
index = x[-12 - index_size:-12]
count, i = read_varint(index, 1)
assert count == 1
unpadded, i = read_varint(index, i)
body = b"\0" + varint(1) + varint(unpadded) + varint(1 << 62)
body += b"\0" * (-len(body) % 4)
body += struct.pack("<I", zlib.crc32(body))
flags = footer[8:10]
back = struct.pack("<I", len(body) // 4 - 1)
footer = struct.pack("<I", zlib.crc32(back + flags)) + back + flags + b"YZ"
open("declared.bin.xz", "wb").write(x[:-12 - index_size] + body + footer)
PY
printf 'zeros.bin.bz2\t0\t268435456\ndeclared.bin.xz\t4294967295\t156000\n' >bombs.txt
rm -rf x hl cabsrc single/img

# --- members the plug-in must list and refuse: OUT/outcomes.txt (outcomes.py) -------
# RAR archives made by rarfix.py (what unar lists and extracts is what they
# hold): RAR 5 members encrypted (error 2), RAR 5 file copies (the bytes of
# the member they name: unar lists them but does not extract them, RAR
# and 7-Zip extract the named member's bytes) and one naming no member
# (error 3), RAR 5 names beyond Latin-1, a solid RAR 4 archive (libarchive
# reads its first member only: the others error 2), a RAR 2.0 member
# (error 2).
: >outcomes.txt
outcome() {  # archive, listing, folder, rules...
  python3 "$HERE/outcomes.py" "$@" >>outcomes.txt
}
python3 "$HERE/rarfix.py" rar "$SAMPLES"
unpack() {  # archive: unar's listing to x.json, its files to x/
  # A wrong password: unar goes on past the encrypted members.
  rm -rf x && mkdir x && lsar -j "$1" >x.json && (cd x && unar -q -f -D -o . -p not-the-password "../$1" >/dev/null 2>&1 || true)
}
unpack rar/rar5_encrypted.rar
outcome rar/rar5_encrypted.rar x.json x secret.txt=2 secret.bin=2
unpack rar/rar5_copies.rar
outcome rar/rar5_copies.rar x.json x dup.txt=@orig.txt sub/dup2.txt=@orig.txt \
  sub/dup3.txt=@other.txt lost.txt=3
unpack rar/rar5_unicode.rar
outcome rar/rar5_unicode.rar x.json x
if [ -f rar/rar4_solid.rar ]; then
  unpack rar/rar4_solid.rar
  outcome rar/rar4_solid.rar x.json x "表だよ/漢字長いファイル名long-filename-in-漢字.txt=2" "表だよ/ファイル=2" \
    "abcdefghijklmnopqrsテスト.txt=2"
  unpack rar/rar4_v20.rar
  outcome rar/rar4_v20.rar x.json x test.txt=2
fi
# lzip: data after the last member (lzip, xz and libarchive ignore it; the
# size is the members'), a member of lzip's version 0 (no member size in its
# trailer; xz reads it), and a second member cut short after its magic or
# header (lzip -t and xz -t fail: error 3).
mkdir -p lz
lzip -kc one/notes.txt >lz/trailing.txt.lz
printf 'trailing data that is no member' >>lz/trailing.txt.lz
python3 - <<'PY'
import subprocess, struct
v1 = subprocess.run(["lzip", "-c", "one/notes.txt"], capture_output=True, check=True).stdout
# Version 0: the version byte 0 and a trailer of CRC and data size only.
open("lz/version0.txt.lz", "wb").write(v1[:4] + b"\0" + v1[5:-8])
open("lz/cut.txt.lz", "wb").write(v1 + b"LZIP")
open("lz/cuthead.txt.lz", "wb").write(v1 + v1[:6])
open("lz/cutshort.txt.lz", "wb").write(v1 + b"L")
PY
for f in trailing version0; do
  xz -t lz/$f.txt.lz
  rm -rf x && mkdir x && xz -dc lz/$f.txt.lz >x/$f.txt
  outcome lz/$f.txt.lz single:$f.txt:$(stat -c %s x/$f.txt) x
done
for f in cut cuthead cutshort; do
  if lzip -tq lz/$f.txt.lz; then echo "make.sh: lzip reads lz/$f.txt.lz" >&2; exit 1; fi
  outcome lz/$f.txt.lz single:$f.txt:$(stat -c %s one/notes.txt) x $f.txt=3
done
mkdir -p empty
# Archives with no file in them list nothing: 7-Zip's with no entry, and
# with one empty folder.
(cd empty && 7zz a -bd -bso0 -bsp0 none.7z no-such-file >/dev/null 2>&1 || true)
[ -s empty/none.7z ] || { echo "make.sh: 7zz made no empty archive" >&2; exit 1; }
mkdir -p empty/folder && (cd empty && 7zz a -bd -bso0 -bsp0 folder.7z folder >/dev/null) && rmdir empty/folder
# Empty data under a compressor: one empty file.
xz -c </dev/null >empty/nothing.xz
zstd -q -c </dev/null >empty/nothing.zst
for f in nothing.xz nothing.zst; do
  rm -rf x && mkdir x && : >x/nothing && outcome empty/$f single:nothing:0 x
done
rm -rf x x.json

printf '%s\n' "${manifest[@]}" >manifest.txt
rm -rf "$OUT"
mv "$OUT.new" "$OUT"
