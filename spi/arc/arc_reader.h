// One libarchive reader over one archive file, header by header.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "spi/arc/arc_cab.h"
#include "spi/arc/arc_file.h"
#include "spi/arc/arc_rar.h"
#include "spi/arc/arc_sizes.h"

namespace axalarc {

// What an entry is to the host.
enum class EntryKind {
  kSkipped,   // a folder, a symbolic link, a device: no member
  kData,      // a member with its own data
  kHardLink,  // a member whose data is that of an earlier entry
  kNoData,    // a member whose data cannot be had: a RAR 5 file copy of no earlier entry
};

class Reader {
 public:
  Reader() = default;
  ~Reader() { Close(); }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  // Opens the archive at path, its file attached for this call. SPI code:
  // SPI_NOT_SUPPORT for data that is none of our formats.
  int Open(const char *path);
  void Close();
  bool open() const { return a_ != nullptr; }

  // Takes the file again for another call on the open reader; false when
  // the file cannot be opened or is no longer the same.
  bool Reattach(const char *path) { return file_ && file_->Attach(path) == 0; }
  void Detach() {
    if (file_) file_->Detach();
  }

  // Reads the next header: SPI_ALL_RIGHT with *e set, SPI_END_OF_FILE after
  // the last, or an error code, after which the reader is of no more use.
  int Next(archive_entry **e);
  // The number of the header read last, counting every entry (folders and
  // links too) from 0; -1 before the first.
  long index() const { return index_; }
  // What the entry read last is, and the number of the entry whose data it
  // has: its own, or for a hard link the entry it names (-1 when no entry
  // before it has that name and data).
  EntryKind kind() const { return kind_; }
  long dataIndex() const { return dataIndex_; }
  // Whether the entry read last is encrypted: libarchive's flags, or for
  // RAR 5 (whose reader does not set them) the file header's encryption
  // record.
  bool Encrypted(archive_entry *e) const;
  // SPI_NOT_SUPPORT when the data of the entry read last is not for
  // libarchive to decode (a RAR 1.5 to 2.6 method, a RAR 5 header this
  // plug-in could not read itself, so that it cannot tell whether the data
  // is encrypted), SPI_ALL_RIGHT otherwise.
  int Refusal() const;
  // The RAR file headers read by the plug-in itself (arc_rar.h), and
  // whether they agree with libarchive's entries so far.
  const RarArchive &rar() const { return rar_; }
  bool rarUsable() const { return rarUsable_; }
  // The name of the entry read last in the ANSI code page (for a single
  // compressed file, the archive's name less its extension).
  std::string AnsiNameOf(archive_entry *e, const char *archivePath,
                         std::string *utf8 = nullptr) const;

  // The data of the member whose header was read last, in pieces: each
  // piece at its offset in the member (holes between pieces are zeros).
  // SPI_ALL_RIGHT with *end set after the last piece.
  int Data(const void **buf, size_t *size, int64_t *offset, bool *end);

  // What the format is, known after the first header.
  bool unicodeNames() const { return unicode_; }
  bool singleFile() const { return single_; }
  // A single file's size as its format records it (see arc_sizes.h).
  const StreamSize &singleSize() const { return singleSize_; }
  // A format whose archives may be split into volumes (RAR).
  bool volumes() const { return volumes_; }
  // A format whose checks a listing must read all data for (CAB).
  bool readAll() const { return readAll_; }
  const std::string &method() const { return method_; }
  uint64_t fileSize() const { return file_ ? file_->size() : 0; }

 private:
  enum class Formats { kProbe, kArchive, kTar, kSingle };
  archive *NewArchive(Formats formats);
  int Probe(int *filter, int *filters, bool *tar, bool *empty);
  int ErrorCode(int r) const;
  void LearnFormat();
  EntryKind KindOf(archive_entry *e) const;
  const RarEntry *RarRecord() const;

  archive *a_ = nullptr;
  std::unique_ptr<ArchiveFile> file_;
  long index_ = -1;
  EntryKind kind_ = EntryKind::kSkipped;
  long dataIndex_ = -1;
  // Every name read so far, to the entry holding its data: a hard link
  // names an earlier entry by its path.
  std::map<std::string, long> dataOf_;
  bool unicode_ = false;
  bool single_ = false;
  bool volumes_ = false;
  bool readAll_ = false;
  int format_ = 0;
  StreamSize singleSize_;
  std::vector<CabName> cabNames_;
  std::string method_;
  RarArchive rar_;
  bool rarUsable_ = false;
  // Empty data under a compressor: the one entry is made here.
  bool emptySingle_ = false;
  archive_entry *emptyEntry_ = nullptr;
  // The RAR record of the entry read last agrees with it.
  bool rarMatched_ = false;
};

}  // namespace axalarc
