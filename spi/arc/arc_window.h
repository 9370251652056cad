// Small reads at offsets of the archive file through a window of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace axalarc {

// Reads n bytes at offset of the file; false when they cannot all be read.
using ReadAtFn = std::function<bool(uint64_t offset, void *buf, size_t n)>;

// The walks over a file's own records (xz indexes, lzip trailers, zstd
// blocks, CAB file entries) read a few bytes per record, and a record can be
// as short as 4 bytes: they read through one window of 64 KiB.
class Window {
 public:
  Window(const Window &) = delete;
  Window &operator=(const Window &) = delete;
  Window(const ReadAtFn &readAt, uint64_t size) : readAt_(readAt), size_(size) {}
  // n bytes at offset, valid until the next call; null past the file's end.
  const uint8_t *At(uint64_t offset, size_t n) {
    if (n > kSize || offset > size_ || n > size_ - offset) return nullptr;
    if (offset < base_ || offset + n > base_ + len_) {
      // Reads go both ways (xz and lzip are walked from the end): the window
      // is placed so that it holds the bytes asked for with room on the side
      // the walk goes to.
      uint64_t start = offset;
      if (backwards_) start = offset + n > kSize ? offset + n - kSize : 0;
      const size_t len = static_cast<size_t>(size_ - start < kSize ? size_ - start : kSize);
      if (!readAt_(start, buf_, len)) return nullptr;
      base_ = start;
      len_ = len;
    }
    return buf_ + (offset - base_);
  }
  void SetBackwards(bool b) { backwards_ = b; }

 private:
  static constexpr size_t kSize = 64 * 1024;
  const ReadAtFn &readAt_;
  uint64_t size_;
  uint8_t buf_[kSize];
  uint64_t base_ = 0;
  size_t len_ = 0;
  bool backwards_ = false;
};

}  // namespace axalarc
