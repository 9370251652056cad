#include "spi/arc/arc_detect.h"

#include <cstring>

namespace axalarc {

namespace {

bool Starts(const uint8_t *p, size_t n, const char *magic, size_t m) {
  return n >= m && std::memcmp(p, magic, m) == 0;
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
  // lzip: "LZIP" and version 1.
  if (Starts(p, n, "LZIP\x01", 5)) return true;
  // gzip with deflate.
  if (Starts(p, n, "\x1F\x8B\x08", 3)) return true;
  return false;
}

}  // namespace axalarc
