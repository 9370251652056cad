#include "spi/lzh/lzh_input.h"

#include <cstring>

#include "spi/common/spi_api.h"

namespace lzh {

namespace {
// Enough for a run of small members; a header after a large member costs
// one small read, not a whole block.
constexpr size_t kCacheSize = 16 * 1024;
}  // namespace

bool MemoryInput::ReadAt(uint64_t offset, void *buf, size_t n, size_t *got) {
  *got = 0;
  if (offset >= size_) return true;
  uint64_t left = size_ - offset;
  size_t take = left < n ? static_cast<size_t>(left) : n;
  std::memcpy(buf, data_ + offset, take);
  *got = take;
  return true;
}

int FileInput::Open(const char *path) {
  if (!file_.Open(path)) return spi::SPI_FILE_READ_ERROR;
  handle_ = file_.get();
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_, &size) || size.QuadPart < 0) return spi::SPI_FILE_READ_ERROR;
  size_ = static_cast<uint64_t>(size.QuadPart);
  return spi::SPI_ALL_RIGHT;
}

bool FileInput::RawRead(uint64_t offset, void *buf, size_t n, size_t *got) {
  *got = 0;
  LARGE_INTEGER pos;
  pos.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(handle_, pos, nullptr, FILE_BEGIN)) return false;
  auto *out = static_cast<uint8_t *>(buf);
  while (n > 0) {
    DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    DWORD read = 0;
    if (!ReadFile(handle_, out, want, &read, nullptr)) return false;
    if (read == 0) break;
    out += read;
    n -= read;
    *got += read;
  }
  return true;
}

bool FileInput::ReadAt(uint64_t offset, void *buf, size_t n, size_t *got) {
  *got = 0;
  if (offset >= size_ || n == 0) return true;
  if (n >= kCacheSize) return RawRead(offset, buf, n, got);
  if (offset < cacheOffset_ || offset + n > cacheOffset_ + cacheLen_) {
    if (cache_.empty()) cache_.resize(kCacheSize);
    size_t filled = 0;
    if (!RawRead(offset, cache_.data(), kCacheSize, &filled)) {
      cacheLen_ = 0;
      return false;
    }
    cacheOffset_ = offset;
    cacheLen_ = filled;
  }
  size_t at = static_cast<size_t>(offset - cacheOffset_);
  size_t take = cacheLen_ - at < n ? cacheLen_ - at : n;
  std::memcpy(buf, cache_.data() + at, take);
  *got = take;
  return true;
}

}  // namespace lzh
