// Where the tar bytes come from: a plain file, a block of memory, or the
// gzip decoder over either.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "spi/tar/inflater.h"
#include "spi/tar/tar_format.h"

namespace axaltar {

// Random-access reads of a file handle (not owned).
class HandleSource : public Source {
 public:
  explicit HandleSource(HANDLE h);
  long long ReadAt(uint64_t offset, uint8_t *buf, size_t n) override;
  uint64_t Size() const override { return size_; }
  bool ok() const { return ok_; }

 private:
  HANDLE h_;
  uint64_t size_ = 0;
  uint64_t filePos_ = UINT64_MAX;  // saves a seek for sequential reads
  bool ok_ = false;
};

class MemorySource : public Source {
 public:
  MemorySource(const uint8_t *p, uint64_t n) : p_(p), n_(n) {}
  long long ReadAt(uint64_t offset, uint8_t *buf, size_t n) override;
  uint64_t Size() const override { return n_; }

 private:
  const uint8_t *p_;
  uint64_t n_;
};

// A plain tar stream over a source, buffered; skips by seeking.
class PlainStream : public ByteStream {
 public:
  PlainStream(Source *src, uint64_t start);
  int Peek(size_t need, const uint8_t **p, size_t *avail) override;
  void Advance(size_t n) override { bp_ += n; }
  int Skip(uint64_t n) override;
  uint64_t Pos() const override { return base_ + bp_; }

 private:
  Source *src_;
  std::vector<uint8_t> buf_;
  uint64_t base_;  // offset of buf_[0]
  size_t bp_ = 0, blen_ = 0;
  size_t readSize_ = 16384;
};

// The decompressed stream of a .tar.gz. In exact mode it never decodes past
// what was asked for, so that its state can be saved right at a member's end.
class GzStream : public ByteStream {
 public:
  explicit GzStream(Inflater *inf) : inf_(inf) {}
  int Peek(size_t need, const uint8_t **p, size_t *avail) override;
  void Advance(size_t n) override { inf_->Consume(n); }
  int Skip(uint64_t n) override;
  uint64_t Pos() const override { return inf_->pos(); }
  void SetExact(bool exact) { exact_ = exact; }
  // Called after each stretch of decoding (for the random-access index).
  void SetObserver(void (*fn)(void *, Inflater *), void *ctx) {
    observer_ = fn;
    ctx_ = ctx;
  }

 private:
  int Fill(size_t need);
  Inflater *inf_;
  bool exact_ = false;
  void (*observer_)(void *, Inflater *) = nullptr;
  void *ctx_ = nullptr;
};

int SpiCode(Status st);

}  // namespace axaltar
