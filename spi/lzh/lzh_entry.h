// An LZH member as its header describes it: what the header reader fills
// in and the decoder works from.
#pragma once

#include <cstdint>
#include <string>

namespace lzh {

struct Entry {
  uint64_t offset = 0;      // of the header
  uint64_t dataOffset = 0;  // of the compressed bytes
  uint64_t compSize = 0;
  uint64_t origSize = 0;
  std::string method;  // the five bytes "-lh5-", whatever they are
  int level = 0;
  uint32_t timestamp = 0;  // time_t
  uint16_t crc = 0;        // CRC-16 of the original bytes
  uint8_t os = 0;          // the archiver's system ('M' MS-DOS, 'm' Macintosh...), 0 at level 0
  // The stretch of the original bytes that is the member's file: all of
  // them, but for a MacLHA member the data fork after its MacBinary header.
  uint64_t fileOffset = 0;
  uint64_t fileSize = 0;
  std::string path;    // directory part, "\" separated, may be empty
  std::string name;    // last component, safe to create
  bool named = false;  // false: the stored name names no file
  std::string stored;  // the name, "/" for 0xFF, as SplitMemberPath is given it

  bool IsDirectory() const { return method == "-lhd-"; }
  uint64_t Next() const { return dataOffset + compSize; }
};

}  // namespace lzh
