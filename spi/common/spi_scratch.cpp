#include "spi/common/spi_scratch.h"

#include <windows.h>

#include <new>

namespace spi {

namespace {

// The blocks given back, a few of each size at most.
class Pool {
 public:
  Pool() { InitializeCriticalSection(&lock_); }
  // Never destroyed: the plug-in stays loaded until the process ends.
  uint8_t *Take(size_t size) {
    EnterCriticalSection(&lock_);
    uint8_t *p = nullptr;
    for (int i = 0; i < count_; ++i) {
      if (blocks_[i].size == size) {
        p = blocks_[i].data;
        blocks_[i] = blocks_[--count_];
        break;
      }
    }
    LeaveCriticalSection(&lock_);
    return p;
  }
  bool Keep(uint8_t *p, size_t size) {
    EnterCriticalSection(&lock_);
    bool kept = count_ < kMax;
    if (kept) blocks_[count_++] = {p, size};
    LeaveCriticalSection(&lock_);
    return kept;
  }

 private:
  static constexpr int kMax = 16;
  struct Block {
    uint8_t *data;
    size_t size;
  };
  CRITICAL_SECTION lock_;
  Block blocks_[kMax] = {};
  int count_ = 0;
};

Pool &ThePool() {
  static Pool *pool = new Pool;
  return *pool;
}

// Sizes are rounded up so that buffers asked for with slightly different
// sizes share blocks.
size_t Rounded(size_t size) {
  const size_t step = 16 * 1024;
  return size <= step ? step : (size + step - 1) / step * step;
}

}  // namespace

void ScratchBuffer::Resize(size_t size) {
  if (data_ && size <= size_) return;
  Release();
  const size_t want = Rounded(size);
  uint8_t *p = ThePool().Take(want);
  if (!p) p = new uint8_t[want];
  data_ = p;
  size_ = want;
}

void ScratchBuffer::Release() {
  if (!data_) return;
  if (!ThePool().Keep(data_, size_)) delete[] data_;
  data_ = nullptr;
  size_ = 0;
}

}  // namespace spi
