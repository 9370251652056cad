/*
 * Lists the members of a RAR 4 or RAR 5 archive by walking its headers, without unpacking any
 * data. WalkRar picks the walker by signature; each walker checks a header's CRC, fills the
 * archive's flags or an entry, then jumps over the data that follows. A header that cannot be read
 * or does not check out ends the walk, but the entries found so far stay and the result is still
 * true. False from WalkRar means only that the signature could not be read or is unknown. RAR 4
 * names may need RarUnicodeName to become UTF-8.
 */
#include "spi/arc/arc_rar.h"

#include <zlib.h>

#include <cstring>
#include <new>

namespace axalarc {

namespace {

uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened before the shift; as an int, a value of 0x80 or more would run into the
// sign bit.
uint32_t Le32(const uint8_t *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t Crc32(const uint8_t *p, size_t n) {
  return static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n)));
}

// RAR 5 caps a header at 2 MiB; RAR 4's size field holds 64 KiB at most.
constexpr uint64_t kMaxHeader5 = 2u << 20;

// Writes one to three bytes, enough for values up to 0xFFFF; RarUnicodeName builds the four-byte
// form itself. 0x442 becomes 0xD1 0x82.
void AppendUtf8(uint32_t c, std::string *out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// RAR 5's variable-length integer: 7 bits a byte, at most 10 bytes.
bool Vint(const uint8_t *p, size_t n, size_t *at, uint64_t *v) {
  *v = 0;
  // The low seven bits come first and the top bit says that more follow: 0x90 0x01 gives 0x10 + (1
  // << 7) = 144. *at moves past the bytes read, so calls can follow one another through a header.
  for (int i = 0; i < 10; ++i) {
    if (*at >= n) return false;
    const uint8_t b = p[(*at)++];
    // Nine bytes have filled 63 bits, so the tenth may add only the last one.
    if (i == 9 && b > 1) return false;
    *v |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return true;
  }
  return false;
}

// A "\" or "/" separated name from bytes that end at the first NUL, if any.
std::string UpToNul(const uint8_t *p, size_t n) {
  const void *nul = std::memchr(p, 0, n);
  return std::string(reinterpret_cast<const char *>(p),
                     nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - p) : n);
}

// Checks the lead byte's range and that enough bytes of the form 10xxxxxx follow. Lead bytes 0xC0
// and 0xC1 are refused, since they could only encode ASCII in two bytes.
bool IsUtf8(const std::string &s) {
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    size_t more;
    if (c < 0x80) {
      more = 0;
    } else if (c >= 0xC2 && c < 0xE0) {
      more = 1;
    } else if (c >= 0xE0 && c < 0xF0) {
      more = 2;
    } else if (c >= 0xF0 && c < 0xF5) {
      more = 3;
    } else {
      return false;
    }
    if (s.size() - i <= more) return false;
    for (size_t k = 1; k <= more; ++k)
      if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return false;
    i += 1 + more;
  }
  return true;
}

// Reads each header in two steps: seven bytes to learn its size, then the size field and body
// together, because the CRC covers both. Header types without a branch of their own are passed
// over along with their data.
bool Walk5(const ReadAtFn &readAt, uint64_t fileSize, RarArchive *out) {
  uint64_t pos = 8;
  std::vector<uint8_t> h;
  for (;;) {
    // The CRC, the header's size, then the header.
    uint8_t head[4 + 3];
    // pos never exceeds fileSize, so this cannot wrap: WalkRar has checked for 8 bytes, and each
    // jump below is limited to what is left.
    if (fileSize - pos < sizeof head) return true;
    if (!readAt(pos, head, sizeof head)) return true;
    size_t at = 4;
    uint64_t size;
    if (!Vint(head, sizeof head, &at, &size) || size == 0 || size > kMaxHeader5) return true;
    const size_t sizeBytes = at - 4;
    if (fileSize - pos < 4 + sizeBytes + size) return true;
    try {
      h.resize(static_cast<size_t>(sizeBytes + size));
    } catch (const std::bad_alloc &) {
      return true;
    }
    if (!readAt(pos + 4, h.data(), h.size())) return true;
    if (Crc32(h.data(), h.size()) != Le32(head)) return true;
    const uint8_t *p = h.data() + sizeBytes;
    const size_t n = static_cast<size_t>(size);
    at = 0;
    uint64_t type, flags, extra = 0, data = 0;
    if (!Vint(p, n, &at, &type) || !Vint(p, n, &at, &flags)) return true;
    if ((flags & 1) && !Vint(p, n, &at, &extra)) return true;
    if ((flags & 2) && !Vint(p, n, &at, &data)) return true;
    if (extra > n - at) return true;
    // The extra area is the tail of the header: with n = 50 and extra = 12 it starts at 38.
    const size_t extraAt = n - static_cast<size_t>(extra);
    if (type == 1) {
      uint64_t archiveFlags;
      if (!Vint(p, n, &at, &archiveFlags)) return true;
      out->volume = (archiveFlags & 1) != 0;
      out->solid = (archiveFlags & 4) != 0;
    } else if (type == 2) {
      RarEntry e;
      uint64_t fileFlags, unpacked, attributes, info, os, nameLen;
      if (!Vint(p, n, &at, &fileFlags) || !Vint(p, n, &at, &unpacked) ||
          !Vint(p, n, &at, &attributes))
        return true;
      if (fileFlags & 2) {
        if (n - at < 4) return true;
        e.unixTime = Le32(p + at);
        at += 4;
      }
      // This optional four-byte field is not used, but must be stepped over for the fields after
      // it to be read at their right places.
      if (fileFlags & 4) {
        if (n - at < 4) return true;
        at += 4;
      }
      if (!Vint(p, n, &at, &info) || !Vint(p, n, &at, &os) || !Vint(p, n, &at, &nameLen) ||
          nameLen > extraAt - at)
        return true;
      e.name.assign(reinterpret_cast<const char *>(p + at), static_cast<size_t>(nameLen));
      e.utf8 = true;
      e.dir = (fileFlags & 1) != 0;
      // An unknown size: libarchive refuses such a member when it reads it.
      e.size = (fileFlags & 8) ? 0 : unpacked;
      // Version 0 of the codes is RAR 5.0's; later ones are not libarchive's.
      e.decodable = (info & 0x3F) == 0 && !(fileFlags & 8);
      // The extra records: size, type, data.
      size_t x = extraAt;
      while (x < n) {
        uint64_t recSize, recType;
        if (!Vint(p, n, &x, &recSize) || recSize == 0 || recSize > n - x) break;
        const size_t recEnd = x + static_cast<size_t>(recSize);
        if (!Vint(p, recEnd, &x, &recType)) break;
        if (recType == 1) {
          e.encrypted = true;
        } else if (recType == 5) {
          uint64_t redirType, redirFlags, targetLen;
          if (Vint(p, recEnd, &x, &redirType) && Vint(p, recEnd, &x, &redirFlags) &&
              Vint(p, recEnd, &x, &targetLen) && targetLen <= recEnd - x) {
            // Large values are capped before the narrowing to int, which could otherwise turn them
            // into a small, known kind.
            e.redirect = redirType > 0x7FFF ? 0x7FFF : static_cast<int>(redirType);
            e.target.assign(reinterpret_cast<const char *>(p + x), static_cast<size_t>(targetLen));
          } else {
            // A record that does not read: a redirection of no known kind.
            e.redirect = 0x7FFF;
          }
        } else if (recType == 3) {
          // Bit 2 says a modification time is present, and bit 1 picks its form: Unix seconds or a
          // FILETIME. A time found here replaces the one from the file header's own field.
          uint64_t timeFlags;
          if (Vint(p, recEnd, &x, &timeFlags) && (timeFlags & 2)) {
            if (timeFlags & 1) {
              if (recEnd - x >= 4) e.unixTime = Le32(p + x);
            } else if (recEnd - x >= 8) {
              const uint64_t ft = Le32(p + x) | (static_cast<uint64_t>(Le32(p + x + 4)) << 32);
              const uint64_t kEpoch = 116444736000000000ull;
              // FILETIME counts 100 ns steps from 1601, so kEpoch + 20000000 becomes 2 seconds.
              // Times before 1970 become 0, as the unsigned subtraction would wrap.
              e.unixTime = ft >= kEpoch ? static_cast<int64_t>((ft - kEpoch) / 10000000) : 0;
            }
          }
        }
        // The next record starts where this one's size says, however much of it was read, so
        // unknown types and extra fields are skipped.
        x = recEnd;
      }
      // The rest of a file begun in the volume before: libarchive passes
      // it over, it is no entry.
      if (!(flags & 0x8)) out->entries.push_back(std::move(e));
    } else if (type == 4) {
      // The headers after this one are encrypted.
      return true;
    } else if (type == 5) {
      return true;
    }
    const uint64_t next = pos + 4 + sizeBytes + size;
    if (data > fileSize - next) return true;
    pos = next + data;
  }
}

// RAR 4 headers have fields at fixed offsets and a 16-bit size that includes the first seven
// bytes. A size of at least 7 is required, so the walk moves forward with each header.
bool Walk4(const ReadAtFn &readAt, uint64_t fileSize, RarArchive *out) {
  uint64_t pos = 7;
  std::vector<uint8_t> h;
  for (;;) {
    uint8_t b[7];
    if (fileSize - pos < sizeof b || !readAt(pos, b, sizeof b)) return true;
    const uint8_t type = b[2];
    const uint16_t flags = Le16(b + 3);
    const uint16_t size = Le16(b + 5);
    if (size < 7 || fileSize - pos < size) return true;
    try {
      h.resize(size);
    } catch (const std::bad_alloc &) {
      return true;
    }
    if (!readAt(pos, h.data(), size)) return true;
    const uint8_t *p = h.data();
    // The header's CRC: the low half of the CRC-32 of all but the field.
    if ((Crc32(p + 2, size - 2u) & 0xFFFF) != Le16(p)) return true;
    uint64_t data = 0;
    // Headers with this flag are followed by data whose length is in the next four bytes. File
    // headers replace the value below, as theirs may have 64 bits.
    if ((flags & 0x8000) && size >= 11) data = Le32(p + 7);
    if (type == 0x73) {
      out->volume = (flags & 0x01) != 0;
      out->solid = (flags & 0x08) != 0;
      // Headers encrypted: nothing after this reads.
      if (flags & 0x80) return true;
    } else if (type == 0x74 || type == 0x7A) {
      if (size < 32) return true;
      const uint16_t nameLen = Le16(p + 26);
      size_t at = 32;
      uint64_t packed = Le32(p + 7), unpacked = Le32(p + 11);
      // Large files keep the high halves of both sizes after the fixed fields, which also moves
      // the name on by 8 bytes. A low half of 0 with a high half of 1 is 4 GiB.
      if (flags & 0x100) {
        if (size - at < 8u) return true;
        packed |= static_cast<uint64_t>(Le32(p + at)) << 32;
        unpacked |= static_cast<uint64_t>(Le32(p + at + 4)) << 32;
        at += 8;
      }
      if (nameLen > size - at) return true;
      // Set for type 0x7A too, which makes no entry but has data to jump over.
      data = packed;
      if (type == 0x74) {
        RarEntry e;
        const std::string field(reinterpret_cast<const char *>(p + at), nameLen);
        // When the Unicode form does not decode, the entry falls back to the bytes before the NUL
        // and is not marked as UTF-8.
        if ((flags & 0x200) && RarUnicodeName(field, &e.name)) {
          e.utf8 = true;
        } else {
          e.name = UpToNul(p + at, nameLen);
        }
        e.size = unpacked;
        e.dosTime = Le32(p + 20);
        e.dir = (flags & 0xE0) == 0xE0;
        e.encrypted = (flags & 0x04) != 0;
        e.solid = (flags & 0x10) != 0;
        // A symbolic link stored by RAR for Unix: its target is its data.
        if (p[15] == 3 && (Le32(p + 28) & 0170000) == 0120000) e.redirect = kRedirUnixLink;
        const uint8_t version = p[24], method = p[25];
        // Method 0x30 is accepted with whatever version; others need 29 or more, so method 0x33
        // with version 20 is not decodable.
        e.decodable = method == 0x30 || version >= 29;
        out->entries.push_back(std::move(e));
      }
    } else if (type == 0x7B) {
      return true;
    } else if (type < 0x72 || type > 0x7B) {
      return true;
    }
    const uint64_t next = pos + size;
    if (data > fileSize - next) return true;
    pos = next + data;
  }
}

}  // namespace

// A field without a NUL is taken as UTF-8 whole. Otherwise the plain name stands before the NUL
// and a packed form after it, which is unpacked to 16-bit units and then written as UTF-8. False
// tells the caller to use the plain bytes.
bool RarUnicodeName(const std::string &field, std::string *utf8) {
  utf8->clear();
  const size_t nul = field.find('\0');
  if (nul == std::string::npos) {
    // RAR 3.x and later store a Unicode name as UTF-8.
    if (!IsUtf8(field)) return false;
    *utf8 = field;
    return true;
  }
  const std::string bytes = field.substr(0, nul);
  const uint8_t *enc = reinterpret_cast<const uint8_t *>(field.data()) + nul + 1;
  const size_t encSize = field.size() - nul - 1;
  if (encSize == 0) return false;
  // Each two bits of a flags byte say how the next character is stored: a
  // byte, a byte with the high byte given once, two bytes, or a run of the
  // name's own bytes (plus a correction).
  std::vector<uint32_t> chars;
  size_t at = 0;
  const uint32_t high = enc[at++];
  unsigned flags = 0;
  int bits = 0;
  const size_t cap = 1024;
  while (at < encSize && chars.size() < cap) {
    // One flags byte serves four steps, taken from its top two bits down. If nothing follows it,
    // the name is complete.
    if (bits == 0) {
      flags = enc[at++];
      bits = 8;
      if (at >= encSize) break;
    }
    switch ((flags >> 6) & 3) {
      case 0:
        chars.push_back(enc[at++]);
        break;
      case 1:
        // With a high byte of 0x04, a stored 0x42 gives 0x0442.
        chars.push_back(enc[at++] | (high << 8));
        break;
      case 2:
        if (encSize - at < 2) return false;
        chars.push_back(enc[at] | (static_cast<uint32_t>(enc[at + 1]) << 8));
        at += 2;
        break;
      default: {
        // The low seven bits hold the run's length less 2, so 0x03 copies five characters. With
        // the top bit set, a correction byte follows; it is added to each copied byte, and the
        // high byte is put on top.
        uint32_t len = enc[at++];
        if (len & 0x80) {
          if (at >= encSize) return false;
          const uint8_t correction = enc[at++];
          for (len = (len & 0x7F) + 2; len > 0 && chars.size() < cap; --len) {
            // A run copies from the same position in the plain name that the output has reached,
            // so a plain name too short for it makes the field invalid.
            const size_t i = chars.size();
            if (i >= bytes.size()) return false;
            chars.push_back(((static_cast<uint8_t>(bytes[i]) + correction) & 0xFF) | (high << 8));
          }
        } else {
          for (len += 2; len > 0 && chars.size() < cap; --len) {
            const size_t i = chars.size();
            if (i >= bytes.size()) return false;
            chars.push_back(static_cast<uint8_t>(bytes[i]));
          }
        }
        break;
      }
    }
    flags <<= 2;
    bits -= 2;
  }
  // UTF-16 in the header: pairs of surrogates make one character.
  for (size_t i = 0; i < chars.size(); ++i) {
    uint32_t c = chars[i];
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < chars.size() && chars[i + 1] >= 0xDC00 &&
        chars[i + 1] < 0xE000) {
      // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The increment inside the
      // expression consumes the second half of the pair.
      c = 0x10000 + ((c - 0xD800) << 10) + (chars[++i] - 0xDC00);
      *utf8 += static_cast<char>(0xF0 | (c >> 18));
      *utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *utf8 += static_cast<char>(0x80 | (c & 0x3F));
      continue;
    }
    // A lone surrogate is no character: "_" stands for it.
    if (c >= 0xD800 && c < 0xE000) c = '_';
    AppendUtf8(c, utf8);
  }
  return !utf8->empty();
}

bool WalkRar(const ReadAtFn &readAt, uint64_t fileSize, RarArchive *out) {
  *out = RarArchive();
  uint8_t sig[8];
  if (fileSize < 8 || !readAt(0, sig, 8)) return false;
  if (std::memcmp(sig, "Rar!\x1A\x07\x01\x00", 8) == 0) {
    out->version = 5;
    return Walk5(readAt, fileSize, out);
  }
  if (std::memcmp(sig, "Rar!\x1A\x07\x00", 7) == 0) {
    out->version = 4;
    return Walk4(readAt, fileSize, out);
  }
  return false;
}

}  // namespace axalarc
