// Buffers for one call that keep their memory for the next call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace spi {

// A buffer of at least the asked size, taken from the blocks that earlier
// calls gave back, or allocated (std::bad_alloc when that fails). Under Wine
// the heap returns the pages of large freed blocks to the system at once, so
// a buffer of 64 KiB allocated and freed in every call costs system calls and
// page faults every time; the blocks come back to a small pool instead, which
// lives while the plug-in is loaded (a host's Save keeps it loaded from the
// first member to the last) and is emptied when it is unloaded. Safe from
// several threads.
class ScratchBuffer {
 public:
  ScratchBuffer() = default;
  explicit ScratchBuffer(size_t size) { Resize(size); }
  ~ScratchBuffer() { Release(); }
  ScratchBuffer(const ScratchBuffer &) = delete;
  ScratchBuffer &operator=(const ScratchBuffer &) = delete;

  // Makes room for size bytes; the contents are not kept.
  void Resize(size_t size);
  uint8_t *data() { return data_; }
  const uint8_t *data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void Release();
  uint8_t *data_ = nullptr;
  size_t size_ = 0;
};

// Frees the pool's blocks; from then on a buffer given back is freed at
// once. Called when the plug-in is unloaded (spi::DllMainBody), after
// everything that may hold a buffer has gone.
void DrainScratch();

}  // namespace spi
