#!/usr/bin/env python3
# RAR archives for the cases no RAR sample of libarchive's holds, made by
# hand (no RAR writer is free software): RAR 5 archives of stored members,
# some encrypted, some "file copies" of an earlier member (rar -oi), some
# with names beyond Latin-1; and RAR 4 archives made from libarchive's own
# samples by setting the solid flag on their later members, or an older
# method on one member. What unar lists and extracts from them is what the
# tests expect (make.sh).
#
# rarfix.py OUT_DIR SAMPLE_DIR
import os
import struct
import sys
import zlib

OUT, SAMPLES = sys.argv[1], sys.argv[2]
STAMP = 1612325106  # 2021-02-03 04:05:06 UTC


def vint(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        out.append(b | (0x80 if v else 0))
        if not v:
            return bytes(out)


def record(rtype, data):
    body = vint(rtype) + data
    return vint(len(body)) + body


def block(htype, body, extra=b"", data=None, flags=0):
    if extra:
        flags |= 1
    if data is not None:
        flags |= 2
    h = vint(htype) + vint(flags)
    if extra:
        h += vint(len(extra))
    if data is not None:
        h += vint(len(data))
    h += body + extra
    h = vint(len(h)) + h
    return struct.pack("<I", zlib.crc32(h)) + h + (data or b"")


def rar5(path, members, solid=False):
    out = b"Rar!\x1a\x07\x01\x00"
    out += block(1, vint(4 if solid else 0))
    for m in members:
        name = m["name"].encode("utf-8")
        data = m.get("data", b"")
        size = m.get("size", len(data))
        is_dir = m.get("dir", False)
        fflags = 0x2 | (0x1 if is_dir else 0)
        extra = b""
        if "encrypted" in m:
            # Version 0 (AES-256), no flags, KDF count, salt, IV.
            extra += record(1, vint(0) + vint(0) + bytes([15]) + os.urandom(16) + os.urandom(16))
        else:
            fflags |= 0x4
        if "copy_of" in m or "link_to" in m:
            target = (m.get("copy_of") or m.get("link_to")).encode("utf-8")
            extra += record(5, vint(5 if "copy_of" in m else 4) + vint(0) + vint(len(target)) + target)
        method = m.get("method", 0)
        body = vint(fflags) + vint(size) + vint(0o40755 if is_dir else 0o100644)
        body += struct.pack("<I", STAMP)
        if fflags & 0x4:
            body += struct.pack("<I", zlib.crc32(data) if "copy_of" not in m else 0)
        body += vint(method << 7) + vint(1) + vint(len(name)) + name
        out += block(2, body, extra, b"" if is_dir else m.get("packed", data))
    out += block(5, vint(0))
    open(os.path.join(OUT, path), "wb").write(out)


def rar4_blocks(b):
    """The blocks of a RAR 4 archive: (offset, header size, data size)."""
    pos = 7
    while pos + 7 <= len(b):
        htype = b[pos + 2]
        flags, size = struct.unpack("<HH", b[pos + 3:pos + 7])
        data = struct.unpack("<I", b[pos + 7:pos + 11])[0] if flags & 0x8000 else 0
        yield pos, htype, flags, size
        if htype == 0x7B:
            return
        pos += size + data


def rar4_patch(src, path, patch):
    b = bytearray(open(src, "rb").read())
    files = 0
    for pos, htype, flags, size in list(rar4_blocks(b)):
        if htype == 0x73 or htype == 0x74:
            patch(b, pos, htype, files)
            if htype == 0x74:
                files += 1
            crc = zlib.crc32(bytes(b[pos + 2:pos + size])) & 0xFFFF
            b[pos:pos + 2] = struct.pack("<H", crc)
    open(os.path.join(OUT, path), "wb").write(b)


def set_flag(b, pos, bit):
    flags = struct.unpack("<H", b[pos + 3:pos + 5])[0] | bit
    b[pos + 3:pos + 5] = struct.pack("<H", flags)


hello = b"Hello from a RAR 5 archive\n" * 20
rar5("rar5_encrypted.rar", [
    {"name": "plain.txt", "data": hello},
    # Stored and encrypted: the data is ciphertext (16-byte AES blocks).
    {"name": "secret.txt", "encrypted": True, "size": 100, "packed": os.urandom(112)},
    {"name": "secret.bin", "encrypted": True, "size": 5000, "method": 3, "packed": os.urandom(800)},
    {"name": "after.txt", "data": b"after the encrypted ones\n"},
])
rar5("rar5_copies.rar", [
    {"name": "orig.txt", "data": hello},
    {"name": "dup.txt", "copy_of": "orig.txt", "size": len(hello)},
    {"name": "sub", "dir": True},
    {"name": "sub/dup2.txt", "copy_of": "orig.txt", "size": len(hello)},
    {"name": "other.txt", "data": b"another file\n" * 7},
    {"name": "sub/dup3.txt", "copy_of": "other.txt", "size": 91},
    # A copy of a member that is not there: listed, never an empty file.
    {"name": "lost.txt", "copy_of": "nowhere.txt", "size": 10},
])
rar5("rar5_unicode.rar", [
    {"name": "тест.txt", "data": "тест\n".encode("utf-8") * 9},
    {"name": "üȵĩöḋè", "dir": True},
    {"name": "üȵĩöḋè/файл.txt", "data": b"in a folder of odd letters\n"},
    {"name": "日本語/メモ.txt", "data": "日本語のメモ\n".encode("utf-8") * 3},
])

if os.path.isdir(SAMPLES):
    import binascii

    def uudecode(name):
        out = bytearray()
        started = False
        for line in open(os.path.join(SAMPLES, name), "rb"):
            if not started:
                started = line.startswith(b"begin ")
                continue
            if line.strip() == b"end":
                break
            if line.strip():
                out += binascii.a2b_uu(line)
        return bytes(out)

    for s in ("test_read_format_rar_unicode", "test_read_format_rar"):
        open(os.path.join(OUT, s + ".src"), "wb").write(uudecode(s + ".rar.uu"))

    # A solid archive: the main header's flag and every file after the first.
    def solid(b, pos, htype, index):
        set_flag(b, pos, 0x08 if htype == 0x73 else (0x10 if index > 0 else 0))

    rar4_patch(os.path.join(OUT, "test_read_format_rar_unicode.src"), "rar4_solid.rar", solid)

    # The first member packed by RAR 2.0 (version 20, method "normal"), a
    # code libarchive does not have.
    def older(b, pos, htype, index):
        if htype == 0x74 and index == 0:
            b[pos + 24] = 20
            b[pos + 25] = 0x33

    rar4_patch(os.path.join(OUT, "test_read_format_rar.src"), "rar4_v20.rar", older)
    for s in ("test_read_format_rar_unicode", "test_read_format_rar"):
        os.remove(os.path.join(OUT, s + ".src"))
