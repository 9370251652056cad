#!/usr/bin/env python3
"""Checks that the map of the repository (docs/ARCHITECTURE.md) names only
what is there.

Every span in backticks is read as one of:
  - a path (it holds a "/" or ends in a source file's extension): it must
    exist from the repository's root; a bare name ("Unit1.cpp", "common/")
    must be the name of some file or folder of the tree; "<...>" and "*"
    stand for any name, and at least one must match;
  - a name of code ("TForm1::OpenArchive", "spi::FileSink",
    "ReadCatalogue", "IndexOfFile(name)"): each of its identifiers must occur
    as a word in the sources (src/, spi/, tests/, tools/, and bench/, cmake/
    and CMakeLists.txt for the benchmark's and the build's names); a Win32
    name may occur with its A or W ending, and a test program test_<x> is
    there when tests/<x>_test.cpp is;
  - anything else (options, values, texts): not checked.
What only a build or a run makes (build/..., arclume.dat, *.spi files,
archives) is not looked for.

    python3 tools/check_map.py [map]     # exit status 1 on a missing name
"""
import glob
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_DIRS = ["src", "spi", "tests", "tools", "bench", "cmake"]
SOURCE_FILES = ["CMakeLists.txt"]
SOURCE_EXTS = {".cpp", ".h", ".c", ".py", ".sh", ".cmake", ".txt", ".in", ".java", ".md"}
# Made by a build or a run, or a file of the user's: named, never in the tree.
MADE_EXTS = {".spi", ".dat", ".ini", ".exe", ".dll", ".zip", ".fxa", ".7z", ".lzh", ".gz"}
NAME = r"~?[A-Za-z_]\w*"
CODE = re.compile(
    r"^(?P<name>%s(?:::%s)*)(?:\([^()]*\))?(?:(?:->|\.)%s(?:\([^()]*\))?)*$" % (NAME, NAME, NAME))


def spans(text):
    """The backticked spans of the text, fenced blocks left out."""
    text = re.sub(r"```.*?```", "", text, flags=re.S)
    return re.findall(r"`([^`\n]+)`", text)


def tree_names():
    names = set()
    for base, dirs, files in os.walk(ROOT):
        dirs[:] = [d for d in dirs if not d.startswith(".") and d != "build"]
        for d in dirs:
            names.add(d + "/")
        names.update(files)
    return names


def source_text():
    chunks = []
    paths = [os.path.join(ROOT, f) for f in SOURCE_FILES]
    for d in SOURCE_DIRS:
        for base, dirs, files in os.walk(os.path.join(ROOT, d)):
            dirs[:] = [x for x in dirs if x not in ("data",)]
            paths += [os.path.join(base, f) for f in files
                      if os.path.splitext(f)[1] in SOURCE_EXTS]
    for p in paths:
        try:
            with open(p, encoding="utf-8", errors="replace") as f:
                chunks.append(f.read())
        except OSError:
            pass
    return "\n".join(chunks)


def is_path(span):
    if " " in span or span.startswith("-"):
        return False
    return "/" in span or os.path.splitext(span)[1] in SOURCE_EXTS


def path_exists(span, names):
    if span.startswith("build/"):
        return True
    if os.path.splitext(span.rstrip("/"))[1] in MADE_EXTS:
        return True
    pattern = re.sub(r"<[^>]*>", "*", span)
    if "/" not in span.rstrip("/"):
        if "*" in pattern:
            return any(glob.fnmatch.fnmatch(n, pattern) for n in names)
        return span in names
    return bool(glob.glob(os.path.join(ROOT, pattern.rstrip("/"))))


def main(argv):
    doc = argv[1] if len(argv) > 1 else os.path.join(ROOT, "docs", "ARCHITECTURE.md")
    with open(doc, encoding="utf-8") as f:
        text = f.read()
    names = tree_names()
    sources = source_text()
    words = set(re.findall(r"~?[A-Za-z_]\w*", sources))
    missing = []
    checked = 0
    for span in dict.fromkeys(spans(text)):
        if is_path(span):
            checked += 1
            if not path_exists(span, names):
                missing.append("no such file or folder: " + span)
            continue
        m = CODE.match(span)
        if not m:
            continue
        idents = re.findall(NAME, span.split("(")[0]) + re.findall(r"(?:->|\.)(%s)" % NAME, span)
        for ident in dict.fromkeys(idents):
            # One or two letters are values ("x", "A"), not names.
            if len(ident) < 3:
                continue
            checked += 1
            # A test program is named after its source, tests/<x>_test.cpp.
            if ident.startswith("test_") and os.path.exists(
                    os.path.join(ROOT, "tests", ident[5:] + "_test.cpp")):
                continue
            if not ({ident, ident + "A", ident + "W"} & words):
                missing.append("not in the sources: %s (in `%s`)" % (ident, span))
    for line in missing:
        print("%s: %s" % (os.path.relpath(doc, ROOT), line))
    print("%d names and paths checked, %d missing" % (checked, len(missing)))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
