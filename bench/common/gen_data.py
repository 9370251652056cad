#!/usr/bin/env python3
"""Makes the benchmark archives with the tools users pack them with: the one
generator of every benchmark's data.

Usage: gen_data.py <data folder> [--scale]
       gen_data.py --mixed <data folder> [--mb N] FORMAT...

The first form makes the whole program's archives (bench/run.sh):

  a   100,000 files of 1 to 200 bytes in 1,000 folders (10 top folders of
      100 sub-folders of 100 files): many members, a deep tree
  b   20,000 files of 1 to 200 bytes in one folder, named in no order: the
      largest folder a user opens, and what a sort by name has to move
  c   2,000 files of 64 KiB of text in 20 folders: extraction of real data
  l   2,000 files of 1 to 8 KiB of text in 20 folders (LZH only; jlha is slow)

  s   120 files of about 1 MiB of text in one folder, named in no order and
      of slightly different sizes, packed by 7-Zip (when installed) as one
      solid LZMA2 block (s.7z): the order a Save takes the rows in

With --scale (or BENCH_SCALE=1) also, for how the cost grows with the count:

  scale-10k.zip, scale-100k.zip, scale-1m.zip   10,000 / 100,000 / 1,000,000
      files of 1 to 200 bytes, 100 to a folder (1 / 10 / 100 top folders of
      100 sub-folders: 100 / 1,000 / 10,000 folders), each archive's top00
      holding the same 10,000 files; written by python's zipfile (deflate),
      the same writer for all three, since a million files would not fit the
      disk as a tree for zip to pack

a, b and c are packed by Info-ZIP's zip (zip -q -r) as .zip and by GNU tar +
gzip as .tar.gz; l by jlha as .lzh. Every byte and name comes from a fixed
seed, and every time stamp is the same, so two runs make the same trees.
The trees are removed once packed; an archive already there is kept.

The second form makes the plug-in benchmarks' archive (bench/<format>/
make_bench.sh): a tree of about N MB (default 100) of files of mixed sizes
(mostly 32 B to 16 KiB, some to 256 KiB, a few of 1 to 8 MiB) and kinds
(source-like text, records, incompressible bytes) in nested folders, packed
in one member order (depth first, each folder's entries shuffled with a fixed
seed, as tar meets a tree read in directory order) as each FORMAT asks:

  tar      bench.tar     GNU tar, gnu format, owner 0, every time 2020-01-01
  tar.gz   bench.tar.gz  that tar through gzip -6 -n
  7z       bench.7z      7-Zip, one solid LZMA2 block (-mx=5)
  zip      bench.zip     Info-ZIP zip, deflate (level 6)

Those archives are made anew each time; the tree is removed once packed.
"""
import os
import random
import shutil
import subprocess
import sys

STAMP = 1577836800  # 2020-01-01 00:00:00 UTC


def words(rng):
    return [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 10)))
            for _ in range(3000)]


def text(rng, vocab, n):
    """Source-like lines: compresses about as well as a source tree does."""
    out, size = [], 0
    while size < n:
        line = ' ' * (4 * rng.randint(0, 3)) + ' '.join(rng.choices(vocab, k=rng.randint(2, 12)))
        if rng.random() < 0.3:
            line += ' = %d;' % rng.randint(0, 1 << 20)
        line += '\n'
        out.append(line)
        size += len(line)
    return ''.join(out).encode()[:n]


def small(rng, vocab):
    n = rng.randint(1, 200)
    return text(rng, vocab, n) if rng.random() < 0.7 else rng.randbytes(n)


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)
    os.utime(path, (STAMP, STAMP))


def stamp_dirs(root):
    for dirpath, _, _ in os.walk(root, topdown=False):
        os.utime(dirpath, (STAMP, STAMP))


def make_a(tree, rng, vocab):
    for t in range(10):
        for s in range(100):
            d = os.path.join(tree, 'a', 'top%02d' % t, 'sub%03d' % s)
            os.makedirs(d)
            for f in range(100):
                write(os.path.join(d, 'file%03d.txt' % f), small(rng, vocab))


def make_b(tree, rng, vocab):
    d = os.path.join(tree, 'b', 'big')
    os.makedirs(d)
    names = set()
    while len(names) < 20000:
        stem = rng.choice(vocab) + '_' + ''.join(rng.choice('abcdefghijklmnopqrstuvwxyz0123456789')
                                                   for _ in range(rng.randint(3, 8)))
        names.add(stem + rng.choice(['.txt', '.dat', '.c', '.h', '.log']))
    names = sorted(names)
    rng.shuffle(names)  # the order the files are made in, not sorted
    for name in names:
        write(os.path.join(d, name), small(rng, vocab))


def make_c(tree, rng, vocab):
    for g in range(20):
        d = os.path.join(tree, 'c', 'part%02d' % g)
        os.makedirs(d)
        for f in range(100):
            write(os.path.join(d, 'text%04d.txt' % (g * 100 + f)), text(rng, vocab, 65536))


def make_l(tree, rng, vocab):
    for g in range(20):
        d = os.path.join(tree, 'l', 'part%02d' % g)
        os.makedirs(d)
        for f in range(100):
            write(os.path.join(d, 'note%04d.txt' % (g * 100 + f)), text(rng, vocab, rng.randint(1024, 8192)))


def make_scale(out, tops, name):
    """tops top folders of 100 sub-folders of 100 files, straight into a .zip."""
    import zipfile
    dest = os.path.join(out, name)
    if os.path.exists(dest):
        return
    rng = random.Random('arclume-bench-scale')
    vocab = words(rng)
    # A pool of contents: the archive's size, not its making, is what counts.
    pool = [small(rng, vocab) for _ in range(4096)]
    stamp = (2020, 1, 1, 0, 0, 0)
    part = dest + '.part'
    with zipfile.ZipFile(part, 'w', zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        n = 0
        for t in range(tops):
            for s_ in range(100):
                for f in range(100):
                    info = zipfile.ZipInfo('top%02d/sub%03d/file%03d.txt' % (t, s_, f), stamp)
                    info.compress_type = zipfile.ZIP_DEFLATED
                    z.writestr(info, pool[n % len(pool)])
                    n += 1
    os.rename(part, dest)
    print('made %s (%d bytes)' % (name, os.path.getsize(dest)), flush=True)


def make_solid(out):
    """s.7z: 120 files of 1 MiB +- 4 KiB in one solid block."""
    dest = os.path.join(out, 's.7z')
    seven = shutil.which('7zz') or shutil.which('7z')
    if os.path.exists(dest) or not seven:
        return
    rng = random.Random('arclume-bench-s')
    vocab = words(rng)
    pool = text(rng, vocab, 4 << 20)
    tree = os.path.join(out, 'tree-s')
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    names = set()
    while len(names) < 120:
        names.add(rng.choice(vocab) + '_%04d.txt' % rng.randint(0, 9999))
    names = sorted(names)
    rng.shuffle(names)
    for name in names:
        n = (1 << 20) + rng.randint(-4096, 4096)
        at = rng.randint(0, len(pool) - n)
        write(os.path.join(tree, name), pool[at:at + n])
    part = dest + '.part'
    if os.path.exists(part):
        os.remove(part)
    run([seven, 'a', '-t7z', '-bd', '-bso0', '-bsp0', '-ms=on', '-m0=LZMA2', '-mx=5', part] + names, tree)
    os.rename(part, dest)
    shutil.rmtree(tree, ignore_errors=True)
    print('made s.7z (%d bytes)' % os.path.getsize(dest), flush=True)


def run(cmd, cwd):
    subprocess.run(cmd, cwd=cwd, check=True)


# --------------------------------------------------------------------------
# The plug-in benchmarks' tree (--mixed)

def make_mixed_tree(root, mb):
    """About mb MB of files in nested folders under root; returns the member
    order (paths relative to root, folders included). The same seed and the
    same sequence of draws always give the same tree and order."""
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
            rec = (rng.randbytes(rng.randint(4, 40)) + bytes(rng.randint(0, 200)) +
                   rng.choice(words).encode() * rng.randint(1, 20))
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
        write(path, maker(n))
        total += n
        i += 1
    print('%d files, %d bytes' % (i, total), flush=True)

    # Member order as tar gives it for a tree read in directory order: depth
    # first, each folder's files and sub-folders interleaved (shuffled with a
    # fixed seed, so the archive is the same every time).
    order = []

    def walk(rel):
        full = os.path.join(root, rel) if rel else root
        kids = sorted(os.listdir(full))
        rng.shuffle(kids)
        for kid in kids:
            r = os.path.join(rel, kid) if rel else kid
            order.append(r)
            if os.path.isdir(os.path.join(root, r)):
                walk(r)
    walk('')
    stamp_dirs(root)
    return order


MIXED_FORMATS = ('tar', 'tar.gz', '7z', 'zip')


def main_mixed(args):
    mb = 100
    if '--mb' in args:
        at = args.index('--mb')
        mb = int(args[at + 1])
        del args[at:at + 2]
    if len(args) < 2 or any(f not in MIXED_FORMATS for f in args[1:]):
        sys.exit('usage: gen_data.py --mixed <data folder> [--mb N] %s...' % '|'.join(MIXED_FORMATS))
    out = os.path.abspath(args[0])
    formats = args[1:]
    os.makedirs(out, exist_ok=True)
    os.environ.update(LC_ALL='C.UTF-8', TZ='UTC')
    tree = os.path.join(out, 'tree')
    order_file = os.path.join(out, 'order.txt')
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    order = make_mixed_tree(tree, mb)
    with open(order_file, 'w') as f:
        f.write(''.join(r + '\n' for r in order))
    tar = os.path.join(out, 'bench.tar')
    made = []
    if 'tar' in formats or 'tar.gz' in formats:
        run(['tar', '--format=gnu', '--no-recursion', '-T', order_file, '--owner=0', '--group=0',
             '--numeric-owner', '--mtime=2020-01-01 00:00:00Z', '-cf', tar], tree)
    if 'tar.gz' in formats:
        with open(tar + '.gz', 'wb') as f:
            subprocess.run(['gzip', '-6', '-n', '-c', tar], stdout=f, check=True)
        made.append(tar + '.gz')
    if 'tar' in formats:
        made.append(tar)
    elif os.path.exists(tar):
        os.remove(tar)
    if '7z' in formats:
        dest = os.path.join(out, 'bench.7z')
        if os.path.exists(dest):
            os.remove(dest)
        run(['7zz', 'a', '-bd', '-bso0', '-bsp0', '-ms=on', '-m0=LZMA2', '-mx=5', '-mmt=2', dest, '.'],
            tree)
        made.append(dest)
    if 'zip' in formats:
        dest = os.path.join(out, 'bench.zip')
        if os.path.exists(dest):
            os.remove(dest)
        # The names from the order file: the members in tar's order, folders
        # as entries of their own.
        with open(order_file) as f:
            subprocess.run(['zip', '-q', '-X', '-6', dest, '-@'], cwd=tree, stdin=f, check=True)
        made.append(dest)
    shutil.rmtree(tree, ignore_errors=True)
    os.remove(order_file)
    for path in made:
        print('made %s (%d bytes)' % (os.path.basename(path), os.path.getsize(path)), flush=True)


def main():
    if sys.argv[1:2] == ['--mixed']:
        return main_mixed(sys.argv[2:])
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    tree = os.path.join(out, 'tree')
    env_c = dict(os.environ, LC_ALL='C.UTF-8', TZ='UTC')
    os.environ.update(env_c)
    makers = {'a': make_a, 'b': make_b, 'c': make_c, 'l': make_l}
    for key, maker in makers.items():
        targets = ['l.lzh'] if key == 'l' else [key + '.zip', key + '.tar.gz']
        if all(os.path.exists(os.path.join(out, t)) for t in targets):
            continue
        shutil.rmtree(tree, ignore_errors=True)
        os.makedirs(tree)
        rng = random.Random('arclume-bench-' + key)
        maker(tree, rng, words(rng))
        stamp_dirs(os.path.join(tree, key))
        src = os.path.join(tree, key)
        # The archive holds the tree's content, not the letter's folder.
        entries = sorted(os.listdir(src))
        for t in targets:
            dest = os.path.join(out, t)
            part = dest + '.part'
            if os.path.exists(part):
                os.remove(part)
            if t.endswith('.zip'):
                run(['zip', '-q', '-r', '-X', part] + entries, src)
            elif t.endswith('.tar.gz'):
                tar = part[:-3]
                run(['tar', '--sort=name', '--owner=0', '--group=0', '--numeric-owner',
                     '--format=gnu', '-cf', tar] + entries, src)
                run(['gzip', '-6', '-n', tar], out)
                os.rename(tar + '.gz', part)
            else:
                # jlha names the archive by its suffix, so it gets the real name
                # in a scratch folder first.
                scratch = os.path.join(out, 'lzh.part')
                os.makedirs(scratch, exist_ok=True)
                run(['jlha', 'aq', os.path.join(scratch, t)] + entries, src)
                os.rename(os.path.join(scratch, t), part)
                os.rmdir(scratch)
            os.rename(part, dest)
            print('made %s (%d bytes)' % (t, os.path.getsize(dest)), flush=True)
    shutil.rmtree(tree, ignore_errors=True)
    make_solid(out)
    if '--scale' in sys.argv[2:] or os.environ.get('BENCH_SCALE') == '1':
        for tops, name in ((1, 'scale-10k.zip'), (10, 'scale-100k.zip'), (100, 'scale-1m.zip')):
            make_scale(out, tops, name)


if __name__ == '__main__':
    main()
