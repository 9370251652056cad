/*
 * Reads an archive at any offset from a path, an open handle or memory. ReadAt and Window try
 * Direct first, then the buffered stretch of bufLen_ bytes starting at bufOff_, and call Fill only
 * when neither has the bytes. Reads through a handle share HandleReader, which remembers the file
 * position so that consecutive reads need no seek. A failed Fill sets failed_, while a request
 * beyond size_ is refused without setting it.
 */
#include "spi/common/spi_source.h"

#include <cstring>

namespace spi {

namespace {
// ReadFile takes 32-bit lengths; large requests go in pieces of this size.
constexpr DWORD kMaxPiece = 1u << 30;

bool HandleSize(HANDLE h, uint64_t *size) {
  LARGE_INTEGER li;
  if (!GetFileSizeEx(h, &li) || li.QuadPart < 0) return false;
  *size = static_cast<uint64_t>(li.QuadPart);
  return true;
}
}  // namespace

bool HandleReader::ReadAt(HANDLE h, uint64_t off, uint8_t *dst, size_t n) {
  if (off != pos_) {
    // UINT64_MAX stands for an unknown position. It stays set if the seek or a read fails, so the
    // next call seeks again.
    pos_ = UINT64_MAX;
    LARGE_INTEGER li;
    li.QuadPart = static_cast<LONGLONG>(off);
    if (!SetFilePointerEx(h, li, nullptr, FILE_BEGIN)) return false;
  }
  pos_ = UINT64_MAX;
  uint64_t at = off;
  while (n > 0) {
    DWORD piece = n > kMaxPiece ? kMaxPiece : static_cast<DWORD>(n);
    DWORD got = 0;
    // Zero bytes read means the end of the file, so a request that cannot be met whole fails; a
    // merely short read goes round again.
    if (!ReadFile(h, dst, piece, &got, nullptr) || got == 0) return false;
    dst += got;
    n -= got;
    at += got;
  }
  pos_ = at;
  return true;
}

bool Source::ReadAt(uint64_t off, void *dst, size_t n) {
  // Compared by subtraction because off + n could overflow. With a size of 100, offset 90 allows
  // at most 10 bytes.
  if (off > size_ || n > size_ - off) return false;
  if (n == 0) return true;
  if (const uint8_t *p = Direct(off)) {
    std::memcpy(dst, p, n);
    return true;
  }
  if (off >= bufOff_ && off - bufOff_ <= bufLen_ && n <= bufLen_ - (off - bufOff_)) {
    std::memcpy(dst, buf_.data() + (off - bufOff_), n);
    return true;
  }
  // Large requests go straight into dst and leave the buffer as it was; smaller ones go through
  // Window, which reads ahead for the next call.
  if (n >= readAhead_) {
    if (Fill(off, static_cast<uint8_t *>(dst), n)) return true;
    failed_ = true;
    return false;
  }
  size_t got = 0;
  const uint8_t *p = Window(off, n, &got);
  if (!p || got < n) return false;
  std::memcpy(dst, p, n);
  return true;
}

long long Source::ReadUpTo(uint64_t off, void *dst, size_t n) {
  if (off >= size_) return 0;
  // With a size of 100, asking for 50 bytes at offset 90 returns 10.
  if (n > size_ - off) n = static_cast<size_t>(size_ - off);
  return ReadAt(off, dst, n) ? static_cast<long long>(n) : -1;
}

// The pointer may refer to the shared buffer, so it holds only until a later Window or ReadAt
// refills that buffer.
const uint8_t *Source::Window(uint64_t off, size_t want, size_t *got) {
  *got = 0;
  if (off > size_) return nullptr;
  uint64_t left = size_ - off;
  if (want > left) want = static_cast<size_t>(left);
  if (want == 0) return nullptr;
  if (const uint8_t *p = Direct(off)) {
    *got = want;
    return p;
  }
  // A buffered stretch shorter than asked for is read again from off, so that
  // a header never straddles two fills.
  if (off >= bufOff_ && off - bufOff_ < bufLen_ && want <= bufLen_ - (off - bufOff_)) {
    *got = want;
    return buf_.data() + (off - bufOff_);
  }
  // With a read-ahead of 4096, 100 bytes wanted and 1000 left, fill is 1000.
  size_t fill = want > readAhead_ ? want : readAhead_;
  if (fill > left) fill = static_cast<size_t>(left);
  if (buf_.size() < fill) {
    try {
      buf_.Resize(fill);
    } catch (...) {
      bufLen_ = 0;
      failed_ = true;
      return nullptr;
    }
  }
  // A failed Fill may have overwritten part of the buffer, so the old stretch is given up first
  // and the new one recorded only after success.
  bufLen_ = 0;
  if (!Fill(off, buf_.data(), fill)) {
    failed_ = true;
    return nullptr;
  }
  bufOff_ = off;
  bufLen_ = fill;
  *got = want;
  return buf_.data();
}

bool FileSource::Open(const char *path) {
  // A kept handle is taken where the last reader left it: the first read
  // seeks, as it would after a rewind.
  if (!file_.Open(path, false)) return false;
  reader_.SetPosition(file_.AtStart() ? 0 : UINT64_MAX);
  // The size just checked against the path, or else asked of the handle.
  if (const FileStamp *stamp = file_.Stamp()) {
    size_ = stamp->size;
    return true;
  }
  return HandleSize(file_.get(), &size_);
}

bool FileSource::Fill(uint64_t off, uint8_t *dst, size_t n) {
  return reader_.ReadAt(file_.get(), off, dst, n);
}

HandleSource::HandleSource(HANDLE h) : h_(h) {
  LARGE_INTEGER zero{};
  usable_ = SetFilePointerEx(h_, zero, &saved_, FILE_CURRENT) && HandleSize(h_, &size_);
  // A size of 0 makes ReadAt and Window refuse every non-empty request on a handle that cannot
  // seek or tell its size.
  if (!usable_) size_ = 0;
  if (usable_) reader_.SetPosition(static_cast<uint64_t>(saved_.QuadPart));
}

HandleSource::~HandleSource() {
  // Puts the caller's file position back where the constructor found it.
  if (usable_) SetFilePointerEx(h_, saved_, nullptr, FILE_BEGIN);
}

bool HandleSource::Fill(uint64_t off, uint8_t *dst, size_t n) {
  return usable_ && reader_.ReadAt(h_, off, dst, n);
}

MemorySource::MemorySource(const void *data, uint64_t size)
    : data_(static_cast<const uint8_t *>(data)) {
  size_ = data ? size : 0;
}

bool MemorySource::Fill(uint64_t off, uint8_t *dst, size_t n) {
  // No bounds check is needed here, as ReadAt and Window keep requests within size_.
  std::memcpy(dst, data_ + off, n);
  return true;
}

}  // namespace spi
