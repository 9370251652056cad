#!/bin/bash
# Makes the samples of tests/names_test.cpp: one set of members whose names
# our name rule changes, made alike (Linux names as UTF-8) by Python's
# zipfile (UTF-8 flag) and tarfile (pax), GNU tar (raw bytes; also gzip and
# bzip2 compressed) and 7zz. Every member's data is "#<n>\n", n its place in
# the list below, so a test knows which member a file came from.
# jlha takes the names of this list that are ASCII (it drops bytes that
# are no UTF-8). names_raw.zip (no UTF-8 flag) and names_sjis.lzh (level 0)
# are written here byte by byte: UTF-8 names as macOS writes them, and
# Shift-JIS bytes that are no character, which the rule changes too.
# Run from anywhere; writes into this folder. Needs python3, GNU tar, gzip,
# bzip2, 7zz and jlha.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
MTIME='2021-02-03 04:05:06Z'   # 1612325106

python3 - "$WORK" "$HERE" <<'PY'
import io, os, sys, tarfile, unicodedata, warnings, zipfile
warnings.simplefilter('ignore')  # zipfile warns of the name given twice, on purpose
work, here = sys.argv[1], sys.argv[2]
nfd = lambda s: unicodedata.normalize('NFD', s)
names = [
    'a\U0001F600.txt', 'a\U0001F601.txt',       # 0 1: emoji, one "_" each
    '\uD55C.txt', '\uAD6D.txt',                 # 2 3: hangul, no code in 932
    'dir\U0001F34E/x.txt', 'dir\U0001F34A/x.txt',  # 4 5: folders that meet
    'dir\U0001F34A/sub/y.txt',                  # 6: below the renamed folder
    'CON.txt', '_CON.txt',                      # 7 8: a device name
    'x:y.txt', 'x_y.txt',                       # 9 10: a reserved character
    'trail. ', 'trail',                         # 11 12: trailing dot and space
    'L' * 199 + '1.txt', 'L' * 199 + '2.txt',   # 13 14: cut at 199 bytes
    'A.txt', 'a.txt',                           # 15 16: case alone
    nfd('\u30C7\u30FC\u30BF.txt'),              # 17: データ as macOS writes it
    nfd('nfd/\u304C.txt'), nfd('nfd/\u3071.txt'),  # 18 19: が ぱ
    nfd('nfd/\u30AC.txt'), nfd('nfd/\u30D1.txt'),  # 20 21: ガ パ
    nfd('nfd/\u30F4.txt'), nfd('nfd/caf\u00E9.txt'),  # 22 23: ヴ, é
    'con/x.txt', '_con/x.txt',                  # 24 25: a device name's folder
]
tree = os.path.join(work, 'tree')
for i, n in enumerate(names):
    p = os.path.join(tree, n)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, 'w') as f:
        f.write('#%d\n' % i)
with open(os.path.join(work, 'list'), 'w') as f:
    f.write(''.join(n + '\n' for n in names))
# The same name twice (26 then 27): what extracting both leaves is the later.
dup = [('dup.txt', b'#26\n'), ('dup.txt', b'#27\n')]
stamp = (2021, 2, 3, 4, 5, 6)
with zipfile.ZipFile(os.path.join(here, 'names.zip'), 'w') as z:
    for i, n in enumerate(names):
        z.writestr(zipfile.ZipInfo(n, stamp), b'#%d\n' % i)
    for n, data in dup:
        z.writestr(zipfile.ZipInfo(n, stamp), data)
with tarfile.open(os.path.join(work, 'names_pax.tar'), 'w', format=tarfile.PAX_FORMAT) as t:
    for n, data in [(n, b'#%d\n' % i) for i, n in enumerate(names)] + dup:
        info = tarfile.TarInfo(n)
        info.size, info.mtime = len(data), 1612325106
        t.addfile(info, io.BytesIO(data))
PY
cd "$WORK/tree"
TAR=(tar --owner=0 --group=0 --numeric-owner --mtime="$MTIME" --no-recursion)
"${TAR[@]}" --format=gnu -cf "$WORK/names_gnu.tar" -T "$WORK/list"
printf '#26\n' > dup.txt && "${TAR[@]}" --format=gnu -rf "$WORK/names_gnu.tar" dup.txt
printf '#27\n' > dup.txt && "${TAR[@]}" --format=gnu -rf "$WORK/names_gnu.tar" dup.txt
# Plain tars are mostly padding: the tests unpack these two gzip files.
gzip -9n < "$WORK/names_gnu.tar" > "$HERE/names.tar.gz"
gzip -9n < "$WORK/names_pax.tar" > "$HERE/names_pax.tar.gz"
bzip2 -9 < "$WORK/names_gnu.tar" > "$HERE/names.tar.bz2"
rm dup.txt
rm -f "$HERE/names.7z"
# 7zz trims the lines of a list file ("trail. "): the names as arguments.
mapfile -t NAMES < "$WORK/list"
7zz a -bd -bso0 -mx=9 -ms=on "$HERE/names.7z" -- "${NAMES[@]}" >/dev/null

# jlha: the ASCII names, in list order (header level 2).
ASCII=()
for n in "${NAMES[@]}"; do
  LC_ALL=C grep -q '[^ -~]' <<<"$n" || ASCII+=("$n")
done
rm -f "$HERE/names.lzh"
jlha a2q "$HERE/names.lzh" "${ASCII[@]}" >/dev/null

python3 - "$HERE" <<'PY'
import struct, sys, unicodedata, zipfile, zlib
here = sys.argv[1]
nfd = lambda s: unicodedata.normalize('NFD', s).encode('utf-8')
raw = [
    b'a\x82.txt', b'a\x83.txt',            # 0 1: a lead byte alone: "_" each
    b'd\x82/x.txt', b'd\x83/x.txt',        # 2 3: folders that meet
    nfd('\u30C7\u30FC\u30BF.txt'),         # 4: データ, decomposed, no UTF-8 flag
    nfd('\u304C\u3071\u30AC\u30D1\u30F4.txt'),  # 5: がぱガパヴ
    nfd('caf\u00E9.txt'),                  # 6: é
]
class RawName(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.orig_bytes, self.flag_bits  # the bytes as they are, no UTF-8 flag
with zipfile.ZipFile(here + '/names_raw.zip', 'w') as z:
    for i, n in enumerate(raw):
        info = RawName(n.decode('latin-1'), (2021, 2, 3, 4, 5, 6))
        info.orig_bytes = n
        z.writestr(info, b'#%d\n' % i)
# LZH level 0, stored (-lh0-): the Shift-JIS ones. "/" between folders: a
# lead byte before "\\" would make a character of the two.
out = b''
for i, n in enumerate(raw[:4]):
    data = b'#%d\n' % i
    name = n
    h = b'-lh0-' + struct.pack('<IIIBB', len(data), len(data), 0x52642800, 0x20, 0)
    c = 0  # CRC-16 (ARC) of the data
    for b in data:
        c ^= b
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
    h += bytes([len(name)]) + name + struct.pack('<H', c)
    out += bytes([len(h), sum(h) & 0xFF]) + h + data
open(here + '/names_sjis.lzh', 'wb').write(out + b'\0')
PY
