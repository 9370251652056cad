// Where the tar bytes come from: a plain file, a block of memory, or the
// gzip decoder over either.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "inflater.h"
#include "tar_format.h"

namespace tarsrc {

// Random-access reads of a file handle (not owned).
class HandleSource : public tgz::Source {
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

class MemorySource : public tgz::Source {
 public:
  MemorySource(const uint8_t *p, uint64_t n) : p_(p), n_(n) {}
  long long ReadAt(uint64_t offset, uint8_t *buf, size_t n) override;
  uint64_t Size() const override { return n_; }

 private:
  const uint8_t *p_;
  uint64_t n_;
};

// A plain tar stream over a source, buffered; skips by seeking.
class PlainStream : public tarfmt::ByteStream {
 public:
  PlainStream(tgz::Source *src, uint64_t start);
  int Peek(size_t need, const uint8_t **p, size_t *avail) override;
  void Advance(size_t n) override { bp_ += n; }
  int Skip(uint64_t n) override;
  uint64_t Pos() const override { return base_ + bp_; }

 private:
  tgz::Source *src_;
  std::vector<uint8_t> buf_;
  uint64_t base_;  // offset of buf_[0]
  size_t bp_ = 0, blen_ = 0;
  size_t readSize_ = 16384;
};

// The decompressed stream of a .tar.gz. In exact mode it never decodes past
// what was asked for, so that its state can be saved right at a member's end.
class GzStream : public tarfmt::ByteStream {
 public:
  explicit GzStream(tgz::Inflater *inf) : inf_(inf) {}
  int Peek(size_t need, const uint8_t **p, size_t *avail) override;
  void Advance(size_t n) override { inf_->Consume(n); }
  int Skip(uint64_t n) override;
  uint64_t Pos() const override { return inf_->pos(); }
  void set_exact(bool exact) { exact_ = exact; }
  // Called after each stretch of decoding (for the random-access index).
  void set_observer(void (*fn)(void *, tgz::Inflater *), void *ctx) {
    observer_ = fn;
    ctx_ = ctx;
  }
  tgz::Status last_status() const { return last_; }

 private:
  int Fill(size_t need);
  tgz::Inflater *inf_;
  bool exact_ = false;
  void (*observer_)(void *, tgz::Inflater *) = nullptr;
  void *ctx_ = nullptr;
  tgz::Status last_ = tgz::Status::kOk;
};

int SpiCode(tgz::Status st);

}  // namespace tarsrc
