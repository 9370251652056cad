#!/usr/bin/env python3
"""Fuzzing our archive plug-ins (axalzip, axaltar, axallzh, axalarc) under Wine.

Seeds are archives made by the real tools (zip, GNU tar + gzip, jlha; 7zz,
gcab, xorriso and tar with xz, bzip2, zstd, lzip for axalarc) over a
small tree made here, plus the samples in tests/data (also made by real
tools) and a few hand-made hostile archives. Each seed is first checked
against what the real tool extracts (sizes and CRC-32 of every member).
Then, until the time budget is spent, batches of mutated inputs (bit flips,
byte values, truncation, insertion, deletion, splices, and structure-aware
changes: sizes, offsets, counts, header fields and hostile names, with the
formats' own checksums made right again) go to tests/fuzz/fuzzhost.exe,
which calls every entry point as hosts do and reports what a host could not
rely on. One Wine process handles a whole batch; when it dies (crash or
watchdog), a new one takes up after the archive it died on.

Usage: tools/fuzz.py [--seconds N] [--plugins zip,tar,lzh,arc] [--batch N]
Results: build/fuzz/report.txt; inputs that gave findings: build/fuzz/findings/.
"""
import argparse
import collections
import gzip
import io
import os
import random
import resource
import shutil
import struct
import subprocess
import sys
import stat
import tarfile
import time
import zipfile
import zlib

from winpath import winpath  # tools/winpath.py, beside this script

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "x86_64", "bin")
WORK = os.path.join(ROOT, "build", "fuzz")
PLUGINS = {"zip": "axalzip.spi", "tar": "axaltar.spi", "lzh": "axallzh.spi", "arc": "axalarc.spi"}


def wine(args, timeout=None, stdout=None):
    env = dict(os.environ)
    env.setdefault("ARCLUME_WINEPREFIX", os.path.join(ROOT, "build", "wineprefix64"))
    return subprocess.run(["bash", os.path.join(ROOT, "tools", "wine-run.sh")] + args, env=env,
                          timeout=timeout, stdout=stdout, stderr=subprocess.DEVNULL)


# --------------------------------------------------------------------------
# Seeds

def make_tree(d, rng):
    os.makedirs(os.path.join(d, "sub", "deep"), exist_ok=True)
    words = [bytes(rng.choice(b"abcdefghij") for _ in range(rng.randint(2, 7))) for _ in range(30)]
    text = b" ".join(rng.choice(words) for _ in range(3000))
    files = {
        "text.txt": text,
        "rand.bin": bytes(rng.getrandbits(8) for _ in range(3000)),
        "empty.txt": b"",
        "sub/rep.txt": b"repeat " * 800,
        "sub/deep/small.txt": b"small\n",
        "sub/one.bin": b"\x00",
    }
    for name, data in files.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(d, "zeros"), exist_ok=True)
    with open(os.path.join(d, "zeros", "zeros.bin"), "wb") as f:
        f.write(b"\0" * (8 << 20))
    for dirpath, dirnames, filenames in os.walk(d):
        for n in dirnames + filenames:
            os.utime(os.path.join(dirpath, n), (1612325106, 1612325106))


def make_sparse_tree(d, rng):
    """Files mostly holes: a few stretches of data, more than four (the old
    GNU header's own entries) in one; a hard link to one of them."""
    os.makedirs(d, exist_ok=True)
    for name, size, runs in [("holes.bin", 300000, 3), ("many.bin", 200000, 9), ("tail.bin", 70000, 1)]:
        with open(os.path.join(d, name), "wb") as f:
            f.truncate(size)
            for k in range(runs):
                f.seek(rng.randrange(size - 600) if k else size - 300)
                f.write(bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 600) if k else 300)))
    os.link(os.path.join(d, "holes.bin"), os.path.join(d, "link.bin"))
    for n in os.listdir(d):
        os.utime(os.path.join(d, n), (1612325106, 1612325106))


def run(cmd, cwd):
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def crc16_run(byte, k):
    """LZH's CRC-16 of k equal bytes: the states repeat within 65536 steps."""
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
        table.append(c)
    seen, seq, c = {}, [], 0
    for i in range(k + 1):
        if i == k:
            return c
        if c in seen:
            start = seen[c]
            return seq[start + (k - start) % (i - start)]
        seen[c] = i
        seq.append(c)
        c = table[(c ^ byte) & 0xFF] ^ (c >> 8)
    return c


def lzh_run_bomb(blocks, declared, method=b"-lh5-"):
    """Blocks of one-symbol tables: 65535 matches of 256 bytes each."""
    bits, n = 0, 0
    out = bytearray()
    pbits = 4 if method == b"-lh5-" else 5

    def put(width, v):
        nonlocal bits, n
        for i in range(width - 1, -1, -1):
            bits = (bits << 1) | ((v >> i) & 1)
            n += 1
            if n == 8:
                out.append(bits)
                bits, n = 0, 0
    # One literal "A", then runs of matches one byte back: all "A"s, whatever
    # a decoder's window starts as.
    put(16, 1), put(5, 0), put(5, 0), put(9, 0), put(9, ord("A")), put(pbits, 0), put(pbits, 0)
    for _ in range(blocks):
        put(16, 65535), put(5, 0), put(5, 0), put(9, 0), put(9, 509), put(pbits, 0), put(pbits, 0)
    if n:
        out.append(bits << (8 - n))
    data = bytes(out)
    h = bytearray(b"\0\0" + method + struct.pack("<IIIBB", len(data), declared & 0xFFFFFFFF, 0x52642800, 0x20, 0))
    name = b"bomb.bin"
    h += bytes([len(name)]) + name + struct.pack("<H", crc16_run(ord("A"), min(declared, 1 + blocks * 65535 * 256)))
    h[0] = len(h) - 2
    h[1] = sum(h[2:]) & 0xFF
    return bytes(h) + data + b"\0"


def lzh_crc16(data):
    c = 0
    for x in data:
        c ^= x
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
    return c


def lzh_level1(name, plain, os_id, method=b"-lh0-"):
    """A stored level 1 member with the given system byte, and the end mark."""
    h = bytearray(b"\0\0" + method + struct.pack("<IIIBB", len(plain), len(plain), 0x52642800, 0x20, 1))
    h += bytes([len(name)]) + name + struct.pack("<H", lzh_crc16(plain)) + os_id + b"\0\0"
    h[0] = len(h) - 2
    h[1] = sum(h[2:]) & 0xFF
    return bytes(h) + plain + b"\0"


def lzh_macbinary():
    """MacLHA's way: a MacBinary header, the data fork, the resource fork."""
    mb = bytearray(128)
    mb[1] = 7
    mb[2:9] = b"mac.txt"
    mb[0x41:0x49] = b"TEXTttxt"
    data, rsrc = b"data fork\r" * 20, b"R" * 300
    mb[0x53:0x5B] = struct.pack(">II", len(data), len(rsrc))
    pad = lambda x: x + bytes(-len(x) % 128)
    return lzh_level1(b"mac.txt", bytes(mb) + pad(data) + pad(rsrc), b"m")


def lzh_os9():
    """OS-9's level 2 header: its size stored two bytes short."""
    plain = b"from OS-9\n" * 10
    name = b"os9.txt"
    exts = struct.pack("<H", 5) + b"\0\0\0" + struct.pack("<H", 3 + len(name)) + b"\1" + name + b"\0\0"
    h = bytearray(b"\0\0-lh0-" + struct.pack("<IIIBBHB", len(plain), len(plain), 1234567890, 0x20, 2,
                                             lzh_crc16(plain), ord("K")) + exts)
    h[0:2] = struct.pack("<H", len(h) - 2)
    h[27:29] = struct.pack("<H", lzh_crc16(bytes(h)))
    return bytes(h) + plain + b"\0"


def zip_of_packed(tree, names, method, pack):
    """A ZIP of the files, each packed by pack() and marked with method."""
    body, central = b"", b""
    for name in names:
        with open(os.path.join(tree, name), "rb") as f:
            data = f.read()
        packed, at, crc, n = pack(data), len(body), zlib.crc32(data), name.encode()
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, method, 0, 0x21, crc, len(packed), len(data),
                            len(n), 0) + n + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63, 63, 0, method, 0, 0x21, crc, len(packed),
                               len(data), len(n), 0, 0, 0, 0, 0, at) + n
    return body + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(names), len(names), len(central),
                                        len(body), 0)


def make_seeds(rng):
    seeds = {k: [] for k in PLUGINS}
    sd = os.path.join(WORK, "seeds")
    shutil.rmtree(sd, ignore_errors=True)
    tree = os.path.join(sd, "tree")
    make_tree(tree, rng)
    for k in PLUGINS:
        os.makedirs(os.path.join(sd, k), exist_ok=True)
    small = ["text.txt", "rand.bin", "empty.txt", "sub"]
    z = os.path.join(sd, "zip")
    run(["zip", "-q", "-r", "-9", os.path.join(z, "real_deflate.zip")] + small, tree)
    run(["zip", "-q", "-r", "-0", os.path.join(z, "real_stored.zip")] + small, tree)
    run(["zip", "-q", "-r", "-9", os.path.join(z, "real_zeros.zip"), "zeros", "sub/deep"], tree)
    run(["zip", "-q", "-X", "-fz", "-r", os.path.join(z, "real_zip64.zip"), "sub"], tree)
    with open(os.path.join(tree, "text.txt"), "rb") as f:
        subprocess.run(["zip", "-q", "-", "-"], stdin=f, stdout=open(os.path.join(z, "real_stream.zip"), "wb"),
                       check=True)
    # The other methods ZIP writers use: 7-Zip's, Info-ZIP's bzip2, and
    # Zstandard frames from the zstd tool in a ZIP put together here.
    for name, method in [("real_7zz_lzma.zip", "LZMA"), ("real_7zz_lzma_noeos.zip", "LZMA:eos=off"),
                         ("real_7zz_bzip2.zip", "BZip2"), ("real_7zz_xz.zip", "XZ")]:
        run(["7zz", "a", "-tzip", "-bd", "-bso0", "-bsp0", "-mm=" + method, os.path.join(z, name)] + small, tree)
    run(["zip", "-q", "-r", "-Z", "bzip2", os.path.join(z, "real_bzip2.zip")] + small, tree)
    with open(os.path.join(z, "made_zstd.zip"), "wb") as f:
        f.write(zip_of_packed(tree, ["text.txt", "rand.bin", "empty.txt"], 93,
                              lambda d: subprocess.run(["zstd", "-q", "-c"], input=d, stdout=subprocess.PIPE,
                                                       check=True).stdout))
    t = os.path.join(sd, "tar")
    for fmt in ["gnu", "ustar", "pax", "v7"]:
        run(["tar", "--format=" + fmt, "-cf", os.path.join(t, "real_%s.tar" % fmt)] + small, tree)
    run(["tar", "-czf", os.path.join(t, "real.tar.gz")] + small, tree)
    run(["tar", "--format=pax", "-czf", os.path.join(t, "real_pax.tgz")] + small, tree)
    run(["tar", "-czf", os.path.join(t, "real_zeros.tgz"), "zeros", "sub/deep"], tree)
    # Sparse files in GNU tar's four forms, with a hard link to one of them.
    sp = os.path.join(sd, "sparse")
    make_sparse_tree(sp, rng)
    sparse = ["-S", "--hole-detection=raw"]
    run(["tar", "--format=gnu", "-cf", os.path.join(t, "real_sparse_gnu.tar")] + sparse + ["."], sp)
    for v in ("0.0", "0.1", "1.0"):
        run(["tar", "--format=posix", "--sparse-version=" + v, "-cf",
             os.path.join(t, "real_sparse_pax%s.tar" % v)] + sparse + ["."], sp)
    run(["tar", "--format=posix", "-czf", os.path.join(t, "real_sparse.tgz")] + sparse + ["."], sp)
    # A single gzip file, no tar inside: its name and time in the header.
    with open(os.path.join(t, "real_single.txt.gz"), "wb") as out:
        subprocess.run(["gzip", "-9", "-c", "text.txt"], cwd=tree, stdout=out, check=True)
    lz = os.path.join(sd, "lzh")
    for level in (0, 1, 2):
        for m in (5, 6, 7):
            run(["jlha", "c%do%dq" % (level, m), os.path.join(lz, "real_h%d_lh%d.lzh" % (level, m))] + small, tree)
    run(["jlha", "c2o5q", os.path.join(lz, "real_zeros.lzh"), "zeros"], tree)
    # Hand-made: valid LZH run blocks (89 bytes, 100 MB), and sizes the data cannot reach.
    for name, data in [("hand_runs.lzh", lzh_run_bomb(6, 1 + 6 * 65535 * 256)),
                       ("hand_runs_short.lzh", lzh_run_bomb(6, 1 + 6 * 65535 * 256 - 7)),
                       ("hand_overdeclared.lzh", lzh_run_bomb(6, 0xFFFFFFFF, b"-lh7-")),
                       ("hand_lhx_runs.lzh", lzh_run_bomb(2, 1 + 2 * 65535 * 256, b"-lhx-")),
                       ("hand_mac.lzh", lzh_macbinary()),
                       ("hand_os9.lzh", lzh_os9())]:
        with open(os.path.join(lz, name), "wb") as f:
            f.write(data)
    # The formats of the plug-in over libarchive, by their own tools.
    a = os.path.join(sd, "arc")
    for name, opts in [("real_solid.7z", ["-ms=on", "-m0=LZMA2"]), ("real_files.7z", ["-ms=off", "-m0=LZMA"]),
                       ("real_ppmd.7z", ["-m0=PPMd"]), ("real_bcj.7z", ["-mf=BCJ", "-m0=LZMA"])]:
        run(["7zz", "a", "-bd", "-bso0", "-bsp0"] + opts + [os.path.join(a, name)] + small, tree)
    run(["gcab", "-c", "-z", os.path.join(a, "real.cab"), "text.txt", "rand.bin", "sub/rep.txt"], tree)
    run(["xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", os.path.join(a, "real.iso")] + small[:2] + ["sub"], tree)
    for name, flag in [("real.tar.xz", "-J"), ("real.tar.bz2", "-j"), ("real.tar.zst", "--zstd"),
                       ("real.tar.lz", "--lzip")]:
        run(["tar", flag, "-cf", os.path.join(a, name)] + small, tree)
    with open(os.path.join(tree, "text.txt"), "rb") as f:
        subprocess.run(["xz", "-c"], stdin=f, stdout=open(os.path.join(a, "single_text.txt.xz"), "wb"), check=True)
    # tar under LZMA, zstd opening with a skippable frame, hard links (GNU tar under xz, and
    # xorriso's Rock Ridge), a 7-Zip entry read from a pipe.
    run(["tar", "--lzma", "-cf", os.path.join(a, "real.tlz")] + small, tree)
    with open(os.path.join(a, "real.tar.zst"), "rb") as f:
        zst = f.read()
    with open(os.path.join(a, "real_skip.tar.zst"), "wb") as f:
        f.write(struct.pack("<II", 0x184D2A50, 4) + b"skip" + zst)
    hl = os.path.join(sd, "hardlinks")
    shutil.rmtree(hl, ignore_errors=True)
    os.makedirs(hl)
    shutil.copy(os.path.join(tree, "text.txt"), os.path.join(hl, "text.txt"))
    os.link(os.path.join(hl, "text.txt"), os.path.join(hl, "link.txt"))
    run(["tar", "-Jcf", os.path.join(a, "real_links.tar.xz"), "text.txt", "link.txt"], hl)
    run(["xorriso", "-outdev", os.path.join(a, "real_links.iso"), "-hardlinks", "on", "-map", hl, "/"], hl)
    with open(os.path.join(tree, "text.txt"), "rb") as f:
        subprocess.run(["7zz", "a", "-bd", "-bso0", "-bsp0", "-sitext.txt", os.path.join(a, "real_pipe.7z")],
                       stdin=f, stdout=subprocess.DEVNULL, check=True)
    # RAR (no free writer): libarchive's samples and the hand-made archives of
    # test_arc, with lzip files cut or trailed, when the tests were built.
    arcdata = os.path.join(ROOT, "build", "x86_64", "arcdata")
    for sub in ("rar", "lz"):
        src = os.path.join(arcdata, sub)
        if os.path.isdir(src):
            for n in sorted(os.listdir(src)):
                if n.endswith((".rar", ".lz")):
                    shutil.copy(os.path.join(src, n), os.path.join(a, "sample_" + n))
    # The samples of the tests, made by the same tools.
    for k, exts in [("zip", (".zip",)), ("tar", (".tar", ".tgz", ".gz")), ("lzh", (".lzh",))]:
        src = os.path.join(ROOT, "tests", "data", k)
        for n in sorted(os.listdir(src)):
            if n.endswith(exts):
                shutil.copy(os.path.join(src, n), os.path.join(sd, k, "sample_" + n))
    for k in PLUGINS:
        for n in sorted(os.listdir(os.path.join(sd, k))):
            seeds[k].append(os.path.join(sd, k, n))
    return seeds


def crc_list_of_dir(d):
    out = []
    for dirpath, _, filenames in os.walk(d):
        for n in filenames:
            p = os.path.join(dirpath, n)
            # Files only: a FIFO or a device the tool made is no member's
            # bytes (and opening a FIFO waits for a writer).
            if not stat.S_ISREG(os.lstat(p).st_mode):
                continue
            with open(p, "rb") as f:
                data = f.read()
            out.append((len(data), zlib.crc32(data) & 0xFFFFFFFF))
    return collections.Counter(out)


def gzip_without_tar(archive):
    """Gzip data whose first 512 bytes are neither a tar header nor a zero
    block: one file to our tar plug-in (GNU tar takes a short one for an
    empty archive)."""
    try:
        with gzip.open(archive, "rb") as f:
            head = f.read(512)
    except (OSError, EOFError, zlib.error):
        return False
    if len(head) == 512 and not any(head):
        return False
    if len(head) < 512:
        return True
    try:
        want = int(head[148:156].replace(b"\0", b" ").strip() or b"-1", 8)
    except ValueError:
        return True
    blank = head[:148] + b" " * 8 + head[156:]
    return want not in (sum(blank), sum(b - 256 if b > 127 else b for b in blank))


def real_extract(kind, archive, d):
    """What the real tool extracts, or None when it cannot."""
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    if kind == "zip":
        cmd = ["unzip", "-qq", "-o", "-P", "", archive, "-d", d]
        # unzip reads no LZMA, XZ or Zstandard: 7-Zip does.
        try:
            with zipfile.ZipFile(archive) as zf:
                if any(i.compress_type not in (0, 8, 12) for i in zf.infolist()):
                    cmd = ["7zz", "x", "-bd", "-bso0", "-bsp0", "-y", "-o" + d, archive]
        except (zipfile.BadZipFile, OSError, ValueError, NotImplementedError, EOFError):
            pass
    elif kind == "tar":
        cmd = ["tar", "-xf", archive, "-C", d]
        if gzip_without_tar(archive):
            # The one file gzip gives.
            with open(os.path.join(d, "single"), "wb") as out:
                r = subprocess.run(["gzip", "-dc", archive], stdout=out, stderr=subprocess.DEVNULL,
                                   stdin=subprocess.DEVNULL, timeout=120)
            return crc_list_of_dir(d) if r.returncode == 0 else None
    elif kind == "arc":
        cmd = ["bsdtar", "-xf", archive, "-C", d]
    else:
        cmd = ["jlha", "xqw=" + d, archive]
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                       timeout=120)
    if kind == "zip" and cmd[0] == "unzip" and r.returncode != 0:
        # 7-Zip reads what unzip refuses or warns about (two central entries
        # of one local header, a folder's Unicode path without its "/", the
        # "\\" of a Windows writer's central names).
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        r = subprocess.run(["7zz", "x", "-bd", "-bso0", "-bsp0", "-y", "-o" + d, archive],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                           timeout=120)
    if r.returncode != 0:
        return None
    return crc_list_of_dir(d)


def check_seeds(seeds, log):
    """Every member our plug-in extracts from an unmodified seed, against the real tool."""
    compared = same = 0
    problems = []
    for kind, paths in seeds.items():
        for p in paths:
            if os.path.basename(p).startswith(("hand_", "sample_hand_")):
                continue  # made here, not by a real tool
            if os.path.basename(p).startswith("sample_spaces_"):
                continue  # jLHA starts the window as zeros, LHarc as spaces
            want = real_extract(kind, p, os.path.join(WORK, "real"))
            if want is None:
                log("seed %s: the real tool does not extract it; not compared" % os.path.basename(p))
                continue
            r = wine([os.path.join(BIN, "fuzzhost.exe"), "dump", os.path.join(BIN, PLUGINS[kind]), winpath(p)],
                     timeout=600, stdout=subprocess.PIPE)
            got = collections.Counter()
            failed = []
            for line in r.stdout.decode("latin-1").splitlines():
                f = line.split(" ", 3)
                if f[0] == "MEMBER":
                    got[(int(f[1]), int(f[2], 16))] += 1
                elif f[0] == "FAIL":
                    failed.append(line)
            compared += 1
            # Empty members: tools differ in whether they make a file for a
            # folder's entry; our plug-ins list no folders.
            want.pop((0, 0), None)
            got.pop((0, 0), None)
            # Hard links are listed as files too, as the real tools write them.
            if not failed and got == want:
                same += 1
            else:
                problems.append("seed %s: ours %s, real tool %s, failures %s" % (
                    os.path.basename(p), sorted(got.items()), sorted(want.items()), failed))
    for pr in problems:
        log(pr)
    return compared, same, problems


# --------------------------------------------------------------------------
# Mutations

INTERESTING32 = [0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE,
                 0xFFFFFFFF, 0xFFFFFFF0]
INTERESTING8 = [0, 1, 0x7F, 0x80, 0xFF, 0xFE, 0x10, 0x40]
HOSTILE_NAMES = [b"../../evil.txt", b"..\\..\\evil.txt", b"C:\\CON", b"c:..", b"/abs/x", b"CON", b"aux.txt",
                 b"CONIN$", b"trail. ", b"a/../../b", b"\x82", b"x\x82/y", b"..", b".", b"dir/", b"nul/x.txt",
                 b"a" * 300, b"\\\\?\\C:\\x", b"sub\\..\\..\\..\\x"]


def fit_name(name, length):
    if length <= 0:
        return b""
    return (name * (length // max(1, len(name)) + 1))[:length]


def put32(b, at, v):
    if 0 <= at and at + 4 <= len(b):
        b[at:at + 4] = struct.pack("<I", v & 0xFFFFFFFF)


def put16(b, at, v):
    if 0 <= at and at + 2 <= len(b):
        b[at:at + 2] = struct.pack("<H", v & 0xFFFF)


def mutate_zip(b, rng):
    sigs = [(b"PK\x03\x04", "local"), (b"PK\x01\x02", "central"), (b"PK\x05\x06", "end"), (b"PK\x06\x06", "end64"),
            (b"PK\x07\x08", "desc")]
    found = []
    for sig, kind in sigs:
        i = b.find(sig)
        while i >= 0:
            found.append((i, kind))
            i = b.find(sig, i + 1)
    if not found:
        return False
    at, kind = rng.choice(found)
    size = len(b)
    values = INTERESTING32 + [size, size - 1, size + 1, at, max(0, at - 1), rng.getrandbits(32)]
    if kind == "local" and at + 30 <= size and struct.unpack_from("<H", b, at + 8)[0] == 14 and rng.random() < 0.3:
        # ZIP's LZMA header at the data's start: lc/lp/pb, then the dictionary's size.
        data = at + 30 + sum(struct.unpack_from("<HH", b, at + 26))
        if rng.random() < 0.5:
            put32(b, data + 5, rng.choice(values))
        elif data + 4 < size:
            b[data + 4] = rng.randrange(256)
        return True
    if kind == "local":
        field = rng.choice([(14, 4), (18, 4), (22, 4), (26, 2), (28, 2), (8, 2), (6, 2), ("name", 0)])
    elif kind == "central":
        field = rng.choice([(16, 4), (20, 4), (24, 4), (28, 2), (30, 2), (32, 2), (42, 4), (10, 2), (8, 2),
                            ("name", 0)])
    elif kind == "end":
        field = rng.choice([(8, 2), (10, 2), (12, 4), (16, 4), (20, 2), (4, 2)])
    elif kind == "end64":
        field = rng.choice([(24, 8), (32, 8), (40, 8), (48, 8)])
    else:
        field = rng.choice([(4, 4), (8, 4), (12, 4)])
    if field[0] == "name":
        nlen_at = at + (26 if kind == "local" else 28)
        base = at + (30 if kind == "local" else 46)
        if nlen_at + 2 > size:
            return False
        nlen = struct.unpack_from("<H", b, nlen_at)[0]
        name = fit_name(rng.choice(HOSTILE_NAMES), nlen)
        b[base:base + nlen] = name
        # The same name in the other header, so that they still agree.
        old = bytes(b[base:base + nlen])
        return True
    off, width = field
    if width == 8:
        v = rng.choice([0, 1, 0xFFFFFFFF, 1 << 32, (1 << 63) - 1, (1 << 64) - 1, size, at])
        if at + off + 8 <= size:
            b[at + off:at + off + 8] = struct.pack("<Q", v)
    elif width == 4:
        put32(b, at + off, rng.choice(values))
    else:
        put16(b, at + off, rng.choice([0, 1, 0xFFFF, 0xFFFE, 0x8000, rng.getrandbits(16), 8, 9, 12, 14, 99]))
    return True


def tar_checksum(h):
    h[148:156] = b" " * 8
    s = sum(h)
    h[148:156] = b"%06o\0 " % s


def mutate_tar_stream(b, rng):
    heads = [i for i in range(0, len(b) - 511, 512) if b[i] != 0 and b[i + 257:i + 262] == b"ustar" or
             (b[i] != 0 and i + 512 <= len(b) and rng.random() < 0.02)]
    if not heads:
        return False
    at = rng.choice(heads)
    h = bytearray(b[at:at + 512])
    what = rng.randrange(7)
    if what == 0:  # size, octal or base-256
        v = rng.choice([0, 1, 511, 512, 513, len(b), len(b) * 4, (1 << 33) - 1, (1 << 40), (1 << 62)])
        if v < (1 << 33) and rng.random() < 0.7:
            h[124:136] = b"%011o\0" % v
        else:
            h[124:136] = b"\x80" + v.to_bytes(11, "big")
    elif what == 1:
        h[0:100] = fit_name(rng.choice(HOSTILE_NAMES), rng.randint(1, 99)).ljust(100, b"\0")
    elif what == 2:
        h[156] = rng.choice(b"0125LKxgS7\0A")
    elif what == 3:
        h[345:500] = fit_name(rng.choice(HOSTILE_NAMES), rng.randint(0, 154)).ljust(155, b"\0")
    elif what == 4:
        h[136:148] = rng.choice([b"\xff" * 12, b"77777777777\0", b"00000000000\0", b"\x80" + b"\xff" * 11])
    elif what == 5:  # pax or long-name data: records with hostile lengths
        h[156] = ord(rng.choice("xL"))
        rec = rng.choice([b"99999999 path=x\n", b"20 size=99999999999\n", b"30 path=../../../../evil\n",
                          b"0 path=\n", b"18446744073709551616 path=a\n"])
        b[at + 512:at + 512 + len(rec)] = rec
    else:
        h[124:136] = b"%011o\0" % rng.randrange(0, 1 << 20)
    tar_checksum(h)
    b[at:at + 512] = h
    return True


SPARSE_VALUES = [0, 1, 2, 511, 512, 513, 4096, 65535, 1 << 20, 1 << 24, (1 << 24) + 1, 1 << 62, 10 ** 19,
                 99999999999999999999]


def sparse_value(cur, rng):
    # Real sizes from 2^25 to 2^43 would have the host allocate and fill
    # that much memory twice: none of them here (and none is needed to find
    # a wrong extent).
    return rng.choice(SPARSE_VALUES + [max(0, cur - 1), cur + 1, cur * 2])


def tar_members(b):
    """(offset, type, size) of each header of a plain tar, walked as tar does."""
    out, at = [], 0
    while at + 512 <= len(b) and any(b[at:at + 512]):
        h = b[at:at + 512]
        try:
            size = int(h[124:136].split(b"\0")[0].strip() or b"0", 8)
        except ValueError:
            break
        t = h[156:157]
        out.append((at, t, size))
        at += 512
        if t == b"S" and h[257:265] == b"ustar  \0":
            more = h[482]
            while more and at + 512 <= len(b):
                more = b[at + 504]
                at += 512
        if t in b"123456":
            size = 0
        at += (size + 511) // 512 * 512
    return out


def mutate_sparse(b, rng):
    """Changes a sparse map where it lies: an old GNU header's entries or real
    size, a pax header's GNU.sparse records, or the 1.0 map at the start of
    a member's data. False when the archive has none."""
    heads = tar_members(b)
    choices = []
    for i, (at, t, size) in enumerate(heads):
        if t == b"S":
            choices.append(("S", at, size))
        elif t == b"x" and b"GNU.sparse." in b[at + 512:at + 512 + size]:
            choices.append(("x", at, size))
            if b"GNU.sparse.major=1" in b[at + 512:at + 512 + size] and i + 1 < len(heads):
                choices.append(("m", heads[i + 1][0], heads[i + 1][2]))
    if not choices:
        return False
    kind, at, size = rng.choice(choices)
    if kind == "S":
        h = bytearray(b[at:at + 512])
        field = rng.choice([386 + 12 * k for k in range(8)] + [483, 483])
        try:
            cur = int(h[field:field + 12].split(b"\0")[0].strip() or b"0", 8)
        except ValueError:
            cur = 0
        v = sparse_value(cur, rng)
        h[field:field + 12] = b"%011o\0" % v if v < (1 << 33) else b"\x80" + (v % (1 << 88)).to_bytes(11, "big")
        if rng.random() < 0.2:
            h[482] = rng.choice([0, 1])
        tar_checksum(h)
        b[at:at + 512] = h
        return True
    if kind == "x":
        data = bytes(b[at + 512:at + 512 + size])
        recs = []
        for line in data.split(b"\n"):
            if b" " in line:
                kv = line.split(b" ", 1)[1].split(b"=", 1)
                if len(kv) == 2:  # a mutated record may have no "=" after its length
                    recs.append(kv)
        idx = [i for i, (k, _) in enumerate(recs) if k.startswith(b"GNU.sparse.") and k != b"GNU.sparse.name"]
        if not idx:
            return False
        i = rng.choice(idx)
        k, v = recs[i]
        if k == b"GNU.sparse.map":
            nums = v.split(b",")
            j = rng.randrange(len(nums))
            op = rng.randrange(4)
            if op == 0:
                nums[j] = b"%d" % sparse_value(int(nums[j] or b"0"), rng)
            elif op == 1 and len(nums) > 2:
                nums[j], nums[j - 2] = nums[j - 2], nums[j]  # out of order
            elif op == 2:
                del nums[j]
            else:
                nums += nums[-2:]
            recs[i][1] = b",".join(nums)
        elif rng.random() < 0.2:
            recs.insert(i, [k, v])  # a record twice
        else:
            try:
                cur = int(v)
            except ValueError:
                cur = 0
            recs[i][1] = b"%d" % sparse_value(cur, rng)
        out = b""
        for k, v in recs:
            body = b" " + k + b"=" + v + b"\n"
            n = len(body) + 1
            while len(b"%d" % n) + len(body) != n:
                n += 1
            out += b"%d" % n + body
        h = bytearray(b[at:at + 512])
        h[124:136] = b"%011o\0" % len(out)
        tar_checksum(h)
        b[at:at + 512 + (size + 511) // 512 * 512] = bytes(h) + out + b"\0" * (-len(out) % 512)
        return True
    # The 1.0 map: its numbers changed within the block(s) it takes.
    start = at + 512
    text = bytes(b[start:start + min(size, 4096)])
    end = text.find(b"\0")
    text = text[:end if end >= 0 else len(text)]
    room = (len(text) + 511) // 512 * 512
    lines = text.split(b"\n")
    j = rng.randrange(max(1, len(lines) - 1))
    op = rng.randrange(4)
    if op == 0:
        lines[j] = b"%d" % sparse_value(int(lines[j]) if lines[j].isdigit() else 0, rng)
    elif op == 1:
        lines[j] = b"9" * rng.choice([19, 20, 40, 600])  # a line too long
    elif op == 2 and j + 2 < len(lines):
        lines[j], lines[j + 2] = lines[j + 2], lines[j]
    else:
        lines[j] = rng.choice([b"", b"x", b"-1", b" 1"])
    new = b"\n".join(lines)
    if len(new) > room:
        new = new[:room]
    b[start:start + room] = new + b"\0" * (room - len(new))
    return True


def mutate_tgz(b, rng):
    try:
        raw = gzip.decompress(bytes(b))
    except Exception:
        return False
    t = bytearray(raw)
    if not ((rng.random() < 0.3 and mutate_sparse(t, rng)) or mutate_tar_stream(t, rng)):
        return False
    b[:] = gzip.compress(bytes(t), compresslevel=rng.choice([1, 6, 9]), mtime=0)
    return True


def lzh_headers(b):
    out = []
    at = 0
    while at + 22 <= len(b) and b[at] != 0 or (at + 22 <= len(b) and b[at + 20] == 2 and b[at] == 0):
        if b[at + 2:at + 4] != b"-l" or b[at + 6] != ord("-"):
            break
        level = b[at + 20]
        comp = struct.unpack_from("<I", b, at + 7)[0]
        if level in (0, 1):
            total = b[at] + 2
            out.append((at, level, total))
            at += total + comp
        elif level == 2:
            total = struct.unpack_from("<H", b, at)[0]
            out.append((at, level, total))
            at += total + comp
        elif level == 3 and at + 28 <= len(b):
            total = struct.unpack_from("<I", b, at + 24)[0]
            out.append((at, level, total))
            at += total + comp
        else:
            break
        if total == 0:
            break
    return out


def fix_lzh(b, at, level, total):
    if level in (0, 1):
        b[at + 1] = sum(b[at + 2:at + total]) & 0xFF
    elif level in (2, 3):
        # The header CRC extension (type 0), when there is one.
        w = 2 if level == 2 else 4
        fmt = "<H" if level == 2 else "<I"
        pos = at + (24 if level == 2 else 28)
        nxt = struct.unpack_from(fmt, b, pos)[0] if pos + w <= len(b) else 0
        pos += w
        while nxt >= 1 + w and pos + nxt - w <= min(at + total, len(b)):
            if b[pos] == 0:
                b[pos + 1:pos + 3] = b"\0\0"
                c = 0
                for x in b[at:at + total]:
                    c ^= x
                    for _ in range(8):
                        c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
                b[pos + 1:pos + 3] = struct.pack("<H", c)
                return
            pos += nxt
            nxt = struct.unpack_from(fmt, b, pos - w)[0]


def mutate_lzh(b, rng):
    heads = lzh_headers(b)
    if not heads:
        return False
    at, level, total = rng.choice(heads)
    what = rng.randrange(5)
    if what == 0:
        put32(b, at + 7, rng.choice(INTERESTING32 + [len(b), rng.getrandbits(32)]))
    elif what == 1:
        put32(b, at + 11, rng.choice(INTERESTING32 + [len(b) * 3000000, rng.getrandbits(32)]))
    elif what == 2:
        b[at + 2:at + 7] = rng.choice([b"-lh5-", b"-lh6-", b"-lh7-", b"-lh0-", b"-lhd-", b"-lh9-", b"-lzs-",
                                       b"-lh1-", b"-lh2-", b"-lh3-", b"-lh4-", b"-lhx-", b"-lz4-", b"-lz5-"])
    elif what == 3 and level in (0, 1):
        n = b[at + 21]
        b[at + 22:at + 22 + n] = fit_name(rng.choice(HOSTILE_NAMES), n)
    elif what == 3:
        # The system: MacLHA's (MacBinary inside), OS-9's (level 2 size two short).
        b[at + 23] = rng.choice(b"mK9MU")
    else:
        # An extended header's size: loops, zero, past the end.
        if level == 2 and at + 26 <= len(b):
            put16(b, at + 24, rng.choice([0, 1, 2, 3, total, 0xFFFF]))
        elif level == 3 and at + 32 <= len(b):
            put32(b, at + rng.choice([24, 28]), rng.choice([0, 4, 5, total, total + 2, 0xFFFFFFFF]))
        elif level == 1 and at + total <= len(b):
            put16(b, at + total - 2, rng.choice([0, 3, 0xFFFF, 200]))
        else:
            b[at] = rng.randrange(256)
    fix_lzh(b, at, level, total)
    return True


def mutate(kind, data, seeds_data, rng):
    b = bytearray(data)
    for _ in range(rng.choice([1, 1, 1, 2, 3])):
        op = rng.randrange(10)
        if op <= 2 and len(b):
            for _ in range(rng.randint(1, 4)):
                i = rng.randrange(len(b))
                b[i] ^= 1 << rng.randrange(8)
        elif op == 3 and len(b):
            for _ in range(rng.randint(1, 3)):
                b[rng.randrange(len(b))] = rng.choice([0, 0xFF, 0x7F, 0x80, 0x2F, 0x5C, 0x3A])
        elif op == 4 and len(b) > 1:
            del b[rng.randrange(1, len(b)):]
        elif op == 5:
            i = rng.randrange(len(b) + 1)
            if rng.random() < 0.5 and len(b) > 8:
                j = rng.randrange(len(b) - 4)
                b[i:i] = b[j:j + rng.randint(1, 512)]
            else:
                b[i:i] = bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 64)))
        elif op == 6 and len(b) > 8:
            i = rng.randrange(len(b) - 1)
            del b[i:i + rng.randint(1, 256)]
        elif op == 7:
            other = rng.choice(seeds_data)
            if len(other) > 4 and len(b) > 4:
                i, j = rng.randrange(len(b)), rng.randrange(len(other))
                b[i:i + rng.randint(1, 1024)] = other[j:j + rng.randint(1, 1024)]
        else:
            if kind == "zip":
                mutate_zip(b, rng)
            elif kind == "arc":
                # No format-aware changes here: libarchive's formats are many;
                # flips and values at the front, where their headers are.
                for _ in range(rng.randint(1, 4)):
                    i = rng.randrange(min(len(b), 4096)) if len(b) else 0
                    if len(b):
                        b[i] = rng.choice(INTERESTING8)
            elif kind == "lzh":
                mutate_lzh(b, rng)
            elif b[:2] == b"\x1f\x8b":
                if not (rng.random() < 0.6 and mutate_tgz(b, rng)):
                    i = rng.randrange(len(b))
                    b[i] ^= 1 << rng.randrange(8)
            elif not (rng.random() < 0.3 and mutate_sparse(b, rng)):
                mutate_tar_stream(b, rng)
    return bytes(b)


# --------------------------------------------------------------------------
# Running

class Totals:
    def __init__(self):
        self.inputs = 0
        self.listed = 0
        self.calls = 0
        self.findings = collections.Counter()
        self.peak_mib = 0
        self.peak_input = ""
        self.slowest_ms = 0
        self.slowest_input = ""
        self.maxrss_kib = 0
        self.processes = 0


def run_batch(kind, batch, totals, log, limit_s):
    """batch: list of (index, path). Returns {index: [finding lines]}."""
    list_file = os.path.join(WORK, "cur", kind + ".list")
    result = os.path.join(WORK, "cur", kind + ".result")
    scratch = os.path.join(WORK, "cur", kind + "_scratch")
    os.makedirs(scratch, exist_ok=True)
    pending = list(batch)
    findings = collections.defaultdict(list)
    while pending:
        with open(list_file, "w") as f:
            for i, p in pending:
                f.write("%d %s\n" % (i, winpath(p)))
        if os.path.exists(result):
            os.remove(result)
        totals.processes += 1
        try:
            wine([os.path.join(BIN, "fuzzhost.exe"), os.path.join(BIN, PLUGINS[kind]), winpath(list_file),
                  winpath(scratch), winpath(result), str(limit_s)], timeout=limit_s * len(pending) + 300)
        except subprocess.TimeoutExpired:
            log("a whole batch timed out")
        ru = resource.getrusage(resource.RUSAGE_CHILDREN)
        totals.maxrss_kib = max(totals.maxrss_kib, ru.ru_maxrss)
        begun, ended = None, set()
        dead = None
        lines = open(result, encoding="latin-1").read().split("\n") if os.path.exists(result) else []
        for line in lines:
            if not line:
                continue
            f = line.split(" ")
            tag, idx = f[0], int(f[1]) if len(f) > 1 and f[1].lstrip("-").isdigit() else -1
            if tag == "BEGIN":
                begun = idx
            elif tag == "END":
                ended.add(idx)
                kv = dict(x.split("=") for x in f[2:])
                totals.inputs += 1
                totals.calls += int(kv["calls"])
                if kv["list"] == "0":
                    totals.listed += 1
                if int(kv["mem"]) > totals.peak_mib:
                    totals.peak_mib, totals.peak_input = int(kv["mem"]), dict(batch)[idx]
                if int(kv["ms"]) > totals.slowest_ms:
                    totals.slowest_ms, totals.slowest_input = int(kv["ms"]), dict(batch)[idx]
            elif tag in ("HANG", "CRASH"):
                dead = (tag, idx)
                findings[idx].append(line)
                totals.findings[tag] += 1
            else:
                findings[idx].append(line)
                totals.findings[tag] += 1
        if begun is not None and begun not in ended:
            if dead is None:
                findings[begun].append("CRASH %d the process ended" % begun)
                totals.findings["CRASH"] += 1
            totals.inputs += 1
        done = ended | ({begun} if begun is not None else set())
        last = max(done) if done else None
        if last is None:
            # Nothing ran at all: the host does not start.
            log("fuzzhost did not start for %s" % kind)
            break
        pending = [(i, p) for i, p in pending if i > last]
    return findings


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=int, default=1800)
    ap.add_argument("--plugins", default="zip,tar,lzh,arc")
    ap.add_argument("--batch", type=int, default=400)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--limit", type=int, default=20, help="seconds one archive may take")
    ap.add_argument("--skip-seed-check", action="store_true")
    ap.add_argument("--work", help="work folder (default build/fuzz), for runs side by side")
    a = ap.parse_args()
    global WORK
    if a.work:
        WORK = os.path.abspath(a.work)
    kinds = a.plugins.split(",")
    for k in kinds:
        if not os.path.exists(os.path.join(BIN, PLUGINS[k])):
            sys.exit("build first: bash tools/build.sh x86_64 -DARCLUME_TESTS=ON")
    if not os.path.exists(os.path.join(BIN, "fuzzhost.exe")):
        sys.exit("no fuzzhost.exe: bash tools/build.sh x86_64 -DARCLUME_TESTS=ON")
    os.makedirs(WORK, exist_ok=True)
    report_lines = []

    def log(s):
        print(s, flush=True)
        report_lines.append(s)

    rng = random.Random(a.seed)
    start = time.time()
    seeds = make_seeds(rng)
    if not a.skip_seed_check:
        compared, same, _ = check_seeds({k: seeds[k] for k in kinds}, log)
        log("seeds: %d compared with the real tools' extraction, %d identical" % (compared, same))
    seed_data = {k: [open(p, "rb").read() for p in seeds[k]] for k in kinds}
    # Mostly small seeds: a large one costs a second an input.
    # The run blocks of 100 MB cost seconds an input as well.
    weights = {k: [0.1 if len(d) >= 200000 or os.path.basename(p).startswith("hand_") else 1.0
                   for d, p in zip(seed_data[k], seeds[k])] for k in kinds}
    totals = {k: Totals() for k in kinds}
    shutil.rmtree(os.path.join(WORK, "findings"), ignore_errors=True)
    shutil.rmtree(os.path.join(WORK, "cur"), ignore_errors=True)
    index = {k: 0 for k in kinds}
    drive_c = os.path.join(ROOT, "build", "wineprefix64", "drive_c")
    before_c = set(os.listdir(drive_c)) if os.path.isdir(drive_c) else set()
    before_work = set(os.listdir(WORK))
    batches = 0
    while time.time() - start < a.seconds:
        k = kinds[batches % len(kinds)]
        batches += 1
        d = os.path.join(WORK, "cur", k)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        batch = []
        ext = {"zip": ".zip", "lzh": ".lzh"}
        for _ in range(a.batch):
            si = rng.choices(range(len(seed_data[k])), weights[k])[0]
            data = mutate(k, seed_data[k][si], seed_data[k], rng)
            if k == "arc":
                # The single-file formats name their member after the archive.
                e = "." + os.path.basename(seeds[k][si]).split(".", 1)[1]
            else:
                e = ext.get(k, ".tgz" if data[:2] == b"\x1f\x8b" else ".tar")
            p = os.path.join(d, "%07d%s" % (index[k], e))
            with open(p, "wb") as f:
                f.write(data)
            batch.append((index[k], p))
            index[k] += 1
        findings = run_batch(k, batch, totals[k], log, a.limit)
        for idx, lines in sorted(findings.items()):
            path = dict(batch).get(idx)
            if not path:
                continue
            fd = os.path.join(WORK, "findings", k)
            os.makedirs(fd, exist_ok=True)
            shutil.copy(path, fd)
            for line in lines:
                log("%s %s: %s" % (k, os.path.basename(path), line))
        # Nothing may appear beside the work folders or in the drive's root.
        if os.path.isdir(drive_c):
            new_c = set(os.listdir(drive_c)) - before_c
            if new_c:
                log("OUTSIDE new entries in drive C: %s" % sorted(new_c))
                totals[k].findings["OUTSIDE"] += 1
                before_c |= new_c
        new_work = set(os.listdir(WORK)) - before_work - {"findings", "cur", "real", "seeds", "report.txt"}
        if new_work:
            log("OUTSIDE new entries in build/fuzz: %s" % sorted(new_work))
            totals[k].findings["OUTSIDE"] += 1
            before_work |= new_work
        t = totals[k]
        print("%s: %d inputs, %d listed, %d GetFile calls, findings %s" % (
            k, t.inputs, t.listed, t.calls, dict(t.findings)), flush=True)
    elapsed = time.time() - start
    log("")
    log("fuzzing for %.0f s (seed %d)" % (elapsed, a.seed))
    log("%-4s %8s %8s %10s %6s %6s %8s %8s %8s %10s %10s %8s" % (
        "", "inputs", "listed", "GetFile", "crash", "hang", "outside", "partial", "wrong", "nondet",
        "peak MiB", "slowest"))
    for k in kinds:
        t = totals[k]
        f = t.findings
        log("%-4s %8d %8d %10d %6d %6d %8d %8d %8d %10d %10d %7.1fs" % (
            k, t.inputs, t.listed, t.calls, f["CRASH"], f["HANG"], f["OUTSIDE"], f["PARTIAL"], f["WRONG"],
            f["NONDET"], t.peak_mib, t.slowest_ms / 1000.0))
        other = {x: n for x, n in f.items() if x not in ("CRASH", "HANG", "OUTSIDE", "PARTIAL", "WRONG", "NONDET")}
        if other:
            log("     other findings: %s" % other)
        log("     slowest input: %s; most memory: %s; Wine processes: %d; largest RSS %d MiB" % (
            os.path.basename(t.slowest_input), os.path.basename(t.peak_input), t.processes, t.maxrss_kib // 1024))
    with open(os.path.join(WORK, "report.txt"), "w") as f:
        f.write("\n".join(report_lines) + "\n")
    bad = sum(totals[k].findings[x] for k in kinds for x in ("CRASH", "HANG", "OUTSIDE", "PARTIAL", "WRONG", "NONDET"))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
