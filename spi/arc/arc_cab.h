// The names of a CAB archive's files as their bytes stand in the archive.
// libarchive hands a name that is not flagged UTF-8 through the locale's
// conversion and turns every 0x5C byte into "/", a Shift-JIS second byte
// too (表 is 0x95 0x5C); the host needs the bytes themselves. (The flag
// is not trusted either: gcab sets it on Shift-JIS names.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spi/arc/arc_window.h"

namespace axalarc {

struct CabName {
  std::string bytes;  // as stored, "\" separated
  uint32_t size = 0;  // the file's size, to tell the entry it belongs to
};

// The CFFILE entries of the cabinet at the file's start, in their order
// (libarchive's order of entries); false when they cannot be read whole.
bool ReadCabNames(const ReadAtFn &readAt, uint64_t fileSize, std::vector<CabName> *out);

}  // namespace axalarc
