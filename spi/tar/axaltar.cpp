// axaltar: the TAR and TAR.GZ archive plug-in.
//
// Members reported: regular files ('0', NUL, '7'), sparse files in GNU
// tar's four forms (old GNU 'S', pax 0.0, 0.1 and 1.0) under their own names
// and sizes, their holes extracted as zeros, and hard links ('1') to an
// earlier file of the archive, as a copy of that file's bytes (what GNU tar
// and bsdtar leave on disk); a link that names no earlier file is not
// listed. Directories, symbolic links, devices and FIFOs are left out, and
// a member's folders come from its path alone.
//
// position: the offset in the tar stream (decompressed, for .tar.gz) of the
// member's first header, its 'L' or 'x' headers included, when that fits in
// 32 bits. Headers lie on 512-byte boundaries, so such an offset is even;
// beyond 4 GiB the position is (offset / 512) * 2 + 1, which reaches 1 TiB.
// 0xFFFFFFFF marks a member beyond that, which GetFile refuses.
//
// An archive ends with its end-of-archive block (one zero block is enough),
// or where its data ends after a member's data and padding, as GNU tar and
// bsdtar read it; data that stops inside a member is broken.
// A .tar.gz is listed by decoding all of it, and its gzip CRC-32 is checked.
// Listing a .tar.gz also leaves its random-access index (tgz_cache.h), with
// which GetFile reaches any member without decoding from the start; the
// index holds each member's CRC-32, and a member decoded from a resume point
// is reported only when its bytes match it. A small .tar.gz is decoded from
// its start to its end for every member, under the gzip CRC.
//
// A gzip file whose data is no tar (its first 512 bytes are neither a tar
// header nor the zero block that ends an empty archive) is one member,
// "gzip", at position 0: named after the archive without its ".gz", else by
// the name gzip stored in its header, else the archive's name with "_"
// added; its size is what decoding gives (the header's ISIZE is only the
// size modulo 4 GiB), its time the header's MTIME. Listing it decodes all of
// it, and every gzip member's CRC-32 and length must match before a listing
// or an extraction succeeds; GetFile streams it, with no index.
#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "spi/common/spi_api.h"
#include "spi/common/spi_bytes.h"
#include "spi/common/spi_common.h"
#include "spi/common/spi_entry.h"
#include "spi/common/spi_output.h"
#include "spi/tar/inflater.h"
#include "spi/tar/streams.h"
#include "spi/tar/tar_format.h"
#include "spi/tar/tgz_cache.h"

using namespace spi;  // the convention's error codes

namespace axaltar {
namespace {

const std::vector<const char *> kInfo = {
    "00AM",       "axaltar 1.0 (Arclume) TAR / TAR.GZ archive plug-in",
    "*.tar",      "TAR archive",
    "*.tgz;*.gz", "gzip-compressed TAR archive or file",
};

enum class Kind { kNone, kTar, kTgz, kGzip };

// Below this much tar stream a .tar.gz is decoded from its start for every
// member: that costs less than keeping an index.
constexpr uint64_t kCacheMin = 256 * 1024;
constexpr uint64_t kMinSpacing = 1 << 20;
// How far past a slot GetFile reads headers to see whether only folders,
// links and the like lie between it and the member.
constexpr uint64_t kInOrderSpan = 64 * 1024;

uint32_t EncodePosition(uint64_t offset) {
  if (offset <= 0xffffffffu) return static_cast<uint32_t>(offset);
  uint64_t block = offset / kBlock;
  if (block >= 0x7fffffffu) return 0xffffffffu;
  return static_cast<uint32_t>(block * 2 + 1);
}

bool DecodePosition(uint32_t pos, uint64_t *offset) {
  if (pos == 0xffffffffu) return false;
  if (pos & 1) {
    *offset = static_cast<uint64_t>(pos >> 1) * kBlock;
    return true;
  }
  *offset = pos;
  return pos % kBlock == 0;
}

bool IsGzip(const uint8_t *p, size_t n) {
  return n >= 3 && p[0] == 0x1f && p[1] == 0x8b && p[2] == 8;
}

// The first block of a tar stream: a header, or the end-of-archive block of
// an archive with nothing in it.
bool StartsTar(const uint8_t *block) {
  if (IsHeader(block)) return true;
  for (size_t i = 0; i < kBlock; ++i)
    if (block[i]) return false;
  return true;
}

// Decodes the start of gzip data (no CRC: it is not all there). *tar tells
// whether a tar stream starts there; the answer is the decoder's status.
Status ProbeGzip(Source *src, bool *tar) {
  *tar = false;
  Inflater inf(src, false);
  Status st = inf.Start();
  if (st != Status::kOk) return st;
  st = inf.Fill(kBlock, kBlock);
  *tar = inf.avail() >= kBlock && StartsTar(inf.data());
  return st;
}

Kind DetectBytes(const uint8_t *p, size_t n) {
  if (IsGzip(p, n)) {
    MemorySource ms(p, n);
    bool tar;
    Status st = ProbeGzip(&ms, &tar);
    if (tar) return Kind::kTgz;
    // Data cut short is only the end of the head we were given.
    const bool decodes = st == Status::kOk || st == Status::kEnd || st == Status::kTruncated;
    return decodes ? Kind::kGzip : Kind::kNone;
  }
  return n >= kBlock && IsHeader(p) ? Kind::kTar : Kind::kNone;
}

// The archive opened for reading; others may read it too (kept open for the
// next call, spi::ArchiveHandle).
struct ArchiveFile {
  spi::ArchiveHandle file;
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit ArchiveFile(const char *path) {
    if (file.Open(path)) h = file.get();
  }
};

// ---------------------------------------------------------------------------
// Where GetFile writes

class Sink {
 public:
  virtual ~Sink() = default;
  // sized: e.realSize is the member's size, which the data is known to be
  // able to hold; else it is only the most the data may come to.
  virtual int Open(const Entry &e, bool sized) = 0;
  virtual int Write(const uint8_t *p, size_t n) = 0;
  // n zero bytes: a sparse file's hole.
  virtual int Hole(uint64_t n) = 0;
  // How much of a hole one call should take (progress is reported between).
  virtual uint64_t HoleStep() const = 0;
  virtual int Commit() = 0;
  virtual void Abort() = 0;
};

// A file in dest, complete or not there at all, named as the listing names
// the member (`reported`), or by the rule alone when it has no such name.
class FileSink : public Sink {
 public:
  FileSink(const char *dest, const std::string *reported)
      : dest_(dest ? dest : ""), reported_(reported) {}

  int Open(const Entry &e, bool) override {
    std::string dir, name;
    if (dest_.empty() || !spi::SplitMemberPath(e.name, &dir, &name)) return SPI_OTHER_ERROR;
    if (reported_) name = *reported_;
    mtime_ = e.mtime;
    return file_.Create(dest_, name);
  }

  int Write(const uint8_t *p, size_t n) override {
    holeAtEnd_ = false;
    return file_.Write(p, n);
  }

  // Holes are not written: the file pointer moves past them (on a sparse
  // file where the file system keeps them; elsewhere Windows gives zeros
  // for what was never written).
  int Hole(uint64_t n) override {
    if (!sparse_) {
      DWORD got = 0;
      DeviceIoControl(file_.Handle(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &got, nullptr);
      sparse_ = true;
    }
    LARGE_INTEGER by;
    by.QuadPart = static_cast<LONGLONG>(n);
    if (n > static_cast<uint64_t>(INT64_MAX) ||
        !SetFilePointerEx(file_.Handle(), by, nullptr, FILE_CURRENT))
      return SPI_FILE_WRITE_ERROR;
    holeAtEnd_ = holeAtEnd_ || n > 0;
    return SPI_ALL_RIGHT;
  }
  uint64_t HoleStep() const override { return UINT64_MAX; }

  int Commit() override {
    // A file that ends in a hole gets its length here.
    if (holeAtEnd_ && !SetEndOfFile(file_.Handle())) {
      file_.Discard();
      return SPI_FILE_WRITE_ERROR;
    }
    FILETIME ft = spi::UnixTimeToFileTime(mtime_);
    const bool timed = mtime_ >= 0 && mtime_ < (INT64_C(1) << 40);
    return file_.Commit(timed ? &ft : nullptr);
  }

  void Abort() override { file_.Discard(); }

 private:
  std::string dest_;
  const std::string *reported_;
  spi::OutputFile file_;
  int64_t mtime_ = 0;
  bool sparse_ = false, holeAtEnd_ = false;
};

// A new local memory block handed to the caller through *dest.
class MemorySink : public Sink {
 public:
  explicit MemorySink(HLOCAL *dest) : out_(dest) {}

  int Open(const Entry &e, bool sized) override {
    return sized ? out_.OpenSized(e.realSize) : out_.OpenGrowing(e.realSize);
  }
  int Write(const uint8_t *p, size_t n) override { return out_.Write(p, n); }
  int Hole(uint64_t n) override {
    static const uint8_t zeros[1 << 16] = {};
    while (n > 0) {
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n, sizeof zeros));
      int rc = out_.Write(zeros, k);
      if (rc != SPI_ALL_RIGHT) return rc;
      n -= k;
    }
    return SPI_ALL_RIGHT;
  }
  uint64_t HoleStep() const override { return 1 << 20; }
  int Commit() override { return out_.Commit(); }
  void Abort() override { out_.Discard(); }

 private:
  spi::MemoryOutput out_;
};

using spi::Progress;

// ---------------------------------------------------------------------------
// A gzip file that holds no tar

// Its one member's name and time, from the archive's name and the gzip
// header. *mtime is -1 when the header gives no time.
void DescribeLone(Source *src, const char *archive, std::string *name, int64_t *mtime) {
  // The fixed header, the largest extra field and room for a name.
  std::vector<uint8_t> head(
      static_cast<size_t>(std::min<uint64_t>(src->Size(), 10 + 2 + 65535 + 4096)));
  long long got = head.empty() ? 0 : src->ReadAt(0, head.data(), head.size());
  const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
  *mtime = n >= 10 && spi::Le32(&head[4]) ? static_cast<int64_t>(spi::Le32(&head[4])) : -1;

  std::string dir, leaf;
  const bool named = archive && spi::SplitMemberPath(archive, &dir, &leaf);
  if (named && leaf.size() > 3 && _stricmp(leaf.c_str() + leaf.size() - 3, ".gz") == 0 &&
      spi::SplitMemberPath(leaf.substr(0, leaf.size() - 3), &dir, name))
    return;
  // The name gzip stored (FNAME), after the extra field (FEXTRA).
  size_t at = 10;
  if (n >= 10 && (head[3] & 4)) at = n >= 12 ? 12 + spi::Le16(&head[10]) : n;
  if (n >= 10 && (head[3] & 8) && at < n) {
    const uint8_t *end = static_cast<const uint8_t *>(std::memchr(&head[at], 0, n - at));
    if (end && spi::SplitMemberPath(std::string(reinterpret_cast<const char *>(&head[at]),
                                                reinterpret_cast<const char *>(end)),
                                    &dir, name))
      return;
  }
  *name = named ? leaf + "_" : "_";
}

// The most a lone gzip file can decode to.
uint64_t LoneLimit(const Source *src) {
  const uint64_t n = src->Size();
  return n > UINT64_MAX / spi::kDeflateMaxRatio ? UINT64_MAX : n * spi::kDeflateMaxRatio;
}

// Decodes all of a lone gzip file, every gzip member's CRC-32 and length
// checked, and gives its bytes to the sink when there is one. Progress goes
// by the bytes of the file read.
int DecodeLone(Source *src, Sink *sink, const Progress &progress, uint64_t *size) {
  Inflater inf(src, true);
  if (inf.Start() != Status::kOk) return SPI_NO_MEMORY;
  uint64_t total = 0;
  for (;;) {
    Status st = inf.Fill(1 << 15);
    const size_t n = inf.avail();
    // Deflate cannot come to more: the rest is no gzip data.
    if (!spi::WithinRatio(total + n, src->Size(), spi::kDeflateMaxRatio)) return SPI_OUT_OF_ORDER;
    if (sink && n) {
      int rc = sink->Write(inf.data(), n);
      if (rc != SPI_ALL_RIGHT) return rc;
    }
    total += n;
    inf.Consume(n);
    if (st == Status::kEnd) break;
    if (st != Status::kOk) return SpiCode(st);
    if (progress.Abort(std::min(inf.inBit() / 8, src->Size()), src->Size())) return SPI_ABORT;
  }
  *size = total;
  return SPI_ALL_RIGHT;
}

int ListLone(Source *src, const char *archive, std::vector<spi::Member> *out) {
  spi::Member m;
  int64_t mtime;
  DescribeLone(src, archive, &m.name, &mtime);
  uint64_t size = 0;
  int rc = DecodeLone(src, nullptr, Progress(), &size);
  if (rc != SPI_ALL_RIGHT) return rc;
  m.method = "gzip";
  m.position = 0;
  m.compsize = spi::Clamp32(src->Size());
  m.filesize = spi::Clamp32(size);
  m.timestamp = spi::ClampTime(mtime);
  out->push_back(m);
  return SPI_ALL_RIGHT;
}

// ---------------------------------------------------------------------------
// Listing

// Chooses the static resume points while a .tar.gz is listed: at most about
// `spacing` bytes before any member, and close before each member whose
// folder differs from the previous member's (where a folder-by-folder
// extraction jumps to).
class IndexBuilder {
 public:
  IndexBuilder(Builder *b, uint64_t spacing) : b_(b), spacing_(spacing) {}

  static void Observe(void *ctx, Inflater *inf) { static_cast<IndexBuilder *>(ctx)->Take(inf); }

  void AtMember(uint64_t start, bool folderChanged) {
    uint64_t gap = start - b_->last();
    if (gap < spacing_ && !(folderChanged && gap >= spacing_ / 4)) return;
    const Snap *best = nullptr;
    for (const Snap &s : ring_)
      if (s.valid && s.rp.outPos <= start && s.rp.outPos > b_->last() &&
          (!best || s.rp.outPos > best->rp.outPos))
        best = &s;
    if (best) b_->Add(best->rp, best->window.data());
  }

 private:
  struct Snap {
    bool valid = false;
    ResumePoint rp;
    std::vector<uint8_t> window;
  };
  void Take(Inflater *inf) {
    Snap &s = ring_[next_++ % 3];
    const uint8_t *w;
    inf->Snapshot(&s.rp, &w);
    s.window.assign(w, w + s.rp.hist);
    s.valid = true;
  }
  Builder *b_;
  uint64_t spacing_;
  Snap ring_[3];
  unsigned next_ = 0;
};

// Reads n bytes of member data and gives their CRC-32.
int CrcOfData(ByteStream &s, uint64_t n, uint32_t *crc) {
  uLong c = crc32(0L, Z_NULL, 0);
  while (n > 0) {
    const uint8_t *p;
    size_t avail;
    int rc = s.Peek(static_cast<size_t>(std::min<uint64_t>(n, 1 << 15)), &p, &avail);
    if (rc != SPI_ALL_RIGHT) return rc;
    if (avail == 0) return SPI_OUT_OF_ORDER;
    size_t take = static_cast<size_t>(std::min<uint64_t>(avail, n));
    c = crc32(c, p, static_cast<uInt>(take));
    s.Advance(take);
    n -= take;
  }
  *crc = static_cast<uint32_t>(c);
  return SPI_ALL_RIGHT;
}

// Lists a tar stream. For a .tar.gz `builder`, when active, receives the
// static resume points and the members' summaries.
int ListStream(ByteStream &s, bool gz, GzStream *gs, Inflater *inf, Builder *builder,
               uint64_t fileSize, std::vector<spi::Member> *out) {
  std::unique_ptr<IndexBuilder> ib;
  if (gz && builder && builder->active()) {
    ib.reset(new IndexBuilder(builder, std::max<uint64_t>(kMinSpacing, fileSize / 128)));
    gs->SetObserver(&IndexBuilder::Observe, ib.get());
  }
  std::vector<uint64_t> spans, sizes;
  std::string prevDir;
  LinkTargets links;
  bool first = true;
  for (;;) {
    Entry e;
    bool end;
    int rc = ReadEntry(s, &e, &end);
    // A plain file whose start is no tar header is another kind of file;
    // gzip data that starts with one, or a first header whose member is
    // damaged, is a damaged archive.
    if (rc != SPI_ALL_RIGHT)
      return first && rc == SPI_OUT_OF_ORDER && !gz && s.Pos() == 0 ? SPI_NOT_SUPPORT : rc;
    if (end && first && !gz && s.Pos() == 0) return SPI_NOT_SUPPORT;  // an empty file
    first = false;
    if (end) break;
    const uint64_t headers = s.Pos() - e.start;
    spi::Member m;
    const bool named = (e.regular || e.hardLink) && spi::SplitMemberPath(e.name, &m.path, &m.name);
    if (named && ib) ib->AtMember(e.start, m.path != prevDir);
    LinkTargets::Target data;
    bool isFile = false, crcTaken = false;
    if (e.regular) {
      data.start = e.start;
      data.size = e.size;
      data.realSize = e.realSize;
      data.mtime = e.mtime;
      if (ib) {
        // The member's CRC for the index: what GetFile checks its bytes by.
        rc = CrcOfData(s, e.size, &data.crc);
        if (rc != SPI_ALL_RIGHT) return rc;
        crcTaken = true;
      }
      isFile = true;
    } else if (e.hardLink) {
      // A hard link is a copy of the file it names, as the tools extract it.
      if (const LinkTargets::Target *t = links.Find(e.link)) {
        data = *t;
        isFile = true;
      }
    }
    links.Saw(e, isFile ? &data : nullptr);
    if (named && isFile) {
      m.stored = e.name;
      m.utf8 = e.utf8Name;
      prevDir = m.path;
      m.method = std::string(e.format) + (gz ? ".gz" : "");
      m.position = EncodePosition(e.start);
      m.filesize = spi::Clamp32(data.realSize);
      m.timestamp = spi::ClampTime(data.mtime);
      spans.push_back(headers + Padded(e.size));
      sizes.push_back(data.realSize);
      out->push_back(m);
      if (ib) {
        MemberSum sum;
        sum.start = e.start;
        sum.size = data.size;
        sum.crc = data.crc;
        sum.data = data.start;
        builder->AddMember(sum);
      }
    }
    rc = s.Skip(crcTaken ? Padded(e.size) - e.size : Padded(e.size));
    if (rc != SPI_ALL_RIGHT) return rc;
  }
  if (gz) {
    // Read to the end of the gzip data: its CRC-32 vouches for every member.
    gs->SetObserver(nullptr, nullptr);
    for (;;) {
      Status st = inf->Fill(1 << 15);
      if (st == Status::kEnd) break;
      if (st != Status::kOk) return SpiCode(st);
      inf->Consume(inf->avail());
    }
  }
  // The packed size of a plain tar's member: the bytes it takes in the
  // archive (headers, data, padding). A .tar.gz does not say what each
  // member's bytes take: the archive's size is spread over the members in
  // proportion to their sizes, as the libarchive plug-in does, and no
  // member gets more than its bytes in the tar stream at the archive's
  // compression (a hard link's header, a sparse file's stored data; a tiny
  // member's ratio shows at most its header's weight, not 60 times its size).
  const uint64_t streamLen = s.Pos() + (gz ? inf->avail() : 0);
  double sizeSum = 0;
  for (uint64_t n : sizes) sizeSum += static_cast<double>(n);
  for (size_t i = 0; i < out->size(); ++i) {
    uint64_t span = spans[i];
    if (gz && streamLen > 0) {
      const double f = static_cast<double>(fileSize);
      const double byShare = sizeSum > 0 ? static_cast<double>(sizes[i]) / sizeSum * f : 0.0;
      const double byBytes = static_cast<double>(span) / static_cast<double>(streamLen) * f;
      span = std::max<uint64_t>(1, static_cast<uint64_t>(std::min(byShare, byBytes)));
    }
    (*out)[i].compsize = spi::Clamp32(span);
  }
  return SPI_ALL_RIGHT;
}

bool WantCache(const Identity &id) {
  uint32_t isize = spi::Le32(&id.tail[4]);
  // ISIZE is the stream's size modulo 4 GiB: the file's size stands in for it.
  return id.size >= kCacheMin || isize >= kCacheMin;
}

int ListSource(Source *src, const char *path, HANDLE h, std::vector<spi::Member> *out) {
  uint8_t head[3] = {};
  long long got = src->ReadAt(0, head, sizeof head);
  if (got < 0) return SPI_FILE_READ_ERROR;
  if (!IsGzip(head, static_cast<size_t>(got))) {
    PlainStream ps(src, 0);
    return ListStream(ps, false, nullptr, nullptr, nullptr, src->Size(), out);
  }
  bool tar;
  if (ProbeGzip(src, &tar) == Status::kNoMemory) return SPI_NO_MEMORY;
  // Data that does not decode is listed as a lone file too: decoding all of
  // it tells what is wrong.
  if (!tar) return ListLone(src, path, out);
  Inflater inf(src, true);
  if (inf.Start() != Status::kOk) return SPI_NO_MEMORY;
  GzStream gs(&inf);
  Builder builder;
  std::string cachePath;
  if (path && h != INVALID_HANDLE_VALUE) {
    Identity id;
    if (ReadIdentity(h, src, &id) && WantCache(id)) {
      cachePath = CachePath(path);
      Cache existing;
      // A sound, complete index of this very archive is kept, with its slots.
      if (!(existing.Open(cachePath, id, src) && existing.complete())) {
        existing.Close();
        builder.Begin(cachePath, id);
      }
    }
  }
  int rc = ListStream(gs, true, &gs, &inf, &builder, src->Size(), out);
  uint8_t trailer[8];
  if (rc == SPI_ALL_RIGHT && builder.active() && inf.lastTrailer() != UINT64_MAX &&
      src->ReadAt(inf.lastTrailer(), trailer, 8) == 8) {
    builder.SetTrailer(inf.lastTrailer(), trailer);
    builder.Commit(true, nullptr, nullptr);
  } else
    builder.Abort();
  return rc;
}

int ListArchive(LPCSTR buf, LONG_PTR len, unsigned flag, std::vector<spi::Member> *out) {
  if (!buf) return SPI_OTHER_ERROR;
  if ((flag & 7) == SPI_INPUT_MEMORY) {
    if (len <= 0) return SPI_NOT_SUPPORT;
    MemorySource ms(reinterpret_cast<const uint8_t *>(buf), static_cast<uint64_t>(len));
    return ListSource(&ms, nullptr, INVALID_HANDLE_VALUE, out);
  }
  if ((flag & 7) != 0) return SPI_NO_FUNCTION;
  // Positions are offsets in the archive's own stream; an archive that
  // starts further into its file is not handled.
  if (len != 0) return SPI_NO_FUNCTION;
  ArchiveFile f(buf);
  if (f.h == INVALID_HANDLE_VALUE) return SPI_FILE_READ_ERROR;
  HandleSource src(f.h);
  if (!src.ok()) return SPI_FILE_READ_ERROR;
  return ListSource(&src, buf, f.h, out);
}

// ---------------------------------------------------------------------------
// Extraction

// Writes the data of member e, whose headers were just read, giving the
// CRC-32 of its stored bytes; the caller commits the sink once the bytes
// are known to be good. The sink is opened only once the stored size is one
// the data can hold (at most maxSize bytes). A sparse file's holes come as
// zeros, and count for the progress as its data does.
int ExtractData(ByteStream &s, Sink &sink, const Progress &progress, uint64_t maxSize,
                const Entry &e, uint32_t *crc) {
  if (e.size > maxSize) return SPI_OUT_OF_ORDER;
  const uint64_t total = e.realSize;
  if (progress.Abort(0, total)) return SPI_ABORT;
  int rc = sink.Open(e, true);
  if (rc != SPI_ALL_RIGHT) return rc;
  std::vector<Extent> whole;
  if (!e.sparse) whole.push_back({0, e.size});
  const std::vector<Extent> &extents = e.sparse ? e.extents : whole;
  uLong c = crc32(0L, Z_NULL, 0);
  uint64_t done = 0;  // bytes of the file given
  auto hole = [&](uint64_t upTo) -> int {
    while (done < upTo) {
      const uint64_t n = std::min(upTo - done, sink.HoleStep());
      int r = sink.Hole(n);
      if (r != SPI_ALL_RIGHT) return r;
      done += n;
      if (done < total && progress.Abort(done, total)) return SPI_ABORT;
    }
    return SPI_ALL_RIGHT;
  };
  for (size_t k = 0; k < extents.size() && rc == SPI_ALL_RIGHT; ++k) {
    rc = hole(extents[k].offset);
    uint64_t left = extents[k].length;
    while (rc == SPI_ALL_RIGHT && left > 0) {
      const uint8_t *p;
      size_t avail;
      rc = s.Peek(static_cast<size_t>(std::min<uint64_t>(left, 1 << 15)), &p, &avail);
      if (rc == SPI_ALL_RIGHT && avail == 0) rc = SPI_OUT_OF_ORDER;
      if (rc != SPI_ALL_RIGHT) break;
      size_t take = static_cast<size_t>(std::min<uint64_t>(avail, left));
      c = crc32(c, p, static_cast<uInt>(take));
      rc = sink.Write(p, take);
      if (rc != SPI_ALL_RIGHT) break;
      s.Advance(take);
      left -= take;
      done += take;
      if (done < total && progress.Abort(done, total)) rc = SPI_ABORT;
    }
  }
  if (rc == SPI_ALL_RIGHT) rc = hole(total);
  *crc = static_cast<uint32_t>(c);
  if (rc == SPI_ALL_RIGHT && progress.Abort(total, total)) rc = SPI_ABORT;
  if (rc != SPI_ALL_RIGHT) sink.Abort();
  return rc;
}

// Reads the member whose first header is at the stream's position and
// writes its data (see ExtractData), under the name `as` when given (a
// hard link's, whose data this member holds).
int ExtractHere(ByteStream &s, Sink &sink, const Progress &progress, uint64_t maxSize, Entry *e,
                uint32_t *crc, const std::string *as = nullptr) {
  uint64_t at = s.Pos();
  bool end;
  int rc = ReadEntry(s, e, &end);
  if (rc != SPI_ALL_RIGHT) return rc;
  if (end || !e->regular || e->start != at) return SPI_OUT_OF_ORDER;
  if (as) e->name = *as;
  return ExtractData(s, sink, progress, maxSize, *e, crc);
}

// Where the data of the hard link whose header is at linkStart lies: the
// start of the member it names, found by walking the archive's headers from
// its start (the stream is at offset 0). SPI_OUT_OF_ORDER when it names none.
int FindLinkData(ByteStream &s, uint64_t linkStart, uint64_t *dataStart) {
  LinkTargets links;
  while (s.Pos() <= linkStart) {
    Entry e;
    bool end;
    int rc = ReadEntry(s, &e, &end);
    if (rc != SPI_ALL_RIGHT) return rc;
    if (end) break;
    LinkTargets::Target own;
    const LinkTargets::Target *data = nullptr;
    if (e.regular) {
      own.start = e.start;
      data = &own;
    } else if (e.hardLink) {
      data = links.Find(e.link);
    }
    if (e.start == linkStart) {
      if (!e.hardLink || !data) return SPI_OUT_OF_ORDER;
      *dataStart = data->start;
      return SPI_ALL_RIGHT;
    }
    if (data) own = *data;
    links.Saw(e, data ? &own : nullptr);
    rc = s.Skip(Padded(e.size));
    if (rc != SPI_ALL_RIGHT) return rc;
  }
  return SPI_OUT_OF_ORDER;
}

// The sink kept only when the bytes match the member's summary.
int CommitIfMatches(Sink &sink, const Entry &e, uint32_t crc, const MemberSum &sum) {
  if (e.size != sum.size || crc != sum.crc) {
    sink.Abort();
    return SPI_OUT_OF_ORDER;
  }
  int rc = sink.Commit();
  if (rc != SPI_ALL_RIGHT) sink.Abort();
  return rc;
}

// Moves the stream on to target. With `look`, reads the headers in between
// and sets *noMember when none of them is a member's: then the slot the
// decoder was taken up from served this extraction in order, and moves on
// with it, instead of staying as a place to come back to.
int SkipTo(GzStream &gs, uint64_t target, bool look, bool *noMember) {
  *noMember = look;
  while (*noMember && gs.Pos() < target) {
    Entry e;
    bool end;
    int rc = ReadEntry(gs, &e, &end);
    if (rc != SPI_ALL_RIGHT) return rc;
    if (end || e.regular || e.hardLink) *noMember = false;
    if (gs.Pos() > target) return SPI_OUT_OF_ORDER;
    rc = gs.Skip(std::min<uint64_t>(Padded(e.size), target - gs.Pos()));
    if (rc != SPI_ALL_RIGHT) return rc;
  }
  if (gs.Pos() > target) return SPI_OUT_OF_ORDER;
  return gs.Skip(target - gs.Pos());
}

typedef std::shared_ptr<const MemberTable> Members;

// The decoder's state right after the member extracted last, with the
// members' summaries of its archive. It lives while the plug-in is loaded
// (spi::Kept): members taken in order within one load (a Save of ours holds
// one) follow on from it, without reading or writing the index file. Only the
// archive of the same path and identity, and a member at or shortly after
// that point, use it; the member's bytes still have to match its summary.
class Continuation {
 public:
  Continuation() { InitializeCriticalSection(&lock_); }
  ~Continuation() { DeleteCriticalSection(&lock_); }
  Continuation(const Continuation &) = delete;
  Continuation &operator=(const Continuation &) = delete;

  bool Get(const char *path, const Identity &id, uint64_t target, ResumePoint *rp,
           std::vector<uint8_t> *window, Members *members) {
    Guard g(&lock_);
    if (!valid_ || path_ != path || !(id_ == id) || target < rp_.outPos ||
        target - rp_.outPos > kInOrderSpan)
      return false;
    *rp = rp_;
    *window = window_;
    *members = members_;
    return true;
  }

  void Keep(const char *path, const Identity &id, const ResumePoint &rp, const uint8_t *window,
            const Members &members) {
    Guard g(&lock_);
    valid_ = false;
    path_ = path;
    id_ = id;
    rp_ = rp;
    window_.assign(window, window + rp.hist);
    members_ = members;
    valid_ = true;
  }

  void Forget() {
    Guard g(&lock_);
    valid_ = false;
    members_.reset();
  }

 private:
  struct Guard {
    explicit Guard(CRITICAL_SECTION *c) : c_(c) { EnterCriticalSection(c_); }
    ~Guard() { LeaveCriticalSection(c_); }
    CRITICAL_SECTION *c_;
  };
  CRITICAL_SECTION lock_;
  bool valid_ = false;
  std::string path_;
  Identity id_;
  ResumePoint rp_;
  std::vector<uint8_t> window_;
  Members members_;
};

Continuation &LastMember() { return spi::Kept<Continuation>(); }

// The decoder's state right after member e, whose data was just read: past
// its padding, where the next header starts. False when the padding is not
// there.
bool StateAfter(GzStream &gs, const Inflater &inf, const Entry &e, ResumePoint *rp,
                const uint8_t **window) {
  if (gs.Skip(Padded(e.size) - e.size) != SPI_ALL_RIGHT) return false;
  inf.Snapshot(rp, window);
  return true;
}

// Extracts the member at target from the state kept after the previous one.
// SPI_OUT_OF_ORDER also when there is no such state or it does not serve.
int ExtractFollowing(const char *path, const Identity &id, HandleSource *src, uint64_t target,
                     Sink &sink, const Progress &progress) {
  ResumePoint rp;
  std::vector<uint8_t> window;
  Members members;
  if (!LastMember().Get(path, id, target, &rp, &window, &members) || !members)
    return SPI_OUT_OF_ORDER;
  const MemberSum *sum = FindMember(*members, target);
  // A hard link goes through the index, to the member that holds its data.
  if (!sum || sum->data != sum->start) return SPI_OUT_OF_ORDER;
  Inflater inf(src, false);
  GzStream gs(&inf);
  gs.SetExact(true);
  if (inf.Resume(rp, window.data()) != Status::kOk) return SPI_OUT_OF_ORDER;
  Entry e;
  uint32_t crc = 0;
  int rc = gs.Pos() <= target ? gs.Skip(target - gs.Pos()) : SPI_OUT_OF_ORDER;
  if (rc == SPI_ALL_RIGHT) rc = ExtractHere(gs, sink, progress, sum->size, &e, &crc);
  if (rc == SPI_ALL_RIGHT) rc = CommitIfMatches(sink, e, crc, *sum);
  const uint8_t *w;
  if (rc == SPI_ALL_RIGHT && StateAfter(gs, inf, e, &rp, &w))
    LastMember().Keep(path, id, rp, w, members);
  return rc;
}

// Decodes a .tar.gz from its start, extracts the member at target and
// decodes on to the end of the gzip data, whose CRC-32 then vouches for the
// member's bytes. A hard link's data is found by a walk over the headers
// before it, and decoded again from the start.
int ExtractFromStart(Source *src, uint64_t target, Sink &sink, const Progress &progress) {
  const uint64_t maxSize = src->Size() * spi::kDeflateMaxRatio;
  std::unique_ptr<Inflater> inf(new Inflater(src, true));
  if (inf->Start() != Status::kOk) return SPI_NO_MEMORY;
  std::unique_ptr<GzStream> gs(new GzStream(inf.get()));
  Entry e;
  bool end;
  uint32_t crc = 0;
  int rc = gs->Skip(target);
  if (rc == SPI_ALL_RIGHT) rc = ReadEntry(*gs, &e, &end);
  if (rc != SPI_ALL_RIGHT) return rc;
  if (end || e.start != target || !(e.regular || e.hardLink)) return SPI_OUT_OF_ORDER;
  if (e.regular) {
    rc = ExtractData(*gs, sink, progress, maxSize, e, &crc);
  } else {
    uint64_t dataAt = 0;
    {
      Inflater again(src, true);
      if (again.Start() != Status::kOk) return SPI_NO_MEMORY;
      GzStream walk(&again);
      rc = FindLinkData(walk, target, &dataAt);
      if (rc != SPI_ALL_RIGHT) return rc;
    }
    gs.reset();
    inf.reset(new Inflater(src, true));
    if (inf->Start() != Status::kOk) return SPI_NO_MEMORY;
    gs.reset(new GzStream(inf.get()));
    const std::string name = e.name;
    rc = gs->Skip(dataAt);
    if (rc == SPI_ALL_RIGHT) rc = ExtractHere(*gs, sink, progress, maxSize, &e, &crc, &name);
  }
  if (rc != SPI_ALL_RIGHT) return rc;
  for (;;) {
    Status st = inf->Fill(1 << 15);
    if (st == Status::kEnd) break;
    if (st != Status::kOk) {
      sink.Abort();
      return SpiCode(st);
    }
    inf->Consume(inf->avail());
  }
  rc = sink.Commit();
  if (rc != SPI_ALL_RIGHT) sink.Abort();
  return rc;
}

// Reads the headers of the member at target through the index into *e.
int ReadIndexed(Source *src, uint64_t target, Cache &cache, Entry *e) {
  Inflater inf(src, false);
  GzStream gs(&inf);
  gs.SetExact(true);
  bool resumed = false;
  for (const Point &p : cache.Candidates(target)) {
    ResumePoint rp;
    std::vector<uint8_t> window;
    if (cache.Load(p, &rp, &window) && inf.Resume(rp, window.data()) == Status::kOk) {
      resumed = true;
      break;
    }
  }
  if (!resumed && inf.Start() != Status::kOk) return SPI_NO_MEMORY;
  bool end;
  int rc = gs.Pos() <= target ? gs.Skip(target - gs.Pos()) : SPI_OUT_OF_ORDER;
  if (rc == SPI_ALL_RIGHT) rc = ReadEntry(gs, e, &end);
  if (rc == SPI_ALL_RIGHT && (end || e->start != target)) rc = SPI_OUT_OF_ORDER;
  return rc;
}

// One try through the index. SPI_OUT_OF_ORDER with *retry set when the index
// led nowhere good: it is removed, and a new one may serve. A hard link's
// data is extracted from the member it names, under the link's name.
int ExtractIndexed(const char *path, const Identity &id, HandleSource *src, uint64_t target,
                   Cache &cache, Sink &sink, const Progress &progress, bool *retry) {
  *retry = false;
  Members members = cache.members();
  const MemberSum *sum = FindMember(*members, target);
  // The listing that wrote the index saw every member: none starts there.
  if (!sum) return SPI_OUT_OF_ORDER;
  Entry link;
  const bool isLink = sum->data != sum->start;
  if (isLink) {
    int rc = ReadIndexed(src, target, cache, &link);
    if (rc == SPI_ALL_RIGHT && !link.hardLink) rc = SPI_OUT_OF_ORDER;
    if (rc == SPI_OUT_OF_ORDER) *retry = true;
    if (rc != SPI_ALL_RIGHT) return rc;
    target = sum->data;
    sum = FindMember(*members, target);
    if (!sum || sum->data != sum->start) {
      *retry = true;
      return SPI_OUT_OF_ORDER;
    }
  }

  Inflater inf(src, false);
  GzStream gs(&inf);
  gs.SetExact(true);
  int resumedSlot = -1;
  bool resumed = false;
  for (const Point &p : cache.Candidates(target)) {
    ResumePoint rp;
    std::vector<uint8_t> window;
    if (cache.Load(p, &rp, &window) && inf.Resume(rp, window.data()) == Status::kOk) {
      resumed = true;
      resumedSlot = p.slot;
      break;
    }
  }
  if (!resumed && inf.Start() != Status::kOk) return SPI_NO_MEMORY;

  Entry e;
  uint32_t crc = 0;
  bool inOrder = false;
  int rc = SkipTo(gs, target, resumedSlot >= 0 && target - gs.Pos() <= kInOrderSpan, &inOrder);
  if (!inOrder) resumedSlot = -1;
  if (rc == SPI_ALL_RIGHT)
    rc = ExtractHere(gs, sink, progress, sum->size, &e, &crc, isLink ? &link.name : nullptr);
  if (rc == SPI_ALL_RIGHT) rc = CommitIfMatches(sink, e, crc, *sum);
  if (rc == SPI_OUT_OF_ORDER) {
    // Data that does not decode, no member where one should be, or bytes
    // other than the listing's: the index is not trusted again.
    *retry = true;
    return rc;
  }
  if (rc != SPI_ALL_RIGHT || isLink) return rc;

  // Remember the state right after this member: the next one starts there.
  ResumePoint rp;
  const uint8_t *window;
  if (!StateAfter(gs, inf, e, &rp, &window)) return rc;
  LastMember().Keep(path, id, rp, window, members);
  cache.SaveSlot(rp, window, resumedSlot);
  return rc;
}

int ExtractTgz(const char *path, HANDLE h, HandleSource *src, uint64_t target, Sink &sink,
               const Progress &progress) {
  Identity id;
  if (!ReadIdentity(h, src, &id)) return SPI_FILE_READ_ERROR;
  if (!WantCache(id)) return ExtractFromStart(src, target, sink, progress);
  int rc = ExtractFollowing(path, id, src, target, sink, progress);
  if (rc != SPI_OUT_OF_ORDER) return rc;
  // No state to follow on from, or it did not lead to the member: the index.
  LastMember().Forget();
  const std::string cachePath = CachePath(path);
  for (int attempt = 0; attempt < 2; ++attempt) {
    Cache cache;
    if (!(cache.Open(cachePath, id, src) && cache.complete() && cache.members())) {
      // No index of this archive: listing it writes one (and finds a
      // damaged archive before any byte is extracted).
      cache.Close();
      std::vector<spi::Member> listed;
      rc = ListSource(src, path, h, &listed);
      if (rc != SPI_ALL_RIGHT) return rc;
      if (!(cache.Open(cachePath, id, src) && cache.complete() && cache.members()))
        return ExtractFromStart(src, target, sink, progress);  // no index can be kept
    }
    bool retry = false;
    rc = ExtractIndexed(path, id, src, target, cache, sink, progress, &retry);
    if (!retry) return rc;
    LastMember().Forget();
    cache.Close();
    DeleteFileA(cachePath.c_str());
  }
  // Two indexes written just now led nowhere: the archive changed under us,
  // or the member is not there.
  return ExtractFromStart(src, target, sink, progress);
}

// The one member of a gzip file that holds no tar, decoded from the start
// and kept only when every gzip member's CRC-32 and length match.
int ExtractLone(const char *archive, Source *src, uint64_t target, Sink &sink,
                const Progress &progress) {
  if (target != 0) return SPI_OUT_OF_ORDER;
  Entry e;
  e.regular = true;
  DescribeLone(src, archive, &e.name, &e.mtime);
  e.size = e.realSize = LoneLimit(src);
  if (progress.Abort(0, src->Size())) return SPI_ABORT;
  int rc = sink.Open(e, false);
  if (rc != SPI_ALL_RIGHT) return rc;
  uint64_t size = 0;
  rc = DecodeLone(src, &sink, progress, &size);
  if (rc == SPI_ALL_RIGHT && progress.Abort(src->Size(), src->Size())) rc = SPI_ABORT;
  if (rc == SPI_ALL_RIGHT) rc = sink.Commit();
  if (rc != SPI_ALL_RIGHT) sink.Abort();
  return rc;
}

bool NotLoneGzip(LPCSTR src) {
  ArchiveFile f(src);
  if (f.h == INVALID_HANDLE_VALUE) return true;
  HandleSource source(f.h);
  uint8_t head[3] = {};
  const long long got = source.ok() ? source.ReadAt(0, head, sizeof head) : -1;
  bool tar = true;
  return !(got > 0 && IsGzip(head, static_cast<size_t>(got)) &&
           ProbeGzip(&source, &tar) != Status::kNoMemory && !tar);
}

int Extract(LPCSTR src, LONG_PTR len, Sink &sink, const Progress &progress) {
  uint64_t target;
  if (!DecodePosition(static_cast<uint32_t>(len), &target)) return SPI_OUT_OF_ORDER;
  ArchiveFile f(src);
  if (f.h == INVALID_HANDLE_VALUE) return SPI_FILE_READ_ERROR;
  HandleSource source(f.h);
  if (!source.ok()) return SPI_FILE_READ_ERROR;
  uint8_t head[3] = {};
  long long got = source.ReadAt(0, head, sizeof head);
  if (got < 0) return SPI_FILE_READ_ERROR;
  if (IsGzip(head, static_cast<size_t>(got))) {
    bool tar;
    if (ProbeGzip(&source, &tar) == Status::kNoMemory) return SPI_NO_MEMORY;
    if (!tar) return ExtractLone(src, &source, target, sink, progress);
    return ExtractTgz(src, f.h, &source, target, sink, progress);
  }
  if (target >= source.Size()) return SPI_OUT_OF_ORDER;
  Entry link;
  bool end;
  uint64_t dataAt = target;
  {
    PlainStream ps(&source, target);
    int rc = ReadEntry(ps, &link, &end);
    if (rc != SPI_ALL_RIGHT) return rc;
    if (end) return SPI_OUT_OF_ORDER;
    if (link.hardLink) {
      PlainStream walk(&source, 0);
      rc = FindLinkData(walk, target, &dataAt);
      if (rc != SPI_ALL_RIGHT) return rc;
    }
  }
  PlainStream ps(&source, dataAt);
  Entry e;
  uint32_t crc;
  // A plain tar's data lies in the file: a size beyond its end is damage.
  int rc = ExtractHere(ps, sink, progress, source.Size() - dataAt, &e, &crc,
                       link.hardLink ? &link.name : nullptr);
  if (rc != SPI_ALL_RIGHT) return rc;
  rc = sink.Commit();
  if (rc != SPI_ALL_RIGHT) sink.Abort();
  return rc;
}

}  // namespace
}  // namespace axaltar

using namespace axaltar;

SPI_DLL_MAIN()

SPI_EXPORT int __stdcall GetPluginInfo(int infono, LPSTR buf, int buflen) {
  return spi::PluginInfo(kInfo, infono, buf, buflen);
}

SPI_EXPORT int __stdcall IsSupported(LPCSTR, ULONG_PTR dw) {
  return spi::GuardDetect([&]() -> bool {
    std::vector<uint8_t> head(65536);
    return DetectBytes(head.data(), spi::ReadHead(dw, head.data(), head.size())) != Kind::kNone;
  });
}

SPI_LISTING_EXPORTS(ListArchive)

SPI_EXPORT int __stdcall GetFile(LPCSTR src, LONG_PTR len, LPSTR dest, unsigned int flag,
                                 FARPROC progress, LONG_PTR lData) {
  return spi::EntryPoint([&]() -> int {
    spi::OutputTo to;
    int rc = spi::CheckGetFile(src, dest, flag, &to);
    if (rc != SPI_ALL_RIGHT) return rc;
    const Progress pr(progress, lData);
    if (to == spi::OutputTo::kMemory) {
      MemorySink sink(reinterpret_cast<HLOCAL *>(dest));
      return Extract(src, len, sink, pr);
    }
    // A lone gzip file's one member is named after the archive: it meets no
    // other name, and listing it would decode it all.
    std::string reported;
    const bool named =
        spi::ReportedName(ListArchive, src, static_cast<uint32_t>(len), &reported, NotLoneGzip);
    FileSink sink(dest, named ? &reported : nullptr);
    return Extract(src, len, sink, pr);
  });
}

SPI_EXPORT int __stdcall ConfigurationDlg(HWND parent, int fnc) {
  (void)fnc;
  MessageBoxA(parent,
              "axaltar 1.0\r\n\r\nReads TAR archives (v7, ustar, GNU, pax), gzip-compressed "
              "TAR archives (.tar.gz, .tgz) and single gzip-compressed files (.gz) for Arclume."
              "\r\n\r\nRandom-access indexes of .tar.gz "
              "archives are kept in the temporary folder (arclume-tgz-*.idx).",
              "axaltar", MB_OK | MB_ICONINFORMATION);
  return 0;
}
