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
  bool hasPath = false, hasSize = false, hasMtime = false;
  std::string path;
  int64_t size = 0, mtime = 0;
};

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
    if (key == "path") {
      pax->hasPath = !value.empty();
      pax->path = value;
    } else if (key == "size") {
      if (!Decimal(value, &pax->size, false)) return false;
      pax->hasSize = true;
    } else if (key == "mtime") {
      pax->hasMtime = Decimal(value, &pax->mtime, true);
    }
    i += len;
  }
  return true;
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
  std::string longName, meta;
  bool hasLongName = false, sawPax = false;
  Pax pax;
  for (;;) {
    const uint8_t *p;
    size_t avail;
    int rc = s.Peek(kBlock, &p, &avail);
    if (rc != SPI_ALL_RIGHT) return rc;
    if (avail < kBlock) return SPI_OUT_OF_ORDER;
    uint8_t h[kBlock];
    std::memcpy(h, p, kBlock);
    if (IsZero(h)) {
      // A zero block inside a chain of extended headers is damage.
      if (hasLongName || sawPax) return SPI_OUT_OF_ORDER;
      s.Advance(kBlock);
      *end = true;
      return SPI_ALL_RIGHT;
    }
    if (!IsHeader(h)) return SPI_OUT_OF_ORDER;
    int64_t size;
    if (!Number(h + 124, 12, &size) || size < 0) return SPI_OUT_OF_ORDER;
    char type = static_cast<char>(h[156]);
    s.Advance(kBlock);
    if (type == 'L') {
      rc = ReadMeta(s, static_cast<uint64_t>(size), &meta);
      if (rc != SPI_ALL_RIGHT) return rc;
      longName = meta.substr(0, meta.find('\0'));
      hasLongName = true;
      continue;
    }
    if (type == 'x') {
      rc = ReadMeta(s, static_cast<uint64_t>(size), &meta);
      if (rc != SPI_ALL_RIGHT) return rc;
      if (!ParsePax(meta, &pax)) return SPI_OUT_OF_ORDER;
      sawPax = true;
      continue;
    }
    if (type == 'K' || type == 'g') {
      rc = s.Skip(Padded(static_cast<uint64_t>(size)));
      if (rc != SPI_ALL_RIGHT) return rc;
      continue;
    }

    bool posix = std::memcmp(h + 257, "ustar\0", 6) == 0;
    bool gnu = std::memcmp(h + 257, "ustar  \0", 8) == 0;
    std::string name = Field(h, 100);
    if (posix && h[345]) name = Field(h + 345, 155) + "/" + name;
    if (pax.hasPath)
      name = pax.path;
    else if (hasLongName)
      name = longName;
    // pax paths are UTF-8 by definition; other names are the creating
    // system's bytes: UTF-8 on Linux and macOS, taken as they are otherwise.
    std::string utf8Name;
    if (pax.hasPath || spi::IsUtf8Text(name)) {
      utf8Name = name;
      name = spi::Utf8ToAnsi(name);
    }
    int64_t mtime = 0;
    Number(h + 136, 12, &mtime);
    if (pax.hasMtime) mtime = pax.mtime;
    if (pax.hasSize) size = pax.size;

    if (type == 'S' && gnu) {
      // Old GNU sparse: more sparse-map blocks follow while "isextended" is set.
      bool more = h[482] != 0;
      while (more) {
        rc = s.Peek(kBlock, &p, &avail);
        if (rc != SPI_ALL_RIGHT) return rc;
        if (avail < kBlock) return SPI_OUT_OF_ORDER;
        more = p[504] != 0;
        s.Advance(kBlock);
      }
    }
    // No data follows links, symbolic links and directories, whatever the size says.
    if (type == '1' || type == '2' || type == '5') size = 0;
    e->size = static_cast<uint64_t>(size);
    e->mtime = mtime;
    e->type = type;
    e->name = name;
    e->utf8Name = utf8Name;
    e->format = sawPax ? "pax" : gnu ? "gnu" : posix ? "ustar" : "v7";
    bool dirLike = !name.empty() && (name.back() == '/' || name.back() == '\\');
    e->regular = (type == '0' || type == '\0' || type == '7') && !dirLike;
    return SPI_ALL_RIGHT;
  }
}

}  // namespace axaltar
