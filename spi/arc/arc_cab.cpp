/*
 * Collects the stored name and size of each file entry in a cabinet by stepping through its entry
 * table with one Window over the caller's reader. The header gives the table's offset and entry
 * count, and each entry is 16 fixed bytes followed by a NUL-ended name. A false return may leave
 * earlier names in the list, except when memory ran out.
 */
#include "spi/arc/arc_cab.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "spi/arc/arc_window.h"

namespace axalarc {

namespace {
uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// A name of the CAB format has at most 256 bytes and its NUL.
constexpr size_t kMaxName = 256;
}  // namespace

bool ReadCabNames(const ReadAtFn &readAt, uint64_t fileSize, std::vector<CabName> *out) {
  out->clear();
  try {
    std::unique_ptr<Window> w(new Window(readAt, fileSize));
    const uint8_t *h = w->At(0, 36);
    if (!h || std::memcmp(h, "MSCF", 4) != 0) return false;
    const uint32_t filesAt = Le32(h + 16);
    const uint16_t count = Le16(h + 28);
    uint64_t pos = filesAt;
    out->reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
      const uint8_t *f = w->At(pos, 16);
      if (!f) return false;
      CabName n;
      n.size = Le32(f);
      pos += 16;
      // Near the end of the file less than a full name's room may remain: with 100 bytes left 100
      // are asked for, otherwise 257.
      const size_t room =
          static_cast<size_t>(fileSize - pos < kMaxName + 1 ? fileSize - pos : kMaxName + 1);
      const uint8_t *s = w->At(pos, room);
      if (!s) return false;
      const void *nul = std::memchr(s, 0, room);
      if (!nul) return false;
      const size_t len = static_cast<size_t>(static_cast<const uint8_t *>(nul) - s);
      n.bytes.assign(reinterpret_cast<const char *>(s), len);
      pos += len + 1;
      out->push_back(std::move(n));
    }
  } catch (const std::bad_alloc &) {
    out->clear();
    return false;
  }
  return true;
}

}  // namespace axalarc
