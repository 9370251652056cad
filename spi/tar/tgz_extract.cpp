#include "spi/tar/tgz_extract.h"

#include <memory>
#include <string>
#include <vector>

#include "spi/common/spi_api.h"
#include "spi/common/spi_bytes.h"
#include "spi/common/spi_common.h"
#include "spi/common/spi_entry.h"
#include "spi/common/spi_lock.h"
#include "spi/common/spi_output.h"
#include "spi/tar/tar_extract.h"
#include "spi/tar/tar_format.h"
#include "spi/tar/tar_list.h"
#include "spi/tar/tgz_cache.h"

using namespace spi;  // the convention's error codes

namespace axaltar {
namespace {

// How far past a slot GetFile reads headers to see whether only folders,
// links and the like lie between it and the member.
constexpr uint64_t kInOrderSpan = 64 * 1024;

// The sink kept only when the bytes match the member's summary.
int CommitIfMatches(spi::MemberSink &sink, const Entry &e, uint32_t crc, const MemberSum &sum) {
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
  Continuation() = default;
  Continuation(const Continuation &) = delete;
  Continuation &operator=(const Continuation &) = delete;

  bool Get(const char *path, const Identity &id, uint64_t target, ResumePoint *rp,
           std::vector<uint8_t> *window, Members *members) {
    spi::Locked hold(lock_);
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
    spi::Locked hold(lock_);
    valid_ = false;
    path_ = path;
    id_ = id;
    rp_ = rp;
    window_.assign(window, window + rp.hist);
    members_ = members;
    valid_ = true;
  }

  void Forget() {
    spi::Locked hold(lock_);
    valid_ = false;
    members_.reset();
  }

 private:
  spi::Lock lock_;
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
int ExtractFollowing(const char *path, const Identity &id, spi::HandleSource *src, uint64_t target,
                     spi::MemberSink &sink, const Progress &progress) {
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
int ExtractFromStart(spi::Source *src, uint64_t target, spi::MemberSink &sink,
                     const Progress &progress) {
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

// Takes the decoder up at the nearest resume point of the index at or
// before target that loads and is consistent, or at the stream's start when
// none is. *slot: the slot it was taken up from, -1 for a static point or
// the start. False only when not even the start can be decoded from.
bool ResumeNear(Inflater &inf, Cache &cache, uint64_t target, int *slot) {
  *slot = -1;
  for (const Point &p : cache.Candidates(target)) {
    ResumePoint rp;
    std::vector<uint8_t> window;
    if (cache.Load(p, &rp, &window) && inf.Resume(rp, window.data()) == Status::kOk) {
      *slot = p.slot;
      return true;
    }
  }
  return inf.Start() == Status::kOk;
}

// Reads the headers of the member at target through the index into *e.
int ReadIndexed(spi::Source *src, uint64_t target, Cache &cache, Entry *e) {
  Inflater inf(src, false);
  GzStream gs(&inf);
  gs.SetExact(true);
  int slot;
  if (!ResumeNear(inf, cache, target, &slot)) return SPI_NO_MEMORY;
  bool end;
  int rc = gs.Pos() <= target ? gs.Skip(target - gs.Pos()) : SPI_OUT_OF_ORDER;
  if (rc == SPI_ALL_RIGHT) rc = ReadEntry(gs, e, &end);
  if (rc == SPI_ALL_RIGHT && (end || e->start != target)) rc = SPI_OUT_OF_ORDER;
  return rc;
}

// One try through the index. SPI_OUT_OF_ORDER with *retry set when the index
// led nowhere good: it is removed, and a new one may serve. A hard link's
// data is extracted from the member it names, under the link's name.
int ExtractIndexed(const char *path, const Identity &id, spi::HandleSource *src, uint64_t target,
                   Cache &cache, spi::MemberSink &sink, const Progress &progress, bool *retry) {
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
  int resumedSlot;
  if (!ResumeNear(inf, cache, target, &resumedSlot)) return SPI_NO_MEMORY;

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

}  // namespace

int ExtractTgz(const char *path, HANDLE h, spi::HandleSource *src, uint64_t target,
               spi::MemberSink &sink, const Progress &progress) {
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

}  // namespace axaltar
