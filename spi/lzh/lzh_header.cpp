#include "spi/lzh/lzh_header.h"

#include <cstring>
#include <vector>

#include "spi/common/spi_api.h"
#include "spi/common/spi_bytes.h"
#include "spi/common/spi_common.h"
#include "spi/lzh/lzh_decode.h"

namespace lzh {

namespace {

using spi::SPI_ALL_RIGHT;
using spi::SPI_FILE_READ_ERROR;
using spi::SPI_NOT_SUPPORT;
using spi::SPI_OUT_OF_ORDER;

// Level 1 extended headers lie outside the base header's size byte; real
// ones are a few dozen bytes, so anything near this is hostile.
constexpr size_t kMaxExtendedBytes = 1 << 20;

using spi::Le16;
using spi::Le32;
using spi::Le64;

std::string UpToNul(const uint8_t *p, size_t n) {
  const void *nul = std::memchr(p, 0, n);
  if (nul) n = static_cast<size_t>(static_cast<const uint8_t *>(nul) - p);
  return std::string(reinterpret_cast<const char *>(p), n);
}

// What the extended headers of levels 1 and 2 add.
struct Extended {
  bool hasCrc = false;
  uint16_t headerCrc = 0;
  size_t crcAt = 0;  // where the CRC field lies in the whole header
  bool hasName = false;
  std::string name;
  bool hasDir = false;
  std::string dir;
  bool hasSizes = false;
  uint64_t compSize = 0, origSize = 0;
  bool hasUnixTime = false;
  uint32_t unixTime = 0;
};

// One extended header: type, data, the next header's size (2 bytes, 4 at
// level 3). `at` is where it starts within the whole header, for the CRC.
void ParseExtended(const uint8_t *h, size_t size, size_t sizeLen, size_t at, Extended *x) {
  const uint8_t *data = h + 1;
  size_t len = size - 1 - sizeLen;
  switch (h[0]) {
    case 0x00:  // CRC-16 of the whole header, counted with this field as zero
      if (len >= 2) {
        x->hasCrc = true;
        x->headerCrc = Le16(data);
        x->crcAt = at + 1;
      }
      break;
    case 0x01:
      x->hasName = true;
      x->name = UpToNul(data, len);
      break;
    case 0x02:
      x->hasDir = true;
      x->dir = UpToNul(data, len);
      break;
    case 0x42:  // 64-bit sizes, for members past 4 GiB
      if (len >= 16) {
        x->hasSizes = true;
        x->compSize = Le64(data);
        x->origSize = Le64(data + 8);
      }
      break;
    case 0x54:
      if (len >= 4) {
        x->hasUnixTime = true;
        x->unixTime = Le32(data);
      }
      break;
    default:
      break;
  }
}

bool HeaderCrcMatches(std::vector<uint8_t> whole, const Extended &x) {
  if (!x.hasCrc) return true;
  whole[x.crcAt] = 0;
  whole[x.crcAt + 1] = 0;
  return Crc16(0, whole.data(), whole.size()) == x.headerCrc;
}

// Walks the extended headers of a level 2 or 3 header, which begin at
// `base` (the first one's size just before), within the header's `total`
// bytes. Returns where the chain ends (the size 0 that ends it being the
// last field read), or 0 when it leaves the header.
size_t WalkChain(const uint8_t *h, size_t total, size_t base, size_t sizeLen, Extended *x) {
  auto sizeAt = [&](size_t at) -> uint64_t { return sizeLen == 2 ? Le16(h + at) : Le32(h + at); };
  size_t at = base;
  uint64_t next = sizeAt(at - sizeLen);
  while (next != 0) {
    if (next < 1 + sizeLen || next > total - at) return 0;
    ParseExtended(h + at, static_cast<size_t>(next), sizeLen, at, x);
    at += static_cast<size_t>(next);
    next = sizeAt(at - sizeLen);
  }
  return at;
}

// Level 0 and 1 headers keep MS-DOS local time.
uint32_t DosTimeToUnix(uint32_t dos) {
  FILETIME local, utc;
  if (!DosDateTimeToFileTime(static_cast<WORD>(dos >> 16), static_cast<WORD>(dos & 0xFFFF),
                             &local) ||
      !LocalFileTimeToFileTime(&local, &utc))
    return 0;
  ULARGE_INTEGER t;
  t.LowPart = utc.dwLowDateTime;
  t.HighPart = utc.dwHighDateTime;
  const uint64_t kEpoch = 116444736000000000ULL;  // 1970-01-01 in FILETIME units
  if (t.QuadPart < kEpoch) return 0;
  uint64_t secs = (t.QuadPart - kEpoch) / 10000000ULL;
  return secs > 0xFFFFFFFFULL ? 0xFFFFFFFFu : static_cast<uint32_t>(secs);
}

uint32_t Be32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

bool AllZero(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// MacLHA (system 'm') may keep a file as MacBinary: a 128-byte header, the
// data fork (padded to 128 bytes in MacBinary proper), the resource fork,
// zeros to a multiple of 128. The header has no signature, so it is taken
// for one only when it is exactly what MacLHA writes: the fields MacBinary
// keeps zero are zero, none of MacBinary II's are used, its name is the
// member's own, and the forks fill the member to the last 128 bytes. Then the file is the data fork
// (the resource fork when there is no data fork), as other readers give it; the header's CRC-16
// still covers all the bytes. Anything else is a file that merely starts
// like that, and comes out whole.
void FindMacBinary(spi::Source &in, const std::string &rawName, Entry *e) {
  if (e->IsDirectory() || e->origSize < 128 || e->origSize % 128 != 0) return;
  uint8_t h[128];
  if (!DecodeHead(in, *e, h, sizeof h)) return;
  const size_t nameLen = h[1];
  if (h[0] != 0 || h[0x4A] != 0 || h[0x52] != 0 || !AllZero(h + 0x63, 128 - 0x63)) return;
  if (nameLen == 0 || nameLen > 63 || !AllZero(h + 2 + nameLen, 63 - nameLen)) return;
  // The name is the last component of the member's, as the name rule splits
  // it: in "表x" (95 5C 78) the 5C is half of 表, and the component is all
  // three bytes.
  spi::SplitParts split;
  if (!spi::SplitMemberParts(StoredName(rawName), &split) ||
      split.parts.back() != std::string(reinterpret_cast<const char *>(h + 2), nameLen))
    return;
  const uint64_t dataFork = Be32(h + 0x53), resourceFork = Be32(h + 0x57);
  auto padded = [](uint64_t n) { return (n + 127) / 128 * 128; };
  if (padded(128 + dataFork + resourceFork) != e->origSize &&
      padded(128 + padded(dataFork) + resourceFork) != e->origSize)
    return;
  e->fileOffset = 128;
  e->fileSize = dataFork ? dataFork : resourceFork;
}

int ReadExactly(spi::Source &in, uint64_t offset, uint8_t *buf, size_t n) {
  const long long got = in.ReadUpTo(offset, buf, n);
  if (got < 0) return SPI_FILE_READ_ERROR;
  return static_cast<size_t>(got) == n ? SPI_ALL_RIGHT : SPI_OUT_OF_ORDER;
}

}  // namespace

bool HasSignature(const uint8_t *head, size_t n) {
  return n >= 7 && head[2] == '-' && head[3] == 'l' && (head[4] == 'h' || head[4] == 'z') &&
         head[6] == '-';
}

std::string StoredName(const std::string &raw) {
  // 0xFF separates folders in LZH names; it is neither byte of a double-byte
  // character. "/" (below every second byte) keeps that meaning.
  std::string slashed = raw;
  for (char &c : slashed)
    if (static_cast<unsigned char>(c) == 0xFF) c = '/';
  return slashed;
}

bool SplitName(const std::string &raw, std::string *path, std::string *name) {
  return spi::SplitMemberPath(StoredName(raw), path, name);
}

int ReadHeader(spi::Source &in, uint64_t offset, bool first, Entry *e, bool *atEnd) {
  *atEnd = false;
  const int bad = SPI_OUT_OF_ORDER;
  uint8_t head[32];
  const long long read = in.ReadUpTo(offset, head, sizeof head);
  if (read < 0) return SPI_FILE_READ_ERROR;
  const size_t got = static_cast<size_t>(read);
  // A zero byte ends the archive, except where it is the low byte of a
  // level 2 header's size.
  if (got == 0 || (head[0] == 0 && !(got >= 21 && HasSignature(head, got) && head[20] == 2))) {
    *atEnd = true;
    return SPI_ALL_RIGHT;
  }
  if (!HasSignature(head, got)) return first ? SPI_NOT_SUPPORT : bad;
  if (got < 22) return bad;

  *e = Entry();
  e->offset = offset;
  e->method.assign(reinterpret_cast<const char *>(head + 2), 5);
  e->level = head[20];
  e->compSize = Le32(head + 7);
  e->origSize = Le32(head + 11);

  std::vector<uint8_t> whole;  // the header as the CRC covers it
  Extended x;
  std::string rawName;
  uint32_t dosTime = Le32(head + 15);

  if (e->level == 0 || e->level == 1) {
    size_t total = static_cast<size_t>(head[0]) + 2;
    if (total < 24) return bad;
    whole.resize(total);
    int r = ReadExactly(in, offset, whole.data(), total);
    if (r != SPI_ALL_RIGHT) return r;
    const uint8_t *h = whole.data();
    unsigned sum = 0;
    for (size_t i = 2; i < total; ++i) sum += h[i];
    if ((sum & 0xFF) != h[1]) return bad;
    size_t nameLen = h[21];
    size_t fixed = 22 + nameLen + 2 + (e->level == 1 ? 3 : 0);
    if (fixed > total) return bad;
    rawName = UpToNul(h + 22, nameLen);
    e->crc = Le16(h + 22 + nameLen);
    if (e->level == 1) e->os = h[22 + nameLen + 2];
    e->dataOffset = offset + total;
    if (e->level == 1) {
      // The extended headers follow the base header and are counted in its
      // "skip" size, which the compressed size field holds here.
      uint64_t skip = e->compSize;
      uint64_t at = offset + total;
      size_t next = Le16(h + total - 2);
      uint64_t extTotal = 0;
      while (next != 0) {
        if (next < 3 || extTotal + next > skip || whole.size() + next > kMaxExtendedBytes)
          return bad;
        size_t start = whole.size();
        whole.resize(start + next);
        r = ReadExactly(in, at, whole.data() + start, next);
        if (r != SPI_ALL_RIGHT) return r;
        ParseExtended(whole.data() + start, next, 2, start, &x);
        at += next;
        extTotal += next;
        next = Le16(whole.data() + whole.size() - 2);
      }
      e->dataOffset = at;
      e->compSize = skip - extTotal;
      if (x.hasName) rawName = x.name;
    }
    e->timestamp = x.hasUnixTime ? x.unixTime : DosTimeToUnix(dosTime);
  } else if (e->level == 2 || e->level == 3) {
    // Level 3 is level 2 with 32-bit sizes: the header's and each extended
    // header's.
    const size_t sizeLen = e->level == 2 ? 2 : 4;
    const size_t base = e->level == 2 ? 26 : 32;
    if (got < base) return bad;
    if (e->level == 3 && Le16(head) != 4) return bad;
    const uint64_t declared = e->level == 2 ? Le16(head) : Le32(head + 24);
    if (declared < base || declared > kMaxExtendedBytes) return bad;
    e->os = head[23];
    // OS-9's LHA stores a level 2 header's size two bytes short: its
    // extended headers end two bytes after the size says, and there they
    // are read to.
    const bool os9 = e->level == 2 && (e->os == '9' || e->os == 'K');
    size_t total = static_cast<size_t>(declared);
    whole.resize(total + (os9 ? 2 : 0));
    const long long wholeRead = in.ReadUpTo(offset, whole.data(), whole.size());
    if (wholeRead < 0) return SPI_FILE_READ_ERROR;
    const size_t have = static_cast<size_t>(wholeRead);
    if (have < total) return bad;
    size_t end = WalkChain(whole.data(), total, base, sizeLen, &x);
    if (end == 0 && os9 && have == total + 2) {
      x = Extended();
      total += 2;
      end = WalkChain(whole.data(), total, base, sizeLen, &x);
    }
    if (end == 0) return bad;
    whole.resize(total);
    e->crc = Le16(whole.data() + 21);
    e->dataOffset = offset + total;
    e->timestamp = Le32(whole.data() + 15);
    rawName = x.name;
  } else {
    return bad;
  }

  if (!HeaderCrcMatches(whole, x)) return bad;
  if (x.hasSizes) {
    e->compSize = x.compSize;
    e->origSize = x.origSize;
  }
  if (x.hasDir) rawName = x.dir + '\xFF' + rawName;
  e->stored = StoredName(rawName);
  e->named = spi::SplitMemberPath(e->stored, &e->path, &e->name);

  uint64_t size = in.Size();
  if (e->dataOffset > size || e->compSize > size - e->dataOffset) return SPI_OUT_OF_ORDER;
  e->fileSize = e->origSize;
  if (e->os == 'm' && e->named) FindMacBinary(in, rawName, e);
  return SPI_ALL_RIGHT;
}

}  // namespace lzh
