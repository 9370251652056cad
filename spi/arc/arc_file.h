// The archive file under a libarchive reader that lives across calls.
#pragma once

#include <windows.h>

#include <archive.h>

#include <cstdint>
#include <string>

#include "spi/common/spi_entry.h"
#include "spi/common/spi_scratch.h"

namespace axalarc {

// What tells one version of a file from the next: an archive replaced or
// rewritten between two calls differs in its size or its times. (No file
// index or volume serial: asking for them costs Wine a look at the volume
// on every call.)
struct FileIdentity {
  uint64_t size = 0;
  FILETIME created = {}, written = {};
  bool operator==(const FileIdentity &o) const;
};

// Reads the archive for libarchive (read, skip and seek callbacks, with this
// object as their client data). The reader stays open between the host's
// calls; the file handle is taken for one call (Attach) and given back at
// its end (Detach) to spi::ArchiveHandle, which keeps it open while the
// plug-in is loaded. The read position is kept here, and Attach accepts only
// the same version of the same file.
class ArchiveFile {
 public:
  ArchiveFile() = default;
  ~ArchiveFile() { Detach(); }
  ArchiveFile(const ArchiveFile &) = delete;
  ArchiveFile &operator=(const ArchiveFile &) = delete;

  // Opens path. The first Attach takes the file's identity; later ones fail
  // when the file is no longer the one the reader started on. SPI code.
  int Attach(const char *path);
  void Detach();
  bool attached() const { return h_ != INVALID_HANDLE_VALUE; }
  // Back to the file's start for a new libarchive reader.
  void Rewind() { pos_ = 0; }
  uint64_t size() const { return id_.size; }
  // n bytes at offset, outside libarchive's reads (they keep their
  // position); false when the file does not hold them all.
  bool ReadAt(uint64_t offset, void *buf, size_t n);
  // Whether a read of the file itself failed (not a format error).
  bool failed() const { return failed_; }

  static la_ssize_t ReadCallback(struct archive *a, void *self, const void **buf);
  static la_int64_t SkipCallback(struct archive *a, void *self, la_int64_t request);
  static la_int64_t SeekCallback(struct archive *a, void *self, la_int64_t offset, int whence);

 private:
  spi::ArchiveHandle file_;
  HANDLE h_ = INVALID_HANDLE_VALUE;  // file_'s while attached
  FileIdentity id_;
  bool haveId_ = false;
  bool failed_ = false;
  uint64_t pos_ = 0;
  spi::ScratchBuffer buf_;
};

}  // namespace axalarc
