// LZH member headers (levels 0 to 3) and what a browser needs from them.
#pragma once

#include <cstdint>
#include <string>

#include "spi/common/spi_source.h"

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

// Does a buffer start with a member header's signature ("-lh?-" or
// "-lz?-" at offset 2)?
bool HasSignature(const uint8_t *head, size_t n);

// Reads the header at offset. Returns SPI_ALL_RIGHT with *atEnd set when the
// archive ends there (end of the file or the terminating zero byte), or an
// error: SPI_NOT_SUPPORT when a first header is not an LZH header at all,
// SPI_OUT_OF_ORDER for a damaged one, SPI_FILE_READ_ERROR. A header that
// reads back says where its data lies, and that data lies inside the input.
int ReadHeader(spi::Source &in, uint64_t offset, bool first, Entry *e, bool *atEnd);

// Splits a raw member name ("/", "\\" and 0xFF separated, Shift-JIS) into
// the reported "\\" separated directory part and the last component, by
// spi::SplitMemberPath. False for a name that names no file.
bool SplitName(const std::string &raw, std::string *path, std::string *name);

// The raw name with 0xFF read as "/": what SplitName splits.
std::string StoredName(const std::string &raw);

}  // namespace lzh
