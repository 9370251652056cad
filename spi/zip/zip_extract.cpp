#include "spi/zip/zip_extract.h"

#include <libdeflate.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "spi/common/spi_common.h"
#include "spi/common/spi_entry.h"
#include "spi/common/spi_scratch.h"
#include "spi/zip/zip_format.h"
#include "spi/zip/zip_lock.h"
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
  CentralCache() { InitializeCriticalSection(&lock_); }
  ~CentralCache() { DeleteCriticalSection(&lock_); }
  CentralCache(const CentralCache &) = delete;
  CentralCache &operator=(const CentralCache &) = delete;
  int Find(Source &src, uint64_t localOffset, EntryInfo *found) {
    // The directory found last, so that the same archive's is known from
    // its last bytes alone.
    Directory last;
    bool haveLast;
    {
      SectionLock hold(&lock_);
      haveLast = valid_;
      if (haveLast) last = dir_;
    }
    Directory dir;
    int r = FindDirectory(src, 0, &dir, haveLast ? &last : nullptr);
    if (r != spi::SPI_ALL_RIGHT) return r == spi::SPI_NOT_SUPPORT ? spi::SPI_OUT_OF_ORDER : r;
    SectionLock hold(&lock_);
    const bool same = valid_ && size_ == src.Size() && dir_.cdStart == dir.cdStart &&
                      dir_.cdEnd == dir.cdEnd && dir_.count == dir.count &&
                      dir_.tailCrc == dir.tailCrc;
    r = same ? Lookup(localOffset, found) : spi::SPI_OUT_OF_ORDER;
    if (r == spi::SPI_ALL_RIGHT && !Unchanged(src, *found)) r = spi::SPI_OUT_OF_ORDER;
    if (r != spi::SPI_ALL_RIGHT) {
      // Not known, or known from a directory that has changed since: the
      // directory is looked for from scratch (the one above may have been
      // taken from its last bytes alone) and read again.
      r = same ? FindDirectory(src, 0, &dir) : spi::SPI_ALL_RIGHT;
      if (r == spi::SPI_ALL_RIGHT) r = Read(src, dir);
      if (r == spi::SPI_ALL_RIGHT) r = Lookup(localOffset, found);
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
    dir_ = dir;
    size_ = src.Size();
    valid_ = true;
    return spi::SPI_ALL_RIGHT;
  }

  int Lookup(uint64_t localOffset, EntryInfo *found) const {
    auto it =
        std::lower_bound(entries_.begin(), entries_.end(), localOffset,
                         [](const EntryInfo &e, uint64_t off) { return e.localOffset < off; });
    if (it == entries_.end() || it->localOffset != localOffset) return spi::SPI_OUT_OF_ORDER;
    // Two entries of one local header: members that overlap, and the listing
    // shows two members where one set of bytes lies.
    if (it + 1 != entries_.end() && (it + 1)->localOffset == localOffset)
      return spi::SPI_OUT_OF_ORDER;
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

  CRITICAL_SECTION lock_;
  bool valid_ = false;
  Directory dir_;
  uint64_t size_ = 0;
  std::vector<EntryInfo> entries_;
};

// The central entry of the member whose local header is at localOffset.
int FindCentralAt(Source &src, uint64_t localOffset, EntryInfo *found) {
  return spi::Kept<CentralCache>().Find(src, localOffset, found);
}

// The name a header gives its member before any conversion: Info-ZIP's
// Unicode path where the header has a valid one (its CRC is that of this
// header's own name) and no UTF-8 flag overrides it, else the stored name.
const std::string &MemberName(const EntryInfo &e) {
  return e.hasUnicodeName && !(e.flags & kFlagUtf8) ? e.unicodeName : e.rawName;
}

// Writers that give the Unicode path store a stand-in name beside it, and
// need not store the same stand-in in both headers (one made in another
// code page than the other): the headers name one member when their stored
// names or the names they give agree.
bool SameName(const EntryInfo &local, const EntryInfo &central) {
  return local.rawName == central.rawName || MemberName(local) == MemberName(central);
}

// Does the local header say what the central entry says? Where the local
// header left CRC and sizes to a data descriptor (zeros), they are taken
// from the central entry, and the descriptor is checked against it later.
bool Agrees(const EntryInfo &local, const EntryInfo &central) {
  if (local.method != central.method || IsEncrypted(local) != IsEncrypted(central) ||
      !SameName(local, central))
    return false;
  const bool deferred = (local.flags & kFlagDescriptor) != 0;
  auto same = [&](uint64_t l, uint64_t c) { return l == c || (deferred && l == 0); };
  return same(local.crc, central.crc) && same(local.csize, central.csize) &&
         same(local.usize, central.usize);
}

// The central entry of a member beyond 4 GiB, from the position the listing
// gave it (see FarPositions).
int FindFarMember(Source &src, uint32_t position, EntryInfo *found) {
  Directory dir;
  int r = FindDirectory(src, 0, &dir);
  if (r != spi::SPI_ALL_RIGHT) return r == spi::SPI_NOT_SUPPORT ? spi::SPI_OUT_OF_ORDER : r;
  std::vector<EntryInfo> farOnes;
  r = ForEachCentral(src, dir, [&](const EntryInfo &e) {
    if (e.localOffset >= kFarOffset) farOnes.push_back(e);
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

}  // namespace

// --- outputs -----------------------------------------------------------------

int FileOutput::Open(const std::string &name, uint64_t, bool) {
  std::string path, leaf;
  // A name that names no file (a folder entry, "x/..") is not listed either.
  if (!SplitName(name, &path, &leaf)) return spi::SPI_OUT_OF_ORDER;
  return file_.Create(dest_, reported_ ? *reported_ : leaf);
}

int FileOutput::Write(const uint8_t *data, size_t n) { return file_.Write(data, n); }

int FileOutput::Commit(uint32_t mtime) {
  FILETIME ft = spi::UnixTimeToFileTime(mtime);
  return file_.Commit(mtime ? &ft : nullptr);
}

MemoryOutput::~MemoryOutput() {
  if (block_) {
    LocalUnlock(block_);
    LocalFree(block_);
  }
}

int MemoryOutput::Open(const std::string &, uint64_t size, bool sizeKnown) {
  sized_ = sizeKnown;
  if (!sizeKnown) return spi::SPI_ALL_RIGHT;
  if (size > static_cast<uint64_t>(SIZE_MAX / 2)) return spi::SPI_NO_MEMORY;
  capacity_ = static_cast<size_t>(size);
  block_ = LocalAlloc(LMEM_MOVEABLE, capacity_ ? capacity_ : 1);
  if (!block_) return spi::SPI_NO_MEMORY;
  mem_ = static_cast<uint8_t *>(LocalLock(block_));
  return mem_ ? spi::SPI_ALL_RIGHT : spi::SPI_MEMORY_ERROR;
}

int MemoryOutput::Write(const uint8_t *data, size_t n) {
  if (!sized_) {
    try {
      grow_.insert(grow_.end(), data, data + n);
    } catch (...) {
      return spi::SPI_NO_MEMORY;
    }
    return spi::SPI_ALL_RIGHT;
  }
  if (n > capacity_ - used_) return spi::SPI_OUT_OF_ORDER;
  std::memcpy(mem_ + used_, data, n);
  used_ += n;
  return spi::SPI_ALL_RIGHT;
}

int MemoryOutput::Commit(uint32_t) {
  if (!sized_) {
    block_ = LocalAlloc(LMEM_MOVEABLE, grow_.empty() ? 1 : grow_.size());
    if (!block_) return spi::SPI_NO_MEMORY;
    mem_ = static_cast<uint8_t *>(LocalLock(block_));
    if (!mem_) return spi::SPI_MEMORY_ERROR;
    if (!grow_.empty()) std::memcpy(mem_, grow_.data(), grow_.size());
  }
  LocalUnlock(block_);
  *out_ = block_;
  block_ = nullptr;
  return spi::SPI_ALL_RIGHT;
}

// --- extraction ----------------------------------------------------------------

int ExtractMember(Source &src, uint32_t position, Output &out, const Progress &progress) {
  // Sizes, CRC and name come from the central entry, which the listing
  // showed; the local header must agree with it.
  EntryInfo central;
  uint64_t at = position;
  int r;
  if (src.Size() < kFarOffset) {
    // Every position is a local header's offset: the central entry first,
    // so that the local header and the data behind it come in one read.
    r = FindCentralAt(src, at, &central);
    if (r != spi::SPI_ALL_RIGHT) return r;
    const uint64_t span =
        kLocalHeaderSize + central.rawName.size() + kLocalExtraRoom + central.csize;
    if (span <= kOneRead) src.SetReadAhead(span > kChunk ? static_cast<size_t>(span) : kChunk);
  } else {
    uint8_t sig[4];
    if (!src.ReadAt(position, sig, sizeof sig)) return ReadFailure(src);
    if (Le32(sig) != kLocalSig) {
      r = FindFarMember(src, position, &central);
      if (r != spi::SPI_ALL_RIGHT) return r;
      at = central.localOffset;
    } else {
      r = FindCentralAt(src, at, &central);
      if (r != spi::SPI_ALL_RIGHT) return r;
    }
  }

  EntryInfo local;
  uint64_t dataStart = 0;
  r = ReadLocal(src, at, &local, &dataStart);
  if (r != spi::SPI_ALL_RIGHT) return r;
  if (!Agrees(local, central)) return spi::SPI_OUT_OF_ORDER;
  if (IsEncrypted(central)) return spi::SPI_NOT_SUPPORT;
  const uint16_t method = central.method;
  const uint64_t ratio = MaxRatio(method);
  const bool stored = method == kStored;
  const bool descriptor = (local.flags & kFlagDescriptor) != 0;
  const uint64_t csize = central.csize, usize = central.usize;
  const uint32_t crc = central.crc;

  if (dataStart > src.Size()) return spi::SPI_OUT_OF_ORDER;
  if (csize > src.Size() - dataStart) return spi::SPI_OUT_OF_ORDER;
  if (stored && csize != usize) return spi::SPI_OUT_OF_ORDER;
  // A size the packed data cannot reach under its method (for deflate one
  // bit per match of 258 bytes, with a byte to spare for the stream's end)
  // is damage before any byte is decoded.
  if (!stored && ratio && !spi::WithinRatio(usize, csize + 1, ratio)) return spi::SPI_OUT_OF_ORDER;

  // The decoder before the output, so that a method not read here, or a
  // stream that asks for more memory than it may have, leaves no file and
  // takes no block of the declared size.
  const bool wholeDeflate = method == kDeflated && csize <= kOneRead && usize <= kWholeMember;
  std::unique_ptr<Decoder> decoder;
  uint64_t inPos = dataStart;
  uint64_t inLeft = csize;
  if (!stored && !wholeDeflate) {
    uint8_t head[kMethodHeaderMax];
    const size_t headLen = csize < sizeof head ? static_cast<size_t>(csize) : sizeof head;
    if (!src.ReadAt(dataStart, head, headLen)) return ReadFailure(src);
    size_t skip = 0;
    r = MakeDecoder(method, usize, head, headLen, &decoder, &skip);
    if (r != spi::SPI_ALL_RIGHT) return r;
    inPos += skip;
    inLeft -= skip;
  }

  if (progress.Abort(0, usize)) return spi::SPI_ABORT;
  r = out.Open(AnsiName(central), usize, true);
  if (r != spi::SPI_ALL_RIGHT) return r;

  spi::ScratchBuffer inBuf(kChunk);
  uint64_t produced = 0;
  uint32_t crcNow = 0;

  auto deliver = [&](const uint8_t *data, size_t n) -> int {
    if (n == 0) return spi::SPI_ALL_RIGHT;
    if (n > usize - produced) return spi::SPI_OUT_OF_ORDER;  // never past the declared size
    crcNow = libdeflate_crc32(crcNow, data, n);
    int rr = out.Write(data, n);
    if (rr != spi::SPI_ALL_RIGHT) return rr;
    produced += n;
    return progress.Abort(produced, usize) ? spi::SPI_ABORT : spi::SPI_ALL_RIGHT;
  };

  if (stored) {
    while (inLeft > 0) {
      size_t n = inLeft < kChunk ? static_cast<size_t>(inLeft) : kChunk;
      if (!src.ReadAt(inPos, inBuf.data(), n)) return ReadFailure(src);
      inPos += n;
      inLeft -= n;
      r = deliver(inBuf.data(), n);
      if (r != spi::SPI_ALL_RIGHT) return r;
    }
  } else if (wholeDeflate) {
    // The whole stream is in the read-ahead already (see above). The stream
    // must end within the member's data and give at most the declared size.
    size_t got = 0;
    static const uint8_t kNothing = 0;
    const uint8_t *in =
        csize > 0 ? src.Window(dataStart, static_cast<size_t>(csize), &got) : &kNothing;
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
    r = deliver(outBuf.data(), have);
    if (r != spi::SPI_ALL_RIGHT) return r;
  } else {
    // In chunks: the packed data in, the member out. What follows a stream's
    // end within the packed size is not read, as for deflate; Zstandard
    // frames follow one another to the end of it.
    spi::ScratchBuffer outBuf(kChunk);
    const uint8_t *in = inBuf.data();
    size_t avail = 0;
    for (;;) {
      if (avail == 0 && inLeft > 0) {
        size_t n = inLeft < kChunk ? static_cast<size_t>(inLeft) : kChunk;
        if (!src.ReadAt(inPos, inBuf.data(), n)) return ReadFailure(src);
        inPos += n;
        inLeft -= n;
        in = inBuf.data();
        avail = n;
      }
      size_t used = 0, made = 0;
      bool ended = false;
      r = decoder->Step(in, avail, &used, outBuf.data(), kChunk, &made, &ended);
      if (r != spi::SPI_ALL_RIGHT) return r;
      in += used;
      avail -= used;
      r = deliver(outBuf.data(), made);
      if (r != spi::SPI_ALL_RIGHT) return r;
      const bool moreData = avail > 0 || inLeft > 0;
      if (ended && !(decoder->Concatenated() && moreData)) break;
      // A step that neither takes nor gives with room on both sides: the
      // data ran out before the stream's end (cut), or the stream stopped
      // moving (damaged).
      if (used == 0 && made == 0) return spi::SPI_OUT_OF_ORDER;
    }
  }

  if (produced != usize) return spi::SPI_OUT_OF_ORDER;
  if (crcNow != crc) return spi::SPI_OUT_OF_ORDER;
  if (descriptor) {
    // The descriptor after the data must say what the central entry says.
    uint32_t dcrc = 0;
    r = ReadDescriptor(src, dataStart + csize, csize, usize, &dcrc);
    if (r != spi::SPI_ALL_RIGHT) return r;
    if (dcrc != crc) return spi::SPI_OUT_OF_ORDER;
  }
  if (progress.Abort(produced, produced)) return spi::SPI_ABORT;

  TimeConverter times;
  return out.Commit(times.MemberTime(local));
}

}  // namespace axalzip
