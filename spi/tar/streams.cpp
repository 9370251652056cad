/*
 * Gives one peek-and-advance view of bytes that come straight from a source or out of a gzip
 * decoder. The plain stream slides a buffer over the source and skips by moving its offset; the
 * gzip stream must decode whatever it skips. Both report the end of the data as success with fewer
 * bytes than asked, so callers have to check the count.
 */
#include "spi/tar/streams.h"

#include <algorithm>
#include <cstring>

#include "spi/common/spi_api.h"

using namespace spi;  // the convention's error codes

namespace axaltar {

PlainStream::PlainStream(spi::Source *src, uint64_t start) : src_(src), base_(start) {}

int PlainStream::Peek(size_t need, const uint8_t **p, size_t *avail) {
  if (blen_ - bp_ < need) {
    // Keep what is left, read on behind it.
    size_t left = blen_ - bp_;
    // base_ rises by as much as bp_ falls, so Pos() stays the same. Pointers from an earlier Peek
    // are stale from here on.
    if (bp_ > 0) {
      std::memmove(buf_.data(), buf_.data() + bp_, left);
      base_ += bp_;
      bp_ = 0;
      blen_ = left;
    }
    size_t want = std::max(need, readSize_);
    if (buf_.size() < want) buf_.resize(want);
    uint64_t at = base_ + blen_;
    while (blen_ < need) {
      size_t n = std::min(buf_.size() - blen_, want);
      long long got = src_->ReadUpTo(at, buf_.data() + blen_, n);
      if (got < 0) return SPI_FILE_READ_ERROR;
      if (got == 0) break;
      blen_ += static_cast<size_t>(got);
      at += static_cast<uint64_t>(got);
    }
    // Reads grow while the stream is read on, up to 64 KiB (larger blocks
    // cost a mapping of their own under Wine).
    readSize_ = std::min<size_t>(readSize_ * 2, 64 << 10);
  }
  *p = buf_.data() + bp_;
  *avail = blen_ - bp_;
  return SPI_ALL_RIGHT;
}

int PlainStream::Skip(uint64_t n) {
  if (n <= blen_ - bp_) {
    bp_ += static_cast<size_t>(n);
    return SPI_ALL_RIGHT;
  }
  uint64_t target = Pos() + n;
  // The first test catches a sum that wrapped past 64 bits. Landing exactly on the end is allowed;
  // the next Peek then finds nothing.
  if (target < Pos() || target > src_->Size()) return SPI_OUT_OF_ORDER;
  base_ = target;
  bp_ = blen_ = 0;
  return SPI_ALL_RIGHT;
}

int SpiCode(Status st) {
  switch (st) {
    case Status::kOk:
    case Status::kEnd:
      return SPI_ALL_RIGHT;
    case Status::kIoError:
      return SPI_FILE_READ_ERROR;
    case Status::kNoMemory:
      return SPI_NO_MEMORY;
    default:
      return SPI_OUT_OF_ORDER;
  }
}

int GzStream::Fill(size_t need) {
  if (inf_->avail() >= need) return SPI_ALL_RIGHT;
  uint64_t before = inf_->frontier();
  uint64_t limit = exact_ ? inf_->pos() + need : UINT64_MAX;
  Status st = inf_->Fill(need, limit);
  // Also runs when decoding failed partway, as long as the frontier moved.
  if (observer_ && inf_->frontier() != before) observer_(ctx_, inf_);
  return SpiCode(st);
}

int GzStream::Peek(size_t need, const uint8_t **p, size_t *avail) {
  int rc = Fill(need);
  if (rc != SPI_ALL_RIGHT) return rc;
  *p = inf_->data();
  *avail = inf_->avail();
  return SPI_ALL_RIGHT;
}

int GzStream::Skip(uint64_t n) {
  while (n > 0) {
    size_t a = inf_->avail();
    if (a == 0) {
      // The last step asks for just the rest, so exact mode stops at the target: 40000 bytes go as
      // 32768, then 7232.
      size_t want = static_cast<size_t>(std::min<uint64_t>(n, 1 << 15));
      int rc = Fill(want);
      if (rc != SPI_ALL_RIGHT) return rc;
      a = inf_->avail();
      if (a == 0) return SPI_OUT_OF_ORDER;
    }
    size_t take = static_cast<size_t>(std::min<uint64_t>(a, n));
    inf_->Consume(take);
    n -= take;
  }
  return SPI_ALL_RIGHT;
}

}  // namespace axaltar
