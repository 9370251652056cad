// Where GetFile writes one member: a file in the host's folder or a block
// of local memory handed to the host. Whatever the plug-in, nothing is left
// behind (no file, no block) unless Commit succeeds.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "spi/common/spi_output.h"

namespace spi {

// What the size given to Open stands for.
enum class SizeIs {
  // The member's size, which its packed data is known to be able to come
  // to: a memory block of it is taken at once, more data is broken data,
  // and the member must come whole.
  kExact,
  // The most the packed data can come to: the block grows with the data,
  // more is broken data.
  kAtMost,
  // No size is known: the block grows with the data, and more than the
  // given size is more than the plug-in hands over in memory
  // (SPI_NO_MEMORY), not broken data.
  kCap,
};

class MemberSink {
 public:
  virtual ~MemberSink() = default;
  // name: the member's ANSI name with its folders. SPI code.
  virtual int Open(const std::string &name, SizeIs kind, uint64_t size) = 0;
  // The member's time, in seconds since 1970 (UTC), for a file; one outside
  // 0 to 2^40 is taken for none. Before Commit.
  virtual void SetTime(int64_t) {}
  virtual int Write(const void *data, size_t n) = 0;
  // n zero bytes, a sparse member's hole.
  virtual int Hole(uint64_t n) = 0;
  // How much of a hole one call of Hole should take (the plug-in reports
  // progress between calls).
  virtual uint64_t HoleStep() const = 0;
  virtual int Commit() = 0;
  // Drops what was written (also done when the sink goes unCommitted).
  virtual void Abort() = 0;
};

// n zero bytes written through sink.Write.
int WriteZeros(MemberSink &sink, uint64_t n);

// A file in dest named as the listing names the member (`reported`, not
// owned), or by the rule alone (spi::SplitMemberPath) after the last
// component of its name. A name that names no file (a folder entry, "x/..")
// is refused with SPI_OUT_OF_ORDER: the listing does not show it either.
// A hole is not written: the file pointer moves past it on a file marked
// sparse (where the file system keeps holes; elsewhere Windows gives zeros
// for what was never written).
class FileSink : public MemberSink {
 public:
  FileSink(const std::string &dest, const std::string *reported)
      : dest_(dest), reported_(reported) {}
  int Open(const std::string &name, SizeIs kind, uint64_t size) override;
  void SetTime(int64_t seconds) override;
  int Write(const void *data, size_t n) override;
  int Hole(uint64_t n) override;
  uint64_t HoleStep() const override { return UINT64_MAX; }
  int Commit() override;
  void Abort() override;

 private:
  std::string dest_;
  const std::string *reported_;
  OutputFile file_;
  bool timed_ = false;
  FILETIME time_ = {};
  bool sparse_ = false, holeAtEnd_ = false;
};

// A LocalAlloc'ed block handed to the host through *dest once complete.
class MemorySink : public MemberSink {
 public:
  explicit MemorySink(HLOCAL *dest) : out_(dest) {}
  int Open(const std::string &name, SizeIs kind, uint64_t size) override;
  int Write(const void *data, size_t n) override;
  int Hole(uint64_t n) override { return WriteZeros(*this, n); }
  uint64_t HoleStep() const override { return 1 << 20; }
  int Commit() override { return out_.Commit(); }
  void Abort() override { out_.Discard(); }

 private:
  MemoryOutput out_;
  bool capped_ = false;
  uint64_t cap_ = 0;
};

}  // namespace spi
