#include "spi/arc/arc_detect.h"

#include <cstring>

namespace axalarc {

namespace {

bool Starts(const uint8_t *p, size_t n, const char *magic, size_t m) {
  return n >= m && std::memcmp(p, magic, m) == 0;
}

uint32_t Le32(const uint8_t *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The LZMA "alone" format (xz --format=lzma, lzma of the LZMA SDK) has no
// magic: a properties byte (lc, lp, pb; at most 224), the dictionary size,
// the data size (all ones when not known, which is what xz writes) and the
// range coder's first byte, which is always 0. The dictionary must be one
// the tools write: a power of two from 4 KiB to 128 MiB, or the whole MiB
// xz falls back to when memory is short.
bool LzmaAlone(const uint8_t *p, size_t n) {
  if (n < 14 || p[0] > (4 * 5 + 4) * 9 + 8 || p[13] != 0) return false;
  const uint32_t dict = Le32(p + 1);
  const bool power = dict >= (1u << 12) && dict <= (1u << 27) && (dict & (dict - 1)) == 0;
  const bool whole = dict >= (3u << 20) && dict <= 0x03F00000u && (dict & 0xFFFFF) == 0;
  if (!power && !whole) return false;
  // A known size: no more than 2^48 bytes (256 TiB), as libarchive's
  // reader also expects.
  const uint32_t high = Le32(p + 9);
  return (Le32(p + 5) == 0xFFFFFFFFu && high == 0xFFFFFFFFu) || high < 0x10000u;
}

}  // namespace

bool Detect(const uint8_t *p, size_t n) {
  if (!p) return false;
  if (Starts(p, n, "7z\xBC\xAF\x27\x1C", 6)) return true;
  // RAR 4 ends its signature with 0, RAR 5 with 1 0.
  if (Starts(p, n, "Rar!\x1A\x07\x00", 7) || Starts(p, n, "Rar!\x1A\x07\x01\x00", 8)) return true;
  // CAB: the signature and a reserved zero field.
  if (Starts(p, n, "MSCF\0\0\0\0", 8)) return true;
  // ISO 9660: the first volume descriptor at sector 16.
  if (n >= 0x8006 && std::memcmp(p + 0x8001, "CD001", 5) == 0) return true;
  // bzip2: "BZh", the block size digit, then a block or the end marker.
  if (n >= 10 && Starts(p, n, "BZh", 3) && p[3] >= '1' && p[3] <= '9' &&
      (std::memcmp(p + 4, "\x31\x41\x59\x26\x53\x59", 6) == 0 ||
       std::memcmp(p + 4, "\x17\x72\x45\x38\x50\x90", 6) == 0))
    return true;
  if (Starts(p, n,
             "\xFD"
             "7zXZ\0",
             6))
    return true;
  if (Starts(p, n, "\x28\xB5\x2F\xFD", 4)) return true;
  // zstd may open with a skippable frame (magic 0x184D2A50 to 0x184D2A5F),
  // which pzstd and some packers write; a zstd frame must follow it.
  if (n >= 8 && (Le32(p) & 0xFFFFFFF0u) == 0x184D2A50u) {
    const uint64_t next = 8 + static_cast<uint64_t>(Le32(p + 4));
    // A frame too long for the head read: the magic alone decides.
    if (next + 4 > n) return true;
    return Le32(p + next) == 0xFD2FB528u || (Le32(p + next) & 0xFFFFFFF0u) == 0x184D2A50u;
  }
  // lzip: "LZIP" and version 1, or the version 0 of lzip before 1.4.
  if (Starts(p, n, "LZIP\x01", 5) || Starts(p, n, "LZIP\x00", 5)) return true;
  if (LzmaAlone(p, n)) return true;
  // gzip with deflate.
  if (Starts(p, n, "\x1F\x8B\x08", 3)) return true;
  return false;
}

}  // namespace axalarc
