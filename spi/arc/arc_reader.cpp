#include "spi/arc/arc_reader.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "spi/common/spi_api.h"

namespace axalarc {

int Reader::Open(const char *path) {
  Close();
  try {
    file_.reset(new ArchiveFile);
  } catch (const std::bad_alloc &) {
    return spi::SPI_NO_MEMORY;
  }
  int rc = file_->Attach(path);
  if (rc != spi::SPI_ALL_RIGHT) return rc;
  a_ = archive_read_new();
  if (!a_) return spi::SPI_NO_MEMORY;
  // Decompressors in this library only: the filters that would start an
  // outside program (lrzip, lzop, grzip, lz4 without the library) stay off.
  archive_read_support_filter_gzip(a_);
  archive_read_support_filter_bzip2(a_);
  archive_read_support_filter_xz(a_);
  archive_read_support_filter_lzma(a_);
  archive_read_support_filter_lzip(a_);
  archive_read_support_filter_zstd(a_);
  archive_read_support_format_7zip(a_);
  archive_read_support_format_rar(a_);
  archive_read_support_format_rar5(a_);
  archive_read_support_format_cab(a_);
  archive_read_support_format_iso9660(a_);
  archive_read_support_format_tar(a_);
  // A single compressed file; taken only under a decompressor (below).
  archive_read_support_format_raw(a_);
  // A tar reads on past its end-of-archive blocks to the end of the data:
  // the decompressor then reaches the check that closes the stream (zstd's
  // and gzip's checksums, the CRCs of xz and bzip2), and a listing that ends
  // well vouches for every member's bytes.
  archive_read_set_format_option(a_, "tar", "read_concatenated_archives", "1");
  archive_read_set_read_callback(a_, &ArchiveFile::ReadCallback);
  archive_read_set_skip_callback(a_, &ArchiveFile::SkipCallback);
  archive_read_set_seek_callback(a_, &ArchiveFile::SeekCallback);
  archive_read_set_callback_data(a_, file_.get());
  int r = archive_read_open1(a_);
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
    rc = ErrorCode(r);
    Close();
    return rc == spi::SPI_OUT_OF_ORDER ? spi::SPI_NOT_SUPPORT : rc;
  }
  return spi::SPI_ALL_RIGHT;
}

void Reader::Close() {
  if (a_) archive_read_free(a_);
  a_ = nullptr;
  file_.reset();
  index_ = -1;
  unicode_ = single_ = volumes_ = readAll_ = false;
  method_.clear();
}

int Reader::ErrorCode(int) const {
  if (file_ && file_->failed()) return spi::SPI_FILE_READ_ERROR;
  if (a_ && archive_errno(a_) == ENOMEM) return spi::SPI_NO_MEMORY;
  return spi::SPI_OUT_OF_ORDER;
}

void Reader::LearnFormat() {
  const int format = archive_format(a_) & ARCHIVE_FORMAT_BASE_MASK;
  const char *name = archive_format_name(a_);
  single_ = format == ARCHIVE_FORMAT_RAW;
  const bool joliet = format == ARCHIVE_FORMAT_ISO9660 && name && std::strstr(name, "Joliet");
  volumes_ = format == ARCHIVE_FORMAT_RAR || format == ARCHIVE_FORMAT_RAR_V5;
  // A CAB block's checksum is compared once the whole block is consumed,
  // which for the end of a member is when the next one is read.
  readAll_ = format == ARCHIVE_FORMAT_CAB || single_;
  unicode_ = format == ARCHIVE_FORMAT_7ZIP || format == ARCHIVE_FORMAT_RAR_V5 || joliet;
  const char *filter = "";
  switch (archive_filter_code(a_, 0)) {
    case ARCHIVE_FILTER_GZIP:
      filter = "gz";
      break;
    case ARCHIVE_FILTER_BZIP2:
      filter = "bz2";
      break;
    case ARCHIVE_FILTER_XZ:
      filter = "xz";
      break;
    case ARCHIVE_FILTER_LZMA:
      filter = "lzma";
      break;
    case ARCHIVE_FILTER_LZIP:
      filter = "lz";
      break;
    case ARCHIVE_FILTER_ZSTD:
      filter = "zst";
      break;
    default:
      break;
  }
  switch (format) {
    case ARCHIVE_FORMAT_7ZIP:
      method_ = "7z";
      break;
    case ARCHIVE_FORMAT_RAR:
      method_ = "rar";
      break;
    case ARCHIVE_FORMAT_RAR_V5:
      method_ = "rar5";
      break;
    case ARCHIVE_FORMAT_CAB:
      method_ = "cab";
      break;
    case ARCHIVE_FORMAT_ISO9660:
      method_ = "iso";
      break;
    case ARCHIVE_FORMAT_TAR:
      method_ = "tar";
      break;
    default:
      method_.clear();
      break;
  }
  if (*filter) method_ = method_.empty() ? filter : method_ + "." + filter;
}

int Reader::Next(archive_entry **e) {
  *e = nullptr;
  if (!a_) return spi::SPI_OTHER_ERROR;
  // Counted before reading, so that a header that fails is not numbered
  // again by the next call.
  if (index_ >= 0x7FFFFFFFL - 1) return spi::SPI_OUT_OF_ORDER;
  int r = archive_read_next_header(a_, e);
  if (r == ARCHIVE_EOF) return spi::SPI_END_OF_FILE;
  // A warning is about a name's characters; the entry itself is sound.
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
    *e = nullptr;
    return index_ < 0 ? spi::SPI_NOT_SUPPORT : ErrorCode(r);
  }
  ++index_;
  if (index_ == 0) {
    LearnFormat();
    // Raw data with no decompressor under it is any file at all: not ours.
    if (single_ && archive_filter_code(a_, 0) == ARCHIVE_FILTER_NONE) {
      *e = nullptr;
      return spi::SPI_NOT_SUPPORT;
    }
  }
  return spi::SPI_ALL_RIGHT;
}

int Reader::Data(const void **buf, size_t *size, int64_t *offset, bool *end) {
  *end = false;
  // libarchive may hand out empty pieces; a run of them without end is
  // broken data, not a reason to spin.
  for (int empty = 0; empty < 1000; ++empty) {
    *buf = nullptr;
    *size = 0;
    la_int64_t off = 0;
    int r = archive_read_data_block(a_, buf, size, &off);
    if (r == ARCHIVE_EOF) {
      *size = 0;
      *end = true;
      return spi::SPI_ALL_RIGHT;
    }
    // A warning while reading data is no sound data.
    if (r != ARCHIVE_OK) return ErrorCode(r);
    if (off < 0) return spi::SPI_OUT_OF_ORDER;
    *offset = off;
    if (*size > 0) return spi::SPI_ALL_RIGHT;
  }
  return spi::SPI_OUT_OF_ORDER;
}

}  // namespace axalarc
