// The members that lie directly in one folder of the catalogue.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spi/common/spi_api.h"

// A member's method text: the record's 8-byte field up to its first NUL,
// kept in place (a std::string would take 32 bytes of every member for at
// most 8 characters). Reads as a std::string.
class TMethodText {
 public:
  TMethodText() = default;
  TMethodText(const char *field, size_t size);
  operator std::string() const { return std::string(text_); }
  const char *c_str() const { return text_; }
  bool operator==(const std::string &s) const { return s == text_; }

 private:
  char text_[9] = {};
};

// One archive member as the catalogue keeps it.
struct ArcFileList {
  std::string FileName;
  uint32_t FileSize = 0;
  uint32_t PackedSize = 0;
  uint32_t Position = 0;
  TMethodText Method;
};

// A text field of a plug-in record: up to its first NUL, or all of it.
std::string RecordText(const char *field, size_t size);

// Owns its records; keeps them in the order the plug-in reported them. The
// catalogue's folder it describes owns it (a folder that holds only
// sub-folders has none).
class TArcList {
 public:
  TArcList() = default;
  TArcList(const TArcList &) = delete;
  TArcList &operator=(const TArcList &) = delete;

  // Room for n more records than those expected so far: the first Add
  // takes the room of all of them at once.
  void Expect(size_t n) { FExpected += n; }
  // Appends a copy of one plug-in record.
  void Add(const spi::FileInfo *info);
  int Count() const { return static_cast<int>(FList.size()); }
  // Records the list has room for (the catalogue's memory tests).
  size_t Capacity() const { return FList.capacity(); }
  // Raises the list index error outside 0..Count-1.
  const ArcFileList *Items(int index) const;

 private:
  std::vector<ArcFileList> FList;
  size_t FExpected = 0;
};
