/*
 * Feeds an archive file to libarchive through read, skip and seek callbacks that share one
 * position, pos_, kept apart from the Windows handle. Attach must succeed before the read callback
 * can deliver data. Detach drops the handle but leaves position and identity, so a later Attach
 * lets the reader go on where it stopped. Skips, seeks and ReadAt measure against the size
 * recorded by Attach, and ReadAt leaves pos_ alone.
 */
#include "spi/arc/arc_file.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "spi/common/spi_api.h"

namespace axalarc {

namespace {
constexpr size_t kReadSize = 64 * 1024;
}

bool FileIdentity::operator==(const FileIdentity &o) const {
  return size == o.size && CompareFileTime(&created, &o.created) == 0 &&
         CompareFileTime(&written, &o.written) == 0;
}

int ArchiveFile::Attach(const char *path) {
  Detach();
  // Others may read, write or delete the archive meanwhile: the identity
  // check below sees a changed file.
  if (!file_.Open(path)) return spi::SPI_FILE_READ_ERROR;
  h_ = file_.get();
  FileIdentity id;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h_, &size) || size.QuadPart < 0 ||
      !GetFileTime(h_, &id.created, nullptr, &id.written)) {
    Detach();
    return spi::SPI_FILE_READ_ERROR;
  }
  id.size = static_cast<uint64_t>(size.QuadPart);
  // The first successful call has nothing to compare with; later ones must match its identity, or
  // the kept position would point into other contents.
  if (haveId_ && !(id == id_)) {
    Detach();
    return spi::SPI_OUT_OF_ORDER;
  }
  id_ = id;
  haveId_ = true;
  return spi::SPI_ALL_RIGHT;
}

void ArchiveFile::Detach() {
  file_.Close();
  h_ = INVALID_HANDLE_VALUE;
}

la_ssize_t ArchiveFile::ReadCallback(struct archive *a, void *self, const void **buf) {
  auto *f = static_cast<ArchiveFile *>(self);
  *buf = nullptr;
  if (f->h_ == INVALID_HANDLE_VALUE) {
    archive_set_error(a, EIO, "archive file not open");
    return -1;
  }
  if (f->pos_ >= f->id_.size) return 0;
  try {
    f->buf_.Resize(kReadSize);
  } catch (const std::bad_alloc &) {
    archive_set_error(a, ENOMEM, "no memory");
    return -1;
  }
  const uint64_t left = f->id_.size - f->pos_;
  const DWORD want = static_cast<DWORD>(left < kReadSize ? left : kReadSize);
  // The offset goes with the request, so the handle's own file pointer does not matter. It is
  // split in halves: 0x100000010 gives OffsetHigh 1 and Offset 0x10.
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(f->pos_);
  at.OffsetHigh = static_cast<DWORD>(f->pos_ >> 32);
  DWORD got = 0;
  // Reaching the end is no failure: got stays 0, which libarchive takes as the end of the data.
  // Other errors set failed_.
  if (!ReadFile(f->h_, f->buf_.data(), want, &got, &at) && GetLastError() != ERROR_HANDLE_EOF) {
    f->failed_ = true;
    archive_set_error(a, EIO, "read error");
    return -1;
  }
  f->pos_ += got;
  *buf = f->buf_.data();
  return static_cast<la_ssize_t>(got);
}

bool ArchiveFile::ReadAt(uint64_t offset, void *buf, size_t n) {
  // n is compared with the bytes left, because the sum of offset and n could wrap.
  if (h_ == INVALID_HANDLE_VALUE || offset > id_.size || n > id_.size - offset) return false;
  auto *p = static_cast<uint8_t *>(buf);
  while (n > 0) {
    const DWORD want = static_cast<DWORD>(n < kReadSize ? n : kReadSize);
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // The whole range lies inside the recorded size, so a short read counts as a failure.
    if (!ReadFile(h_, p, want, &got, &at) || got != want) return false;
    p += got;
    offset += got;
    n -= got;
  }
  return true;
}

la_int64_t ArchiveFile::SkipCallback(struct archive *, void *self, la_int64_t request) {
  auto *f = static_cast<ArchiveFile *>(self);
  if (request <= 0) return 0;
  // Never past the end: libarchive then reads and finds the file short.
  const uint64_t left = f->pos_ < f->id_.size ? f->id_.size - f->pos_ : 0;
  const uint64_t n = static_cast<uint64_t>(request) < left ? static_cast<uint64_t>(request) : left;
  f->pos_ += n;
  return static_cast<la_int64_t>(n);
}

la_int64_t ArchiveFile::SeekCallback(struct archive *a, void *self, la_int64_t offset, int whence) {
  auto *f = static_cast<ArchiveFile *>(self);
  int64_t base;
  switch (whence) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = static_cast<int64_t>(f->pos_);
      break;
    case SEEK_END:
      base = static_cast<int64_t>(f->id_.size);
      break;
    default:
      return ARCHIVE_FATAL;
  }
  // Offsets come from the archive's headers: no overflow, nothing before 0.
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) {
    archive_set_error(a, EINVAL, "seek out of range");
    return ARCHIVE_FATAL;
  }
  f->pos_ = static_cast<uint64_t>(base + offset);
  return static_cast<la_int64_t>(f->pos_);
}

}  // namespace axalarc
