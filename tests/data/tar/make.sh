#!/bin/bash
# Makes the TAR / TAR.GZ samples of the tar plug-in's tests, with GNU tar,
# gzip and python3 (tarfile and gzip modules, for the cases GNU tar will not
# write), and manifest.txt: for each member the name the plug-in reports
# (path\name, hex bytes in code page 932), its size and CRC-32.
# Run from anywhere; writes into this folder. Needs GNU tar 1.34, gzip, python3.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
MTIME='2021-02-03 04:05:06Z'   # 1612325106
TAR=(tar --owner=0 --group=0 --numeric-owner --mtime="$MTIME" --sort=name)

# The common tree: plain names, an empty file, sizes at and beside 512, a
# path over 100 bytes, nested folders, links (not reported as members).
mkdir -p "$WORK/tree" && cd "$WORK/tree"
printf 'Hello, tar!\n' > hello.txt
: > empty.dat
mkdir -p dir1/nested
python3 - <<'PY'
import random
r = random.Random(1)
open('dir1/nested/deep.bin', 'wb').write(bytes(r.randrange(256) for _ in range(1000)))
open('dir1/block512.txt', 'wb').write(b'x' * 511 + b'\n')
open('dir1/block513.txt', 'wb').write(b'y' * 512 + b'\n')
long_dir = 'dir1/' + 'd' * 60
import os
os.makedirs(long_dir)
open(long_dir + '/' + 'n' * 50 + '.txt', 'w').write('a path longer than 100 bytes\n')
PY
ln -s hello.txt dir1/link-to-hello
ln hello.txt dir1/hardlink.txt
"${TAR[@]}" --format=ustar -cf "$HERE/ustar.tar" .
"${TAR[@]}" --format=v7 -cf "$HERE/v7.tar" hello.txt empty.dat dir1/block512.txt dir1/block513.txt dir1/nested
# GNU format: a single name over 100 bytes ('L') and a long link target ('K').
python3 -c "open('$(printf 'L%.0s' {1..120}).txt', 'w').write('long name\n')"
ln -s "dir1/$(printf 'd%.0s' {1..60})/$(printf 'n%.0s' {1..50}).txt" dir1/long-link
"${TAR[@]}" --format=gnu -cf "$HERE/gnu.tar" .

# pax: UTF-8 names, one with a character code page 932 lacks (é). GNU tar adds
# atime and ctime records, so this sample differs from run to run.
mkdir -p "$WORK/pax" && cd "$WORK/pax"
mkdir -p '日本語'
printf 'nihongo\n' > '日本語/ファイル.txt'
printf 'cafe\n' > 'café.txt'
"${TAR[@]}" --format=pax -cf "$HERE/pax.tar" .

# Shift-JIS names as raw bytes: 表 (95 5C) and ソ (83 5C) end in 0x5C, half-width
# katakana ﾃｽﾄ (C3 BD C4) are single bytes.
mkdir -p "$WORK/sjis" && cd "$WORK/sjis"
mkdir "$(printf '\x95\x5c')"
printf 'sjis\n' > "$(printf '\x95\x5c/\x83\x5c.txt')"
printf 'kana\n' > "$(printf '\xc3\xbd\xc4.txt')"
"${TAR[@]}" --format=gnu -cf "$HERE/sjis.tar" .

# UTF-8 names in a GNU header, as tar writes them on Linux: no pax record
# says what they are.
mkdir -p "$WORK/utf8/日本語" && cd "$WORK/utf8"
printf 'nihongo\n' > '日本語/テスト.txt'
"${TAR[@]}" --format=gnu -cf "$HERE/utf8.tar" .

cd "$WORK"
python3 - "$HERE" <<'PY'
import io, sys, tarfile
here = sys.argv[1]
def add(tf, name, data, **kw):
    ti = tarfile.TarInfo(name)
    ti.size = len(data)
    ti.mtime = 1612325106
    for k, v in kw.items():
        setattr(ti, k, v)
    tf.addfile(ti, io.BytesIO(data))

# Names that must not lead out of the destination folder.
with tarfile.open(here + '/evil.tar', 'w', format=tarfile.GNU_FORMAT) as tf:
    for name in ['../evil.txt', '/abs/root.txt', 'a/../../up.txt', '..\\..\\back.txt',
                 'C:\\drive.txt', 'x:stream.txt', 'con.txt', 'a/..', 'sub/.', 'dots...']:
        add(tf, name, ('payload of %s\n' % name).encode())

# A pax size record with the header's own size field left 0, as writers do
# for members of 8 GiB and more.
buf = io.BytesIO()
with tarfile.open(fileobj=buf, mode='w', format=tarfile.PAX_FORMAT) as tf:
    add(tf, 'before.txt', b'before\n')
    add(tf, 'sized.txt', b'size from the pax record\n', pax_headers={'size': '25'})
    add(tf, 'after.txt', b'after\n')
data = bytearray(buf.getvalue())
pos = 0
while pos < len(data):
    h = data[pos:pos + 512]
    if h[:9] == b'sized.txt':
        h[124:136] = b'00000000000\0'
        h[148:156] = b' ' * 8
        h[148:156] = b'%06o\0 ' % sum(h)
        data[pos:pos + 512] = h
        break
    size = int(h[124:136].split(b'\0')[0] or b'0', 8)
    pos += 512 + (size + 511) // 512 * 512
open(here + '/pax_size.tar', 'wb').write(bytes(data))
PY

# gzip: a .tar.gz, a .tgz, and one gzip file of two members.
gzip -9 -n -c "$HERE/gnu.tar" > "$HERE/gnu.tar.gz"
gzip -1 -n -c "$HERE/pax.tar" > "$HERE/pax.tgz"
head -c 10240 "$HERE/ustar.tar" | gzip -n > "$HERE/multi.tar.gz"
tail -c +10241 "$HERE/ustar.tar" | gzip -n >> "$HERE/multi.tar.gz"
# Not a tar inside: gzip files of one file each. notar.gz and lone2.gz have
# no name or time in their headers (-n); lone2.gz is two gzip members, as
# `cat a.gz b.gz` makes; notes.txt.gz keeps the name and time of its file;
# empty.gz holds nothing.
printf 'just some text, no tar\n' | gzip -n > "$HERE/notar.gz"
printf 'first gzip member\n' | gzip -n > "$HERE/lone2.gz"
printf 'second gzip member\n' | gzip -n >> "$HERE/lone2.gz"
seq -f 'note line %g' 1 600 > "$WORK/notes.txt"
touch -d "$MTIME" "$WORK/notes.txt"
gzip -9 -c "$WORK/notes.txt" > "$HERE/notes.txt.gz"
: | gzip -n > "$HERE/empty.gz"

# A bigger .tar.gz (about 3 MB of tar) for the random-access index: 400
# files in 16 folders, text and incompressible data, a few large files.
mkdir -p "$WORK/big" && cd "$WORK/big"
python3 - <<'PY'
import os, random
r = random.Random(7)
words = ['alpha', 'beta', 'gamma', 'delta', 'tar', 'gzip', 'member', 'index', 'window', 'block']
lines = ['%s %d %s\n' % (r.choice(words), r.randrange(100), r.choice(words)) for _ in range(16)]
for i in range(400):
    d = 'd%02d' % (i % 16) if i % 5 else ''
    if d:
        os.makedirs(d, exist_ok=True)
    kind = r.random()
    if i in (100, 250):
        n = 600000
    else:
        n = int(2 ** r.uniform(3, 14.5))
    binary = kind < 0.05 and n < 20000
    if binary:
        data = r.randbytes(n)
    else:
        data = ''.join(r.choice(lines) for _ in range(n // 16 + 1)).encode()[:n]
    open(os.path.join(d, 'f%03d.%s' % (i, 'bin' if binary else 'txt')), 'wb').write(data)
PY
"${TAR[@]}" --format=gnu -cf "$WORK/big.tar" .
gzip -6 -n -c "$WORK/big.tar" > "$HERE/big.tgz"

# Two .tar.gz of the same size and the same first 4 KiB whose content differs
# further on: in b two bytes of m80.bin are swapped (same byte frequencies,
# so gzip codes both alike and only a few bits differ), and m81..m83.bin
# repeat m80.bin, coded as matches back into it: a decoder taken up with a's
# window would give a's bytes there. Swap places are tried until only a few
# bytes besides the trailer differ.
for k in $(seq 1000 1100); do
  for v in a b; do
    rm -rf "$WORK/same-$v" && mkdir -p "$WORK/same-$v" && cd "$WORK/same-$v"
    python3 - "$v" "$k" <<'PY'
import random, sys
r = random.Random(15)
k = int(sys.argv[2])
words = ['alpha', 'beta', 'gamma', 'delta', 'tar', 'gzip', 'member', 'index']
lines = ['%s %d %s\n' % (r.choice(words), r.randrange(100), r.choice(words)) for _ in range(16)]
for i in range(84):
    if i < 80:
        data = ''.join(r.choice(lines) for _ in range(300)).encode()[:3500]
    elif i == 80:
        data = bytearray(r.randbytes(3000))
        if sys.argv[1] == 'b':
            data[k], data[k + 1] = data[k + 1], data[k]
        kept = data = bytes(data)
    else:
        data = kept
    open('m%02d.bin' % i, 'wb').write(data)
PY
    "${TAR[@]}" --format=gnu -cf "$WORK/same-$v.tar" .
    gzip -6 -n -c "$WORK/same-$v.tar" > "$HERE/same_$v.tar.gz"
  done
  if python3 - "$HERE/same_a.tar.gz" "$HERE/same_b.tar.gz" <<'PY'
import sys
a, b = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
d = [i for i in range(len(a) - 8) if a[i] != b[i]] if len(a) == len(b) else []
sys.exit(0 if d and d[0] >= 4096 and d[-1] - d[0] < 8 else 1)
PY
  then break; fi
done

# The manifest: what a listing must report, from the archives themselves.
cd "$HERE"
python3 - <<'PY'
import gzip, tarfile, zlib, codecs

def cp932(name, pax):
    # pax names are UTF-8 turned into code page 932 with "_" for the rest;
    # other names are kept as the archive's bytes.
    if pax:
        return b''.join(ch.encode('cp932') if _ok(ch) else b'_' for ch in name)
    return name.encode('utf-8', 'surrogateescape')

def _ok(ch):
    try:
        ch.encode('cp932')
        return True
    except UnicodeEncodeError:
        return False

def split(raw):
    # "/" and "\\" separate, but not a code page 932 double-byte character's
    # second byte; empty and "." parts go.
    parts, cur, i = [], b'', 0
    while i < len(raw):
        c = raw[i]
        if (0x81 <= c <= 0x9f or 0xe0 <= c <= 0xfc) and i + 1 < len(raw) and raw[i + 1] >= 0x40:
            cur += raw[i:i + 2]
            i += 2
            continue
        if c in b'/\\':
            parts.append(cur)
            cur = b''
        else:
            cur += bytes([c])
        i += 1
    parts.append(cur)
    return b'\\'.join(p for p in parts if p not in (b'', b'.'))

lines = []
for arc in ['ustar.tar', 'v7.tar', 'gnu.tar', 'pax.tar', 'sjis.tar', 'pax_size.tar', 'gnu.tar.gz',
            'pax.tgz', 'multi.tar.gz', 'big.tgz', 'same_a.tar.gz', 'same_b.tar.gz']:
    with tarfile.open(arc, encoding='utf-8', errors='surrogateescape') as tf:
        for m in tf.getmembers():
            if not m.isreg() or m.name.endswith('/'):
                continue
            data = tf.extractfile(m).read()
            name = split(cp932(m.name, 'path' in m.pax_headers))
            lines.append('%s|%s|%d|%08x\n' % (arc, name.hex(), len(data), zlib.crc32(data)))
open('manifest.txt', 'w').write(''.join(lines))
PY
ls -l "$HERE"
