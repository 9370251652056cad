#!/bin/bash
# Makes the benchmark archives: about 100 MB of deterministic files of mixed
# sizes and kinds in nested folders, packed by GNU tar as bench.tar and
# compressed by gzip as bench.tar.gz. Usage: make_bench.sh <output-dir> [MB]
set -euo pipefail
OUT="${1:?output directory}"
MB="${2:-100}"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
WORK="$OUT/tree"
rm -rf "$WORK"
mkdir -p "$WORK"

python3 - "$WORK" "$MB" <<'PY'
import os, random, sys
root, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(20240601)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz_') for _ in range(rng.randint(2, 12)))
         for _ in range(4000)]
# Text made of a pool of source-like lines: compresses about as well as a
# source tree does.
lines = []
for _ in range(20000):
    indent = ' ' * (4 * rng.randint(0, 4))
    body = ' '.join(rng.choice(words) for _ in range(rng.randint(1, 12)))
    if rng.random() < 0.3:
        body += ' = %d;' % rng.randint(0, 1 << 20)
    lines.append(indent + body + '\n')

def text(n):
    parts, size = [], 0
    while size < n:
        s = ''.join(rng.choices(lines, k=64))
        parts.append(s)
        size += len(s)
    return ''.join(parts).encode()[:n]

def binary(n):  # incompressible: stored blocks
    return rng.randbytes(n)

def mixed(n):   # records with repeated fields and random bytes
    out, size = [], 0
    while size < n:
        rec = rng.randbytes(rng.randint(4, 40)) + bytes(rng.randint(0, 200)) + rng.choice(words).encode() * rng.randint(1, 20)
        out.append(rec)
        size += len(rec)
    return b''.join(out)[:n]

dirs = ['']
for a in range(8):
    d = 'mod%02d' % a
    dirs.append(d)
    for b in range(rng.randint(2, 6)):
        dirs.append('%s/sub%02d' % (d, b))
for d in dirs:
    os.makedirs(os.path.join(root, d), exist_ok=True)

total, i, limit = 0, 0, mb * 1000 * 1000
while total < limit:
    r = rng.random()
    if r < 0.85:
        n = int(2 ** rng.uniform(5, 14))       # 32 B .. 16 KiB
    elif r < 0.99:
        n = int(2 ** rng.uniform(14, 18))      # 16 KiB .. 256 KiB
    else:
        n = int(2 ** rng.uniform(20, 23))      # 1 MiB .. 8 MiB
    k = rng.random()
    maker, ext = (text, 'txt') if k < 0.6 else (mixed, 'dat') if k < 0.85 else (binary, 'bin')
    if rng.random() < 0.02:
        n = 0
    path = os.path.join(root, rng.choice(dirs), 'f%05d.%s' % (i, ext))
    with open(path, 'wb') as f:
        f.write(maker(n))
    total += n
    i += 1
print('%d files, %d bytes' % (i, total))

# Member order as tar gives it for a tree read in directory order: depth
# first, each folder's files and sub-folders interleaved (shuffled with a
# fixed seed, so the archive is the same every time).
order = []
def walk(rel):
    full = os.path.join(root, rel) if rel else root
    kids = sorted(os.listdir(full))
    rng.shuffle(kids)
    for k in kids:
        r = os.path.join(rel, k) if rel else k
        order.append(r)
        if os.path.isdir(os.path.join(root, r)):
            walk(r)
walk('')
with open(os.path.join(root, '..', 'order.txt'), 'w') as f:
    f.write(''.join(r + '\n' for r in order))
PY

(cd "$WORK" && tar --format=gnu --no-recursion -T "$OUT/order.txt" --owner=0 --group=0 \
   --numeric-owner --mtime='2020-01-01 00:00:00Z' -cf "$OUT/bench.tar")
gzip -6 -n -c "$OUT/bench.tar" > "$OUT/bench.tar.gz"
rm -rf "$WORK" "$OUT/order.txt"
ls -l "$OUT/bench.tar" "$OUT/bench.tar.gz"
