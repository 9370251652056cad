// Recognises the formats this plug-in claims by their first bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace axal7z {

// How many bytes of the file's start Detect wants: the volume descriptors
// of ISO 9660 and UDF start 32 KiB in, one per 2 KiB sector, UDF's after
// ISO's (a primary, a Joliet and a terminating descriptor at least).
constexpr size_t kDetectBytes = 0x8000 + 16 * 2048;

// The 7-Zip handler that reads a format, by 7-Zip's own name of it.
enum class Format {
  kNone,
  k7z,
  kCab,
  kIso,
  kUdf,
  kArj,
  kCpio,
  kAr,
  kRpm,
  kWim,
  kXar,
  kChm,
  kCom,
  kSquashFS
};

// 7-Zip's name of the handler ("7z", "Cab", "Iso", "Udf"...).
const char *HandlerName(Format f);

// The format the bytes start, or kNone. An image with both ISO 9660 and UDF
// descriptors (a bridge disc) is UDF, as 7-Zip opens it.
Format Detect(const uint8_t *p, size_t n);

// Is the file's name that of the first volume of a set split by number
// (".001"), as 7-Zip's -v option writes them?
bool FirstOfNumberedSet(const char *path);

}  // namespace axal7z
