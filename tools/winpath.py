#!/usr/bin/env python3
"""Windows paths for the programs we run under Wine.

Wine shows the whole Unix file system as drive Z:, so a Unix path becomes
the Windows path of the same file by a rule, with no Wine process asked
(winepath would start one). Every script that hands a path to a Windows
program takes it from here: the fuzzer (tools/fuzz.py), the program's
benchmark (bench/bench.py) and the plug-in benchmarks (their run_bench.sh
scripts, through bench/common/run_plugin_bench.sh or directly).

    from winpath import winpath          # tools/ on sys.path
    python3 tools/winpath.py PATH...     # one converted path per line
"""
import os
import sys


def winpath(p):
    """The Windows path under Wine's Z: drive of a Unix path (made absolute)."""
    return "Z:" + os.path.abspath(p).replace("/", "\\")


if __name__ == "__main__":
    for arg in sys.argv[1:]:
        print(winpath(arg))
