#include "spi/sevenz/sz_detect.h"

#include <cstring>

namespace axal7z {

namespace {

bool Starts(const uint8_t *p, size_t n, const char *magic, size_t m) {
  return n >= m && std::memcmp(p, magic, m) == 0;
}

bool At(const uint8_t *p, size_t n, size_t off, const char *magic, size_t m) {
  return n >= off + m && std::memcmp(p + off, magic, m) == 0;
}

// The volume recognition sequence of 2 KiB sectors from 32 KiB: UDF's
// "NSR02" or "NSR03" among the descriptors that follow ISO 9660's.
bool HasUdf(const uint8_t *p, size_t n) {
  for (size_t off = 0x8001; off + 5 <= n; off += 2048) {
    if (std::memcmp(p + off, "NSR02", 5) == 0 || std::memcmp(p + off, "NSR03", 5) == 0) return true;
  }
  return false;
}

// ARJ's main header: the 0x60 0xEA mark, a basic header of at most 2600
// bytes, and a first header size of 30 at least.
bool Arj(const uint8_t *p, size_t n) {
  if (n < 11 || p[0] != 0x60 || p[1] != 0xEA) return false;
  const unsigned size = p[2] | (p[3] << 8);
  return size >= 30 && size <= 2600 && p[4] >= 30 && p[10] == 2;  // file type 2: the main header
}

}  // namespace

const char *HandlerName(Format f) {
  switch (f) {
    case Format::k7z:
      return "7z";
    case Format::kCab:
      return "Cab";
    case Format::kIso:
      return "Iso";
    case Format::kUdf:
      return "Udf";
    case Format::kArj:
      return "Arj";
    case Format::kCpio:
      return "Cpio";
    case Format::kAr:
      return "Ar";
    case Format::kRpm:
      return "Rpm";
    case Format::kWim:
      return "wim";
    case Format::kXar:
      return "Xar";
    case Format::kChm:
      return "Chm";
    case Format::kCom:
      return "Compound";
    case Format::kSquashFS:
      return "SquashFS";
    case Format::kNone:
      break;
  }
  return "";
}

Format Detect(const uint8_t *p, size_t n) {
  if (!p) return Format::kNone;
  if (Starts(p, n, "7z\xBC\xAF\x27\x1C", 6)) return Format::k7z;
  if (Starts(p, n, "MSCF\0\0\0\0", 8)) return Format::kCab;
  if (HasUdf(p, n)) return Format::kUdf;
  if (At(p, n, 0x8001, "CD001", 5)) return Format::kIso;
  if (Arj(p, n)) return Format::kArj;
  // cpio: the portable ASCII, new ASCII and CRC headers, and the binary one
  // in either byte order.
  if (Starts(p, n, "070707", 6) || Starts(p, n, "070701", 6) || Starts(p, n, "070702", 6) ||
      Starts(p, n, "\xC7\x71", 2) || Starts(p, n, "\x71\xC7", 2))
    return Format::kCpio;
  if (Starts(p, n, "!<arch>\n", 8)) return Format::kAr;
  if (Starts(p, n, "\xED\xAB\xEE\xDB", 4)) return Format::kRpm;
  if (Starts(p, n, "MSWIM\0\0\0", 8)) return Format::kWim;
  if (Starts(p, n, "xar!\0\x1C", 6)) return Format::kXar;
  if (Starts(p, n, "ITSF\x03\0\0\0", 8)) return Format::kChm;
  if (Starts(p, n, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) return Format::kCom;
  if (Starts(p, n, "hsqs", 4) || Starts(p, n, "sqsh", 4)) return Format::kSquashFS;
  return Format::kNone;
}

bool FirstOfNumberedSet(const char *path) {
  if (!path) return false;
  const size_t n = std::strlen(path);
  return n >= 5 && std::strcmp(path + n - 4, ".001") == 0;
}

}  // namespace axal7z
