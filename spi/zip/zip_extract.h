// Extraction of one member, found from its local header alone.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "spi/common/spi_entry.h"
#include "spi/common/spi_output.h"
#include "spi/zip/zip_io.h"

namespace axalzip {

// Where a member's bytes go. Nothing is left behind unless Commit succeeds.
class Output {
 public:
  virtual ~Output() = default;
  // name: the member's ANSI name (with its folders); size: the declared
  // size when known, else 0 with sizeKnown false.
  virtual int Open(const std::string &name, uint64_t size, bool sizeKnown) = 0;
  virtual int Write(const uint8_t *data, size_t n) = 0;
  virtual int Commit(uint32_t mtime) = 0;
};

// A file in dest named as the listing names the member (`reported`), or
// after its last name component by the rule alone, written under a
// temporary name and moved into place only when complete.
class FileOutput : public Output {
 public:
  FileOutput(const char *dest, const std::string *reported)
      : dest_(dest && *dest ? dest : "."), reported_(reported) {}
  int Open(const std::string &name, uint64_t size, bool sizeKnown) override;
  int Write(const uint8_t *data, size_t n) override;
  int Commit(uint32_t mtime) override;

 private:
  std::string dest_;
  const std::string *reported_;
  spi::OutputFile file_;
};

// A LocalAlloc'ed block handed to *out on success.
class MemoryOutput : public Output {
 public:
  explicit MemoryOutput(HLOCAL *out) : out_(out) {}
  ~MemoryOutput() override;
  MemoryOutput(const MemoryOutput &) = delete;
  MemoryOutput &operator=(const MemoryOutput &) = delete;
  int Open(const std::string &name, uint64_t size, bool sizeKnown) override;
  int Write(const uint8_t *data, size_t n) override;
  int Commit(uint32_t mtime) override;

 private:
  HLOCAL *out_;
  HLOCAL block_ = nullptr;
  uint8_t *mem_ = nullptr;
  size_t capacity_ = 0;
  size_t used_ = 0;
  std::vector<uint8_t> grow_;  // when the size is only known at the end
  bool sized_ = false;
};

// The host's progress callback (may be null); a non-zero answer aborts.
using spi::Progress;

// Extracts the member whose position GetArchiveInfo reported. Returns an
// SPI error code; on any error the output holds nothing.
int ExtractMember(Source &src, uint32_t position, Output &out, const Progress &progress);

}  // namespace axalzip
