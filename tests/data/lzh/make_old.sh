#!/bin/bash
# Rebuilds the samples of the older LZH methods and of header level 3, and
# the hand-made LArc archives, and checks each against Debian's jlha
# (package jlha-utils, with openjdk for javac):
#   old_<method>.lzh  written by jLHA, the library under jlha, through
#                     MakeLzh.java (jlha's command line writes only -lh5- to
#                     -lh7-); jlha must extract the very bytes of src/.
#   hand_lzs.lzh, hand_lz5.lzh, hand_lh1.lzh
#                     streams written here, item by item, to reach what an
#                     encoder seldom does: every region of -lz5-'s preset
#                     ring, the ring's end, the longest matches, overlapping
#                     copies; for -lh1-, 70,000 symbols in a few KB, so
#                     that its adaptive code halves its counts and rebuilds
#                     its tree three times. What jlha extracts from them
#                     is kept in src/ (hand_*.bin) and must equal what the
#                     rules below give.
#   spaces_lh1.lzh, spaces_lzs.lzh
#                     matches into the window before the first byte, where
#                     jLHA reads zeros and LHarc, LArc and LHa spaces: their
#                     bytes (src/spaces_*.bin) are the rules' alone.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT

python3 - <<'PY'
import random
r = random.Random(20261216)
# Runs first (what -lz5-'s preset ring serves), then text with repeats near
# and far, and runs longer than any match.
out = bytearray(b'\0' * 40 + b'\xff' * 30 + bytes(range(256)) + bytes(range(255, -1, -1)) + b' ' * 70)
words = [bytes(r.choice(b'abcdefghij') for _ in range(r.randint(2, 6))) for _ in range(30)]
while len(out) < 9000:
    if r.random() < 0.05:
        out += bytes([r.randrange(256)]) * r.randint(61, 400)
    else:
        out += b' '.join(r.choice(words) for _ in range(r.randint(3, 9))) + b'\r\n'
open('src/runs.bin', 'wb').write(out)
PY

cp MakeLzh.java "$stage/"
javac -cp /usr/share/java/jlha.jar -d "$stage" "$stage/MakeLzh.java"
make() {  # archive level method files...
  local archive="$1" level="$2" method="$3"
  shift 3
  (cd src && java -cp "/usr/share/java/jlha.jar:$stage" MakeLzh "$here/$archive" "$level" "$method" "$@")
}
make old_lh1.lzh 1 -lh1- runs.bin deep.txt
make old_lh4.lzh 1 -lh4- runs.bin deep.txt
make old_lzs.lzh 0 -lzs- runs.bin deep.txt
make old_lz5.lzh 0 -lz5- runs.bin deep.txt
make old_lh2.lzh 2 -lh2- runs.bin deep.txt
make old_lh3.lzh 2 -lh3- runs.bin deep.txt
make h3_lh5.lzh 3 -lh5- runs.bin deep.txt

python3 - <<'PY'
import struct

def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc

def level0(method, name, packed, plain):
    h = method + struct.pack('<IIIBB', len(packed), len(plain), 0x52642800, 0x20, 0)
    h += bytes([len(name)]) + name + struct.pack('<H', crc16(plain))
    return bytes([len(h), sum(h) & 0xFF]) + h + packed

def larc(items, ring, start, preset):
    """What LArc's decoder makes of the items: ('lit', byte) or ('copy', pos, len)."""
    text = bytearray(preset)
    r, out = start, bytearray()
    for it in items:
        if it[0] == 'lit':
            seq = [it[1]]
        else:
            seq = []
            for k in range(it[2]):
                seq.append(text[(it[1] + k) % ring])
                text[r] = seq[-1]
                r = (r + 1) % ring
            out += bytes(seq)
            continue
        out += bytes(seq)
        text[r] = seq[0]
        r = (r + 1) % ring
    return bytes(out)

class Bits:
    def __init__(self):
        self.v, self.n = 0, 0
    def put(self, n, x):
        self.v, self.n = self.v << n | x, self.n + n
    def bytes(self):
        pad = -self.n % 8
        return (self.v << pad).to_bytes((self.n + pad) // 8, 'big')

def lzs(items):
    b = Bits()
    for it in items:
        if it[0] == 'lit':
            b.put(1, 1), b.put(8, it[1])
        else:
            b.put(1, 0), b.put(11, it[1]), b.put(4, it[2] - 2)
    return b.bytes()

def lz5(items):
    out = bytearray()
    for g in range(0, len(items), 8):
        group = items[g:g + 8]
        flags = sum(1 << i for i, it in enumerate(group) if it[0] == 'lit')
        out.append(flags)
        for it in group:
            if it[0] == 'lit':
                out.append(it[1])
            else:
                out += bytes([it[1] & 0xFF, (it[1] >> 4 & 0xF0) | (it[2] - 3)])
    return bytes(out)

lz5_preset = bytearray(b' ' * 4096)
for i in range(256):
    lz5_preset[i * 13:i * 13 + 13] = bytes([i]) * 13
lz5_preset[3328:3584] = bytes(range(256))
lz5_preset[3584:3840] = bytes(range(255, -1, -1))
lz5_preset[3840:3968] = bytes(128)

# -lz5-: every region of the preset ring, a copy across its end, the
# longest match (18), the shortest (3), copies of the bytes just written
# (runs), literals, and enough output to go round the ring twice.
items5 = [('copy', 0, 18), ('copy', 13 * 0x41, 13), ('copy', 3328 + 0x30, 10), ('copy', 3584 + 5, 18),
          ('copy', 3840, 18), ('copy', 3968, 18), ('copy', 4090, 12), ('lit', 0x5A),
          ('copy', 4077, 3), ('lit', ord('q')), ('copy', (4078 + 300 - 1) % 4096, 18)]
pos = 4078 + sum(1 if it[0] == 'lit' else it[2] for it in items5)
for i in range(700):
    if i % 3 == 0:
        items5.append(('lit', (i * 7) & 0xFF))
        pos += 1
    else:
        back = 1 + (i * 37) % 2000
        n = 3 + i % 16
        items5.append(('copy', (pos - back) % 4096, n))
        pos += n
plain5 = larc(items5, 4096, 4078, lz5_preset)
open('hand_lz5.lzh', 'wb').write(level0(b'-lz5-', b'hand_lz5.bin', lz5(items5), plain5) + b'\0')

# -lzs-: the longest match (17) and the shortest (2), overlapping copies,
# a copy across the 2 KiB ring's end, and twice round the ring. Nothing
# refers to the ring before the first byte: LArc and LHa start it as
# spaces, jLHA as zeros (the plug-in's own test covers that part).
itemss = [('lit', ord('A')), ('lit', ord('b')), ('copy', 2031, 17), ('copy', 2045, 6),
          ('copy', 2031, 2)]
pos = 2031 + sum(1 if it[0] == 'lit' else it[2] for it in itemss)
for i in range(600):
    if i % 4 == 0:
        itemss.append(('lit', (i * 11) & 0xFF))
        pos += 1
    else:
        back = 1 + (i * 53) % min(1500, pos - 2031)
        n = 2 + i % 16
        itemss.append(('copy', (pos - back) % 2048, n))
        pos += n
plains = larc(itemss, 2048, 2031, b' ' * 2048)
open('hand_lzs.lzh', 'wb').write(level0(b'-lzs-', b'hand_lzs.bin', lzs(itemss), plains) + b'\0')

class Lzhuf:
    """-lh1-'s adaptive Huffman code (LHarc 1.x, after LZHUF): 314 symbols,
    leaves paired in symbol order at first, counts kept in order by swapping
    nodes, all halved and the tree rebuilt when the root reaches 0x8000."""
    N = 314
    T = 2 * N - 1
    R = T - 1

    def __init__(self):
        N, T, R = self.N, self.T, self.R
        self.freq = [0] * (T + 1)
        self.son = [0] * T
        self.prnt = [0] * (T + N)
        for i in range(N):
            self.freq[i] = 1
            self.son[i] = i + T
            self.prnt[i + T] = i
        i, j = 0, N
        while j <= R:
            self.freq[j] = self.freq[i] + self.freq[i + 1]
            self.son[j] = i
            self.prnt[i] = self.prnt[i + 1] = j
            i, j = i + 2, j + 1
        self.freq[T] = 0xFFFF
        self.prnt[R] = 0
        self.rebuilds = 0

    def reconst(self):
        N, T = self.N, self.T
        f, s = self.freq, self.son
        j = 0
        for i in range(T):
            if s[i] >= T:
                f[j] = (f[i] + 1) // 2
                s[j] = s[i]
                j += 1
        i, j = 0, N
        while j < T:
            fs = f[i] + f[i + 1]
            k = j - 1
            while fs < f[k]:
                k -= 1
            k += 1
            f[k + 1:j + 1] = f[k:j]
            f[k] = fs
            s[k + 1:j + 1] = s[k:j]
            s[k] = i
            i, j = i + 2, j + 1
        for i in range(T):
            k = s[i]
            if k >= T:
                self.prnt[k] = i
            else:
                self.prnt[k] = self.prnt[k + 1] = i
        self.rebuilds += 1

    def update(self, c):
        f, s, p, T = self.freq, self.son, self.prnt, self.T
        if f[self.R] == 0x8000:
            self.reconst()
        c = p[c + T]
        while True:
            f[c] += 1
            k = f[c]
            l = c + 1
            if k > f[l]:
                l += 1
                while k > f[l]:
                    l += 1
                l -= 1
                f[c], f[l] = f[l], k
                i = s[c]
                p[i] = l
                if i < T:
                    p[i + 1] = l
                j = s[l]
                s[l] = i
                p[j] = c
                if j < T:
                    p[j + 1] = c
                s[c] = j
                c = l
            c = p[c]
            if c == 0:
                break

    def encode(self, bits, c):
        code, k = [], self.prnt[c + self.T]
        while k != self.R:
            code.append(k & 1)
            k = self.prnt[k]
        for b in reversed(code):
            bits.put(1, b)
        self.update(c)

# The fixed code of the position's upper six bits: 1 code of 3 bits, 3 of 4,
# 8 of 5, 12 of 6, 24 of 7, 16 of 8, assigned in order.
lh1_pos = []
code = 0
for length, count in [(3, 1), (4, 3), (5, 8), (6, 12), (7, 24), (8, 16)]:
    for _ in range(count):
        lh1_pos.append((code, length))
        code += 1
    code <<= 1

def lh1(items):
    b, m = Bits(), Lzhuf()
    for it in items:
        if it[0] == 'lit':
            m.encode(b, it[1])
        else:
            m.encode(b, 256 + it[2] - 3)
            c, n = lh1_pos[(it[1] - 1) >> 6]
            b.put(n, c)
            b.put(6, (it[1] - 1) & 63)
    return b.bytes(), m.rebuilds

def lzss(items, window=4096):
    out = bytearray()
    for it in items:
        if it[0] == 'lit':
            out.append(it[1])
        else:  # ('copy', distance, length); before the start: spaces
            for _ in range(it[2]):
                out.append(out[-it[1]] if len(out) >= it[1] else 0x20)
    return bytes(out)

# Mostly one literal, coded in a bit once the counts have grown, and now and
# then every other symbol: literals, and matches of 3 to 60 bytes at every
# distance code up to the window's full 4096. Nothing refers to the window
# before the first byte: LHarc and LHa start it as spaces, jLHA as zeros
# (the plug-in's own test covers that part).
items1 = [('lit', ord('x')), ('copy', 1, 60)]
made = 61
for i in range(70000):
    if i % 97 == 0:
        items1.append(('lit', (i // 97) & 0xFF))
        made += 1
    elif i % 89 == 0:
        items1.append(('copy', 1 + (i * 131) % min(4096, made), 3 + (i // 89) % 58))
        made += items1[-1][2]
    else:
        items1.append(('lit', ord('e')))
        made += 1
packed1, rebuilds = lh1(items1)
assert rebuilds >= 2, rebuilds
plain1 = lzss(items1)
open('hand_lh1.lzh', 'wb').write(level0(b'-lh1-', b'hand_lh1.bin', packed1, plain1) + b'\0')
open('src/hand_lh1.bin', 'wb').write(plain1)

# What jLHA reads otherwise: matches into the window before the first byte,
# which LHarc, LArc and LHa start as spaces (their encoders find matches
# there) and jLHA as zeros. Not checked against jlha.
sp1 = [('copy', 4096, 60), ('lit', ord('a')), ('copy', 30, 10), ('copy', 2000, 3)]
open('spaces_lh1.lzh', 'wb').write(level0(b'-lh1-', b'spaces_lh1.bin', lh1(sp1)[0], lzss(sp1)) + b'\0')
open('src/spaces_lh1.bin', 'wb').write(lzss(sp1))
sps = [('copy', 0, 17), ('lit', ord('A')), ('copy', 2040, 5), ('copy', 1000, 9)]
plain = larc(sps, 2048, 2031, b' ' * 2048)
open('spaces_lzs.lzh', 'wb').write(level0(b'-lzs-', b'spaces_lzs.bin', lzs(sps), plain) + b'\0')
open('src/spaces_lzs.bin', 'wb').write(plain)
open('src/hand_lz5.bin', 'wb').write(plain5)
open('src/hand_lzs.bin', 'wb').write(plains)
PY

# The agreement check: jlha extracts every member to the bytes of src/.
for a in old_*.lzh h3_lh5.lzh hand_*.lzh; do
  rm -rf "$stage/x" && mkdir "$stage/x"
  (cd "$stage/x" && jlha xq "$here/$a" >/dev/null)
  for f in "$stage"/x/*; do
    cmp "$f" "src/$(basename "$f")" || { echo "$a: jlha gives other bytes for $(basename "$f")"; exit 1; }
  done
done
ls -l old_*.lzh h3_lh5.lzh hand_*.lzh
