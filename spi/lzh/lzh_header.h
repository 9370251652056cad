// LZH member headers (levels 0 to 3) and what a browser needs from them.
#pragma once

#include <cstdint>
#include <string>

#include "spi/common/spi_source.h"
#include "spi/lzh/lzh_entry.h"

namespace lzh {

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
