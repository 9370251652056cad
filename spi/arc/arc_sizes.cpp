#include "spi/arc/arc_sizes.h"

#include <archive.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "spi/arc/arc_window.h"

namespace axalarc {

namespace {

uint32_t Le32(const uint8_t *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t Le64(const uint8_t *p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

uint32_t Crc32(const uint8_t *p, size_t n) {
  return static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n)));
}

bool AddTo(uint64_t *total, uint64_t v) {
  if (v > UINT64_MAX - *total) return false;
  *total += v;
  return true;
}

// xz's variable-length integer: 7 bits a byte, at most 9 bytes.
bool Varint(const uint8_t *p, size_t n, size_t *at, uint64_t *v) {
  *v = 0;
  for (int i = 0; i < 9; ++i) {
    if (*at >= n) return false;
    const uint8_t b = p[(*at)++];
    *v |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return b != 0 || i == 0;  // no needless trailing zero byte
  }
  return false;
}

// An index larger than this is not read (32 million blocks at least).
constexpr uint64_t kMaxXzIndex = 64u << 20;

// Walks the streams of an .xz file from its end: each ends with a footer
// (its index's size) after its index (every block's sizes). Stream padding
// (zero bytes in fours) may lie between and after streams.
bool XzSize(Window &w, uint64_t fileSize, uint64_t *total, const ReadAtFn &readAt) {
  w.SetBackwards(true);
  uint64_t pos = fileSize;
  while (pos > 0) {
    // Stream padding: whole 4-byte words of zeros.
    if (pos % 4) return false;
    for (;;) {
      const uint8_t *p = pos >= 4 ? w.At(pos - 4, 4) : nullptr;
      if (!p || Le32(p) != 0) break;
      pos -= 4;
    }
    if (pos < 24) return false;
    const uint8_t *f = w.At(pos - 12, 12);
    if (!f || f[10] != 'Y' || f[11] != 'Z' || Crc32(f + 4, 6) != Le32(f)) return false;
    uint8_t flags[2] = {f[8], f[9]};
    const uint64_t indexSize = (static_cast<uint64_t>(Le32(f + 4)) + 1) * 4;
    const uint64_t indexEnd = pos - 12;
    if (indexSize > kMaxXzIndex || indexSize > indexEnd - 12) return false;
    const uint64_t indexStart = indexEnd - indexSize;
    std::vector<uint8_t> index;
    try {
      index.resize(static_cast<size_t>(indexSize));
    } catch (const std::bad_alloc &) {
      return false;
    }
    if (!readAt(indexStart, index.data(), index.size())) return false;
    const size_t n = index.size();
    if (index[0] != 0 || Crc32(index.data(), n - 4) != Le32(index.data() + n - 4)) return false;
    size_t at = 1;
    uint64_t count, blocks = 0, data = 0;
    if (!Varint(index.data(), n - 4, &at, &count)) return false;
    // Every record takes two bytes at least: a count beyond that is a lie.
    if (count > n / 2) return false;
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t unpadded, size;
      if (!Varint(index.data(), n - 4, &at, &unpadded) ||
          !Varint(index.data(), n - 4, &at, &size) || unpadded < 5 ||
          unpadded > (UINT64_MAX >> 2) || !AddTo(&blocks, (unpadded + 3) & ~uint64_t{3}) ||
          !AddTo(&data, size))
        return false;
    }
    // Zeros up to the CRC, which sits on a multiple of four.
    if ((n - 4 - at) > 3) return false;
    while (at < n - 4)
      if (index[at++] != 0) return false;
    if (blocks > indexStart - 12) return false;
    const uint64_t start = indexStart - blocks - 12;
    const uint8_t *h = w.At(start, 12);
    if (!h ||
        std::memcmp(h,
                    "\xFD"
                    "7zXZ\0",
                    6) != 0 ||
        h[6] != flags[0] || h[7] != flags[1] || Crc32(h + 6, 2) != Le32(h + 8))
      return false;
    if (!AddTo(total, data)) return false;
    pos = start;
  }
  return true;
}

// An lzip version-1 member whose trailer ends at pos: its size and its
// data's size. The trailer's numbers must agree with each other (lzip's
// own test: a CRC of 0 only for no data, no more data than the member can
// hold) and the member must start with a header.
bool LzipMemberEndsAt(Window &w, const ReadAtFn &readAt, uint64_t pos, uint64_t *member,
                      uint64_t *data) {
  if (pos < 36) return false;
  const uint8_t *t = w.At(pos - 20, 20);
  if (!t) return false;
  *data = Le64(t + 4);
  *member = Le64(t + 12);
  if (*member < 36 || *member > pos || (Le32(t) == 0) != (*data == 0)) return false;
  // LZMA gives at most about 7,090 bytes per packed byte past the header.
  if (*data / 7090 > *member - 26) return false;
  uint8_t h[6];
  return readAt(pos - *member, h, sizeof h) && std::memcmp(h, "LZIP\x01", 5) == 0 &&
         (h[5] & 0x1F) >= 12 && (h[5] & 0x1F) <= 29;
}

// lzip's rule for data after the last member: bytes that begin like a
// member header (the magic, or part of it) are a member cut short or
// damaged, not trailing data to ignore.
bool LzipLooksLikeHeader(const uint8_t *p, uint64_t n) {
  static const char kMagic[4] = {'L', 'Z', 'I', 'P'};
  if (n == 0) return false;
  if (n < 6) {
    for (uint64_t i = 0; i < n && i < 4; ++i)
      if (p[i] != static_cast<uint8_t>(kMagic[i])) return false;
    return true;
  }
  int matches = 0;
  for (int i = 0; i < 4; ++i)
    if (p[i] == static_cast<uint8_t>(kMagic[i])) ++matches;
  return matches > 1;
}

// Walks the members of an .lz file from its end: each ends with its data
// size and its own size. Data after the last member (which lzip, xz and
// libarchive ignore) is passed over: the last member is the last place
// where a trailer that agrees with a header ends. A version-0 member (its
// trailer has no member size) can only be the file's first, and is taken
// to end where the members after it start.
bool LzipSize(Window &w, const ReadAtFn &readAt, uint64_t fileSize, uint64_t *total, bool *broken) {
  w.SetBackwards(true);
  uint64_t pos = fileSize;
  if (pos == 0) return false;
  bool last = true;
  uint8_t first[6] = {};
  const bool v0 =
      fileSize >= 6 && readAt(0, first, sizeof first) && std::memcmp(first, "LZIP\x00", 5) == 0;
  while (pos > 0) {
    uint64_t member, data;
    if (LzipMemberEndsAt(w, readAt, pos, &member, &data)) {
      if (!AddTo(total, data)) return false;
      pos -= member;
      last = false;
      continue;
    }
    if (v0 && pos >= 6 + 12) {
      const uint8_t *t = w.At(pos - 12, 12);
      if (t && (Le32(t) == 0) == (Le64(t + 4) == 0) && Le64(t + 4) / 7090 <= pos - 6)
        return AddTo(total, Le64(t + 4));
    }
    if (!last) return false;
    last = false;
    // Trailing data: back to where the last member ends.
    uint64_t end = pos;
    while (end > 36 && !LzipMemberEndsAt(w, readAt, end - 1, &member, &data)) --end;
    if (end <= 36) return false;
    --end;
    uint8_t head[6];
    const uint64_t n = fileSize - end < 6 ? fileSize - end : 6;
    if (!readAt(end, head, static_cast<size_t>(n))) return false;
    if (LzipLooksLikeHeader(head, n)) *broken = true;
    pos = end;
  }
  return true;
}

// Walks the frames of a .zst file from its start, block by block (a block
// header tells the block's size): every frame must declare its content size.
bool ZstdSize(Window &w, uint64_t fileSize, uint64_t *total) {
  uint64_t pos = 0;
  if (fileSize == 0) return false;
  while (pos < fileSize) {
    const uint8_t *p = w.At(pos, 4);
    if (!p) return false;
    const uint32_t magic = Le32(p);
    if ((magic & 0xFFFFFFF0u) == 0x184D2A50u) {
      const uint8_t *s = w.At(pos + 4, 4);
      if (!s || Le32(s) > fileSize - pos - 8) return false;
      pos += 8 + Le32(s);
      continue;
    }
    if (magic != 0xFD2FB528u) return false;
    const uint8_t *d = w.At(pos + 4, 1);
    if (!d || (d[0] & 0x08)) return false;
    const int fcsFlag = d[0] >> 6, dictFlag = d[0] & 3;
    const bool single = (d[0] >> 5) & 1, checksum = (d[0] >> 2) & 1;
    static const int kDictBytes[4] = {0, 1, 2, 4};
    static const int kFcsBytes[4] = {0, 2, 4, 8};
    const int fcsBytes = fcsFlag == 0 && single ? 1 : kFcsBytes[fcsFlag];
    if (fcsBytes == 0) return false;  // a frame that does not tell
    const uint64_t fcsAt = pos + 5 + (single ? 0 : 1) + kDictBytes[dictFlag];
    const uint8_t *c = w.At(fcsAt, static_cast<size_t>(fcsBytes));
    if (!c) return false;
    uint64_t size = 0;
    for (int i = fcsBytes; i-- > 0;) size = (size << 8) | c[i];
    if (fcsBytes == 2) size += 256;
    pos = fcsAt + fcsBytes;
    for (;;) {
      const uint8_t *b = w.At(pos, 3);
      if (!b) return false;
      const uint32_t h = b[0] | (b[1] << 8) | (b[2] << 16);
      const int type = (h >> 1) & 3;
      if (type == 3) return false;
      const uint64_t body = type == 1 ? 1 : (h >> 3);
      if (body > fileSize - pos - 3) return false;
      pos += 3 + body;
      if (h & 1) break;
    }
    if (checksum) {
      if (fileSize - pos < 4) return false;
      pos += 4;
    }
    if (!AddTo(total, size)) return false;
  }
  return true;
}

}  // namespace

StreamSize SingleStreamSize(int filter, uint64_t fileSize, const ReadAtFn &readAt) {
  StreamSize out;
  std::unique_ptr<Window> w;
  try {
    w.reset(new Window(readAt, fileSize));
  } catch (const std::bad_alloc &) {
    return out;
  }
  uint64_t total = 0;
  bool ok = false;
  switch (filter) {
    case ARCHIVE_FILTER_XZ:
      ok = XzSize(*w, fileSize, &total, readAt);
      break;
    case ARCHIVE_FILTER_LZIP:
      ok = LzipSize(*w, readAt, fileSize, &total, &out.broken);
      break;
    case ARCHIVE_FILTER_ZSTD:
      ok = ZstdSize(*w, fileSize, &total);
      break;
    case ARCHIVE_FILTER_LZMA: {
      const uint8_t *h = w->At(0, 13);
      total = h ? Le64(h + 5) : UINT64_MAX;
      ok = total != UINT64_MAX;
      break;
    }
    case ARCHIVE_FILTER_GZIP: {
      // Shown only: ISIZE is the last member's, modulo 2^32.
      const uint8_t *t = fileSize >= 18 ? w->At(fileSize - 4, 4) : nullptr;
      if (t) out.shown = Le32(t);
      return out;
    }
    default:
      break;
  }
  if (ok) {
    out.shown = total;
    out.exact = true;
  }
  return out;
}

}  // namespace axalarc
