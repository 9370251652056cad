// The tar bytes: read straight from the archive (a file or a block of
// memory), or decoded from its gzip data.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "spi/tar/inflater.h"
#include "spi/tar/tar_format.h"

namespace axaltar {

// A plain tar stream over a source, buffered; skips by seeking.
class PlainStream : public ByteStream {
 public:
  PlainStream(spi::Source *src, uint64_t start);
  int Peek(size_t need, const uint8_t **p, size_t *avail) override;
  void Advance(size_t n) override { bp_ += n; }
  int Skip(uint64_t n) override;
  uint64_t Pos() const override { return base_ + bp_; }

 private:
  spi::Source *src_;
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
