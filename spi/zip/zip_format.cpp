#include "spi/zip/zip_format.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "spi/common/spi_api.h"

namespace axalzip {

namespace {

constexpr uint64_t kEndSize = 22;
constexpr uint64_t kEnd64LocatorSize = 20;
constexpr uint64_t kEnd64Size = 56;
constexpr uint64_t kMaxComment = 0xFFFF;
constexpr uint32_t kSaturated32 = 0xFFFFFFFFu;

// NTFS times count 100 ns steps from 1601; time_t seconds from 1970.
constexpr uint64_t kFileTimeTo1970 = 116444736000000000ULL;

uint32_t ClampTime(int64_t t) {
  if (t < 0) return 0;
  if (t > 0xFFFFFFFFLL) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(t);
}

// Well-formed UTF-8 without NULs: no overlong forms, no surrogates, nothing
// beyond U+10FFFF.
bool ValidUtf8(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n;) {
    const uint8_t c = p[i];
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (len > n - i) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// Returns false when a ZIP64 field the header needs is missing.
bool ParseExtra(const uint8_t *x, size_t len, bool central, EntryInfo *e) {
  bool needUsize = e->usize == kSaturated32;
  bool needCsize = e->csize == kSaturated32;
  bool needOffset = central && e->localOffset == kSaturated32;
  bool zip64Seen = false;
  while (len >= 4) {
    uint16_t id = Le16(x);
    size_t sz = Le16(x + 2);
    if (sz > len - 4) break;  // a cut field: what came before still counts
    const uint8_t *d = x + 4;
    switch (id) {
      case 0x0001: {
        zip64Seen = true;
        size_t at = 0;
        if (!central && (needUsize || needCsize) && sz >= 16) {
          // A local header carries both sizes once either one overflows.
          e->usize = Le64(d);
          e->csize = Le64(d + 8);
          needUsize = needCsize = false;
          break;
        }
        if (needUsize && at + 8 <= sz) e->usize = Le64(d + at), at += 8, needUsize = false;
        if (needCsize && at + 8 <= sz) e->csize = Le64(d + at), at += 8, needCsize = false;
        if (needOffset && at + 8 <= sz) e->localOffset = Le64(d + at), at += 8, needOffset = false;
        break;
      }
      case 0x5455:  // Info-ZIP's Unix times: flags, then the modification time first
        if (sz >= 5 && (d[0] & 1)) {
          e->mtime = ClampTime(static_cast<int32_t>(Le32(d + 1)));
          e->hasMtime = true;
        }
        break;
      case 0x000A: {  // NTFS: reserved, then tagged attributes
        size_t at = 4;
        while (at + 4 <= sz) {
          uint16_t tag = Le16(d + at);
          size_t tsz = Le16(d + at + 2);
          if (tsz > sz - at - 4) break;
          if (tag == 1 && tsz >= 8 && !e->hasMtime) {
            uint64_t ft = Le64(d + at + 4);
            if (ft >= kFileTimeTo1970) {
              e->mtime = ClampTime(static_cast<int64_t>((ft - kFileTimeTo1970) / 10000000ULL));
              e->hasMtime = true;
            }
          }
          at += 4 + tsz;
        }
        break;
      }
      case 0x7075:  // Info-ZIP's Unicode path: version, CRC of the plain name, UTF-8 name
        // A field whose CRC is not that of this header's own name was left
        // behind when the name changed: the stored name is the member's. The
        // stored name itself may be anything (control bytes, another code
        // page): only its CRC ties the field to it. Versions 0 and 1 are
        // taken, as 7-Zip takes them; an empty name, one with a NUL or one
        // that is no UTF-8 is no name.
        if (sz > 5 && d[0] <= 1) {
          uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(e->rawName.data()),
                            static_cast<uInt>(e->rawName.size()));
          if (static_cast<uint32_t>(crc) == Le32(d + 1) && ValidUtf8(d + 5, sz - 5)) {
            e->unicodeName.assign(reinterpret_cast<const char *>(d + 5), sz - 5);
            e->hasUnicodeName = true;
          }
        }
        break;
      default:
        break;
    }
    x += 4 + sz;
    len -= 4 + sz;
  }
  // Saturated values without a ZIP64 field are taken at face value, as
  // older writers meant them; a ZIP64 field too short for them is damage.
  return !zip64Seen || (!needUsize && !needCsize && !needOffset);
}

bool HasSig(Source &src, uint64_t at, uint32_t sig) {
  uint8_t s[4];
  return src.ReadAt(at, s, 4) && Le32(s) == sig;
}

}  // namespace

int ReadFailure(const Source &src) {
  return src.Failed() ? spi::SPI_FILE_READ_ERROR : spi::SPI_OUT_OF_ORDER;
}

int FindDirectory(Source &src, uint64_t base, Directory *dir, const Directory *known) {
  const uint64_t size = src.Size();
  if (base > size || size - base < kEndSize) return spi::SPI_NOT_SUPPORT;
  uint64_t span = size - base;
  if (span > kMaxComment + kEndSize) span = kMaxComment + kEndSize;
  const uint64_t tailStart = size - span;
  const bool sameSize = known && known->sourceSize == size && known->base == base;
  if (sameSize && known->endLen > 0 && known->endLen <= size - base) {
    // Only the end records (and a small directory) are read again: for a
    // large archive a few dozen bytes, not 64 KiB for every member a host
    // extracts. They end the file, so the source reads no more than them.
    size_t got = 0;
    const uint8_t *ends = src.Window(size - known->endLen, known->endLen, &got);
    if (!ends || got < known->endLen) return ReadFailure(src);
    if (libdeflate_crc32(0, ends, known->endLen) == known->endCrc) {
      *dir = *known;
      return spi::SPI_ALL_RIGHT;
    }
  }
  std::vector<uint8_t> tail(static_cast<size_t>(span));
  if (!src.ReadAt(tailStart, tail.data(), tail.size())) return ReadFailure(src);
  dir->tailCrc = libdeflate_crc32(0, tail.data(), tail.size());
  dir->endLen = 0;
  dir->endCrc = 0;
  if (sameSize && known->endLen == 0 && known->tailCrc == dir->tailCrc) {
    *dir = *known;
    return spi::SPI_ALL_RIGHT;
  }

  // The record whose comment reaches exactly to the end wins; failing that,
  // the last one whose comment fits (the file may carry trailing bytes).
  int64_t found = -1, fallback = -1;
  for (int64_t i = static_cast<int64_t>(span - kEndSize); i >= 0; --i) {
    const uint8_t *p = tail.data() + i;
    if (p[0] != 'P' || p[1] != 'K' || Le32(p) != kEndSig) continue;
    uint64_t end = static_cast<uint64_t>(i) + kEndSize + Le16(p + 20);
    if (end == span) {
      found = i;
      break;
    }
    if (end < span && fallback < 0) fallback = i;
  }
  // Only an end record whose comment reaches the end is known again by its
  // own bytes: one taken for want of such a record would lose to a record
  // appearing further up.
  const bool exact = found >= 0;
  if (found < 0) found = fallback;
  if (found < 0) {
    // A local header at the start but no end: a cut archive, not a stranger.
    return HasSig(src, base, kLocalSig) ? spi::SPI_OUT_OF_ORDER : spi::SPI_NOT_SUPPORT;
  }
  const uint8_t *e = tail.data() + found;
  const uint64_t endPos = tailStart + static_cast<uint64_t>(found);
  uint32_t disk = Le16(e + 4), cdDisk = Le16(e + 6);
  uint64_t count = Le16(e + 10);
  uint64_t cdSize = Le32(e + 12);
  uint64_t cdOffset = Le32(e + 16);
  uint64_t cdLimit = endPos;  // the directory ends before the end records
  bool zip64 = false;
  bool locator = false;

  if (endPos >= base + kEnd64LocatorSize) {
    uint8_t loc[kEnd64LocatorSize];
    // Mostly among the last bytes read already.
    if (endPos - kEnd64LocatorSize >= tailStart)
      std::memcpy(loc, tail.data() + (endPos - kEnd64LocatorSize - tailStart), sizeof loc);
    else if (!src.ReadAt(endPos - kEnd64LocatorSize, loc, sizeof loc))
      return ReadFailure(src);
    if (Le32(loc) == kEnd64LocatorSig) {
      locator = true;
      const uint64_t locPos = endPos - kEnd64LocatorSize;
      const uint64_t recorded = Le64(loc + 8);
      // Where the locator says (from the archive's start), or right before
      // the locator when a stub in front moved everything.
      uint64_t candidates[2] = {recorded <= size - base ? base + recorded : UINT64_MAX,
                                locPos >= base + kEnd64Size ? locPos - kEnd64Size : UINT64_MAX};
      for (uint64_t at : candidates) {
        if (at == UINT64_MAX || at < base || at > locPos || locPos - at < kEnd64Size) continue;
        uint8_t r[kEnd64Size];
        if (!src.ReadAt(at, r, sizeof r)) return ReadFailure(src);
        if (Le32(r) != kEnd64Sig) continue;
        disk = Le32(r + 16);
        cdDisk = Le32(r + 20);
        count = Le64(r + 32);
        cdSize = Le64(r + 40);
        cdOffset = Le64(r + 48);
        cdLimit = at;
        zip64 = true;
        break;
      }
      if (!zip64 && (count == 0xFFFF || cdSize == kSaturated32 || cdOffset == kSaturated32))
        return spi::SPI_OUT_OF_ORDER;
    }
  }
  // Archives spread over several volumes are not read.
  if (disk != 0 || cdDisk != 0) return spi::SPI_NOT_SUPPORT;
  if (cdSize > cdLimit - base) return spi::SPI_OUT_OF_ORDER;
  if (count > cdSize / kCentralHeaderSize) return spi::SPI_OUT_OF_ORDER;

  // A header of a few bytes at the start, among the last bytes read already
  // unless the archive is large (read before the directory's first bytes,
  // so that the walk finds those still buffered).
  uint8_t head[8] = {};
  const size_t headLen = size - base < sizeof head ? static_cast<size_t>(size - base) : sizeof head;
  if (base >= tailStart)
    std::memcpy(head, tail.data() + (base - tailStart), headLen);
  else if (!src.ReadAt(base, head, headLen))
    return ReadFailure(src);
  dir->firstLocal = UINT64_MAX;
  if (Le32(head) == kLocalSig)
    dir->firstLocal = base;
  else if ((Le32(head) == kDescriptorSig || Le32(head) == kSpanMarker) &&
           Le32(head + 4) == kLocalSig)
    dir->firstLocal = base + 4;
  const uint64_t expected = cdLimit - cdSize;
  if (cdSize == 0) {
    dir->cdStart = expected;
    dir->shift = base;
  } else if (cdOffset <= cdLimit - base - cdSize && HasSig(src, base + cdOffset, kCentralSig)) {
    dir->cdStart = base + cdOffset;
    dir->shift = base;
  } else if (expected >= cdOffset && HasSig(src, expected, kCentralSig)) {
    dir->cdStart = expected;
    dir->shift = expected - cdOffset;
  } else {
    return src.Failed() ? spi::SPI_FILE_READ_ERROR : spi::SPI_OUT_OF_ORDER;
  }
  dir->cdEnd = dir->cdStart + cdSize;
  dir->count = count;
  dir->zip64 = zip64;
  dir->sourceSize = size;
  dir->base = base;
  // The end records' bytes reach back over the place a ZIP64 locator would
  // take (one appearing there would move the directory), and over the whole
  // directory where it lies within the last bytes searched (as a small
  // archive's does: every entry is then known again, not only the one a
  // call extracts). A locator without the record it points to is not known
  // again this way: the record could appear where it points.
  uint64_t endsFrom = cdLimit;
  if (!zip64 && endPos >= base + kEnd64LocatorSize) endsFrom = endPos - kEnd64LocatorSize;
  if (dir->cdStart >= tailStart && dir->cdStart < endsFrom) endsFrom = dir->cdStart;
  if (exact && (zip64 || !locator) && endsFrom >= tailStart) {
    dir->endLen = static_cast<uint32_t>(size - endsFrom);
    dir->endCrc = libdeflate_crc32(0, tail.data() + (endsFrom - tailStart), dir->endLen);
  }
  return spi::SPI_ALL_RIGHT;
}

uint32_t CentralRecordCrc(const uint8_t *record, size_t n) {
  return static_cast<uint32_t>(crc32(0L, record, static_cast<uInt>(n)));
}

int ForEachCentral(Source &src, const Directory &dir,
                   const std::function<int(const EntryInfo &)> &fn, bool recordCrc) {
  uint64_t pos = dir.cdStart;
  uint64_t seen = 0;
  bool firstNamed = false;
  std::vector<uint8_t> var;
  EntryInfo e;
  while (pos < dir.cdEnd && dir.cdEnd - pos >= kCentralHeaderSize) {
    uint8_t h[kCentralHeaderSize];
    if (!src.ReadAt(pos, h, sizeof h)) return ReadFailure(src);
    uint32_t sig = Le32(h);
    if (sig == kDigitalSignatureSig) break;
    if (sig != kCentralSig) return spi::SPI_OUT_OF_ORDER;
    size_t nameLen = Le16(h + 28), extraLen = Le16(h + 30), commentLen = Le16(h + 32);
    uint64_t total = kCentralHeaderSize + nameLen + extraLen + commentLen;
    if (total > dir.cdEnd - pos) return spi::SPI_OUT_OF_ORDER;
    var.resize(nameLen + extraLen);
    if (!var.empty() && !src.ReadAt(pos + kCentralHeaderSize, var.data(), var.size()))
      return ReadFailure(src);

    e.flags = Le16(h + 8);
    e.method = Le16(h + 10);
    e.dosTime = Le16(h + 12);
    e.dosDate = Le16(h + 14);
    e.crc = Le32(h + 16);
    e.csize = Le32(h + 20);
    e.usize = Le32(h + 24);
    e.localOffset = Le32(h + 42);
    e.rawName.assign(reinterpret_cast<const char *>(var.data()), nameLen);
    e.unicodeName.clear();
    e.hasUnicodeName = false;
    e.hasMtime = false;
    e.centralAt = pos;
    e.centralLen = static_cast<uint32_t>(kCentralHeaderSize + nameLen + extraLen);
    if (recordCrc) {
      uLong crc = crc32(0L, h, static_cast<uInt>(sizeof h));
      if (!var.empty()) crc = crc32(crc, var.data(), static_cast<uInt>(var.size()));
      e.centralCrc = static_cast<uint32_t>(crc);
    }
    e.mtime = 0;
    if (!ParseExtra(var.data() + nameLen, extraLen, true, &e)) return spi::SPI_OUT_OF_ORDER;
    // Every member's header must lie inside the file.
    if (e.localOffset > src.Size() || src.Size() - e.localOffset < dir.shift ||
        src.Size() - e.localOffset - dir.shift < kLocalHeaderSize)
      return spi::SPI_OUT_OF_ORDER;
    e.localOffset += dir.shift;
    if (e.csize > src.Size()) return spi::SPI_OUT_OF_ORDER;
    if (e.localOffset == dir.firstLocal) firstNamed = true;

    ++seen;
    int r = fn(e);
    if (r == kStopWalk) return spi::SPI_ALL_RIGHT;
    if (r != spi::SPI_ALL_RIGHT) return r;
    pos += total;
  }
  // Writers without ZIP64 let the 16-bit count wrap past 65535 members.
  bool countOk = seen == dir.count || (!dir.zip64 && seen > 0xFFFF && (seen & 0xFFFF) == dir.count);
  if (!countOk) return spi::SPI_OUT_OF_ORDER;
  // 7-Zip's test of whose directory this is: the archive's first member is
  // one the directory names. Another archive's directory names members of
  // its own, further on, with an offset arithmetic of its own that the
  // shift above may well agree with.
  if (dir.firstLocal != UINT64_MAX && !firstNamed) return spi::SPI_OUT_OF_ORDER;
  return spi::SPI_ALL_RIGHT;
}

int ReadLocal(Source &src, uint64_t off, EntryInfo *e, uint64_t *dataStart) {
  uint8_t h[kLocalHeaderSize];
  if (!src.ReadAt(off, h, sizeof h)) return ReadFailure(src);
  if (Le32(h) != kLocalSig) return spi::SPI_OUT_OF_ORDER;
  e->flags = Le16(h + 6);
  e->method = Le16(h + 8);
  e->dosTime = Le16(h + 10);
  e->dosDate = Le16(h + 12);
  e->crc = Le32(h + 14);
  e->csize = Le32(h + 18);
  e->usize = Le32(h + 22);
  e->localOffset = off;
  size_t nameLen = Le16(h + 26), extraLen = Le16(h + 28);
  std::vector<uint8_t> var(nameLen + extraLen);
  if (!var.empty() && !src.ReadAt(off + kLocalHeaderSize, var.data(), var.size()))
    return ReadFailure(src);
  e->rawName.assign(reinterpret_cast<const char *>(var.data()), nameLen);
  e->unicodeName.clear();
  e->hasUnicodeName = false;
  e->hasMtime = false;
  e->mtime = 0;
  if (!ParseExtra(var.data() + nameLen, extraLen, false, e)) return spi::SPI_OUT_OF_ORDER;
  *dataStart = off + kLocalHeaderSize + nameLen + extraLen;
  return spi::SPI_ALL_RIGHT;
}

bool SharedHeaders::Seen(uint64_t localOffset) {
  if (inOrder_.empty() || localOffset > inOrder_.back()) {
    inOrder_.push_back(localOffset);
    return false;
  }
  if (std::binary_search(inOrder_.begin(), inOrder_.end(), localOffset)) return true;
  return !others_.insert(localOffset).second;
}

int FarPositions(Source &src, size_t n, std::vector<uint32_t> *out) {
  out->clear();
  if (n == 0) return spi::SPI_ALL_RIGHT;
  if (src.Size() < kFarOffset + 4) return spi::SPI_OUT_OF_ORDER;
  constexpr uint64_t kBlock = 64 * 1024;
  std::vector<uint8_t> block(kBlock + 3);
  uint64_t top = 0xFFFFFFFFULL;  // the next candidate, counting down
  for (;;) {
    const uint64_t lo = top >= kBlock - 1 ? top - (kBlock - 1) : 0;
    const size_t len = static_cast<size_t>(top - lo + 4);
    if (!src.ReadAt(lo, block.data(), len)) return ReadFailure(src);
    for (uint64_t p = top + 1; p-- > lo;) {
      const uint32_t sig = Le32(block.data() + (p - lo));
      if (sig == kLocalSig || sig == kCentralSig) continue;
      out->push_back(static_cast<uint32_t>(p));
      if (out->size() == n) return spi::SPI_ALL_RIGHT;
    }
    if (lo == 0) return spi::SPI_OUT_OF_ORDER;  // more far members than positions
    top = lo - 1;
  }
}

bool IsEncrypted(const EntryInfo &e) {
  return (e.flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0 || e.method == kAesMarker;
}

bool SameMember(const EntryInfo &local, const EntryInfo &central) {
  if (local.method != central.method || IsEncrypted(local) != IsEncrypted(central)) return false;
  const bool deferred = (local.flags & kFlagDescriptor) != 0;
  auto same = [&](uint64_t l, uint64_t c) { return l == c || (deferred && l == 0); };
  return same(local.crc, central.crc) && same(local.csize, central.csize) &&
         same(local.usize, central.usize);
}

std::string MethodText(const EntryInfo &e) {
  if (IsEncrypted(e)) return "Encrypt";
  switch (e.method) {
    case 0:
      return "Store";
    case 1:
      return "Shrink";
    case 2:
    case 3:
    case 4:
    case 5:
      return "Reduce" + std::to_string(e.method - 1);
    case 6:
      return "Implode";
    case 8:
      return "Deflate";
    case 9:
      return "Deflat64";
    case 12:
      return "BZip2";
    case 14:
      return "LZMA";
    case 93:
      return "Zstd";
    case 95:
      return "XZ";
    case 98:
      return "PPMd";
    default:
      return "M" + std::to_string(e.method);
  }
}

}  // namespace axalzip
