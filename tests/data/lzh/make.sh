#!/bin/bash
# Rebuilds the LZH samples with Debian's jlha (package jlha-utils). The
# member contents are written to src/ first, so the tests compare what they
# extract against the very bytes the archiver read.
#
# The Shift-JIS member names are raw bytes on disk; jlha (a Java program)
# can only read such names under a Shift-JIS locale, so one is made here
# when missing (root needed once; it only matters for rebuilding samples).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"

if ! locale -a 2>/dev/null | grep -qx 'ja_JP.SJIS'; then
  localedef -c -f SHIFT_JIS -i ja_JP ja_JP.SJIS 2>/dev/null || true
fi

mkdir -p src
python3 - <<'PY'
import random
r = random.Random(20240601)
# Text from a small vocabulary, with long stretches copied from 1 KiB to
# 60 KiB back: the copies are long matches that only the 32 and 64 KiB
# dictionaries of -lh6- and -lh7- can reach from far away.
words = [bytes(r.choice(b'abcdefghijklmnopqrstuvwxyz') for _ in range(r.randint(2, 8)))
         for _ in range(40)]
out = bytearray()
while len(out) < 160000:
    if len(out) > 70000 and r.random() < 0.3:
        dist = r.randint(1000, 60000)
        n = r.randint(300, 3000)
        start = len(out) - dist
        out += out[start:start + n]
    else:
        out += b' '.join(r.choice(words) for _ in range(r.randint(5, 15))) + b'\n'
    if r.random() < 0.02:
        out += bytes([r.randrange(256)]) * r.randint(300, 900)   # runs: 256-byte matches
open('src/big.txt', 'wb').write(out[:160000])
open('src/rand.bin', 'wb').write(bytes(r.randrange(256) for _ in range(5000)))
open('src/deep.txt', 'wb').write(b''.join(b'line %d of a nested file\r\n' % i for i in range(200)))
PY
printf 'Shift-JIS names: the second bytes are 0x5C\n' > src/sjis.txt

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
# Shift-JIS: 0x95 0x5C is one character (a directory), 0x83 0x5C another.
sjdir="$(printf 'd1/\x95\x5c')"
sjfile="$(printf '\x83\x5c.txt')"
mkdir -p "$stage/d1/d2" "$stage/$sjdir"
cp src/big.txt src/rand.bin "$stage/"
: > "$stage/empty.txt"
cp src/deep.txt "$stage/d1/d2/deep.txt"
cp src/sjis.txt "$stage/$sjdir/$sjfile"
find "$stage" -exec touch -h -d '2021-03-04 05:06:08 UTC' {} +

# jlha makes header levels 0, 1 and 2 and the methods -lh5-, -lh6- and
# -lh7-; it stores (-lh0-) what does not get smaller, and adds a -lhd-
# entry for each directory.
rm -f ./*.lzh
for level in 0 1 2; do
  for m in 5 6 7; do
    (cd "$stage" && LANG=ja_JP.SJIS LC_ALL=ja_JP.SJIS TZ=UTC \
       jlha "c${level}o${m}q" "$here/h${level}_lh${m}.lzh" \
       big.txt rand.bin empty.txt d1 >/dev/null)
  done
done
ls -l ./*.lzh
