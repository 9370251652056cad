// Where GetFile writes a member: a file in the destination folder or a new
// block of memory.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "spi/common/spi_api.h"
#include "spi/common/spi_bytes.h"
#include "spi/common/spi_common.h"
#include "spi/common/spi_entry.h"
#include "spi/common/spi_output.h"
#include "spi/tar/tar_format.h"

namespace axaltar {

class Sink {
 public:
  virtual ~Sink() = default;
  // sized: e.realSize is the member's size, which the data is known to be
  // able to hold; else it is only the most the data may come to.
  virtual int Open(const Entry &e, bool sized) = 0;
  virtual int Write(const uint8_t *p, size_t n) = 0;
  // n zero bytes: a sparse file's hole.
  virtual int Hole(uint64_t n) = 0;
  // How much of a hole one call should take (progress is reported between).
  virtual uint64_t HoleStep() const = 0;
  virtual int Commit() = 0;
  virtual void Abort() = 0;
};

// A file in dest, complete or not there at all, named as the listing names
// the member (`reported`), or by the rule alone when it has no such name.
class FileSink : public Sink {
 public:
  FileSink(const char *dest, const std::string *reported)
      : dest_(dest ? dest : ""), reported_(reported) {}

  int Open(const Entry &e, bool) override {
    std::string dir, name;
    if (dest_.empty() || !spi::SplitMemberPath(e.name, &dir, &name)) return spi::SPI_OTHER_ERROR;
    if (reported_) name = *reported_;
    mtime_ = e.mtime;
    return file_.Create(dest_, name);
  }

  int Write(const uint8_t *p, size_t n) override {
    holeAtEnd_ = false;
    return file_.Write(p, n);
  }

  // Holes are not written: the file pointer moves past them (on a sparse
  // file where the file system keeps them; elsewhere Windows gives zeros
  // for what was never written).
  int Hole(uint64_t n) override {
    if (!sparse_) {
      DWORD got = 0;
      DeviceIoControl(file_.Handle(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &got, nullptr);
      sparse_ = true;
    }
    LARGE_INTEGER by;
    by.QuadPart = static_cast<LONGLONG>(n);
    if (n > static_cast<uint64_t>(INT64_MAX) ||
        !SetFilePointerEx(file_.Handle(), by, nullptr, FILE_CURRENT))
      return spi::SPI_FILE_WRITE_ERROR;
    holeAtEnd_ = holeAtEnd_ || n > 0;
    return spi::SPI_ALL_RIGHT;
  }
  uint64_t HoleStep() const override { return UINT64_MAX; }

  int Commit() override {
    // A file that ends in a hole gets its length here.
    if (holeAtEnd_ && !SetEndOfFile(file_.Handle())) {
      file_.Discard();
      return spi::SPI_FILE_WRITE_ERROR;
    }
    FILETIME ft = spi::UnixTimeToFileTime(mtime_);
    const bool timed = mtime_ >= 0 && mtime_ < (INT64_C(1) << 40);
    return file_.Commit(timed ? &ft : nullptr);
  }

  void Abort() override { file_.Discard(); }

 private:
  std::string dest_;
  const std::string *reported_;
  spi::OutputFile file_;
  int64_t mtime_ = 0;
  bool sparse_ = false, holeAtEnd_ = false;
};

// A new local memory block handed to the caller through *dest.
class MemorySink : public Sink {
 public:
  explicit MemorySink(HLOCAL *dest) : out_(dest) {}

  int Open(const Entry &e, bool sized) override {
    return sized ? out_.OpenSized(e.realSize) : out_.OpenGrowing(e.realSize);
  }
  int Write(const uint8_t *p, size_t n) override { return out_.Write(p, n); }
  int Hole(uint64_t n) override {
    static const uint8_t zeros[1 << 16] = {};
    while (n > 0) {
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n, sizeof zeros));
      int rc = out_.Write(zeros, k);
      if (rc != spi::SPI_ALL_RIGHT) return rc;
      n -= k;
    }
    return spi::SPI_ALL_RIGHT;
  }
  uint64_t HoleStep() const override { return 1 << 20; }
  int Commit() override { return out_.Commit(); }
  void Abort() override { out_.Discard(); }

 private:
  spi::MemoryOutput out_;
};

}  // namespace axaltar
