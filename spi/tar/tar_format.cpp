#include "spi/tar/tar_format.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "spi/common/spi_api.h"
#include "spi/common/spi_common.h"

using namespace spi;  // the convention's error codes

namespace axaltar {
namespace {

// Long names and pax headers beyond this are not names any more.
constexpr uint64_t kMaxMeta = 1 << 20;

std::string Field(const uint8_t *p, size_t n) {
  size_t len = 0;
  while (len < n && p[len]) ++len;
  return std::string(reinterpret_cast<const char *>(p), len);
}

// An octal field (leading spaces, digits, then NUL/space or the field's
// end) or GNU's base-256 form (first byte 0x80 positive, 0xff negative).
bool Number(const uint8_t *p, size_t n, int64_t *out) {
  if (p[0] & 0x80) {
    bool negative = p[0] == 0xff;
    if (p[0] != 0x80 && !negative) return false;
    uint64_t v = 0;
    for (size_t i = 1; i < n; ++i) {
      uint8_t b = negative ? static_cast<uint8_t>(~p[i]) : p[i];
      if (v >> 55) return false;
      v = (v << 8) | b;
    }
    if (v >> 62) return false;
    *out = negative ? -static_cast<int64_t>(v) - 1 : static_cast<int64_t>(v);
    return true;
  }
  size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  uint64_t v = 0;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
    if (v >> 60) return false;
    v = (v << 3) | (p[i] - '0');
  }
  for (; i < n; ++i)
    if (p[i] != ' ' && p[i] != 0) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

bool IsZero(const uint8_t *p) {
  for (size_t i = 0; i < kBlock; ++i)
    if (p[i]) return false;
  return true;
}

bool Decimal(const std::string &s, int64_t *out, bool allowFraction) {
  size_t i = 0;
  bool negative = false;
  if (allowFraction && i < s.size() && s[i] == '-') {
    negative = true;
    ++i;
  }
  if (i >= s.size()) return false;
  uint64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (v > (UINT64_C(1) << 62) / 10) return false;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  if (i < s.size()) {
    if (!allowFraction || s[i] != '.') return false;
    for (++i; i < s.size(); ++i)
      if (s[i] < '0' || s[i] > '9') return false;
  }
  *out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

// Reads n bytes of a metadata member (long name, pax records) and its padding.
int ReadMeta(ByteStream &s, uint64_t n, std::string *out) {
  if (n > kMaxMeta) return SPI_OUT_OF_ORDER;
  out->clear();
  while (out->size() < n) {
    const uint8_t *p;
    size_t avail;
    int rc = s.Peek(1, &p, &avail);
    if (rc != SPI_ALL_RIGHT) return rc;
    if (avail == 0) return SPI_OUT_OF_ORDER;
    size_t take = static_cast<size_t>(std::min<uint64_t>(avail, n - out->size()));
    out->append(reinterpret_cast<const char *>(p), take);
    s.Advance(take);
  }
  return s.Skip(Padded(n) - n);
}

struct Pax {
  bool hasPath = false, hasLinkPath = false, hasSize = false, hasMtime = false;
  bool binary = false;  // hdrcharset=BINARY: names are the creating system's bytes
  std::string path, linkPath;
  int64_t size = 0, mtime = 0;
  // GNU tar's sparse records: 0.0 (offset= and numbytes= pairs), 0.1
  // (map=), 1.0 (major=1, minor=0: the map is in the data).
  bool hasSparseName = false, hasRealSize = false, hasMap = false, hasVersion = false;
  bool pendingOffset = false;  // a 0.0 offset= waiting for its numbytes=
  std::string sparseName;
  int64_t realSize = 0, numBlocks = -1, major = -1, minor = -1;
  std::vector<Extent> extents;
};

// "o,n,o,n,...": the 0.1 map.
bool ParseMapList(const std::string &v, std::vector<Extent> *out) {
  out->clear();
  if (v.empty()) return true;  // all of it a hole
  size_t i = 0;
  std::vector<int64_t> nums;
  while (i <= v.size()) {
    size_t j = v.find(',', i);
    if (j == std::string::npos) j = v.size();
    int64_t n;
    if (!Decimal(v.substr(i, j - i), &n, false)) return false;
    nums.push_back(n);
    if (nums.size() > 2 * kMaxExtents) return false;
    i = j + 1;
  }
  if (nums.size() % 2) return false;
  for (size_t k = 0; k < nums.size(); k += 2)
    out->push_back({static_cast<uint64_t>(nums[k]), static_cast<uint64_t>(nums[k + 1])});
  return true;
}

// Records "<len> <key>=<value>\n", len counting the whole record.
bool ParsePax(const std::string &d, Pax *pax) {
  size_t i = 0;
  while (i < d.size()) {
    if (d[i] == '\0') break;  // some writers pad the data with NULs
    size_t j = i;
    uint64_t len = 0;
    while (j < d.size() && d[j] >= '0' && d[j] <= '9') {
      len = len * 10 + static_cast<unsigned>(d[j] - '0');
      if (len > d.size()) return false;
      ++j;
    }
    if (j == i || j >= d.size() || d[j] != ' ' || len < j - i + 3 || i + len > d.size())
      return false;
    if (d[i + len - 1] != '\n') return false;
    std::string kv = d.substr(j + 1, i + len - 1 - (j + 1));
    size_t eq = kv.find('=');
    if (eq == std::string::npos) return false;
    std::string key = kv.substr(0, eq), value = kv.substr(eq + 1);
    int64_t n = 0;
    if (key == "path") {
      pax->hasPath = !value.empty();
      pax->path = value;
    } else if (key == "linkpath") {
      pax->hasLinkPath = !value.empty();
      pax->linkPath = value;
    } else if (key == "hdrcharset") {
      pax->binary = value == "BINARY";
    } else if (key == "size") {
      if (!Decimal(value, &pax->size, false)) return false;
      pax->hasSize = true;
    } else if (key == "mtime") {
      pax->hasMtime = Decimal(value, &pax->mtime, true);
    } else if (key.compare(0, 11, "GNU.sparse.") == 0) {
      const std::string k = key.substr(11);
      if (k == "name") {
        pax->hasSparseName = !value.empty();
        pax->sparseName = value;
      } else if (k == "map") {
        if (!ParseMapList(value, &pax->extents)) return false;
        pax->hasMap = true;
      } else if (k == "offset" || k == "numbytes") {
        // 0.0: each offset= is followed by its numbytes=.
        const bool offset = k == "offset";
        if (!Decimal(value, &n, false) || offset == pax->pendingOffset) return false;
        if (offset) {
          if (pax->extents.size() >= kMaxExtents) return false;
          pax->extents.push_back({static_cast<uint64_t>(n), 0});
        } else {
          pax->extents.back().length = static_cast<uint64_t>(n);
        }
        pax->pendingOffset = offset;
        pax->hasMap = true;
      } else if (k == "size" || k == "realsize") {
        if (!Decimal(value, &pax->realSize, false)) return false;
        pax->hasRealSize = true;
      } else if (k == "numblocks") {
        if (!Decimal(value, &pax->numBlocks, false)) return false;
      } else if (k == "major" || k == "minor") {
        if (!Decimal(value, k == "major" ? &pax->major : &pax->minor, false)) return false;
        pax->hasVersion = true;
      }
    }
    i += len;
  }
  return !pax->pendingOffset;
}

// Extents in order, not overlapping, inside the real size, and exactly the
// stored data.
bool ValidMap(const std::vector<Extent> &m, uint64_t realSize, uint64_t stored) {
  uint64_t end = 0, sum = 0;
  for (const Extent &x : m) {
    if (x.offset < end || x.length > realSize || x.offset > realSize - x.length) return false;
    end = x.offset + x.length;
    sum += x.length;  // the extents lie apart inside realSize: no overflow
  }
  return sum == stored;
}

// One decimal number of the 1.0 map and its newline, taken from at most
// *budget bytes of the member's data.
int MapNumber(ByteStream &s, uint64_t *budget, uint64_t *out) {
  uint64_t v = 0;
  int digits = 0;
  for (;;) {
    const uint8_t *p;
    size_t avail;
    if (*budget == 0) return SPI_OUT_OF_ORDER;
    int rc = s.Peek(1, &p, &avail);
    if (rc != SPI_ALL_RIGHT) return rc;
    if (avail == 0) return SPI_OUT_OF_ORDER;
    const uint8_t c = p[0];
    s.Advance(1);
    --*budget;
    if (c == '\n') break;
    if (c < '0' || c > '9' || ++digits > 19) return SPI_OUT_OF_ORDER;
    v = v * 10 + (c - '0');
  }
  if (digits == 0 || v > (UINT64_C(1) << 62)) return SPI_OUT_OF_ORDER;
  *out = v;
  return SPI_ALL_RIGHT;
}

// The 1.0 map at the start of the member's data (a count, then offset and
// length of each extent, one number a line, padded to a block). *size is
// the member's data and becomes what follows the map.
int ReadDataMap(ByteStream &s, uint64_t *size, std::vector<Extent> *out) {
  uint64_t budget = *size, count;
  int rc = MapNumber(s, &budget, &count);
  if (rc != SPI_ALL_RIGHT) return rc;
  if (count > kMaxExtents) return SPI_OUT_OF_ORDER;
  out->clear();
  for (uint64_t k = 0; k < count; ++k) {
    Extent x;
    rc = MapNumber(s, &budget, &x.offset);
    if (rc == SPI_ALL_RIGHT) rc = MapNumber(s, &budget, &x.length);
    if (rc != SPI_ALL_RIGHT) return rc;
    out->push_back(x);
  }
  const uint64_t used = *size - budget, pad = Padded(used) - used;
  if (pad > budget) return SPI_OUT_OF_ORDER;
  rc = s.Skip(pad);
  if (rc != SPI_ALL_RIGHT) return rc;
  *size = budget - pad;
  return SPI_ALL_RIGHT;
}

// Old GNU sparse entries: `count` pairs of 12-byte octal fields; an entry
// whose length field is empty ends the map (as GNU tar reads it: its offset
// is no end of the file).
bool OldGnuEntries(const uint8_t *p, int count, std::vector<Extent> *out, bool *ended) {
  for (int k = 0; k < count && !*ended; ++k, p += 24) {
    if (p[12] == 0) {
      *ended = true;
      break;
    }
    int64_t off, len;
    if (!Number(p, 12, &off) || !Number(p + 12, 12, &len) || off < 0 || len < 0) return false;
    if (out->size() >= kMaxExtents) return false;
    out->push_back({static_cast<uint64_t>(off), static_cast<uint64_t>(len)});
  }
  return true;
}

// Does the name end in a folder's mark, "/" (as GNU tar takes it) or a "\\"
// of its own? A name ending in 表 or ソ ends in 0x5C as the second byte of a
// character: a file's name. (A lead byte before "/" is no character: the
// name rule reads "/" there too.)
bool EndsInSeparator(const std::string &name) {
  if (name.empty()) return false;
  if (name.back() == '/') return true;
  bool single = true;  // is the byte at i a character of its own?
  for (size_t i = 0; i < name.size(); i += single ? 1 : 2)
    single = !(spi::IsLeadByte(static_cast<unsigned char>(name[i])) && i + 1 < name.size() &&
               static_cast<unsigned char>(name[i + 1]) >= 0x40);
  return single && name.back() == '\\';
}

}  // namespace

bool IsHeader(const uint8_t *h) {
  int64_t want;
  if (!Number(h + 148, 8, &want)) return false;
  // Historic writers summed signed chars; accept either sum.
  int64_t u = 0, sgn = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    uint8_t c = (i >= 148 && i < 156) ? ' ' : h[i];
    u += c;
    sgn += static_cast<signed char>(c);
  }
  return want == u || want == sgn;
}

int ReadEntry(ByteStream &s, Entry *e, bool *end) {
  *end = false;
  e->start = s.Pos();
  std::string longName, longLink, meta;
  bool hasLongName = false, hasLongLink = false, sawPax = false;
  Pax pax;
  for (;;) {
    const uint8_t *p;
    size_t avail;
    int rc = s.Peek(kBlock, &p, &avail);
    if (rc != SPI_ALL_RIGHT) return rc;
    // The data ends where a header would start: GNU tar and bsdtar take
    // that for the end, as they take a single zero block.
    if (avail == 0 && !hasLongName && !hasLongLink && !sawPax) {
      *end = true;
      return SPI_ALL_RIGHT;
    }
    if (avail < kBlock) return SPI_OUT_OF_ORDER;
    uint8_t h[kBlock];
    std::memcpy(h, p, kBlock);
    if (IsZero(h)) {
      // A zero block inside a chain of extended headers is damage.
      if (hasLongName || hasLongLink || sawPax) return SPI_OUT_OF_ORDER;
      s.Advance(kBlock);
      *end = true;
      return SPI_ALL_RIGHT;
    }
    if (!IsHeader(h)) return SPI_OUT_OF_ORDER;
    int64_t size;
    if (!Number(h + 124, 12, &size) || size < 0) return SPI_OUT_OF_ORDER;
    char type = static_cast<char>(h[156]);
    s.Advance(kBlock);
    if (type == 'L' || type == 'K') {
      rc = ReadMeta(s, static_cast<uint64_t>(size), &meta);
      if (rc != SPI_ALL_RIGHT) return rc;
      (type == 'L' ? longName : longLink) = meta.substr(0, meta.find('\0'));
      (type == 'L' ? hasLongName : hasLongLink) = true;
      continue;
    }
    if (type == 'x') {
      rc = ReadMeta(s, static_cast<uint64_t>(size), &meta);
      if (rc != SPI_ALL_RIGHT) return rc;
      if (!ParsePax(meta, &pax)) return SPI_OUT_OF_ORDER;
      sawPax = true;
      continue;
    }
    if (type == 'g') {
      rc = s.Skip(Padded(static_cast<uint64_t>(size)));
      if (rc != SPI_ALL_RIGHT) return rc;
      continue;
    }

    bool posix = std::memcmp(h + 257, "ustar\0", 6) == 0;
    bool gnu = std::memcmp(h + 257, "ustar  \0", 8) == 0;
    std::string name = Field(h, 100), link = Field(h + 157, 100);
    if (posix && h[345]) name = Field(h + 345, 155) + "/" + name;
    if (pax.hasSparseName)
      name = pax.sparseName;  // the other names are GNUSparseFile.NNNN/...
    else if (pax.hasPath)
      name = pax.path;
    else if (hasLongName)
      name = longName;
    if (pax.hasLinkPath)
      link = pax.linkPath;
    else if (hasLongLink)
      link = longLink;
    // Names are UTF-8 in pax records unless hdrcharset says they are not, and
    // mostly on Linux and macOS; other bytes are the creating system's
    // (Shift-JIS on a Japanese Windows), taken as they are.
    std::string utf8Name;
    if (!pax.binary && spi::IsUtf8Text(name)) {
      utf8Name = name;
      name = spi::Utf8ToAnsi(name);
    }
    if (!pax.binary && spi::IsUtf8Text(link)) link = spi::Utf8ToAnsi(link);
    int64_t mtime = 0;
    Number(h + 136, 12, &mtime);
    if (pax.hasMtime) mtime = pax.mtime;
    if (pax.hasSize) size = pax.size;
    // No data follows links, devices, directories and FIFOs, whatever the
    // size says: POSIX stores none, and GNU tar and bsdtar extract them so.
    if (type >= '1' && type <= '6') size = 0;

    const bool dirLike = EndsInSeparator(name);
    e->extents.clear();
    e->sparse = false;
    e->size = static_cast<uint64_t>(size);
    e->realSize = e->size;
    e->regular = (type == '0' || type == '\0' || type == '7') && !dirLike;
    if (type == 'S' && gnu) {
      // Old GNU sparse: four entries in the header, 21 in each extension
      // block that follows while "isextended" is set.
      bool ended = false;
      if (!OldGnuEntries(h + 386, 4, &e->extents, &ended)) return SPI_OUT_OF_ORDER;
      bool more = h[482] != 0;
      while (more) {
        rc = s.Peek(kBlock, &p, &avail);
        if (rc != SPI_ALL_RIGHT) return rc;
        if (avail < kBlock) return SPI_OUT_OF_ORDER;
        if (!OldGnuEntries(p, 21, &e->extents, &ended)) return SPI_OUT_OF_ORDER;
        more = p[504] != 0;
        s.Advance(kBlock);
      }
      int64_t real;
      if (!Number(h + 483, 12, &real) || real < 0) return SPI_OUT_OF_ORDER;
      e->realSize = static_cast<uint64_t>(real);
      e->sparse = true;
      e->regular = !dirLike;
    } else if (e->regular &&
               (pax.hasVersion || pax.hasMap || pax.hasRealSize || pax.numBlocks >= 0)) {
      if (pax.hasVersion && !(pax.major == 1 && pax.minor == 0)) {
        // A sparse form we do not know: its data is no file's bytes.
        e->regular = false;
      } else {
        if (!pax.hasRealSize) return SPI_OUT_OF_ORDER;
        if (pax.hasVersion) {
          rc = ReadDataMap(s, &e->size, &e->extents);
          if (rc != SPI_ALL_RIGHT) return rc;
        } else {
          e->extents = pax.extents;
          if (pax.numBlocks >= 0 && static_cast<uint64_t>(pax.numBlocks) != e->extents.size())
            return SPI_OUT_OF_ORDER;
        }
        e->realSize = static_cast<uint64_t>(pax.realSize);
        e->sparse = true;
      }
    }
    if (e->sparse) {
      if (!ValidMap(e->extents, e->realSize, e->size)) return SPI_OUT_OF_ORDER;
      // The file is what its map describes, as GNU tar writes it: it ends
      // where the last extent ends (an extent of no bytes at the end marks a
      // final hole). A real size beyond that only bounds the map: a header
      // whose size field says 4 GiB over a map of 1 MiB gives 1 MiB.
      e->realSize = e->extents.empty() ? 0 : e->extents.back().offset + e->extents.back().length;
    }
    e->mtime = mtime;
    e->type = type;
    e->name = name;
    e->link = link;
    e->hardLink = type == '1' && !link.empty() && !dirLike;
    e->utf8Name = utf8Name;
    e->format = sawPax ? "pax" : gnu ? "gnu" : posix ? "ustar" : "v7";
    return SPI_ALL_RIGHT;
  }
}

std::string LinkTargets::Key(const std::string &name) {
  // "./a", "/a" and "a" name the same file once extracted.
  size_t i = 0;
  for (;;) {
    if (i < name.size() && name[i] == '/')
      ++i;
    else if (name.compare(i, 2, "./") == 0)
      i += 2;
    else
      break;
  }
  return name.substr(i);
}

void LinkTargets::Saw(const Entry &e, const Target *t) {
  if (t)
    byName_[Key(e.name)] = *t;
  else
    byName_.erase(Key(e.name));
}

const LinkTargets::Target *LinkTargets::Find(const std::string &link) const {
  auto it = byName_.find(Key(link));
  return it == byName_.end() ? nullptr : &it->second;
}

}  // namespace axaltar
