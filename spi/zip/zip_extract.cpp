#include "zip_extract.h"

#include <zlib.h>

#include <climits>
#include <cstring>

#include "spi_common.h"
#include "spi_scratch.h"
#include "zip_format.h"
#include "zip_names.h"

namespace axalzip {

namespace {

// The input and the output buffer of one call (kept between calls, see
// spi::ScratchBuffer).
constexpr size_t kChunk = 64 * 1024;
// Deflate cannot expand data more than about 1032 times; a member declaring
// more cannot be genuine.
constexpr uint64_t kMaxDeflateRatio = 1032;
// Below this a member with no sizes in its local header is checked only
// against its data descriptor; above it, against the central directory.
constexpr uint64_t kUnsizedProbe = 1024 * 1024;

// The central entry of the member whose local header is at localOffset.
int FindCentralAt(Source &src, uint64_t localOffset, EntryInfo *found) {
  Directory dir;
  int r = FindDirectory(src, 0, &dir);
  if (r != spi::SPI_ALL_RIGHT) return r == spi::SPI_NOT_SUPPORT ? spi::SPI_OUT_OF_ORDER : r;
  bool hit = false;
  r = ForEachCentral(src, dir, [&](const EntryInfo &e) {
    if (e.localOffset != localOffset) return static_cast<int>(spi::SPI_ALL_RIGHT);
    *found = e;
    hit = true;
    return kStopWalk;
  });
  if (r != spi::SPI_ALL_RIGHT) return r;
  return hit ? spi::SPI_ALL_RIGHT : spi::SPI_OUT_OF_ORDER;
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

bool Progress::Abort(uint64_t done, uint64_t total) const {
  if (!fn_) return false;
  if (done > total) total = done;
  while (total > static_cast<uint64_t>(INT_MAX)) {
    total >>= 1;
    done >>= 1;
  }
  auto cb = reinterpret_cast<spi::ProgressCallback>(reinterpret_cast<void (*)()>(fn_));
  return cb(static_cast<int>(done), static_cast<int>(total), data_) != 0;
}

// --- outputs -----------------------------------------------------------------

int FileOutput::Open(const std::string &name, uint64_t, bool) {
  return file_.Create(dest_, OutputName(name));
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

namespace {

// The output bound of a member: its declared size, or, for a member whose
// local header left the sizes to a data descriptor, a provisional bound that
// is replaced by the central directory's size once the output outgrows both
// a small probe and the directory itself, so that a short member costs no
// directory walk and a long one only a walk no longer than its own output.
class OutputBound {
 public:
  OutputBound(Source &src, uint64_t localOffset, bool known, uint64_t size)
      : src_(src), localOffset_(localOffset), stage_(known ? kFinal : kProbe),
        limit_(known ? size : kUnsizedProbe) {}

  int Allow(uint64_t total) {
    while (total > limit_) {
      if (stage_ == kProbe) {
        Directory dir;
        int r = FindDirectory(src_, 0, &dir);
        if (r != spi::SPI_ALL_RIGHT) return r == spi::SPI_NOT_SUPPORT ? spi::SPI_OUT_OF_ORDER : r;
        uint64_t dirBytes = dir.cdEnd - dir.cdStart;
        if (dirBytes > limit_) limit_ = dirBytes;
        stage_ = kDirectorySized;
      } else if (stage_ == kDirectorySized) {
        int r = FindCentralAt(src_, localOffset_, &central_);
        if (r != spi::SPI_ALL_RIGHT) return r;
        limit_ = central_.usize;
        stage_ = kFinal;
        fromCentral_ = true;
      } else {
        return spi::SPI_OUT_OF_ORDER;
      }
    }
    return spi::SPI_ALL_RIGHT;
  }
  uint64_t Limit() const { return limit_; }
  // The central entry, when the bound came from it.
  const EntryInfo *Central() const { return fromCentral_ ? &central_ : nullptr; }

 private:
  enum Stage { kProbe, kDirectorySized, kFinal };
  Source &src_;
  uint64_t localOffset_;
  Stage stage_;
  uint64_t limit_;
  EntryInfo central_;
  bool fromCentral_ = false;
};

struct ZStream {
  z_stream zs{};
  bool live = false;
  ~ZStream() {
    if (live) inflateEnd(&zs);
  }
};

}  // namespace

int ExtractMember(Source &src, uint32_t position, Output &out, const Progress &progress) {
  uint8_t sig[4];
  if (!src.ReadAt(position, sig, sizeof sig)) return ReadFailure(src);

  EntryInfo central;
  bool haveCentral = false;
  uint64_t at = position;
  if (Le32(sig) != kLocalSig) {
    if (src.Size() < kFarOffset) return spi::SPI_OUT_OF_ORDER;
    int r = FindFarMember(src, position, &central);
    if (r != spi::SPI_ALL_RIGHT) return r;
    haveCentral = true;
    at = central.localOffset;
  }

  EntryInfo local;
  uint64_t dataStart = 0;
  int r = ReadLocal(src, at, &local, &dataStart);
  if (r != spi::SPI_ALL_RIGHT) return r;
  if (IsEncrypted(local) || (haveCentral && IsEncrypted(central))) return spi::SPI_NOT_SUPPORT;
  if (local.method != kStored && local.method != kDeflated) return spi::SPI_NOT_SUPPORT;
  const bool stored = local.method == kStored;

  // What the member should come to: from the local header, unless it left
  // that to a data descriptor.
  const bool descriptor = (local.flags & kFlagDescriptor) != 0;
  bool sizesKnown = !descriptor || local.csize != 0 || local.usize != 0;
  bool crcKnown = !descriptor;
  uint64_t csize = local.csize, usize = local.usize;
  uint32_t crc = local.crc;
  if (descriptor && !sizesKnown && (haveCentral || stored)) {
    // Stored data does not show where it ends: the central entry does.
    if (!haveCentral) {
      r = FindCentralAt(src, at, &central);
      if (r != spi::SPI_ALL_RIGHT) return r;
    }
    csize = central.csize;
    usize = central.usize;
    crc = central.crc;
    sizesKnown = crcKnown = true;
  }
  if (dataStart > src.Size()) return spi::SPI_OUT_OF_ORDER;
  const uint64_t available = src.Size() - dataStart;
  if (sizesKnown) {
    if (csize > available) return spi::SPI_OUT_OF_ORDER;
    if (stored && csize != usize) return spi::SPI_OUT_OF_ORDER;
    if (!stored && usize / kMaxDeflateRatio > csize + 1) return spi::SPI_OUT_OF_ORDER;
  }

  if (progress.Abort(0, usize)) return spi::SPI_ABORT;
  r = out.Open(AnsiName(local), usize, sizesKnown);
  if (r != spi::SPI_ALL_RIGHT) return r;

  OutputBound bound(src, at, sizesKnown, usize);
  spi::ScratchBuffer inBuf(kChunk);
  uint64_t inPos = dataStart;
  uint64_t inLeft = sizesKnown ? csize : available;
  uint64_t produced = 0;
  uLong crcNow = crc32(0L, Z_NULL, 0);

  auto deliver = [&](const uint8_t *data, size_t n) -> int {
    if (n == 0) return spi::SPI_ALL_RIGHT;
    int rr = bound.Allow(produced + n);
    if (rr != spi::SPI_ALL_RIGHT) return rr;
    crcNow = crc32(crcNow, data, static_cast<uInt>(n));
    rr = out.Write(data, n);
    if (rr != spi::SPI_ALL_RIGHT) return rr;
    produced += n;
    return progress.Abort(produced, bound.Limit()) ? spi::SPI_ABORT : spi::SPI_ALL_RIGHT;
  };

  uint64_t consumed = 0;
  if (stored) {
    while (inLeft > 0) {
      size_t n = inLeft < kChunk ? static_cast<size_t>(inLeft) : kChunk;
      if (!src.ReadAt(inPos, inBuf.data(), n)) return ReadFailure(src);
      inPos += n;
      inLeft -= n;
      r = deliver(inBuf.data(), n);
      if (r != spi::SPI_ALL_RIGHT) return r;
    }
    consumed = csize;
  } else {
    ZStream z;
    if (inflateInit2(&z.zs, -MAX_WBITS) != Z_OK) return spi::SPI_NO_MEMORY;
    z.live = true;
    spi::ScratchBuffer outBuf(kChunk);
    for (;;) {
      if (z.zs.avail_in == 0 && inLeft > 0) {
        // Read into a buffer of our own: a directory walk for the bound may
        // reuse the source's buffer while the stream is still being fed.
        size_t n = inLeft < kChunk ? static_cast<size_t>(inLeft) : kChunk;
        if (!src.ReadAt(inPos, inBuf.data(), n)) return ReadFailure(src);
        inPos += n;
        inLeft -= n;
        z.zs.next_in = inBuf.data();
        z.zs.avail_in = static_cast<uInt>(n);
      }
      z.zs.next_out = outBuf.data();
      z.zs.avail_out = static_cast<uInt>(kChunk);
      const uInt inBefore = z.zs.avail_in;
      int zr = inflate(&z.zs, Z_NO_FLUSH);
      size_t have = kChunk - z.zs.avail_out;
      r = deliver(outBuf.data(), have);
      if (r != spi::SPI_ALL_RIGHT) return r;
      if (zr == Z_STREAM_END) break;
      if (zr == Z_MEM_ERROR) return spi::SPI_NO_MEMORY;
      if (zr != Z_OK && zr != Z_BUF_ERROR) return spi::SPI_OUT_OF_ORDER;
      // The data ran out before the stream's end, or the stream stopped
      // moving: cut or damaged.
      if (z.zs.avail_in == 0 && inLeft == 0) return spi::SPI_OUT_OF_ORDER;
      if (have == 0 && z.zs.avail_in == inBefore && inBefore != 0) return spi::SPI_OUT_OF_ORDER;
    }
    consumed = (inPos - dataStart) - z.zs.avail_in;
  }

  if (const EntryInfo *c = bound.Central()) {
    usize = c->usize;
    crc = c->crc;
    crcKnown = true;
    sizesKnown = true;
  }
  if (sizesKnown && produced != usize) return spi::SPI_OUT_OF_ORDER;
  if (!crcKnown) {
    // Sizes in the local header say where the data ends even when the
    // stream stopped short of it.
    const uint64_t dataLen = sizesKnown ? csize : consumed;
    r = ReadDescriptor(src, dataStart + dataLen, dataLen, produced, &crc);
    if (r != spi::SPI_ALL_RIGHT) return r;
  }
  if (static_cast<uint32_t>(crcNow) != crc) return spi::SPI_OUT_OF_ORDER;
  if (progress.Abort(produced, produced)) return spi::SPI_ABORT;

  TimeConverter times;
  return out.Commit(times.MemberTime(local));
}

}  // namespace axalzip
