// Recognises the formats this plug-in claims by their first bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace axalarc {

// How many bytes of the file's start Detect wants: an ISO 9660 volume
// descriptor lies 32 KiB in.
constexpr size_t kDetectBytes = 0x8000 + 2048;

// True when the bytes start a 7-Zip, RAR 4 or 5, CAB or ISO 9660 archive, or
// bzip2, xz, zstd (a skippable frame first too), lzip, LZMA or gzip data.
bool Detect(const uint8_t *p, size_t n);

}  // namespace axalarc
