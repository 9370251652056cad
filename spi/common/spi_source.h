// The archive's bytes, read at any offset, whether the archive sits in a
// file opened by its path, behind a handle the host lends, or in memory.
// Every read is checked against the data's end, so a length or offset taken
// from the archive can be passed straight in.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "spi/common/spi_entry.h"
#include "spi/common/spi_scratch.h"

namespace spi {

class Source {
 public:
  virtual ~Source() = default;
  uint64_t Size() const { return size_; }
  // Exactly n bytes at off; false when [off, off+n) leaves the data or the
  // read fails.
  bool ReadAt(uint64_t off, void *dst, size_t n);
  // Up to n bytes at off, fewer only where the data ends: how many (0 at or
  // past the end), or -1 when the read fails. For readers that stream the
  // data in pieces of their own size.
  long long ReadUpTo(uint64_t off, void *dst, size_t n);
  // Up to want bytes at off without a copy; *got receives how many (0 at the
  // end). The pointer stays valid until the next call on this source.
  const uint8_t *Window(uint64_t off, size_t want, size_t *got);
  // The read size used when the buffer is refilled; large for sequential
  // walks, small for a single header. Reads of at least this size bypass
  // the buffer.
  void SetReadAhead(size_t n) { readAhead_ = n; }
  // A read of the underlying file failed (not a request past the end).
  bool Failed() const { return failed_; }

 protected:
  // Reads n bytes at off from the underlying file (n already bounded).
  virtual bool Fill(uint64_t off, uint8_t *dst, size_t n) = 0;
  // Memory sources answer from their own bytes.
  virtual const uint8_t *Direct(uint64_t) const { return nullptr; }

  uint64_t size_ = 0;
  bool failed_ = false;

 private:
  ScratchBuffer buf_;
  uint64_t bufOff_ = 0;
  size_t bufLen_ = 0;
  size_t readAhead_ = 64 * 1024;
};

// Reads of a file handle at offsets. The file pointer is moved only when a
// read does not start where the last one ended (a seek costs a wineserver
// round trip), so the handle must be this source's alone while it reads.
class HandleReader {
 public:
  bool ReadAt(HANDLE h, uint64_t off, uint8_t *dst, size_t n);
  // The file pointer stands at pos (or, with UINT64_MAX, is not known).
  void SetPosition(uint64_t pos) { pos_ = pos; }

 private:
  uint64_t pos_ = UINT64_MAX;
};

// A file opened by path, for reading, shared with other readers and writers
// (kept open for the next call, spi::ArchiveHandle).
class FileSource : public Source {
 public:
  FileSource() = default;
  FileSource(const FileSource &) = delete;
  FileSource &operator=(const FileSource &) = delete;
  bool Open(const char *path);
  // The file's size and times as Open found them, or null.
  const FileStamp *Stamp() const { return file_.Stamp(); }

 protected:
  bool Fill(uint64_t off, uint8_t *dst, size_t n) override;

 private:
  ArchiveHandle file_;
  HandleReader reader_;
};

// The caller's handle: never closed, its file pointer restored afterwards.
class HandleSource : public Source {
 public:
  explicit HandleSource(HANDLE h);
  ~HandleSource() override;
  HandleSource(const HandleSource &) = delete;
  HandleSource &operator=(const HandleSource &) = delete;
  // False when the handle gives no size or file pointer (not a file).
  bool Usable() const { return usable_; }

 protected:
  bool Fill(uint64_t off, uint8_t *dst, size_t n) override;

 private:
  HANDLE h_;
  LARGE_INTEGER saved_{};
  bool usable_ = false;
  HandleReader reader_;
};

// Bytes the caller holds (not copied; they must outlive the source).
class MemorySource : public Source {
 public:
  MemorySource(const void *data, uint64_t size);

 protected:
  bool Fill(uint64_t off, uint8_t *dst, size_t n) override;
  const uint8_t *Direct(uint64_t off) const override { return data_ + off; }

 private:
  const uint8_t *data_;
};

}  // namespace spi
