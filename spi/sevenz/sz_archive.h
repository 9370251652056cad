// An archive opened by one of 7-Zip's handlers, and its items' properties.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spi/common/spi_names.h"
#include "spi/sevenz/sz_com.h"
#include "spi/sevenz/sz_detect.h"
#include "spi/sevenz/sz_streams.h"

namespace axal7z {

// One item as the handler describes it.
struct Item {
  bool dir = false;
  std::wstring path;  // as the handler gives it ("\" between folders)
  bool sizeKnown = false;
  uint64_t size = 0;
  uint64_t packSize = 0;
  bool timed = false;
  int64_t mtime = 0;   // seconds since 1970
  std::string method;  // never empty: the format's name where the handler gives none
  bool encrypted = false;
  bool crcKnown = false;
  uint32_t crc = 0;
};

class Archive {
 public:
  Archive() = default;
  ~Archive() { Close(); }
  Archive(const Archive &) = delete;
  Archive &operator=(const Archive &) = delete;

  // Opens the file at path (with the rest of its numbered set when it is
  // a ".001"). SPI code.
  int Open(const char *path);
  void Close();
  bool IsOpen() const { return handler_ != nullptr; }
  // Is this the archive at path as it is now (every file of it unchanged)?
  bool Same(const char *path) const;

  uint32_t Count() const { return count_; }
  // The item's properties; false when the handler fails to give them.
  bool Get(uint32_t index, Item *item);
  // The solid block the item's data lies in (7z), or false.
  bool BlockOf(uint32_t index, uint32_t *block);
  IInArchive *Handler() const { return handler_; }
  // The bytes of the archive (all its volumes).
  uint64_t Size() const { return size_; }
  // The archive's own path, for an item that has no name.
  const std::string &Path() const { return path_; }
  // The handler's name of the format ("7z", "Iso"...).
  const char *FormatName() const { return HandlerName(format_); }

 private:
  CMyComPtr<IInArchive> handler_;
  uint32_t count_ = 0;
  uint64_t size_ = 0;
  std::string path_;
  Format format_ = Format::kNone;
  std::vector<spi::ArchiveKey> keys_;
};

}  // namespace axal7z

#include "spi/common/spi_lock.h"

namespace axal7z {

// The archive listed or extracted from last, kept open while the plug-in is
// loaded (its handler holds the headers: the next GetFile on it opens
// nothing again). Taken under its lock.
struct KeptArchive {
  spi::Lock lock;
  Archive archive;
  // Brings `archive` to the archive at path as it is now (a solid block's
  // decoding of another archive, or of an older version of it, is stopped
  // first). SPI code.
  int Reach(const char *path);
  // Stops the block's decoding and closes the archive.
  void Close();
  // A GetFile of this archive is under way: a call the host makes from its
  // progress callback (the lock lets the same thread in again) must leave
  // the archive, the handler it is in and its block's decoding alone, and
  // opens the archive for itself.
  int busy = 0;
};
KeptArchive &Kept();

// Stops the decoding of a solid block that GetFile keeps going between
// calls (sz_extract.cpp), under the kept archive's lock.
void StopSolidRun();

}  // namespace axal7z
