// Bytes for the tests that build archives by hand: little-endian fields,
// the checksums the formats carry, ZIP archives and tar headers. Header only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Appends v as 2 or 4 little-endian bytes.
inline void Put16(std::string &s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8 & 0xFF);
}
inline void Put32(std::string &s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// CRC-32 (ZIP, gzip): reflected, polynomial 0xEDB88320.
inline uint32_t Crc32(const std::string &s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// CRC-16 (LZH): reflected, polynomial 0xA001, from 0.
inline uint16_t Crc16(const std::string &s) {
  static const std::vector<uint16_t> table = [] {
    std::vector<uint16_t> t(256);
    for (unsigned i = 0; i < 256; ++i) {
      unsigned c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
      t[i] = static_cast<uint16_t>(c);
    }
    return t;
  }();
  uint16_t crc = 0;
  for (unsigned char c : s) crc = static_cast<uint16_t>(table[(crc ^ c) & 0xFF] ^ (crc >> 8));
  return crc;
}

// A member of an archive built by hand: stored, or with packed bytes of
// another method (8: a raw deflate stream of data).
struct ArchiveEntry {
  ArchiveEntry(std::string n, std::string d, uint16_t m = 0, std::string p = {})
      : name(std::move(n)), data(std::move(d)), method(m), packed(std::move(p)) {}
  std::string name;
  std::string data;
  uint16_t method;
  std::string packed;
};

// The members, a central directory, an end record.
inline std::string ZipOf(const std::vector<ArchiveEntry> &members) {
  std::string out, central;
  for (const ArchiveEntry &m : members) {
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const std::string &bytes = m.method ? m.packed : m.data;
    const uint32_t crc = Crc32(m.data), size = static_cast<uint32_t>(m.data.size());
    const uint32_t csize = static_cast<uint32_t>(bytes.size());
    Put32(out, 0x04034b50);
    Put16(out, 20), Put16(out, 0), Put16(out, m.method), Put16(out, 0), Put16(out, 0x21);
    Put32(out, crc), Put32(out, csize), Put32(out, size);
    Put16(out, static_cast<uint32_t>(m.name.size())), Put16(out, 0);
    out += m.name + bytes;
    Put32(central, 0x02014b50);
    Put16(central, 20), Put16(central, 20), Put16(central, 0), Put16(central, m.method);
    Put16(central, 0), Put16(central, 0x21);
    Put32(central, crc), Put32(central, csize), Put32(central, size);
    Put16(central, static_cast<uint32_t>(m.name.size())), Put16(central, 0), Put16(central, 0);
    Put16(central, 0), Put16(central, 0), Put32(central, 0), Put32(central, offset);
    central += m.name;
  }
  const uint32_t cdOffset = static_cast<uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054b50);
  Put16(out, 0), Put16(out, 0);
  Put16(out, static_cast<uint32_t>(members.size())),
      Put16(out, static_cast<uint32_t>(members.size()));
  Put32(out, static_cast<uint32_t>(central.size())), Put32(out, cdOffset), Put16(out, 0);
  return out;
}

// A tar header block for member `name` (up to 100 bytes kept) of type `type`
// with `size` bytes of data (in GNU's base-256 form when 11 octal digits do
// not hold it), mode 0644, time 1612325106 (2021-02-03 04:05:06Z), POSIX
// ("ustar\0" "00") or GNU ("ustar  \0") magic, `link` as its link name;
// `edit` changes fields before the checksum is made.
inline std::string TarHeader(const std::string &name, uint64_t size, char type = '0',
                             bool gnu = false, const std::string &link = "",
                             const std::function<void(std::string &)> &edit = nullptr) {
  std::string h(512, '\0');
  std::memcpy(&h[0], name.data(), name.size() < 100 ? name.size() : 100);
  std::snprintf(&h[100], 8, "%07o", 0644);
  std::snprintf(&h[108], 8, "%07o", 0);
  std::snprintf(&h[116], 8, "%07o", 0);
  if (size < (1ull << 33)) {
    std::snprintf(&h[124], 12, "%011llo", static_cast<unsigned long long>(size));
  } else {
    h[124] = static_cast<char>(0x80);
    for (int i = 0; i < 8; ++i) h[135 - i] = static_cast<char>(size >> (8 * i));
  }
  std::snprintf(&h[136], 12, "%011o", 1612325106);
  h[156] = type;
  std::memcpy(&h[157], link.data(), link.size() < 100 ? link.size() : 100);
  std::memcpy(&h[257],
              gnu ? "ustar  \0"
                  : "ustar\0"
                    "00",
              8);
  if (edit) edit(h);
  std::memset(&h[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(&h[148], 8, "%06o", sum);
  return h;
}

// Member data padded to whole 512-byte blocks, as it follows its header.
inline std::string TarPadded(std::string data) {
  data.resize((data.size() + 511) / 512 * 512, '\0');
  return data;
}
