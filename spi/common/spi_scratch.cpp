#include "spi/common/spi_scratch.h"

#include <windows.h>

#include <new>

#include "spi/common/spi_lock.h"

namespace spi {

namespace {

// The blocks given back, a few of each size at most. Plain static data
// (nothing to construct or destroy): it needs no order among the DLL's
// static objects, and nothing of it runs at process exit.
struct Pool {
  static constexpr int kMax = 16;
  struct Block {
    uint8_t *data;
    size_t size;
  };
  SRWLOCK lock;
  Block blocks[kMax];
  int count;
  bool drained;
};
Pool g_pool = {SRWLOCK_INIT, {}, 0, false};

uint8_t *Take(size_t size) {
  Locked hold(&g_pool.lock);
  uint8_t *p = nullptr;
  for (int i = 0; i < g_pool.count; ++i) {
    if (g_pool.blocks[i].size == size) {
      p = g_pool.blocks[i].data;
      g_pool.blocks[i] = g_pool.blocks[--g_pool.count];
      break;
    }
  }
  return p;
}

bool Keep(uint8_t *p, size_t size) {
  Locked hold(&g_pool.lock);
  const bool kept = !g_pool.drained && g_pool.count < Pool::kMax;
  if (kept) g_pool.blocks[g_pool.count++] = {p, size};
  return kept;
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
  uint8_t *p = Take(want);
  if (!p) p = new uint8_t[want];
  data_ = p;
  size_ = want;
}

void ScratchBuffer::Release() {
  if (!data_) return;
  if (!Keep(data_, size_)) delete[] data_;
  data_ = nullptr;
  size_ = 0;
}

void DrainScratch() {
  Pool::Block blocks[Pool::kMax];
  int count;
  {
    Locked hold(&g_pool.lock);
    g_pool.drained = true;
    count = g_pool.count;
    for (int i = 0; i < count; ++i) blocks[i] = g_pool.blocks[i];
    g_pool.count = 0;
  }
  for (int i = 0; i < count; ++i) delete[] blocks[i].data;
}

}  // namespace spi
