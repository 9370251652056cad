# The source tree the ZIP and libarchive samples are made from (their make.sh
# scripts import this from the folder they run in, with PYTHONPATH set to
# tests/data). zip_test.cpp and arc_test.cpp regenerate the same contents:
# the generator and the texts must stay in step with them.
import os


def xorshift(n, seed=2463534242):
    """n bytes of xorshift32, the tests' incompressible data."""
    x, out = seed, bytearray()
    for _ in range(n):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out.append(x & 0xFF)
    return bytes(out)


def common_tree(data_bytes):
    """src/ with the files both sample sets hold: a text, data_bytes of
    xorshift data, a nested word list and an empty folder."""
    os.makedirs("src/sub/deep", exist_ok=True)
    os.makedirs("src/emptydir", exist_ok=True)
    open("src/hello.txt", "wb").write(b"Hello, Arclume!\n" * 200)
    open("src/data.bin", "wb").write(xorshift(data_bytes))
    open("src/sub/deep/words.txt", "wb").write(b"".join(b"word%d " % i for i in range(1000)))
