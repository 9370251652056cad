// Bytes for the tests that build archives by hand: little-endian fields and
// the checksums the formats carry. Header only.
#pragma once

#include <cstdint>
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
