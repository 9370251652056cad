#!/usr/bin/env python3
# One line per file member of an archive, for the cases where the plug-in
# must refuse some members: "archive<TAB>path<TAB>name<TAB>listed size<TAB>
# GetFile's code<TAB>size<TAB>CRC-32", path and name as the listing must
# give them in Shift-JIS (a character the code page lacks as "_"), size
# and CRC-32 of what the reference tool extracted (0 where GetFile must
# fail).
#
# outcomes.py ARCHIVE LISTING EXTRACTED [NAME=CODE | NAME=@TARGET]...
# LISTING: `lsar -j` of the archive (unar's), or "single:NAME:SIZE" for a
# compressed single file; EXTRACTED: the folder the reference tool
# extracted it into. NAME=CODE: GetFile must fail with CODE; NAME=@TARGET:
# the member's bytes are those of TARGET (a RAR 5 file copy, which unar
# does not extract).
import json
import os
import sys
import unicodedata
import zlib

archive, listing, extracted = sys.argv[1:4]
rules = dict(a.split("=", 1) for a in sys.argv[4:])


def ansi(s):
    out = b""
    for c in unicodedata.normalize("NFC", s):
        try:
            out += c.encode("cp932")
        except UnicodeEncodeError:
            out += b"_"
    return out


members = []
if listing.startswith("single:"):
    _, name, size = listing.split(":")
    members.append((name, int(size)))
else:
    for e in json.load(open(listing))["lsarContents"]:
        if e.get("XADIsDirectory") or e.get("XADIsLink") and "RAR5RedirectionType" not in e:
            continue
        members.append((e["XADFileName"], int(e.get("XADFileSize", 0))))
for name, size in members:
    rule = rules.get(name, "0")
    code, data = 0, b""
    if rule.startswith("@"):
        data = open(os.path.join(extracted, rule[1:]), "rb").read()
    elif rule == "0":
        data = open(os.path.join(extracted, name), "rb").read()
    else:
        code = int(rule)
    parts = [ansi(p) for p in name.split("/")]
    line = b"\t".join([archive.encode(), b"\\".join(parts[:-1]), parts[-1], b"%d" % size,
                       b"%d" % code, b"%d" % len(data), b"%08x" % zlib.crc32(data)])
    sys.stdout.buffer.write(line + b"\n")
