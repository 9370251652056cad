#!/bin/bash
# Makes the TAR / TAR.GZ samples of the tar plug-in's tests, with GNU tar,
# gzip and python3 (tarfile and gzip modules, for the cases GNU tar will not
# write), and manifest.txt: for each member the name the plug-in reports
# (path\name, hex bytes in code page 932), its size and the CRC-32 of what
# GNU tar and bsdtar extract.
# Run from anywhere; writes into this folder. Needs GNU tar 1.34, bsdtar, gzip,
# python3.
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
# A disk image: zero blocks, then data. No tar.
{ head -c 8192 /dev/zero; printf 'file system data\n'; } | gzip -n > "$HERE/image.gz"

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

# Sparse files, in GNU tar's four forms: old GNU ('S' headers, with an
# extension block past four extents) and pax 0.0, 0.1 and 1.0. sparse.bin
# (1,048,587 bytes) ends in data, many.bin (700,000) in a hole; sparse-link.bin
# is a hard link to sparse.bin, stored as the sparse file (sorted first),
# with sparse.bin the link. Holes are found block by block (raw), so the
# archives stay small. Each also as .tar.gz. (The 0.1 and 1.0 forms name the
# member GNUSparseFile.<process id>/..., so they differ from run to run.)
mkdir -p "$WORK/sparse" && cd "$WORK/sparse"
python3 - <<'PY'
import random
r = random.Random(3)
with open('sparse.bin', 'wb') as f:
    f.truncate(1048587)
    for off, n in [(0, 100), (200000, 300), (600000, 10), (1048587 - 11, 11)]:
        f.seek(off)
        f.write(r.randbytes(n))
with open('many.bin', 'wb') as f:
    f.truncate(700000)
    for i in range(6):
        f.seek(i * 90000 + (i * 37) % 5000)
        f.write(r.randbytes(1 + (i * 71) % 400))
PY
ln sparse.bin sparse-link.bin
SPARSE=("${TAR[@]}" --hole-detection=raw -S)
"${SPARSE[@]}" --format=gnu -cf "$HERE/sparse_gnu.tar" .
for v in 0.0 0.1 1.0; do
  "${SPARSE[@]}" --format=posix --pax-option=delete=atime,delete=ctime --sparse-version=$v \
    -cf "$HERE/sparse_pax$v.tar" .
done
for f in sparse_gnu sparse_pax0.0 sparse_pax0.1 sparse_pax1.0; do
  gzip -9 -n -c "$HERE/$f.tar" > "$HERE/$f.tar.gz"
done

# Hard links made by hand: to a file, to a "./" name, to a link; and links
# that name nothing GNU tar and bsdtar can make a file of (a missing name,
# the link itself, a later member, a directory).
cd "$WORK"
python3 - "$HERE" <<'PY'
import io, sys, tarfile
here = sys.argv[1]
def add(tf, name, data=b'', kind=tarfile.REGTYPE, link=''):
    ti = tarfile.TarInfo(name)
    ti.type = kind
    ti.linkname = link
    ti.size = len(data)
    ti.mtime = 1612325106
    tf.addfile(ti, io.BytesIO(data) if data else None)
with tarfile.open(here + '/links.tar', 'w', format=tarfile.GNU_FORMAT) as tf:
    add(tf, 'data.txt', b'the data of data.txt\n')
    add(tf, 'ln_ok', kind=tarfile.LNKTYPE, link='data.txt')
    add(tf, './dot.txt', b'named with ./\n')
    add(tf, 'sub/ln_dot', kind=tarfile.LNKTYPE, link='dot.txt')
    add(tf, 'ln_chain', kind=tarfile.LNKTYPE, link='ln_ok')
    add(tf, 'ln_missing', kind=tarfile.LNKTYPE, link='nothing.txt')
    add(tf, 'ln_self', kind=tarfile.LNKTYPE, link='ln_self')
    add(tf, 'ln_later', kind=tarfile.LNKTYPE, link='later.txt')
    add(tf, 'later.txt', b'comes after its link\n')
    add(tf, 'dir', kind=tarfile.DIRTYPE)
    add(tf, 'ln_dir', kind=tarfile.LNKTYPE, link='dir')
PY
gzip -9 -n -c "$HERE/links.tar" > "$HERE/links.tar.gz"

# Headers with no data whose size field is not zero: POSIX stores no data
# for links, devices, directories and FIFOs, and neither GNU tar nor bsdtar
# reads any when extracting (GNU tar 1.34's listing, tar -t, alone skips
# the size after devices, FIFOs and symbolic links and misses the member
# behind).
python3 - "$HERE" <<'PY'
import sys
here = sys.argv[1]
def hdr(name, typ, size, link=b''):
    h = bytearray(512)
    h[0:len(name)] = name
    h[100:108] = b'0000644\0'
    h[108:116] = b'0000000\0'
    h[116:124] = b'0000000\0'
    h[124:136] = b'%011o\0' % size
    h[136:148] = b'%011o\0' % 1612325106
    h[156] = ord(typ)
    h[157:157 + len(link)] = link
    h[257:265] = b'ustar\x0000'
    h[148:156] = b' ' * 8
    h[148:156] = b'%06o\0 ' % sum(h)
    return bytes(h)
def reg(name, data):
    return hdr(name, '0', len(data)) + data + b'\0' * (-len(data) % 512)
out = reg(b'a.txt', b'AAAA\n')
for typ, name in [('5', b'dir/'), ('3', b'chr'), ('4', b'blk'), ('6', b'fifo'), ('2', b'sym'),
                  ('1', b'hl')]:
    out += hdr(name, typ, 1000, b'a.txt' if typ in '12' else b'')
    out += reg(b'after_' + name.strip(b'/') + b'.txt', b'after ' + name + b'\n')
open(here + '/sizes.tar', 'wb').write(out + b'\0' * 1024)
PY

# Archives that end after their last member: without the end-of-archive
# blocks, and with one zero block only.
mkdir -p "$WORK/noend" && cd "$WORK/noend"
printf 'first\n' > one.txt
printf 'second\n' > two.txt
"${TAR[@]}" --format=ustar -cf "$WORK/noend.tar" one.txt two.txt
python3 - "$WORK/noend.tar" "$HERE" <<'PY'
import sys
b = open(sys.argv[1], 'rb').read()
end = len(b)
while end >= 512 and not any(b[end - 512:end]):
    end -= 512
open(sys.argv[2] + '/noend.tar', 'wb').write(b[:end])
open(sys.argv[2] + '/noend1.tar', 'wb').write(b[:end] + b'\0' * 512)
PY
gzip -9 -n -c "$HERE/noend.tar" > "$HERE/noend.tar.gz"

# pax names that are no UTF-8: 表示.txt in Shift-JIS (95 5C 8E A6) under
# hdrcharset=BINARY, as GNU tar writes names it cannot convert, and ソ表.txt
# (83 5C 95 5C) in a path record without it.
python3 - "$HERE" <<'PY'
import io, sys, tarfile
here = sys.argv[1]
buf = io.BytesIO()
with tarfile.open(fileobj=buf, mode='w', format=tarfile.PAX_FORMAT, encoding='utf-8',
                  errors='surrogateescape') as tf:
    for raw, data in [(b'\x95\x5c\x8e\xa6.txt', b'binary name\n'),
                      (b'\x83\x5c\x95\x5c.txt', b'no hdrcharset\n')]:
        ti = tarfile.TarInfo(raw.decode('utf-8', 'surrogateescape'))
        ti.size = len(data)
        ti.mtime = 1612325106
        tf.addfile(ti, io.BytesIO(data))
data = bytearray(buf.getvalue())
# The second member's hdrcharset record becomes a comment of the same length.
rec = b'21 hdrcharset=BINARY\n'
at = data.rfind(rec)
assert at > 0 and data.find(rec) < at
data[at:at + len(rec)] = b'21 comment=no-charse\n'
open(here + '/paxbin.tar', 'wb').write(bytes(data))
PY

# Names that end in a double-byte character whose second byte is 0x5C (一覧表:
# 88 EA 97 97 95 5C, x十: 78 8F 5C, ソ: 83 5C, 能: 94 5C, 予: 97 5C) beside
# one with 0x5C inside (表示.txt), each end kind with a hard link: x十 and
# 一覧表 are one file, so are ソ/能 and ソ/予. As Shift-JIS bytes in GNU
# headers and in pax path records (GNU tar stores them there as they are,
# without hdrcharset), and as UTF-8 in GNU headers, in pax records and in a
# .tar.gz.
for enc in sjis utf8; do
  rm -rf "$WORK/end5c-$enc" && mkdir -p "$WORK/end5c-$enc" && cd "$WORK/end5c-$enc"
  python3 - "$enc" <<'PY'
import os, sys
enc = 'cp932' if sys.argv[1] == 'sjis' else 'utf-8'
n = lambda s: s.encode(enc)
open(n('一覧表'), 'wb').write(b'ichiran\n')
os.link(n('一覧表'), n('x十'))
os.mkdir(n('ソ'))
open(n('ソ/能'), 'wb').write(b'noh\n')
os.link(n('ソ/能'), n('ソ/予'))
open(n('表示.txt'), 'wb').write(b'hyouji\n')
PY
  "${TAR[@]}" --format=gnu -cf "$HERE/end5c_$enc.tar" .
  LC_ALL=C.UTF-8 "${TAR[@]}" --format=posix --pax-option=delete=atime,delete=ctime \
    -cf "$HERE/end5c_${enc}_pax.tar" .
done
gzip -9 -n -c "$HERE/end5c_utf8.tar" > "$HERE/end5c_utf8.tar.gz"

# An old GNU sparse file whose real-size field says 4 GiB over a map that
# ends at 1 MiB (its last extent, an extent of no bytes marking the final
# hole): GNU tar lists 4 GiB and writes what the map describes, 1 MiB;
# bsdtar writes 4 GiB. One file ends in data, one in a hole.
mkdir -p "$WORK/real4g" && cd "$WORK/real4g"
python3 - <<'PY'
import random
r = random.Random(5)
with open('data-end.bin', 'wb') as f:
    f.truncate(1 << 20)
    for off in (0, 300000, (1 << 20) - 700):
        f.seek(off)
        f.write(r.randbytes(700))
with open('hole-end.bin', 'wb') as f:
    f.truncate(1 << 20)
    f.seek(5000)
    f.write(r.randbytes(900))
PY
"${TAR[@]}" --hole-detection=raw -S --format=gnu -cf "$WORK/real4g.tar" .
python3 - "$WORK/real4g.tar" "$HERE/sparse_real4g.tar" <<'PY'
import sys
b = bytearray(open(sys.argv[1], 'rb').read())
pos = 0
while pos + 512 <= len(b) and any(b[pos:pos + 512]):
    h = b[pos:pos + 512]
    size = int(h[124:136].strip(b'\0 ') or b'0', 8)
    if h[156:157] == b'S':
        h[483:495] = b'%011o\0' % (4 << 30)
        h[148:156] = b' ' * 8
        h[148:156] = b'%06o\0 ' % sum(h)
        b[pos:pos + 512] = h
    ext, pos = h[482] if h[156:157] == b'S' else 0, pos + 512
    while ext:
        ext, pos = b[pos + 504], pos + 512
    pos += (size + 511) // 512 * 512
open(sys.argv[2], 'wb').write(bytes(b))
PY

# Empty archives: GNU tar's of nothing (end blocks only), and a v7 archive
# of one file and one folder whose mode, owner, group and time fields are
# NULs, without end blocks (both list as GNU tar lists them; the first has
# no member at all).
"${TAR[@]}" -cf "$HERE/empty.tar" -T /dev/null
mkdir -p "$WORK/v7nul/d" && cd "$WORK/v7nul"
printf 'v7 with NUL fields\n' > a.txt
"${TAR[@]}" --format=v7 -cf "$WORK/v7nul.tar" a.txt d
python3 - "$WORK/v7nul.tar" "$HERE/v7nul.tar" <<'PY'
import sys
b = bytearray(open(sys.argv[1], 'rb').read())
end = len(b)
while end >= 512 and not any(b[end - 512:end]):
    end -= 512
pos = 0
while pos < end:
    h = b[pos:pos + 512]
    size = int(h[124:136].strip(b'\0 ') or b'0', 8)
    for at, n in ((100, 8), (108, 8), (116, 8), (136, 12)):
        h[at:at + n] = b'\0' * n
    h[148:156] = b' ' * 8
    h[148:156] = b'%06o\0 ' % sum(h)
    b[pos:pos + 512] = h
    pos += 512 + (size + 511) // 512 * 512
open(sys.argv[2], 'wb').write(bytes(b[:end]))
PY

# The manifest: what a listing must report, in the order the archive holds
# the members, with the bytes GNU tar and bsdtar extract (they must agree).
# A member neither tool makes a file of is not listed.
cd "$HERE"
python3 - "$WORK" <<'PY'
import os, shutil, subprocess, sys, tarfile, zlib
work = sys.argv[1]

def _ok(ch):
    try:
        ch.encode('cp932')
        return True
    except UnicodeEncodeError:
        return False

def ours(m):
    # Names that decode as UTF-8 (pax records unless hdrcharset=BINARY, and
    # names tar wrote on Linux) come in code page 932 with "_" for the
    # characters it lacks; other names are kept as the archive's bytes.
    raw = m.name.encode('utf-8', 'surrogateescape')
    if m.pax_headers.get('hdrcharset') == 'BINARY':
        return raw
    try:
        text = raw.decode('utf-8')
    except UnicodeDecodeError:
        return raw
    return b''.join(ch.encode('cp932') if _ok(ch) else b'_' for ch in text)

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

def extract(tool, arc):
    d = os.path.join(work, 'x-' + tool)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    # Links that name nothing make the tools fail; what they made counts.
    subprocess.run([tool, '-xf', arc, '-C', d], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return d.encode()

def read(d, m):
    p = os.path.join(d, m.name.encode('utf-8', 'surrogateescape'))
    if os.path.isfile(p) and not os.path.islink(p):
        return open(p, 'rb').read()
    return None

gnu_only = {'sparse_real4g.tar'}
lines = []
for arc in ['ustar.tar', 'v7.tar', 'gnu.tar', 'pax.tar', 'sjis.tar', 'pax_size.tar', 'gnu.tar.gz',
            'pax.tgz', 'multi.tar.gz', 'big.tgz', 'same_a.tar.gz', 'same_b.tar.gz',
            'sparse_gnu.tar', 'sparse_pax0.0.tar', 'sparse_pax0.1.tar', 'sparse_pax1.0.tar',
            'sparse_gnu.tar.gz', 'sparse_pax0.0.tar.gz', 'sparse_pax0.1.tar.gz',
            'sparse_pax1.0.tar.gz', 'links.tar', 'links.tar.gz', 'sizes.tar', 'noend.tar',
            'noend1.tar', 'noend.tar.gz', 'paxbin.tar', 'end5c_sjis.tar', 'end5c_sjis_pax.tar',
            'end5c_utf8.tar', 'end5c_utf8_pax.tar', 'end5c_utf8.tar.gz', 'sparse_real4g.tar',
            'empty.tar', 'v7nul.tar']:
    # Where the tools differ (the real size of a sparse file), GNU tar's.
    dirs = [extract(t, arc) for t in (['tar'] if arc in gnu_only else ['tar', 'bsdtar'])]
    with tarfile.open(arc, encoding='utf-8', errors='surrogateescape') as tf:
        for m in tf.getmembers():
            if not (m.isreg() or m.islnk()) or m.name.endswith('/'):
                continue
            got = [read(d, m) for d in dirs]
            if all(g is None for g in got):
                continue
            if any(g != got[0] for g in got):
                sys.exit('%s: the tools disagree on %r' % (arc, m.name))
            data = got[0]
            lines.append('%s|%s|%d|%08x\n' % (arc, split(ours(m)).hex(), len(data),
                                             zlib.crc32(data)))
open('manifest.txt', 'w').write(''.join(lines))
PY
ls -l "$HERE"
