#!/bin/bash
# Makes the archives the 7-Zip plug-in's tests read (tests/sevenz.cmake runs
# it when the tests are built), each written by a real tool from Debian:
# 7-Zip's 7zz (every filter and method it writes, solid and not, numbered
# volumes), gcab, genisoimage (ISO 9660 with Joliet names, and a UDF bridge
# image), xorriso and arj. What 7zz extracts from each is what the plug-in
# must give.
#
# make.sh OUT
# OUT/manifest.txt: "archive<TAB>kind" per archive; kind "tree": every member
# listed and extracted as OUT/expect.txt says; "crc" (one member's data
# damaged: data.bin must fail with 3, the others come whole); "broken" (no
# member may come with wrong bytes: each either fails or matches
# expect.txt's line of the archive named after the TAB, ARCHIVE<TAB>broken
# <TAB>ORIGINAL).
# OUT/expect.txt: "archive<TAB>path<TAB>size<TAB>CRC-32 (hex)" per file 7zz
# extracts, the path "\" separated in Shift-JIS.
set -euo pipefail
OUT="$(realpath -m "$1")"
export LC_ALL=C.UTF-8 TZ=UTC
STAMP="2021-02-03 04:05:06 UTC"
rm -rf "$OUT.new"
mkdir -p "$OUT.new"
cd "$OUT.new"
manifest=()

python3 - <<'PY'
import os
def xorshift(n, x=2463534242):
    out = bytearray()
    for _ in range(n):
        x ^= (x << 13) & 0xFFFFFFFF; x ^= x >> 17; x ^= (x << 5) & 0xFFFFFFFF
        out.append(x & 0xFF)
    return bytes(out)
for root in ("src", "plain"):
    os.makedirs(root + "/sub/deep", exist_ok=True)
    open(root + "/hello.txt", "wb").write(b"Hello, Arclume!\n" * 200)
    open(root + "/data.bin", "wb").write(xorshift(70000))
    open(root + "/big.txt", "wb").write(b"".join(b"line %d of the big text\n" % i for i in range(12000)))
    open(root + "/empty.txt", "wb").write(b"")
    open(root + "/sub/deep/words.txt", "wb").write(b"".join(b"word%d " % i for i in range(1000)))
    # Machine code of a sort for the branch filters: the same 32-bit words
    # again and again, some of which every filter takes for a call.
    open(root + "/code.bin", "wb").write(bytes(range(256)) * 64 + xorshift(4096, 7))
os.makedirs("src/日本語フォルダ", exist_ok=True)
open("src/日本語フォルダ/メモ.txt", "wb").write("日本語のメモ\n".encode("utf-8") * 10)
PY
find src plain -exec touch -h -d "$STAMP" {} +

seven() {  # name, switches...
  local name="$1"
  shift
  (cd src && 7zz a -bd -bso0 -bsp0 "$@" "../$name" . >/dev/null)
}
# Every filter 7zz writes, over LZMA2, solid.
for f in BCJ BCJ2 ARM ARMT ARM64 PPC SPARC IA64 RISCV Delta:4; do
  n="filter_${f%%:*}.7z"
  if seven "$n" -ms=on -mf="$f" -m0=LZMA2 2>/dev/null; then manifest+=("$n	tree"); else rm -f "$n"; fi
done
# Every method, solid and not.
for m in LZMA LZMA2 PPMd BZip2 Deflate Deflate64 Copy; do
  seven "m_$m.7z" -ms=on -mf=off -m0=$m && manifest+=("m_$m.7z	tree")
  seven "m_${m}_nonsolid.7z" -ms=off -mf=off -m0=$m && manifest+=("m_${m}_nonsolid.7z	tree")
done
# A filter before a method libarchive does not take it with.
seven copy_bcj.7z -m0=BCJ -m1=Copy && manifest+=("copy_bcj.7z	tree")
seven bcj_ppmd.7z -m0=BCJ -m1=PPMd && manifest+=("bcj_ppmd.7z	tree")
# Numbered volumes of 20 KiB.
seven vol.7z -v20k -m0=LZMA2 -ms=on
manifest+=("vol.7z.001	tree")

# --- CAB, ISO 9660, UDF, ARJ -------------------------------------------------------
(cd src && find . -type f -printf '%P\n' | sort | tr '\n' '\0' | xargs -0 gcab -c ../stored.cab)
(cd src && find . -type f -printf '%P\n' | sort | tr '\n' '\0' | xargs -0 gcab -c -z ../mszip.cab)
manifest+=("stored.cab	tree" "mszip.cab	tree")
genisoimage -quiet -J -input-charset utf-8 -o joliet.iso src 2>/dev/null
xorriso -as mkisofs -quiet -R -J -o rockridge.iso src 2>/dev/null
genisoimage -quiet -udf -J -input-charset utf-8 -o bridge.udf src 2>/dev/null
manifest+=("joliet.iso	tree" "rockridge.iso	tree" "bridge.udf	tree")
for m in 0 1 2 3 4; do
  (cd plain && arj a -m$m -r -y "../m$m.arj" hello.txt data.bin big.txt empty.txt code.bin sub/deep/words.txt >/dev/null)
  manifest+=("m$m.arj	tree")
done

# --- the other archives of files 7-Zip reads ----------------------------------------
(cd src && 7zz a -bd -bso0 -bsp0 -twim ../image.wim . >/dev/null)
manifest+=("image.wim	tree")
for h in newc odc crc bin; do
  (cd plain && find . -mindepth 1 | sort | cpio -o --quiet -H $h >"../$h.cpio")
  manifest+=("$h.cpio	tree")
done
(cd plain && ar rc ../plain.ar hello.txt data.bin big.txt empty.txt code.bin)
manifest+=("plain.ar	tree")
mkdir -p pkg/DEBIAN pkg/usr/share/doc/arclume-test
printf 'Package: arclume-test\nVersion: 1.0\nArchitecture: all\nMaintainer: Arclume <arclume@example.org>\nDescription: test\n' >pkg/DEBIAN/control
cp plain/hello.txt plain/data.bin pkg/usr/share/doc/arclume-test/
dpkg-deb -Zxz --root-owner-group --build pkg test.deb >/dev/null
rm -rf pkg
manifest+=("test.deb	tree")
for c in gzip xz; do
  mksquashfs plain "$c.squashfs" -comp $c -quiet -noappend -no-progress >/dev/null
  manifest+=("$c.squashfs	tree")
done

# --- encrypted -------------------------------------------------------------------------
# Members under a password: listed, refused with 2 until passwords can be
# given; headers under a password: not listed.
seven enc.7z -pSecret -mhe=off
seven headerenc.7z -pSecret -mhe=on
manifest+=("enc.7z	encrypted" "headerenc.7z	headerenc")

# --- hostile -------------------------------------------------------------------------
# A member's data damaged in a non-solid archive of stored members: the byte
# in the middle of data.bin's copy (found by its bytes) flipped.
seven crc.7z -ms=off -mf=off -m0=Copy
python3 - <<'PY'
data = bytearray(open("crc.7z", "rb").read())
member = open("src/data.bin", "rb").read()
at = data.find(member[:64])
assert at > 0
data[at + 35000] ^= 0xFF
open("crc.7z", "wb").write(data)
PY
manifest+=("crc.7z	crc")
# A solid block's packed data damaged in its middle: the members from there
# on cannot be decoded.
cp m_LZMA2.7z damaged_solid.7z
python3 - <<'PY'
data = bytearray(open("damaged_solid.7z", "rb").read())
# The packed streams start after the 32-byte signature header.
data[32 + (len(data) - 32) // 2] ^= 0x55
open("damaged_solid.7z", "wb").write(data)
PY
manifest+=("damaged_solid.7z	broken	m_LZMA2.7z")
# Cut short: 7z at its half (its headers at the end are gone), a CAB and an
# ISO image in their data.
for n in m_LZMA2_nonsolid.7z mszip.cab joliet.iso m1.arj; do
  size=$(stat -c %s "$n")
  head -c $((size / 2)) "$n" >"cut_$n"
  manifest+=("cut_$n	broken	$n")
done
# A numbered set without its second volume, and one without its last.
mkdir -p gap last
cp vol.7z.* gap/ && rm gap/vol.7z.002
cp vol.7z.* last/ && rm "last/$(ls vol.7z.* | sort | tail -1)"
manifest+=("gap/vol.7z.001	broken	vol.7z.001" "last/vol.7z.001	broken	vol.7z.001")

# --- what 7zz extracts ------------------------------------------------------------------
: >expect.txt
for line in "${manifest[@]}"; do
  name="${line%%	*}"
  kind="$(echo "$line" | cut -f2)"
  [ "$kind" = tree ] || continue
  rm -rf ref && mkdir ref
  # A .deb as the ar archive it is: 7zz alone goes on into its data.tar.xz.
  type=()
  [[ "$name" != *.deb ]] || type=(-tar)
  7zz x -bd -bso0 -bsp0 -y "${type[@]}" -oref "$name" >/dev/null
  python3 - "$name" >>expect.txt <<'PY'
import os, sys, zlib, unicodedata
for root, dirs, files in os.walk("ref"):
    for f in files:
        p = os.path.join(root, f)
        rel = os.path.relpath(p, "ref").replace("/", "\\")
        data = open(p, "rb").read()
        name = unicodedata.normalize("NFC", rel).encode("cp932")
        sys.stdout.buffer.write(b"%s\t%s\t%d\t%08x\n" % (sys.argv[1].encode(), name, len(data), zlib.crc32(data)))
PY
done
rm -rf ref src plain
printf '%s\n' "${manifest[@]}" >manifest.txt
rm -rf "$OUT"
mv "$OUT.new" "$OUT"
