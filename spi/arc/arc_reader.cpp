#include "spi/arc/arc_reader.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "spi/arc/arc_names.h"
#include "spi/common/spi_api.h"

namespace axalarc {

namespace {

// A tar header: its checksum (the sum of its bytes, the checksum field
// counted as spaces; old tars summed signed bytes) matches. A block of
// zeros is no header: a compressed disk image starts with them too.
bool TarHeader(const uint8_t *h) {
  int i = 148;
  while (i < 156 && h[i] == ' ') ++i;
  uint32_t stored = 0;
  int digits = 0;
  for (; i < 156 && h[i] >= '0' && h[i] <= '7'; ++i, ++digits) stored = stored * 8 + (h[i] - '0');
  if (digits == 0 || digits > 8 || (i < 156 && h[i] != ' ' && h[i] != 0)) return false;
  uint32_t sum = 0;
  int32_t signedSum = 0;
  for (int k = 0; k < 512; ++k) {
    const uint8_t b = k >= 148 && k < 156 ? ' ' : h[k];
    sum += b;
    signedSum += static_cast<int8_t>(b);
  }
  return stored == sum || static_cast<int32_t>(stored) == signedSum;
}

// A name as a key for the hard links and file copies that name it: its
// UTF-8 form where libarchive has one (its wide form goes through the
// locale, which lacks most characters), else its wide or multibyte form;
// "" when libarchive has none.
std::string Key(const char *utf8, const wchar_t *w, const char *mb) {
  if (utf8) return std::string("u") + utf8;
  if (w) {
    std::string k = "w";
    for (; *w; ++w) k.append(reinterpret_cast<const char *>(w), sizeof *w);
    return k;
  }
  return mb ? std::string("m") + mb : std::string();
}

}  // namespace

archive *Reader::NewArchive(Formats formats) {
  archive *a = archive_read_new();
  if (!a) return nullptr;
  // Decompressors in this library only: the filters that would start an
  // outside program (lrzip, lzop, grzip, lz4 without the library) stay off.
  archive_read_support_filter_gzip(a);
  archive_read_support_filter_bzip2(a);
  archive_read_support_filter_xz(a);
  archive_read_support_filter_lzma(a);
  archive_read_support_filter_lzip(a);
  archive_read_support_filter_zstd(a);
  switch (formats) {
    case Formats::kProbe:
    case Formats::kSingle:
      archive_read_support_format_raw(a);
      // Empty data under a compressor, which the raw format does not take.
      archive_read_support_format_empty(a);
      break;
    case Formats::kArchive:
      archive_read_support_format_7zip(a);
      archive_read_support_format_rar(a);
      archive_read_support_format_rar5(a);
      archive_read_support_format_cab(a);
      archive_read_support_format_iso9660(a);
      archive_read_support_format_tar(a);
      break;
    case Formats::kTar:
      archive_read_support_format_tar(a);
      break;
  }
  // A tar reads on past its end-of-archive blocks to the end of the data:
  // the decompressor then reaches the check that closes the stream (zstd's
  // and gzip's checksums, the CRCs of xz and bzip2), and a listing that ends
  // well vouches for every member's bytes.
  if (formats == Formats::kArchive || formats == Formats::kTar)
    archive_read_set_format_option(a, "tar", "read_concatenated_archives", "1");
  archive_read_set_read_callback(a, &ArchiveFile::ReadCallback);
  archive_read_set_skip_callback(a, &ArchiveFile::SkipCallback);
  archive_read_set_seek_callback(a, &ArchiveFile::SeekCallback);
  archive_read_set_callback_data(a, file_.get());
  return a;
}

// Which decompressor the file is under, and whether what it holds starts
// with a tar header: a first look that reads one block of the data.
int Reader::Probe(int *filter, int *filters, bool *tar, bool *empty) {
  *filter = ARCHIVE_FILTER_NONE;
  *filters = 0;
  *tar = false;
  *empty = false;
  file_->Rewind();
  archive *p = NewArchive(Formats::kProbe);
  if (!p) return spi::SPI_NO_MEMORY;
  int rc = spi::SPI_ALL_RIGHT;
  archive_entry *e = nullptr;
  int r = archive_read_open1(p);
  // Under a decompressor whose data does not decode, the data is broken;
  // without one, it is not ours.
  if (r == ARCHIVE_OK || r == ARCHIVE_WARN) {
    *filter = archive_filter_code(p, 0);
    *filters = archive_filter_count(p);
    r = archive_read_next_header(p, &e);
    // The empty format takes data that ends at once, or that fails to
    // decode: only the first, with no error set, is empty data.
    if (r == ARCHIVE_EOF && *filter != ARCHIVE_FILTER_NONE && archive_errno(p) == 0 &&
        !archive_error_string(p)) {
      *empty = true;
      archive_read_free(p);
      file_->Rewind();
      return spi::SPI_ALL_RIGHT;
    }
  }
  const int broken = *filter == ARCHIVE_FILTER_NONE ? spi::SPI_NOT_SUPPORT : spi::SPI_OUT_OF_ORDER;
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
    rc = file_->failed()              ? spi::SPI_FILE_READ_ERROR
         : archive_errno(p) == ENOMEM ? spi::SPI_NO_MEMORY
                                      : broken;
  } else if (*filter != ARCHIVE_FILTER_NONE) {
    uint8_t head[512];
    size_t got = 0;
    while (got < sizeof head) {
      const la_ssize_t n = archive_read_data(p, head + got, sizeof head - got);
      if (n < 0) {
        rc = file_->failed()              ? spi::SPI_FILE_READ_ERROR
             : archive_errno(p) == ENOMEM ? spi::SPI_NO_MEMORY
                                          : broken;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    *tar = got == sizeof head && TarHeader(head);
  }
  archive_read_free(p);
  file_->Rewind();
  return rc;
}

int Reader::Open(const char *path) {
  Close();
  try {
    file_.reset(new ArchiveFile);
  } catch (const std::bad_alloc &) {
    return spi::SPI_NO_MEMORY;
  }
  int rc = file_->Attach(path);
  if (rc != spi::SPI_ALL_RIGHT) return rc;
  // Under a decompressor, a tar only when it starts with a tar header;
  // anything else is one compressed file. No decompressor: one of the
  // archive formats, or not ours.
  int filter, filters;
  bool tar, empty;
  rc = Probe(&filter, &filters, &tar, &empty);
  if (rc != spi::SPI_ALL_RIGHT) {
    Close();
    return rc;
  }
  emptySingle_ = empty;
  const Formats formats = filter == ARCHIVE_FILTER_NONE ? Formats::kArchive
                          : tar                         ? Formats::kTar
                                                        : Formats::kSingle;
  a_ = NewArchive(formats);
  if (!a_) {
    Close();
    return spi::SPI_NO_MEMORY;
  }
  int r = archive_read_open1(a_);
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
    rc = ErrorCode(r);
    Close();
    return rc == spi::SPI_OUT_OF_ORDER ? spi::SPI_NOT_SUPPORT : rc;
  }
  // The records of one decompressor's format; a chain of two (a .gz inside
  // an .xz) tells the size of the inner stream only.
  if (formats == Formats::kSingle && filters == 2) {
    ArchiveFile *f = file_.get();
    singleSize_ = SingleStreamSize(filter, f->size(), [f](uint64_t offset, void *buf, size_t n) {
      return f->ReadAt(offset, buf, n);
    });
  }
  return spi::SPI_ALL_RIGHT;
}

void Reader::Close() {
  if (a_) archive_read_free(a_);
  a_ = nullptr;
  if (emptyEntry_) archive_entry_free(emptyEntry_);
  emptyEntry_ = nullptr;
  emptySingle_ = false;
  file_.reset();
  index_ = -1;
  kind_ = EntryKind::kSkipped;
  dataIndex_ = -1;
  dataOf_.clear();
  unicode_ = single_ = volumes_ = readAll_ = false;
  format_ = 0;
  singleSize_ = StreamSize();
  cabNames_.clear();
  method_.clear();
  rar_ = RarArchive();
  rarUsable_ = rarMatched_ = false;
}

int Reader::ErrorCode(int) const {
  if (file_ && file_->failed()) return spi::SPI_FILE_READ_ERROR;
  if (a_ && archive_errno(a_) == ENOMEM) return spi::SPI_NO_MEMORY;
  return spi::SPI_OUT_OF_ORDER;
}

void Reader::LearnFormat() {
  format_ = archive_format(a_) & ARCHIVE_FORMAT_BASE_MASK;
  const char *name = archive_format_name(a_);
  single_ = format_ == ARCHIVE_FORMAT_RAW;
  const bool joliet = format_ == ARCHIVE_FORMAT_ISO9660 && name && std::strstr(name, "Joliet");
  volumes_ = format_ == ARCHIVE_FORMAT_RAR || format_ == ARCHIVE_FORMAT_RAR_V5;
  // A CAB block's checksum is compared once the whole block is consumed,
  // which for the end of a member is when the next one is read.
  readAll_ = format_ == ARCHIVE_FORMAT_CAB;
  unicode_ = format_ == ARCHIVE_FORMAT_7ZIP || format_ == ARCHIVE_FORMAT_RAR_V5 || joliet;
  if (format_ == ARCHIVE_FORMAT_CAB) {
    ArchiveFile *f = file_.get();
    if (!ReadCabNames(
            [f](uint64_t offset, void *buf, size_t n) { return f->ReadAt(offset, buf, n); },
            f->size(), &cabNames_))
      cabNames_.clear();
  }
  if (format_ == ARCHIVE_FORMAT_RAR || format_ == ARCHIVE_FORMAT_RAR_V5) {
    ArchiveFile *f = file_.get();
    rarUsable_ =
        WalkRar([f](uint64_t offset, void *buf, size_t n) { return f->ReadAt(offset, buf, n); },
                f->size(), &rar_);
    // The signature at the file's start: a self-extracting archive is
    // read by libarchive alone.
    const int walked = rar_.version == 5 ? ARCHIVE_FORMAT_RAR_V5 : ARCHIVE_FORMAT_RAR;
    if (!rarUsable_ || walked != format_) rarUsable_ = false;
    volumes_ = rarUsable_ ? rar_.volume : true;
  }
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
  switch (format_) {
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

EntryKind Reader::KindOf(archive_entry *e) const {
  const mode_t type = archive_entry_filetype(e);
  if (archive_entry_hardlink_w(e) || archive_entry_hardlink(e)) {
    // A tar hard link of the pax interchange format may carry the data
    // itself (libarchive then gives it a size and makes it a file).
    if (format_ == ARCHIVE_FORMAT_TAR && type == AE_IFREG && archive_entry_size_is_set(e) &&
        archive_entry_size(e) > 0)
      return EntryKind::kData;
    return EntryKind::kHardLink;
  }
  if (type == AE_IFREG) return EntryKind::kData;
  // 7-Zip stores the data of whatever it read under the mode it found: "7zz
  // a -si" records the pipe it read from as a FIFO. 7-Zip extracts such an
  // entry as a file of that data, and so do we.
  if (format_ == ARCHIVE_FORMAT_7ZIP && type != AE_IFDIR && type != AE_IFLNK)
    return EntryKind::kData;
  return EntryKind::kSkipped;
}

std::string Reader::AnsiNameOf(archive_entry *e, const char *archivePath, std::string *utf8) const {
  if (utf8) utf8->clear();
  if (single_) return SingleFileName(archivePath);
  // A CAB name's own bytes, flagged UTF-8 or not: gcab flags Shift-JIS
  // names UTF-8 too, and the rule of AnsiFromBytes tells the two apart.
  if (format_ == ARCHIVE_FORMAT_CAB && index_ >= 0 &&
      static_cast<size_t>(index_) < cabNames_.size()) {
    const CabName &c = cabNames_[static_cast<size_t>(index_)];
    if (archive_entry_size_is_set(e) && archive_entry_size(e) == static_cast<la_int64_t>(c.size))
      return AnsiFromBytes(c.bytes, utf8);
  }
  std::string name = AnsiName(e, unicode_, utf8);
  // 7-Zip names an entry stored without a name ("7zz a -si" with no -si
  // name) after the archive, as it does when it extracts one.
  if (name.empty() && format_ == ARCHIVE_FORMAT_7ZIP) return SingleFileName(archivePath);
  return name;
}

int Reader::Next(archive_entry **e) {
  *e = nullptr;
  if (!a_) return spi::SPI_OTHER_ERROR;
  // Counted before reading, so that a header that fails is not numbered
  // again by the next call.
  if (index_ >= 0x7FFFFFFFL - 1) return spi::SPI_OUT_OF_ORDER;
  if (emptySingle_) {
    // Compressed empty data: one empty file, as 7-Zip shows it.
    if (index_ >= 0) return spi::SPI_END_OF_FILE;
    emptyEntry_ = archive_entry_new();
    if (!emptyEntry_) return spi::SPI_NO_MEMORY;
    archive_entry_set_filetype(emptyEntry_, AE_IFREG);
    archive_entry_set_size(emptyEntry_, 0);
    ++index_;
    LearnFormat();
    single_ = true;
    singleSize_.shown = 0;
    singleSize_.exact = true;
    kind_ = EntryKind::kData;
    dataIndex_ = 0;
    *e = emptyEntry_;
    return spi::SPI_ALL_RIGHT;
  }
  int r = archive_read_next_header(a_, e);
  if (r == ARCHIVE_EOF) return spi::SPI_END_OF_FILE;
  // A warning is about a name's characters; the entry itself is sound.
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
    *e = nullptr;
    return index_ < 0 ? spi::SPI_NOT_SUPPORT : ErrorCode(r);
  }
  ++index_;
  if (index_ == 0) LearnFormat();
  kind_ = KindOf(*e);
  dataIndex_ = -1;
  rarMatched_ = false;
  std::string linkTo;
  if (kind_ == EntryKind::kHardLink)
    linkTo = Key(archive_entry_hardlink_utf8(*e), archive_entry_hardlink_w(*e),
                 archive_entry_hardlink(*e));
  if (rarUsable_) {
    const RarEntry *rec =
        static_cast<size_t>(index_) < rar_.entries.size() ? &rar_.entries[index_] : nullptr;
    const char *u = archive_entry_pathname_utf8(*e);
    const bool dir = archive_entry_filetype(*e) == AE_IFDIR;
    // The same header: RAR 5 by its name (libarchive may add ";n" for a
    // file's version), RAR 4 by its kind and size.
    if (rec && format_ == ARCHIVE_FORMAT_RAR_V5) {
      rarMatched_ = u && std::strncmp(u, rec->name.c_str(), rec->name.size()) == 0;
    } else if (rec) {
      const bool link = archive_entry_filetype(*e) == AE_IFLNK;
      rarMatched_ = rec->dir == dir && (link == (rec->redirect == kRedirUnixLink)) &&
                    (dir || link ||
                     (archive_entry_size_is_set(*e) &&
                      static_cast<uint64_t>(archive_entry_size(*e)) == rec->size));
    }
    if (!rarMatched_) {
      rarUsable_ = false;
    } else if (rec->redirect >= kRedirUnixLink && rec->redirect <= kRedirJunction) {
      // Links to a name, a junction too (libarchive takes it for a file).
      kind_ = EntryKind::kSkipped;
    } else if (rec->redirect == kRedirFileCopy && !rec->dir) {
      // A RAR 5 file copy holds no data: it is that of the earlier member
      // it names, which 7-Zip and unrar extract again under its own name.
      kind_ = EntryKind::kHardLink;
      linkTo = "u" + rec->target;
    }
  }
  if (kind_ == EntryKind::kData) {
    dataIndex_ = index_;
  } else if (kind_ == EntryKind::kHardLink) {
    auto it = linkTo.empty() ? dataOf_.end() : dataOf_.find(linkTo);
    if (it != dataOf_.end()) {
      dataIndex_ = it->second;
    } else if (rarMatched_ && (rar_.entries[index_].redirect == kRedirFileCopy ||
                               rar_.entries[index_].redirect == kRedirHardLink)) {
      // RAR 5 names the member whose data it is: one naming none is listed
      // and fails when extracted.
      kind_ = EntryKind::kNoData;
    }
  }
  const std::string key = Key(archive_entry_pathname_utf8(*e), archive_entry_pathname_w(*e),
                              archive_entry_pathname(*e));
  if (!key.empty()) {
    if (dataIndex_ >= 0) {
      dataOf_[key] = dataIndex_;
    } else {
      dataOf_.erase(key);
    }
  }
  return spi::SPI_ALL_RIGHT;
}

const RarEntry *Reader::RarRecord() const {
  return rarMatched_ ? &rar_.entries[static_cast<size_t>(index_)] : nullptr;
}

bool Reader::Encrypted(archive_entry *e) const {
  if (archive_entry_is_data_encrypted(e) || archive_entry_is_metadata_encrypted(e)) return true;
  const RarEntry *r = RarRecord();
  return r && r->encrypted;
}

int Reader::Refusal() const {
  if (format_ != ARCHIVE_FORMAT_RAR && format_ != ARCHIVE_FORMAT_RAR_V5) return spi::SPI_ALL_RIGHT;
  const RarEntry *r = RarRecord();
  // libarchive's RAR 5 reader does not tell an encrypted member: without
  // the plug-in's own look at its header, its bytes could be ciphertext.
  if (!r) return format_ == ARCHIVE_FORMAT_RAR_V5 ? spi::SPI_NOT_SUPPORT : spi::SPI_ALL_RIGHT;
  if (!r->decodable || r->redirect > kRedirFileCopy) return spi::SPI_NOT_SUPPORT;
  return spi::SPI_ALL_RIGHT;
}

int Reader::Data(const void **buf, size_t *size, int64_t *offset, bool *end) {
  *end = false;
  if (emptySingle_) {
    *buf = nullptr;
    *size = 0;
    *offset = 0;
    *end = true;
    return spi::SPI_ALL_RIGHT;
  }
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
