// axalarc: the archive plug-in over libarchive, for the formats Arclume has
// no plug-in of its own for: 7-Zip, RAR 4 and 5, CAB, ISO 9660 (Joliet
// names too), tar compressed with bzip2, xz, zstd, lzip or LZMA, and single
// files compressed with bzip2, xz, zstd, lzip, LZMA or gzip.
//
// Members reported: regular files, and hard links as files with the data of
// the entry they name (what other readers extract); 7-Zip entries of any
// other kind but folders and symbolic links (7-Zip writes the data of a pipe
// it read as a FIFO entry, and extracts it as a file). Folders, symbolic
// links, devices and the FIFOs of other formats are left out, and a
// member's folders come from its path alone.
//
// position: the number of the member's header in libarchive's order,
// counting every entry from 0. GetFile keeps its reader (see Session): a
// member after the one extracted last is reached by reading on, an earlier
// one by starting again. Sizes past 4 GiB are reported as 0xFFFFFFFF and
// extracted whole.
//
// A single compressed file is listed from its format's own records, without
// decoding it (arc_sizes.h): xz, lzip, zstd with content sizes and LZMA with
// a size in its header give a size the data must then decode to; a gzip
// file shows its ISIZE field (its last member's size modulo 4 GiB); bzip2,
// and zstd or LZMA that record none, show 0, the size not being known.
//
// The packed size: libarchive does not tell it per member, so the archive's
// size is spread over the members in proportion to their sizes (the host
// shows the archive's ratio on every member).
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "spi/arc/arc_detect.h"
#include "spi/arc/arc_names.h"
#include "spi/arc/arc_reader.h"
#include "spi/arc/arc_sizes.h"
#include "spi/common/spi_api.h"
#include "spi/common/spi_bytes.h"
#include "spi/common/spi_common.h"
#include "spi/common/spi_entry.h"
#include "spi/common/spi_plugin.h"
#include "spi/common/spi_lock.h"
#include "spi/common/spi_sink.h"

using namespace spi;  // the convention's error codes
using namespace axalarc;

namespace {

const std::vector<const char *> kInfo = {
    "00AM",
    "axalarc 1.0 (Arclume) 7z / RAR / CAB / ISO archive plug-in (libarchive)",
    "*.7z",
    "7-Zip archive",
    "*.rar",
    "RAR archive",
    "*.cab",
    "CAB archive",
    "*.iso",
    "ISO 9660 image",
    "*.tbz;*.tbz2;*.tb2;*.txz;*.tzst;*.tlz",
    "compressed TAR archive",
    "*.bz2;*.xz;*.zst;*.lz;*.lzma",
    "compressed file or TAR archive",
};

using spi::Clamp32;
using spi::Progress;

uint32_t MemberTime(archive_entry *e) {
  if (!archive_entry_mtime_is_set(e)) return 0;
  return spi::ClampTime(archive_entry_mtime(e));
}

// A member to report: an entry with data, its own or a hard link's target's,
// or a RAR 5 file copy whose data cannot be had (listed; GetFile fails).
bool IsMember(const Reader &r) {
  return r.kind() == EntryKind::kNoData || (r.kind() != EntryKind::kSkipped && r.dataIndex() >= 0);
}

// For the memory output of data whose size no record vouches for (bzip2,
// gzip, zstd and LZMA that record none): the block grows with the data up
// to this many bytes per packed byte (deflate's largest ratio), and never
// less than this floor.
constexpr uint64_t kUnsizedRatio = 1032;
constexpr uint64_t kUnsizedFloor = 1 << 20;

// The size the member's data must come to, or -1 when no record tells it.
int64_t DeclaredSize(const Reader &r, archive_entry *e) {
  if (r.singleFile()) {
    const StreamSize &s = r.singleSize();
    if (!s.exact) return -1;
    // No file decodes to more than this; the data then fails when it ends.
    return s.shown > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(s.shown);
  }
  return archive_entry_size_is_set(e) && archive_entry_size(e) >= 0 ? archive_entry_size(e) : -1;
}

// The largest memory block for a member without a declared size.
uint64_t UnsizedCap(const Reader &r) {
  const uint64_t packed = r.fileSize();
  const uint64_t cap = packed > UINT64_MAX / kUnsizedRatio ? UINT64_MAX : packed * kUnsizedRatio;
  return std::max(cap, kUnsizedFloor);
}

// The member's ANSI name, the archive's own name for a single file.
std::string NameOf(const Reader &r, archive_entry *e, const char *archivePath,
                   std::string *utf8 = nullptr) {
  return r.AnsiNameOf(e, archivePath, utf8);
}

// Throws the bytes away: a listing reads a CAB's data for its checks.
class NullSink : public spi::MemberSink {
 public:
  int Open(const std::string &, spi::SizeIs, uint64_t) override { return SPI_ALL_RIGHT; }
  int Write(const void *, size_t) override { return SPI_ALL_RIGHT; }
  int Hole(uint64_t) override { return SPI_ALL_RIGHT; }
  uint64_t HoleStep() const override { return UINT64_MAX; }
  int Commit() override { return SPI_ALL_RIGHT; }
  void Abort() override {}
};

// Writes the data of the member whose header the reader read last. The
// sink is committed only when every byte came and libarchive's checks of
// the member (CRCs and the like, where the format has them) passed.
int WriteMember(Reader &r, archive_entry *e, const std::string &name, spi::MemberSink &sink,
                const Progress &progress) {
  // Never the bytes of an encrypted member: no engine here decrypts.
  if (r.Encrypted(e)) return SPI_NOT_SUPPORT;
  int rc = r.Refusal();
  if (rc != SPI_ALL_RIGHT) return rc;
  if (r.singleFile() && r.singleSize().broken) return SPI_OUT_OF_ORDER;
  const int64_t size = DeclaredSize(r, e);
  const bool sized = size >= 0;
  const uint64_t total = sized ? static_cast<uint64_t>(size) : 0;
  if (progress.Abort(0, total)) return SPI_ABORT;
  // A declared size is taken at once in memory (error 4 at once when the
  // system cannot give it); without one, the block grows with the data up
  // to a cap, past which the data is not broken but more than this plug-in
  // hands over in memory.
  rc = sized ? sink.Open(name, spi::SizeIs::kExact, total)
             : sink.Open(name, spi::SizeIs::kCap, UnsizedCap(r));
  if (rc != SPI_ALL_RIGHT) return rc;
  if (archive_entry_mtime_is_set(e)) sink.SetTime(archive_entry_mtime(e));
  uint64_t done = 0;
  for (;;) {
    const void *buf;
    size_t n;
    int64_t offset;
    bool end;
    rc = r.Data(&buf, &n, &offset, &end);
    if (rc != SPI_ALL_RIGHT || end) break;
    const uint64_t at = static_cast<uint64_t>(offset);
    // Pieces come in order; one that goes back, or past the declared size,
    // is broken data.
    if (at < done || (sized && (at > total || n > total - at))) {
      rc = SPI_OUT_OF_ORDER;
      break;
    }
    // Holes are written as zeros.
    rc = spi::WriteZeros(sink, at - done);
    if (rc == SPI_ALL_RIGHT) rc = sink.Write(buf, n);
    if (rc != SPI_ALL_RIGHT) break;
    done = at + n;
    if (progress.Abort(done, total)) {
      rc = SPI_ABORT;
      break;
    }
  }
  // A member shorter than declared: only a sparse one ends in a hole.
  if (rc == SPI_ALL_RIGHT && sized && done < total) {
    rc = archive_entry_sparse_count(e) > 0 ? spi::WriteZeros(sink, total - done) : SPI_OUT_OF_ORDER;
  }
  if (rc == SPI_ALL_RIGHT) rc = sink.Commit();
  if (rc != SPI_ALL_RIGHT) sink.Abort();
  return rc;
}

// ---------------------------------------------------------------------------
// Listing

// The reported path and name of a member by the one rule; a file whose
// stored name comes to no file's name (empty, or ending in a separator or
// a dot) is still listed, as "_" in the folder the name gives.
void SplitName(spi::Member *m) {
  if (spi::SplitMemberPath(m->stored, &m->path, &m->name)) return;
  m->stored += m->stored.empty() ? "_" : "\\_";
  if (!m->utf8.empty()) m->utf8 += "/_";
  if (!spi::SplitMemberPath(m->stored, &m->path, &m->name)) {
    m->path.clear();
    m->name = "_";
  }
}

uint32_t DosTimeToUnix(uint32_t dos) {
  FILETIME local, utc;
  if (dos == 0 ||
      !DosDateTimeToFileTime(static_cast<WORD>(dos >> 16), static_cast<WORD>(dos), &local) ||
      !LocalFileTimeToFileTime(&local, &utc))
    return 0;
  const uint64_t t = (static_cast<uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
  const uint64_t kEpoch = 116444736000000000ull;
  return t < kEpoch ? 0 : Clamp32((t - kEpoch) / 10000000);
}

// Members libarchive did not reach, from the RAR headers the plug-in read
// itself (a solid RAR 4 archive: libarchive reads its first member only).
// GetFile fails on them (Session::Unreached).
void ListUnreached(const Reader &r, std::vector<spi::Member> *out, std::vector<uint64_t> *sizes) {
  const std::vector<RarEntry> &entries = r.rar().entries;
  for (size_t i = static_cast<size_t>(r.index() + 1); i < entries.size(); ++i) {
    const RarEntry &e = entries[i];
    if (e.dir || (e.redirect >= kRedirUnixLink && e.redirect <= kRedirJunction)) continue;
    uint64_t size = e.size;
    if (e.redirect == kRedirHardLink || e.redirect == kRedirFileCopy) {
      size = 0;
      for (size_t k = i; k-- > 0;)
        if (entries[k].name == e.target && !entries[k].dir) {
          size = entries[k].size;
          break;
        }
    }
    spi::Member m;
    m.stored = e.utf8 ? spi::Utf8ToAnsi(e.name) : AnsiFromBytes(e.name, &m.utf8);
    if (e.utf8) m.utf8 = e.name;
    SplitName(&m);
    m.method = e.encrypted ? r.method() + "+" : r.method();
    m.position = static_cast<uint32_t>(i);
    m.filesize = Clamp32(size);
    m.timestamp = e.unixTime >= 0 ? spi::ClampTime(e.unixTime) : DosTimeToUnix(e.dosTime);
    out->push_back(m);
    sizes->push_back(size);
  }
}

int ListArchive(const char *path, std::vector<spi::Member> *out) {
  Reader r;
  int rc = r.Open(path);
  if (rc != SPI_ALL_RIGHT) return rc;
  std::vector<uint64_t> sizes;
  // The size and encryption of every entry with data, for the hard links
  // that name it.
  std::map<long, std::pair<uint64_t, bool>> dataOf;
  for (;;) {
    archive_entry *e;
    rc = r.Next(&e);
    if (rc == SPI_END_OF_FILE) break;
    if (rc != SPI_ALL_RIGHT) {
      // A RAR archive whose headers the plug-in read further than
      // libarchive did lists every member they name.
      if (r.rarUsable() && r.rar().entries.size() > static_cast<size_t>(r.index() + 1)) {
        ListUnreached(r, out, &sizes);
        break;
      }
      // The first volume of a RAR archive split into volumes lists what it
      // holds; a member that goes on in the next volume fails when it is
      // extracted (RAR checks every member's CRC). Any other format fails
      // whole: its streams' checks come at their ends, and a damaged one
      // must not be listed as sound.
      if (!out->empty() && r.volumes()) break;
      return rc;
    }
    if (!IsMember(r)) continue;
    uint64_t size = archive_entry_size_is_set(e) && archive_entry_size(e) > 0
                        ? static_cast<uint64_t>(archive_entry_size(e))
                        : 0;
    bool encrypted = r.Encrypted(e);
    if (r.singleFile()) size = r.singleSize().shown;
    if (r.kind() == EntryKind::kNoData) {
      // The size its header declares; GetFile fails.
      size = r.rar().entries[static_cast<size_t>(r.index())].size;
      encrypted = false;
    } else if (r.kind() == EntryKind::kHardLink) {
      auto it = dataOf.find(r.dataIndex());
      if (it == dataOf.end()) continue;
      size = it->second.first;
      encrypted = it->second.second;
    } else {
      dataOf[r.index()] = std::make_pair(size, encrypted);
    }
    spi::Member m;
    m.stored = NameOf(r, e, path, &m.utf8);
    SplitName(&m);
    if (r.readAll() && r.kind() == EntryKind::kData && !encrypted) {
      // The data's checks are passed by reading it.
      NullSink discard;
      rc = WriteMember(r, e, m.name, discard, Progress());
      if (rc != SPI_ALL_RIGHT) return rc;
    }
    m.method = encrypted ? r.method() + "+" : r.method();
    m.position = static_cast<uint32_t>(r.index());
    m.filesize = Clamp32(size);
    m.timestamp = MemberTime(e);
    out->push_back(m);
    sizes.push_back(size);
    // A single file's one entry: reading on would decode it to its end.
    if (r.singleFile()) break;
  }
  uint64_t sum = 0;
  for (uint64_t s : sizes) sum += s;
  const uint64_t archiveSize = r.fileSize();
  for (size_t i = 0; i < out->size(); ++i) {
    // size * archiveSize can pass 64 bits only for archives of exabytes.
    const double share = sum ? static_cast<double>(sizes[i]) / static_cast<double>(sum) : 0.0;
    (*out)[i].compsize = Clamp32(static_cast<uint64_t>(share * static_cast<double>(archiveSize)));
  }
  return SPI_ALL_RIGHT;
}

// ---------------------------------------------------------------------------
// The reader kept between GetFile calls

// The host calls GetFile once per member, in the order it lists them. A
// solid 7-Zip or RAR archive, and every compressed tar, can only be
// decompressed from the start: reading each member from the start costs
// the square of the archive. The reader of the last call is kept instead,
// while the plug-in is loaded (spi::Kept; a Save of ours holds it loaded),
// and reads on when the next member asked for lies after the one it gave
// last.
class Session {
 public:
  Session() = default;
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  int Extract(const char *path, uint32_t position, spi::MemberSink &sink,
              const Progress &progress) {
    spi::Locked hold(lock_);
    int rc;
    try {
      rc = ExtractLocked(path, position, sink, progress);
    } catch (const std::bad_alloc &) {
      reader_.Close();
      rc = SPI_NO_MEMORY;
    } catch (...) {
      // Whatever went wrong, the next call starts again.
      reader_.Close();
      rc = SPI_OTHER_ERROR;
    }
    reader_.Detach();
    return rc;
  }

 private:
  // Brings the reader to the entry numbered want: reading on when it stands
  // before it, from the start otherwise.
  int Reach(const char *path, long want, archive_entry **e) {
    bool goOn = reader_.open() && path_ == path && want > reader_.index() && reader_.Reattach(path);
    for (;;) {
      if (!goOn) {
        reader_.Close();
        path_.clear();
        int rc = reader_.Open(path);
        if (rc != SPI_ALL_RIGHT) return rc;
        path_ = path;
      }
      int rc = SPI_ALL_RIGHT;
      // libarchive's 7-Zip reader skips the members before the first one
      // whose data is read by counting their bytes, and decodes them when
      // that data is read; past some tens of MB in one solid block this
      // fails ("Truncated 7-Zip file body", bsdtar too). Reading the data of
      // the first member passed starts the decoder, and later members are
      // skipped by decoding them as they come, which works.
      bool started = goOn;
      while (rc == SPI_ALL_RIGHT && reader_.index() < want) {
        rc = reader_.Next(e);
        if (rc == SPI_ALL_RIGHT && !started && reader_.index() < want &&
            reader_.kind() == EntryKind::kData && reader_.method() == "7z" &&
            !reader_.Encrypted(*e)) {
          started = true;
          rc = Drain();
        }
      }
      if (rc == SPI_ALL_RIGHT) return rc;
      reader_.Close();
      // Reading on can fail where a fresh reader would not (skipping an
      // encrypted member's data, for one): once more from the start.
      if (!goOn) return rc == SPI_END_OF_FILE ? SPI_OUT_OF_ORDER : rc;
      goOn = false;
    }
  }

  // Reads and drops the data of the entry read last.
  int Drain() {
    for (;;) {
      const void *buf;
      size_t n;
      int64_t offset;
      bool end;
      int rc = reader_.Data(&buf, &n, &offset, &end);
      if (rc != SPI_ALL_RIGHT || end) return rc;
    }
  }

  int ExtractLocked(const char *path, uint32_t position, spi::MemberSink &sink,
                    const Progress &progress) {
    if (position > 0x7FFFFFFFu) return SPI_OUT_OF_ORDER;
    archive_entry *e = nullptr;
    int rc = Reach(path, static_cast<long>(position), &e);
    if (rc != SPI_ALL_RIGHT) return Unreached(path, position, rc);
    if (!IsMember(reader_) || reader_.kind() == EntryKind::kNoData) return SPI_OUT_OF_ORDER;
    const std::string name = NameOf(reader_, e, path);
    if (reader_.kind() == EntryKind::kHardLink) {
      // The data is that of the entry the link names, an earlier one: the
      // reader starts again for it, and the file takes the link's name.
      const long target = reader_.dataIndex();
      rc = Reach(path, target, &e);
      if (rc != SPI_ALL_RIGHT) return rc;
      if (reader_.index() != target || reader_.kind() != EntryKind::kData) return SPI_OUT_OF_ORDER;
    }
    rc = WriteMember(reader_, e, name, sink, progress);
    // After a failure in the middle of the data, where the reader stands is
    // not known: the next call starts again.
    if (rc != SPI_ALL_RIGHT && rc != SPI_NOT_SUPPORT) reader_.Close();
    return rc;
  }

  // The error for a member libarchive does not reach: SPI_NOT_SUPPORT when
  // the RAR headers the plug-in reads itself say it is one libarchive does
  // not read (a solid RAR 4 member, or one after it, an older RAR method,
  // an encrypted one), rc otherwise.
  static int Unreached(const char *path, uint32_t position, int rc) {
    if (rc == SPI_FILE_READ_ERROR || rc == SPI_NO_MEMORY) return rc;
    ArchiveFile f;
    if (f.Attach(path) != SPI_ALL_RIGHT) return rc;
    RarArchive rar;
    ArchiveFile *pf = &f;
    if (!WalkRar([pf](uint64_t offset, void *buf, size_t n) { return pf->ReadAt(offset, buf, n); },
                 f.size(), &rar) ||
        position >= rar.entries.size())
      return rc;
    for (size_t i = 0; i <= position; ++i) {
      const RarEntry &x = rar.entries[i];
      if (rar.version == 4 && x.solid) return SPI_NOT_SUPPORT;
    }
    const RarEntry &x = rar.entries[position];
    if (!x.decodable || x.encrypted || x.redirect > kRedirFileCopy) return SPI_NOT_SUPPORT;
    return rc;
  }

  spi::Lock lock_;
  Reader reader_;
  std::string path_;
};

Session &TheSession() { return spi::Kept<Session>(); }

// Archives on disk, from their first byte.
int ListInput(LPCSTR buf, LONG_PTR len, unsigned flag, std::vector<spi::Member> *members) {
  if (!buf) return SPI_OTHER_ERROR;
  if ((flag & 7) != 0 || len != 0) return SPI_NO_FUNCTION;
  return ListArchive(buf, members);
}

int ExtractRequest(spi::Request &req) {
  spi::MemberSink &sink = req.target.SinkNamedBy(ListInput, req.archive, req.position);
  return TheSession().Extract(req.archive, req.position, sink, req.progress);
}

bool DetectHead(const uint8_t *head, size_t n) { return Detect(head, n); }

const spi::Plugin kPlugin = {
    kInfo,
    "axalarc",
    "axalarc 1.0\r\n\r\nReads 7-Zip, RAR 4 and 5, CAB and ISO 9660 archives, TAR archives "
    "compressed with bzip2, xz, zstd or lzip, and single compressed files for Arclume, "
    "through libarchive.\r\n\r\nEncrypted archives and members are not read.",
    kDetectBytes,
    DetectHead,
    nullptr,
    ListInput,
    nullptr,
    ExtractRequest,
};

}  // namespace

SPI_PLUGIN(kPlugin)
