#!/bin/bash
# Rebuilds the ZIP samples the plug-in tests read. Every archive here is
# written by a real tool: Info-ZIP's zip (Debian's "zip" package) or
# python3's zipfile. The tests regenerate the expected contents themselves,
# so the generators below and in ../tree.py (texts, xorshift32 bytes) must
# stay in step with zip_test.cpp.
set -euo pipefail
cd "$(dirname "$0")"
OUT=$PWD
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
export LANG=C LC_ALL=C TZ=UTC
STAMP="2021-03-04 05:06:08 UTC"

# --- source tree ------------------------------------------------------------
cd "$W"
PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$OUT/.." python3 - <<'PY'
import os
from tree import common_tree

common_tree(5000)
open("src/sub/empty.txt", "wb").write(b"")
# A Shift-JIS name as raw bytes, the way an archive made on a Japanese
# system stores it: folder 0x95 0x5C, file 0x83 0x5C 0x83 0x74 0x83 0x67
# ".txt"; both hold a second byte 0x5C that is no separator.
os.makedirs(b"src/\x95\x5c", exist_ok=True)
open(b"src/\x95\x5c/\x83\x5c\x83\x74\x83\x67.txt", "wb").write(b"shift-jis name\n")
open("src/secret.txt", "wb").write(b"top secret\n" * 10)
PY
find src -exec touch -h -d "$STAMP" {} +

# --- Info-ZIP ---------------------------------------------------------------
cd "$W/src"
rm -f "$OUT"/*.zip
zip -q -r -9 "$OUT/deflate.zip" hello.txt data.bin sub emptydir $'\x95\x5c'
zip -q -r -0 "$OUT/stored.zip" hello.txt sub $'\x95\x5c'
# One encrypted member next to a plain one.
zip -q -P pw "$OUT/encrypted.zip" secret.txt
zip -q "$OUT/encrypted.zip" hello.txt
# Streamed from stdin: a member named "-" with a data descriptor and ZIP64
# local fields.
cat sub/deep/words.txt | zip -q - - | cat > "$OUT/stdin.zip"
# A comment, and a stub in front of the archive whose offsets were not
# adjusted (as a self-extractor made by concatenation).
zip -q "$W/plain.zip" hello.txt sub/deep/words.txt
echo "a comment at the end" | zip -q -z "$W/plain.zip"
head -c 777 /dev/zero | tr '\0' 'M' > "$OUT/prefixed.zip"
cat "$W/plain.zip" >> "$OUT/prefixed.zip"
# UTF-8 names as zip writes them on Linux: neither flagged nor given a
# Unicode path field.
mkdir -p "$W/unix/日本語"
printf 'nihongo\n' > "$W/unix/日本語/テスト.txt"
find "$W/unix" -exec touch -h -d "$STAMP" {} +
(cd "$W/unix" && zip -q -r "$OUT/unixname.zip" 日本語)

# --- python3 zipfile ----------------------------------------------------------
cd "$OUT"
python3 - <<'PY'
import io, struct, zipfile, zlib

T = (2021, 3, 4, 5, 6, 8)

def info(name, method=zipfile.ZIP_DEFLATED):
    zi = zipfile.ZipInfo(name, date_time=T)
    zi.compress_type = method
    zi.external_attr = 0o644 << 16
    return zi

# No members at all: the end record alone.
zipfile.ZipFile("empty.zip", "w").close()

# Names flagged UTF-8: Japanese ones, and characters code page 932 lacks.
with zipfile.ZipFile("utf8.zip", "w") as z:
    z.writestr(info("日本語/"), b"")
    z.writestr(info("日本語/テスト.txt"), b"nihongo\n")
    z.writestr(info("ソフト/表.txt"), b"hyou\n")
    z.writestr(info("café.txt"), b"cafe\n")
    z.writestr(info("smile😀.txt"), b"smile\n")
    # Best-fit mapping would make U+00A5 the 0x5C byte, a separator.
    z.writestr(info("yen¥/sign.txt"), b"yen\n")

# Written to a stream that cannot seek: every member gets a data descriptor.
class Pipe(io.RawIOBase):
    def __init__(self):
        self.buf = bytearray()
    def writable(self):
        return True
    def seekable(self):
        return False
    def write(self, b):
        self.buf += b
        return len(b)
    def tell(self):
        raise OSError("not seekable")

p = Pipe()
with zipfile.ZipFile(p, "w") as z:
    z.writestr(info("stream/a.txt"), b"streamed member\n" * 50)
    z.writestr(info("stream/b.bin", zipfile.ZIP_STORED), bytes(range(256)) * 4)
    z.writestr(info("stream/big.txt"), b"0123456789abcdef" * 131072)
    z.writestr(info("stream/empty.txt"), b"")
open("descriptor.zip", "wb").write(bytes(p.buf))

# ZIP64 local fields on every member.
with zipfile.ZipFile("zip64_local.zip", "w") as z:
    for name, data, method in [("z/one.txt", b"one\n" * 100, zipfile.ZIP_DEFLATED),
                               ("z/two.bin", bytes(range(256)), zipfile.ZIP_STORED)]:
        with z.open(info(name, method), "w", force_zip64=True) as f:
            f.write(data)

# Every field in its ZIP64 form: sizes, offsets, the end records and the count.
zipfile.ZIP64_LIMIT = 0
zipfile.ZIP_FILECOUNT_LIMIT = 0
with zipfile.ZipFile("zip64_all.zip", "w") as z:
    z.writestr(info("first.txt"), b"first\n" * 40)
    z.writestr(info("dir/second.txt", zipfile.ZIP_STORED), b"second\n")
    z.writestr(info("dir/third.txt"), b"third\n" * 70)
zipfile.ZIP64_LIMIT = (1 << 31) - 1
zipfile.ZIP_FILECOUNT_LIMIT = (1 << 16) - 1

# Hostile names: climbing, drives, devices, absolute paths, backslashes.
with zipfile.ZipFile("hostile.zip", "w") as z:
    for i, name in enumerate(["../evil.txt", "../../evil2.txt", "C:x", "a:b", "con",
                              "/abs/root.txt", "dir/../../up.txt", "C:\\win\\evil3.txt",
                              "ok/aux.txt", "dots/...", "sp/trail. "]):
        z.writestr(info(name), b"member %d\n" % i)

# Info-ZIP's Unicode path field (0x7075): an ASCII stand-in name, and the
# real name in UTF-8, tied to the stand-in by its CRC-32.
with zipfile.ZipFile("unicode_extra.zip", "w") as z:
    plain = "x?.txt"
    real = "表示.txt".encode("utf-8")
    zi = info(plain)
    zi.extra = struct.pack("<HHBI", 0x7075, 5 + len(real), 1, zlib.crc32(plain.encode())) + real
    z.writestr(zi, b"unicode path\n")
PY
ls -l "$OUT"

# The samples of the other methods, and their manifest.
bash "$OUT/make_methods.sh"
