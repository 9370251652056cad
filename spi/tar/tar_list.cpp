#include "spi/tar/tar_list.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>

#include "spi/common/spi_api.h"
#include "spi/common/spi_bytes.h"
#include "spi/common/spi_common.h"
#include "spi/common/spi_entry.h"
#include "spi/common/spi_output.h"
#include "spi/tar/streams.h"
#include "spi/tar/tar_detect.h"
#include "spi/tar/tar_format.h"
#include "spi/tar/tar_lone.h"
#include "spi/tar/tar_position.h"

using namespace spi;  // the convention's error codes

namespace axaltar {
namespace {

// Below this much tar stream a .tar.gz is decoded from its start for every
// member: that costs less than keeping an index.
constexpr uint64_t kCacheMin = 256 * 1024;
constexpr uint64_t kMinSpacing = 1 << 20;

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

}  // namespace

bool WantCache(const Identity &id) {
  uint32_t isize = spi::Le32(&id.tail[4]);
  // ISIZE is the stream's size modulo 4 GiB: the file's size stands in for it.
  return id.size >= kCacheMin || isize >= kCacheMin;
}

int ListSource(spi::Source *src, const char *path, HANDLE h, std::vector<spi::Member> *out) {
  uint8_t head[3] = {};
  long long got = src->ReadUpTo(0, head, sizeof head);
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
      src->ReadUpTo(inf.lastTrailer(), trailer, 8) == 8) {
    builder.SetTrailer(inf.lastTrailer(), trailer);
    builder.Commit(true, nullptr, nullptr);
  } else
    builder.Abort();
  return rc;
}

}  // namespace axaltar
