// Random-access reading of an archive that is either an open file or a block
// of memory, so that the header walker and the decoder need not care which.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "spi/common/spi_entry.h"

namespace lzh {

class Input {
 public:
  virtual ~Input() = default;
  virtual uint64_t Size() const = 0;
  // Copies up to n bytes from offset; *got < n only past the end. Returns
  // false on an I/O failure.
  virtual bool ReadAt(uint64_t offset, void *buf, size_t n, size_t *got) = 0;
};

class MemoryInput : public Input {
 public:
  MemoryInput(const uint8_t *data, uint64_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void *buf, size_t n, size_t *got) override;

 private:
  const uint8_t *data_;
  uint64_t size_;
};

// The archive by its path (kept open for the next call, spi::ArchiveHandle).
// Small reads (headers) are served from one cached block,
// so walking a directory of many small members costs one ReadFile per block
// rather than one per header.
class FileInput : public Input {
 public:
  FileInput() = default;
  FileInput(const FileInput &) = delete;
  FileInput &operator=(const FileInput &) = delete;

  // SPI_ALL_RIGHT, or SPI_FILE_READ_ERROR when the file cannot be opened.
  int Open(const char *path);
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void *buf, size_t n, size_t *got) override;

 private:
  bool RawRead(uint64_t offset, void *buf, size_t n, size_t *got);

  spi::ArchiveHandle file_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;  // file_'s
  uint64_t size_ = 0;
  std::vector<uint8_t> cache_;
  uint64_t cacheOffset_ = 0;
  size_t cacheLen_ = 0;
};

}  // namespace lzh
