// Random-access reading of an archive that sits in a file, behind a borrowed
// handle, or in memory. Every read is checked against the data's end, so a
// length or offset taken from the archive can be passed straight in.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "spi/common/spi_bytes.h"
#include "spi/common/spi_entry.h"
#include "spi/common/spi_scratch.h"

namespace axalzip {

using spi::Le16;
using spi::Le32;
using spi::Le64;

class Source {
 public:
  virtual ~Source() = default;
  uint64_t Size() const { return size_; }
  // Exactly n bytes at off; false when [off, off+n) leaves the data or the
  // read fails.
  bool ReadAt(uint64_t off, void *dst, size_t n);
  // Up to want bytes at off without a copy; *got receives how many (0 at the
  // end). The pointer stays valid until the next call on this source.
  const uint8_t *Window(uint64_t off, size_t want, size_t *got);
  // The read size used when the buffer is refilled; large for sequential
  // walks, small for a single header.
  void SetReadAhead(size_t n) { readAhead_ = n; }
  bool Failed() const { return failed_; }

 protected:
  // Reads n bytes at off from the underlying file (n already bounded).
  virtual bool Fill(uint64_t off, uint8_t *dst, size_t n) = 0;
  // Memory sources answer from their own bytes.
  virtual const uint8_t *Direct(uint64_t) const { return nullptr; }

  uint64_t size_ = 0;
  bool failed_ = false;

 private:
  spi::ScratchBuffer buf_;
  uint64_t bufOff_ = 0;
  size_t bufLen_ = 0;
  size_t readAhead_ = 64 * 1024;
};

// A file opened by path, for reading, shared with other readers and writers
// (kept open for the next call, spi::ArchiveHandle).
class FileSource : public Source {
 public:
  FileSource() = default;
  FileSource(const FileSource &) = delete;
  FileSource &operator=(const FileSource &) = delete;
  bool Open(const char *path);

 protected:
  bool Fill(uint64_t off, uint8_t *dst, size_t n) override;

 private:
  spi::ArchiveHandle file_;
};

// The caller's handle: never closed, its file pointer restored afterwards.
class HandleSource : public Source {
 public:
  explicit HandleSource(HANDLE h);
  ~HandleSource() override;
  HandleSource(const HandleSource &) = delete;
  HandleSource &operator=(const HandleSource &) = delete;
  bool Usable() const { return usable_; }

 protected:
  bool Fill(uint64_t off, uint8_t *dst, size_t n) override;

 private:
  HANDLE h_;
  LARGE_INTEGER saved_{};
  bool usable_ = false;
};

class MemorySource : public Source {
 public:
  MemorySource(const void *data, uint64_t size);

 protected:
  bool Fill(uint64_t off, uint8_t *dst, size_t n) override;
  const uint8_t *Direct(uint64_t off) const override { return data_ + off; }

 private:
  const uint8_t *data_;
};

}  // namespace axalzip
