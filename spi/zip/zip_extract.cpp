#include "spi/zip/zip_extract.h"

#include <libdeflate.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "spi/common/spi_common.h"
#include "spi/common/spi_entry.h"
#include "spi/common/spi_lock.h"
#include "spi/common/spi_scratch.h"
#include "spi/zip/zip_format.h"
#include "spi/zip/zip_methods.h"
#include "spi/zip/zip_names.h"

namespace axalzip {

namespace {

// The input and the output buffer of one call (kept between calls, see
// spi::ScratchBuffer).
constexpr size_t kChunk = 64 * 1024;
// A member whose local header and data come to at most this many bytes is
// read in one piece; the local header's extra fields (which may differ from
// the central entry's) are guessed to take at most kLocalExtraRoom.
constexpr uint64_t kOneRead = 1024 * 1024;
constexpr uint64_t kLocalExtraRoom = 256;
// A deflated member read in one piece that comes to at most this many bytes
// is decoded in one call of libdeflate, about twice as fast as zlib's
// inflate; larger ones are streamed through zlib in chunks.
constexpr uint64_t kWholeMember = 512 * 1024;
// The central entries of the archive extracted from last, by local header
// offset. Every extraction checks the local header against its central
// entry; the host takes members one by one, so the directory is walked once
// per archive instead of once per member. This lives while the plug-in is
// loaded (spi::Kept: a Save of ours holds it loaded throughout; a host that
// loads it per member has the directory read each time). A set is taken
// again for an archive whose size, directory place and last bytes are the
// ones it was read from, and an entry only while the bytes of its own
// central header are still those it was read from (read again and compared
// by their CRC, a hundred bytes or so per member): anything else walks the
// directory again, so that an archive rewritten in place gives its new
// members. What is not checked per member (another entry further up a large
// directory changed) can only refuse a member, never let wrong bytes
// through, as the data is checked against the CRC both headers carry.
class CentralCache {
 public:
  CentralCache() = default;
  CentralCache(const CentralCache &) = delete;
  CentralCache &operator=(const CentralCache &) = delete;
  int Find(Source &src, uint64_t position, EntryInfo *found) {
    // The directory found last, so that the same archive's is known from
    // its last bytes alone.
    Directory last;
    bool haveLast;
    {
      spi::Locked hold(lock_);
      haveLast = valid_;
      if (haveLast) last = dir_;
    }
    Directory dir;
    int r = FindDirectory(src, 0, &dir, haveLast ? &last : nullptr);
    if (r != spi::SPI_ALL_RIGHT) return r == spi::SPI_NOT_SUPPORT ? spi::SPI_OUT_OF_ORDER : r;
    spi::Locked hold(lock_);
    const bool same = valid_ && size_ == src.Size() && dir_.cdStart == dir.cdStart &&
                      dir_.cdEnd == dir.cdEnd && dir_.count == dir.count &&
                      dir_.tailCrc == dir.tailCrc;
    r = same ? Lookup(position, found) : spi::SPI_OUT_OF_ORDER;
    if (r == spi::SPI_ALL_RIGHT && !Unchanged(src, *found)) r = spi::SPI_OUT_OF_ORDER;
    if (r != spi::SPI_ALL_RIGHT) {
      // Not known, or known from a directory that has changed since: the
      // directory is looked for from scratch (the one above may have been
      // taken from its last bytes alone) and read again.
      r = same ? FindDirectory(src, 0, &dir) : spi::SPI_ALL_RIGHT;
      if (r == spi::SPI_ALL_RIGHT) r = Read(src, dir);
      if (r == spi::SPI_ALL_RIGHT) r = Lookup(position, found);
      if (r == spi::SPI_NOT_SUPPORT) r = spi::SPI_OUT_OF_ORDER;
    }
    return r;
  }

 private:
  // valid_ stays false until the whole set is in, so that an exception in
  // the walk leaves no half-read directory behind.
  int Read(Source &src, const Directory &dir) {
    valid_ = false;
    entries_.clear();
    shared_.clear();
    int r = ForEachCentral(
        src, dir,
        [&](const EntryInfo &e) {
          entries_.push_back(e);
          return static_cast<int>(spi::SPI_ALL_RIGHT);
        },
        true);
    if (r != spi::SPI_ALL_RIGHT) {
      entries_.clear();
      return r;
    }
    std::stable_sort(entries_.begin(), entries_.end(), [](const EntryInfo &a, const EntryInfo &b) {
      return a.localOffset < b.localOffset;
    });
    // Of the entries of one local header the first in the directory is
    // found by that offset; the others (SharedHeaders) by their own.
    auto kept = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it != entries_.begin() && it->localOffset == (kept - 1)->localOffset) {
        shared_.push_back(std::move(*it));
      } else {
        if (kept != it) *kept = std::move(*it);
        ++kept;
      }
    }
    entries_.erase(kept, entries_.end());
    std::sort(shared_.begin(), shared_.end(),
              [](const EntryInfo &a, const EntryInfo &b) { return a.centralAt < b.centralAt; });
    dir_ = dir;
    size_ = src.Size();
    valid_ = true;
    return spi::SPI_ALL_RIGHT;
  }

  int Lookup(uint64_t position, EntryInfo *found) const {
    // No local header can lie where a shared entry's central header does:
    // those first (none in most archives).
    auto s = std::lower_bound(shared_.begin(), shared_.end(), position,
                              [](const EntryInfo &e, uint64_t at) { return e.centralAt < at; });
    if (s != shared_.end() && s->centralAt == position) {
      *found = *s;
      return spi::SPI_ALL_RIGHT;
    }
    auto it =
        std::lower_bound(entries_.begin(), entries_.end(), position,
                         [](const EntryInfo &e, uint64_t off) { return e.localOffset < off; });
    if (it == entries_.end() || it->localOffset != position) return spi::SPI_OUT_OF_ORDER;
    *found = *it;
    return spi::SPI_ALL_RIGHT;
  }

  // Are the entry's central header bytes still the ones it was read from?
  static bool Unchanged(Source &src, const EntryInfo &e) {
    uint8_t small[512];
    std::vector<uint8_t> large(e.centralLen > sizeof small ? e.centralLen : 0);
    uint8_t *record = large.empty() ? small : large.data();
    // Only these bytes: the read-ahead is for the member's own data.
    src.SetReadAhead(e.centralLen);
    const bool read = src.ReadAt(e.centralAt, record, e.centralLen);
    src.SetReadAhead(kChunk);
    return read && CentralRecordCrc(record, e.centralLen) == e.centralCrc;
  }

  spi::Lock lock_;
  bool valid_ = false;
  Directory dir_;
  uint64_t size_ = 0;
  std::vector<EntryInfo> entries_;  // one per local header, by its offset
  std::vector<EntryInfo> shared_;   // the rest, by their central header's offset
};

// The central entry of the member at `position`: the offset of its local
// header, or of its own central header (SharedHeaders).
int FindCentralAt(Source &src, uint64_t position, EntryInfo *found) {
  return spi::Kept<CentralCache>().Find(src, position, found);
}

// The central entry of a member beyond 4 GiB, from the position the listing
// gave it (see FarPositions).
int FindFarMember(Source &src, uint32_t position, EntryInfo *found) {
  Directory dir;
  int r = FindDirectory(src, 0, &dir);
  if (r != spi::SPI_ALL_RIGHT) return r == spi::SPI_NOT_SUPPORT ? spi::SPI_OUT_OF_ORDER : r;
  std::vector<EntryInfo> farOnes;
  SharedHeaders shared;
  r = ForEachCentral(src, dir, [&](const EntryInfo &e) {
    if (PositionOf(e, shared.Seen(e.localOffset)) >= kFarOffset) farOnes.push_back(e);
    return static_cast<int>(spi::SPI_ALL_RIGHT);
  });
  if (r != spi::SPI_ALL_RIGHT) return r;
  std::vector<uint32_t> positions;
  r = FarPositions(src, farOnes.size(), &positions);
  if (r != spi::SPI_ALL_RIGHT) return r;
  for (size_t i = 0; i < positions.size(); ++i) {
    if (positions[i] == position) {
      *found = farOnes[i];
      return spi::SPI_ALL_RIGHT;
    }
  }
  return spi::SPI_OUT_OF_ORDER;
}

// The data descriptor after a member's data: an optional signature, the
// CRC, then both sizes in 4 or, for ZIP64, 8 bytes. The layout that agrees
// with what was actually read is the one taken.
int ReadDescriptor(Source &src, uint64_t at, uint64_t csize, uint64_t usize, uint32_t *crc) {
  uint8_t d[24] = {};
  uint64_t avail = at <= src.Size() ? src.Size() - at : 0;
  size_t n = avail < sizeof d ? static_cast<size_t>(avail) : sizeof d;
  if (!src.ReadAt(at, d, n)) return ReadFailure(src);
  for (size_t skip : {4u, 0u}) {
    if (skip == 4 && (n < 4 || Le32(d) != kDescriptorSig)) continue;
    const uint8_t *p = d + skip;
    if (skip + 12 <= n && Le32(p + 4) == csize && Le32(p + 8) == usize) {
      *crc = Le32(p);
      return spi::SPI_ALL_RIGHT;
    }
    if (skip + 20 <= n && Le64(p + 4) == csize && Le64(p + 12) == usize) {
      *crc = Le32(p);
      return spi::SPI_ALL_RIGHT;
    }
  }
  return spi::SPI_OUT_OF_ORDER;
}

// The member at `position`, its headers checked against each other: the
// central entry (sizes, CRC and name, as the listing showed them), the local
// header and where the data behind it begins.
struct Member {
  EntryInfo central, local;
  uint64_t dataStart = 0;
};

int FindMember(Source &src, uint32_t position, Member *m) {
  int r;
  if (src.Size() < kFarOffset) {
    // Every position is a header's offset: the central entry first, so that
    // the local header and the data behind it come in one read.
    r = FindCentralAt(src, position, &m->central);
    if (r != spi::SPI_ALL_RIGHT) return r;
    const uint64_t span =
        kLocalHeaderSize + m->central.rawName.size() + kLocalExtraRoom + m->central.csize;
    if (span <= kOneRead) src.SetReadAhead(span > kChunk ? static_cast<size_t>(span) : kChunk);
  } else {
    uint8_t sig[4];
    if (!src.ReadAt(position, sig, sizeof sig)) return ReadFailure(src);
    r = Le32(sig) == kLocalSig || Le32(sig) == kCentralSig
            ? FindCentralAt(src, position, &m->central)
            : FindFarMember(src, position, &m->central);
    if (r != spi::SPI_ALL_RIGHT) return r;
  }
  const uint64_t at = m->central.localOffset;
  r = ReadLocal(src, at, &m->local, &m->dataStart);
  if (r != spi::SPI_ALL_RIGHT) return r;
  if (!SameMember(m->local, m->central)) return spi::SPI_OUT_OF_ORDER;
  if (IsEncrypted(m->central)) return spi::SPI_NOT_SUPPORT;
  const EntryInfo &c = m->central;
  if (m->dataStart > src.Size() || c.csize > src.Size() - m->dataStart)
    return spi::SPI_OUT_OF_ORDER;
  if (c.method == kStored && c.csize != c.usize) return spi::SPI_OUT_OF_ORDER;
  // A size the packed data cannot reach under its method (for deflate one
  // bit per match of 258 bytes, with a byte to spare for the stream's end)
  // is damage before any byte is decoded.
  const uint64_t ratio = MaxRatio(c.method);
  if (c.method != kStored && ratio && !spi::WithinRatio(c.usize, c.csize + 1, ratio))
    return spi::SPI_OUT_OF_ORDER;
  return spi::SPI_ALL_RIGHT;
}

// Takes the decoded bytes to the output: never past the declared size, with
// their CRC, and the host's progress after each piece.
class Delivery {
 public:
  Delivery(spi::MemberSink &out, const Progress &progress, uint64_t usize)
      : out_(out), progress_(progress), usize_(usize) {}
  int operator()(const uint8_t *data, size_t n) {
    if (n == 0) return spi::SPI_ALL_RIGHT;
    if (n > usize_ - produced_) return spi::SPI_OUT_OF_ORDER;
    crc_ = libdeflate_crc32(crc_, data, n);
    const int r = out_.Write(data, n);
    if (r != spi::SPI_ALL_RIGHT) return r;
    produced_ += n;
    return progress_.Abort(produced_, usize_) ? spi::SPI_ABORT : spi::SPI_ALL_RIGHT;
  }
  uint64_t produced() const { return produced_; }
  uint32_t crc() const { return crc_; }

 private:
  spi::MemberSink &out_;
  const Progress &progress_;
  uint64_t usize_;
  uint64_t produced_ = 0;
  uint32_t crc_ = 0;
};

// A stored member: its bytes as they are, in chunks.
int CopyStored(Source &src, uint64_t at, uint64_t left, Delivery &deliver) {
  spi::ScratchBuffer buf(kChunk);
  while (left > 0) {
    const size_t n = left < kChunk ? static_cast<size_t>(left) : kChunk;
    if (!src.ReadAt(at, buf.data(), n)) return ReadFailure(src);
    at += n;
    left -= n;
    const int r = deliver(buf.data(), n);
    if (r != spi::SPI_ALL_RIGHT) return r;
  }
  return spi::SPI_ALL_RIGHT;
}

// A small deflated member, in one call of libdeflate. The whole stream is in
// the read-ahead already (FindMember). It must end within the member's data
// and give at most the declared size.
int InflateWhole(Source &src, uint64_t at, uint64_t csize, uint64_t usize, Delivery &deliver) {
  size_t got = 0;
  static const uint8_t kNothing = 0;
  const uint8_t *in = csize > 0 ? src.Window(at, static_cast<size_t>(csize), &got) : &kNothing;
  if (!in || got < csize) return ReadFailure(src);
  // Sizes in powers of two, so that the blocks kept between calls come in
  // a few sizes, not one for every member's.
  size_t room = kChunk;
  while (room < usize) room *= 2;
  spi::ScratchBuffer outBuf(room);
  libdeflate_decompressor *d = libdeflate_alloc_decompressor();
  if (!d) return spi::SPI_NO_MEMORY;
  size_t used = 0, have = 0;
  const libdeflate_result lr = libdeflate_deflate_decompress_ex(
      d, in, static_cast<size_t>(csize), outBuf.data(), static_cast<size_t>(usize), &used, &have);
  libdeflate_free_decompressor(d);
  if (lr != LIBDEFLATE_SUCCESS) return spi::SPI_OUT_OF_ORDER;
  return deliver(outBuf.data(), have);
}

// Any other member through its method's decoder, in chunks: the packed data
// in, the member out. What follows a stream's end within the packed size is
// not read, as for deflate; Zstandard frames follow one another to the end
// of it.
int DecodeInChunks(Source &src, uint64_t at, uint64_t left, Decoder &decoder, Delivery &deliver) {
  spi::ScratchBuffer inBuf(kChunk), outBuf(kChunk);
  const uint8_t *in = inBuf.data();
  size_t avail = 0;
  for (;;) {
    if (avail == 0 && left > 0) {
      const size_t n = left < kChunk ? static_cast<size_t>(left) : kChunk;
      if (!src.ReadAt(at, inBuf.data(), n)) return ReadFailure(src);
      at += n;
      left -= n;
      in = inBuf.data();
      avail = n;
    }
    size_t used = 0, made = 0;
    bool ended = false;
    int r = decoder.Step(in, avail, left == 0, &used, outBuf.data(), kChunk, &made, &ended);
    if (r != spi::SPI_ALL_RIGHT) return r;
    in += used;
    avail -= used;
    r = deliver(outBuf.data(), made);
    if (r != spi::SPI_ALL_RIGHT) return r;
    const bool moreData = avail > 0 || left > 0;
    if (ended && !(decoder.Concatenated() && moreData)) return spi::SPI_ALL_RIGHT;
    // A step that neither takes nor gives with room on both sides: the data
    // ran out before the stream's end (cut), or the stream stopped moving
    // (damaged).
    if (used == 0 && made == 0) return spi::SPI_OUT_OF_ORDER;
  }
}

int ExtractChecked(Source &src, uint32_t position, spi::MemberSink &out, const Progress &progress) {
  Member m;
  int r = FindMember(src, position, &m);
  if (r != spi::SPI_ALL_RIGHT) return r;
  const EntryInfo &c = m.central;
  const bool stored = c.method == kStored;
  const bool whole = c.method == kDeflated && c.csize <= kOneRead && c.usize <= kWholeMember;

  // The decoder before the output, so that a method not read here, or a
  // stream that asks for more memory than it may have, leaves no file and
  // takes no block of the declared size.
  std::unique_ptr<Decoder> decoder;
  uint64_t at = m.dataStart, left = c.csize;
  if (!stored && !whole) {
    uint8_t head[kMethodHeaderMax];
    const size_t headLen = c.csize < sizeof head ? static_cast<size_t>(c.csize) : sizeof head;
    if (!src.ReadAt(at, head, headLen)) return ReadFailure(src);
    size_t skip = 0;
    r = MakeDecoder(c.method, c.usize, head, headLen, &decoder, &skip);
    if (r != spi::SPI_ALL_RIGHT) return r;
    at += skip;
    left -= skip;
  }

  if (progress.Abort(0, c.usize)) return spi::SPI_ABORT;
  r = out.Open(AnsiName(c), spi::SizeIs::kExact, c.usize);
  if (r != spi::SPI_ALL_RIGHT) return r;
  Delivery deliver(out, progress, c.usize);
  r = stored  ? CopyStored(src, at, left, deliver)
      : whole ? InflateWhole(src, at, c.csize, c.usize, deliver)
              : DecodeInChunks(src, at, left, *decoder, deliver);
  if (r != spi::SPI_ALL_RIGHT) return r;

  if (deliver.produced() != c.usize || deliver.crc() != c.crc) return spi::SPI_OUT_OF_ORDER;
  if (m.local.flags & kFlagDescriptor) {
    // The descriptor after the data must say what the central entry says.
    uint32_t dcrc = 0;
    r = ReadDescriptor(src, m.dataStart + c.csize, c.csize, c.usize, &dcrc);
    if (r != spi::SPI_ALL_RIGHT) return r;
    if (dcrc != c.crc) return spi::SPI_OUT_OF_ORDER;
  }
  if (progress.Abort(c.usize, c.usize)) return spi::SPI_ABORT;
  TimeConverter times;
  if (const uint32_t t = times.MemberTime(m.local)) out.SetTime(t);
  return out.Commit();
}

}  // namespace

int ExtractMember(Source &src, uint32_t position, spi::MemberSink &out, const Progress &progress) {
  const int r = ExtractChecked(src, position, out, progress);
  if (r != spi::SPI_ALL_RIGHT) out.Abort();
  return r;
}

}  // namespace axalzip
