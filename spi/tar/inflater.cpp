/*
 * Decodes gzip data, one member after another, from a source read in pieces into a sliding output
 * buffer, and can save its state and go on from it later. Start or Resume must come first, as they
 * size the buffers. Fill then makes room, and DecodeTo runs the modes: gzip header, block header,
 * stored or Huffman data, trailer, then the next header or the end. Input passes from in_ through
 * the bit buffer bb_, which holds bc_ bits, and output stays in out_ while a match, the caller or
 * the CRC still needs it.
 */
#include "spi/tar/inflater.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "spi/common/spi_bytes.h"

namespace axaltar {
namespace {

// Decoding-table entry: bits 0-3 the bits to drop, 4-7 extra bits (or the
// index bits of a sub-table), 8-10 the kind, 16-31 the value (literal, base
// length or distance, or where the sub-table starts).
enum : uint32_t { kLit = 0, kLen = 1, kEob = 2, kSub = 3, kBad = 4 };

// Example: length symbol 265 (base 11, 1 extra bit) with a 7-bit code gives 11<<16 | 1<<8 | 1<<4 |
// 7, or 0xB0117.
inline uint32_t Entry(uint32_t kind, uint32_t value, uint32_t extra, uint32_t bits) {
  return (value << 16) | (kind << 8) | (extra << 4) | bits;
}
inline unsigned Bits(uint32_t e) { return e & 15; }
inline unsigned Extra(uint32_t e) { return (e >> 4) & 15; }
inline unsigned Kind(uint32_t e) { return (e >> 8) & 7; }
inline unsigned Value(uint32_t e) { return e >> 16; }

constexpr unsigned kLitRoot = 10, kDistRoot = 8, kCodeRoot = 7;
constexpr size_t kLitTable = 2048, kDistTable = 1024;
constexpr size_t kSlack = 512;  // room past a decode target for 8-byte over-copies
// Each buffer stays below the size from which the heap maps blocks of their
// own (about 110 KiB under Wine, 500 KiB under Windows): a fresh decoder for
// every member extracted must not map and unmap memory every time.
constexpr size_t kOutData = 64 << 10;  // output buffer beyond the window
constexpr size_t kInBuffer = 64 << 10;
constexpr size_t kInPad = 16;
constexpr size_t kOutSize = kWindowSize + kOutData + kSlack;

const uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t kCodeOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum TableKind { kCodeLens, kLitLens, kDistLens };

// The bits to drop stay 0 here, and BuildTable adds them. Distances use kLen too, as both are a
// base with extra bits. The fixed code gives codes to length symbols 286 and 287 and to distances
// 30 and 31, which stand for nothing and so become kBad.
uint32_t SymbolEntry(TableKind kind, unsigned sym) {
  if (kind == kCodeLens) return Entry(kLit, sym, 0, 0);
  if (kind == kLitLens) {
    if (sym < 256) return Entry(kLit, sym, 0, 0);
    if (sym == 256) return Entry(kEob, 0, 0, 0);
    if (sym < 286) return Entry(kLen, kLenBase[sym - 257], kLenExtra[sym - 257], 0);
    return Entry(kBad, 0, 0, 0);
  }
  if (sym < 30) return Entry(kLen, kDistBase[sym], kDistExtra[sym], 0);
  return Entry(kBad, 0, 0, 0);
}

// Builds a canonical-Huffman decoding table with a root of `root` bits and
// sub-tables for longer codes. Refuses over-subscribed codes and incomplete
// ones, except a single code of one bit (RFC 1951 allows one distance code),
// as zlib does. A code with no symbols gives a table of bad entries.
bool BuildTable(const uint8_t *lens, unsigned n, unsigned root, TableKind kind, uint32_t *table,
                size_t cap) {
  unsigned count[16] = {};
  for (unsigned s = 0; s < n; ++s) {
    if (lens[s] > 15) return false;
    count[lens[s]]++;
  }
  count[0] = 0;
  const uint32_t bad = Entry(kBad, 0, 0, root);
  for (size_t i = 0; i < (size_t(1) << root); ++i) table[i] = bad;
  unsigned max = 15;
  while (max > 0 && count[max] == 0) --max;
  // No symbols at all is fine for distances, as in a block of literals only; UseLens has refused
  // such a literal code before.
  if (max == 0) return kind != kCodeLens;
  // left counts the codes still free at each length: lengths 1, 2, 2 go 1, 0 and are complete,
  // while three codes of length 1 give -1.
  int left = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    left <<= 1;
    left -= static_cast<int>(count[len]);
    if (left < 0) return false;
  }
  if (left > 0 && (kind == kCodeLens || max != 1)) return false;

  unsigned offs[16] = {};
  // Sorts the symbols by length, then by number, the order in which canonical codes are given out:
  // lengths 2, 1, 2 for symbols 0, 1, 2 give the codes 10, 0, 11.
  for (unsigned len = 1; len < 15; ++len) offs[len + 1] = offs[len] + count[len];
  uint16_t work[kMaxLens];
  for (unsigned s = 0; s < n; ++s)
    if (lens[s]) work[offs[lens[s]]++] = static_cast<uint16_t>(s);

  unsigned rem[16];
  std::memcpy(rem, count, sizeof rem);
  size_t next = size_t(1) << root;
  unsigned curPrefix = ~0u, subBits = 0;
  size_t subBase = 0;
  unsigned code = 0, idx = 0;
  for (unsigned len = 1; len <= max; ++len, code <<= 1) {
    for (unsigned k = 0; k < count[len]; ++k, ++code) {
      unsigned sym = work[idx++];
      unsigned rev = 0;
      // A code arrives with its first bit lowest in the bit buffer, so it is reversed to serve as
      // an index: 110 becomes 011.
      for (unsigned b = 0; b < len; ++b) rev |= ((code >> b) & 1u) << (len - 1 - b);
      uint32_t base = SymbolEntry(kind, sym);
      if (len <= root) {
        uint32_t e = base | len;
        // The code fills each slot whose low len bits match, whatever bits follow: with a root of
        // 10, a 3-bit code takes 128 of the 1024.
        for (size_t j = rev; j < (size_t(1) << root); j += size_t(1) << len) table[j] = e;
      } else {
        unsigned prefix = rev & ((1u << root) - 1);
        // Codes that share their first root bits come one after another in canonical order, so one
        // open sub-table is enough.
        if (prefix != curPrefix) {
          // The sub-table grows until the codes still to place fill it. With a root of 10 and one
          // 11-bit and two 12-bit codes left, it starts at 1 bit, finds a slot to spare, and ends
          // at 2 bits, or 4 entries.
          unsigned sb = len - root;
          int lft = 1 << sb;
          while (sb + root < max) {
            lft -= static_cast<int>(rem[sb + root]);
            if (lft <= 0) break;
            ++sb;
            lft <<= 1;
          }
          if (next + (size_t(1) << sb) > cap) return false;
          for (size_t j = 0; j < (size_t(1) << sb); ++j) table[next + j] = Entry(kBad, 0, 0, 0);
          table[prefix] = Entry(kSub, static_cast<uint32_t>(next), sb, root);
          curPrefix = prefix;
          subBase = next;
          subBits = sb;
          next += size_t(1) << sb;
        }
        unsigned drop = len - root;
        uint32_t e = base | drop;
        for (size_t j = rev >> root; j < (size_t(1) << subBits); j += size_t(1) << drop)
          table[subBase + j] = e;
      }
      rem[len]--;
    }
  }
  return true;
}

inline uint64_t Load64(const uint8_t *p) {
  // p may be unaligned, hence the copy; the first byte must end up lowest, as the bit buffer is
  // read from its low end.
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

}  // namespace

Inflater::Inflater(spi::Source *src, bool checkCrc)
    : src_(src), checkCrc_(checkCrc), srcSize_(src->Size()) {}

bool Inflater::Reload() {
  // Keep 8 bytes before the read point: the bit buffer may still hold them.
  size_t keep = ip_ >= 8 ? ip_ - 8 : 0;
  std::memmove(in_.data(), in_.data() + keep, inLen_ - keep);
  inBase_ += keep;
  ip_ -= keep;
  inLen_ -= keep;
  uint64_t at = inBase_ + inLen_;
  if (at >= srcSize_) return false;
  // A small first read: one member of a big archive often needs little input.
  readSize_ = readSize_ == 0 ? 16384 : std::min(readSize_ * 2, kInBuffer);
  size_t room = kInBuffer - inLen_;
  size_t n = std::min<uint64_t>(std::min(readSize_, room), srcSize_ - at);
  long long got = src_->ReadUpTo(at, in_.data() + inLen_, n);
  if (got <= 0) {
    // ioError_ is what tells a failed read from the end of the file; with srcSize_ cut to this
    // point, later calls fail without reading again.
    ioError_ = got < 0;
    // A file that shrank under us reads as truncated.
    srcSize_ = at;
    return false;
  }
  inLen_ += static_cast<size_t>(got);
  return true;
}

bool Inflater::Need(unsigned n) {
  while (bc_ < n) {
    if (ip_ >= inLen_ && !Reload()) return false;
    bb_ |= static_cast<uint64_t>(in_.data()[ip_++]) << bc_;
    bc_ += 8;
  }
  return true;
}

void Inflater::FillBits() {
  // From 57 bits on another byte would not fit. The loop ends with 56 to 63 bits, or fewer when
  // the input runs out, so callers must compare bc_ with what they use.
  while (bc_ <= 55) {
    if (ip_ >= inLen_ && !Reload()) return;
    bb_ |= static_cast<uint64_t>(in_.data()[ip_++]) << bc_;
    bc_ += 8;
  }
}

void Inflater::UnloadToBytes() {
  // Only whole bytes are left in the buffer here; give them back.
  ip_ -= bc_ >> 3;
  bc_ = 0;
  bb_ = 0;
}

bool Inflater::GetByte(uint8_t *b) {
  if (ip_ >= inLen_ && !Reload()) return false;
  *b = in_.data()[ip_++];
  return true;
}

Status Inflater::Start() {
  inBase_ = 0;
  inLen_ = ip_ = 0;
  readSize_ = 0;
  bb_ = 0;
  bc_ = 0;
  ioError_ = false;
  try {
    out_.Resize(kOutSize);
    in_.Resize(kInBuffer + kInPad);
  } catch (const std::bad_alloc &) {
    return Status::kNoMemory;
  }
  outBase_ = 0;
  op_ = cp_ = crcMark_ = 0;
  streamStart_ = 0;
  mode_ = kGzHeader;
  copyLen_ = 0;
  // Only ReadGzipHeader turns this on, so after a Resume inside a member that member's CRC and
  // size are not compared; those of later members are, if checkCrc_ is set.
  crcValid_ = false;
  return Status::kOk;
}

// Writes the fixed code into lens_ in the layout UseLens expects: 288 literal and length symbols,
// then 32 distances of 5 bits each.
bool Inflater::UseFixed() {
  uint8_t lens[kMaxLens];
  for (unsigned i = 0; i < 144; ++i) lens[i] = 8;
  for (unsigned i = 144; i < 256; ++i) lens[i] = 9;
  for (unsigned i = 256; i < 280; ++i) lens[i] = 7;
  for (unsigned i = 280; i < 288; ++i) lens[i] = 8;
  for (unsigned i = 288; i < 320; ++i) lens[i] = 5;
  std::memcpy(lens_, lens, sizeof lens);
  dynamic_ = false;
  return UseLens();
}

bool Inflater::UseLens() {
  if (!lit_) {
    lit_.reset(new (std::nothrow) uint32_t[kLitTable]);
    dist_.reset(new (std::nothrow) uint32_t[kDistTable]);
    if (!lit_ || !dist_) return false;
  }
  // Without a code for symbol 256 the block could never end.
  if (lens_[256] == 0) return false;
  return BuildTable(lens_, 288, kLitRoot, kLitLens, lit_.get(), kLitTable) &&
         BuildTable(lens_ + 288, 32, kDistRoot, kDistLens, dist_.get(), kDistTable);
}

Status Inflater::Resume(const ResumePoint &rp, const uint8_t *window) {
  if (rp.mode < kGzHeader || rp.mode > kDone) return Status::kCorrupt;
  if (rp.inBit / 8 > srcSize_ || rp.hist > kWindowSize || rp.hist > rp.outPos)
    return Status::kCorrupt;
  // The unfinished part of a match must find its source within the restored history.
  if (rp.copyLen &&
      (rp.mode != kHuffman || rp.copyLen > 258 || rp.copyDist == 0 || rp.copyDist > rp.hist))
    return Status::kCorrupt;
  if (rp.storedLeft && rp.mode != kStored) return Status::kCorrupt;
  if ((rp.mode == kStored || rp.mode == kGzHeader) && rp.inBit % 8 != 0) return Status::kCorrupt;
  Status st = Start();
  if (st != Status::kOk) return st;
  mode_ = rp.mode;
  last_ = rp.last != 0;
  storedLeft_ = rp.storedLeft;
  copyLen_ = rp.copyLen;
  copyDist_ = rp.copyDist;
  if (mode_ == kHuffman) {
    if (rp.dynamic) {
      std::memcpy(lens_, rp.lens, kMaxLens);
      dynamic_ = true;
      if (!UseLens()) return Status::kCorrupt;
    } else if (!UseFixed()) {
      return Status::kCorrupt;
    }
  }
  std::memcpy(out_.data(), window, rp.hist);
  // The window counts as output already taken and summed, there only for matches to copy from:
  // with outPos 100000 and hist 32768, outBase_ is 67232 and decoding goes on at 100000.
  op_ = cp_ = crcMark_ = rp.hist;
  outBase_ = rp.outPos - rp.hist;
  streamStart_ = outBase_;
  // Reading starts at the byte that holds the bit, and the bits before it are dropped: inBit 805
  // is 5 bits into byte 100.
  inBase_ = rp.inBit / 8;
  if (!Need(rp.inBit % 8)) return ioError_ ? Status::kIoError : Status::kTruncated;
  Drop(rp.inBit % 8);
  return Status::kOk;
}

// Records where decoding stands, even in the middle of a match, so that Resume can go on from
// there. *window points into out_ and holds only until more is decoded, since Slide moves the
// bytes.
void Inflater::Snapshot(ResumePoint *rp, const uint8_t **window) const {
  uint64_t front = outBase_ + op_;
  rp->outPos = front;
  rp->inBit = inBit();
  rp->mode = mode_;
  rp->last = last_;
  rp->dynamic = mode_ == kHuffman && dynamic_;
  rp->storedLeft = mode_ == kStored ? static_cast<uint16_t>(storedLeft_) : 0;
  rp->copyLen = static_cast<uint16_t>(copyLen_);
  rp->copyDist = copyLen_ ? static_cast<uint16_t>(copyDist_) : 0;
  uint64_t h = front - streamStart_;
  rp->hist = static_cast<uint32_t>(std::min<uint64_t>(h, kWindowSize));
  if (rp->dynamic)
    std::memcpy(rp->lens, lens_, kMaxLens);
  else
    std::memset(rp->lens, 0, kMaxLens);
  *window = out_.data() + op_ - rp->hist;
}

void Inflater::Slide() {
  // Kept are the bytes the caller has not taken, the window for matches and those not yet in the
  // CRC: with a window of 32768, op_ and crcMark_ at 90000 and cp_ at 80000, 57232 bytes go.
  size_t keepFrom = std::min(cp_, op_ >= kWindowSize ? op_ - kWindowSize : size_t(0));
  keepFrom = std::min(keepFrom, crcMark_);
  if (keepFrom == 0) return;
  std::memmove(out_.data(), out_.data() + keepFrom, op_ - keepFrom);
  outBase_ += keepFrom;
  op_ -= keepFrom;
  cp_ -= keepFrom;
  crcMark_ -= keepFrom;
}

void Inflater::UpdateCrc() {
  if (crcValid_ && op_ > crcMark_) {
    size_t n = op_ - crcMark_;
    const uint8_t *p = out_.data() + crcMark_;
    memberOut_ += n;
    while (n > 0) {
      uInt chunk = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
      crc_ = static_cast<uint32_t>(crc32(crc_, p, chunk));
      p += chunk;
      n -= chunk;
    }
  }
  // The mark moves even when no CRC is kept, or Slide could never free those bytes.
  crcMark_ = op_;
}

// Decodes until need bytes are ready to take. kOk may also come with fewer, once the output has
// reached limit, so the caller must look at avail(). Each round aims at least step_ bytes past the
// frontier, as far as limit and room allow.
Status Inflater::Fill(size_t need, uint64_t limit) {
  while (avail() < need) {
    uint64_t front = frontier();
    if (mode_ == kDone) return Status::kEnd;
    if (front >= limit) return Status::kOk;
    uint64_t target = std::max<uint64_t>(pos() + need, front + step_);
    target = std::min(target, limit);
    size_t room = kOutSize - kSlack - op_;
    if (target - front > room) {
      Slide();
      room = kOutSize - kSlack - op_;
      if (room == 0) return Status::kNoMemory;
      target = std::min<uint64_t>(target, front + room);
    }
    Status st = DecodeTo(op_ + static_cast<size_t>(target - front));
    // kEnd does not return at once: the bytes decoded before it may be enough, and the loop tests
    // that first.
    if (st != Status::kOk && st != Status::kEnd) return st;
  }
  return Status::kOk;
}

Status Inflater::ReadGzipHeader() {
  UnloadToBytes();
  uint8_t h[10];
  for (uint8_t &b : h)
    if (!GetByte(&b)) return ioError_ ? Status::kIoError : Status::kTruncated;
  if (h[0] != 0x1f || h[1] != 0x8b || h[2] != 8 || (h[3] & 0xe0)) return Status::kCorrupt;
  uint8_t flg = h[3], b;
  if (flg & 4) {
    uint8_t x[2];
    if (!GetByte(&x[0]) || !GetByte(&x[1])) return Status::kTruncated;
    for (unsigned n = x[0] | (x[1] << 8); n > 0; --n)
      if (!GetByte(&b)) return Status::kTruncated;
  }
  for (int field = 8; field <= 16; field <<= 1) {  // file name, then comment
    if (!(flg & field)) continue;
    do {
      if (!GetByte(&b)) return Status::kTruncated;
    } while (b != 0);
  }
  if (flg & 2)
    if (!GetByte(&b) || !GetByte(&b)) return Status::kTruncated;
  if (ioError_) return Status::kIoError;
  crcValid_ = checkCrc_;
  crc_ = 0;
  memberOut_ = 0;
  crcMark_ = op_;
  streamStart_ = frontier();
  mode_ = kBlockHeader;
  return Status::kOk;
}

Status Inflater::ReadTrailer() {
  UpdateCrc();
  DropToByte();
  UnloadToBytes();
  uint8_t t[8];
  const uint64_t at = inBase_ + ip_;
  for (uint8_t &b : t)
    if (!GetByte(&b)) return ioError_ ? Status::kIoError : Status::kTruncated;
  lastTrailer_ = at;
  if (crcValid_) {
    uint32_t crc = spi::Le32(t);
    uint32_t size = spi::Le32(t + 4);
    // The stored size is the length modulo 2^32: 5 GiB is stored as 1073741824.
    if (crc != crc_ || size != static_cast<uint32_t>(memberOut_)) return Status::kCorrupt;
  }
  crcValid_ = false;
  // Another gzip member may follow; anything else after a member is ignored,
  // as gzip does with trailing garbage.
  mode_ = kDone;
  // Both magic bytes must be in the buffer to be compared. At the end of the file Reload fails
  // without setting ioError_, and kDone stands.
  if (ip_ + 2 > inLen_) Reload();
  if (ioError_) return Status::kIoError;
  if (ip_ + 2 <= inLen_ && in_.data()[ip_] == 0x1f && in_.data()[ip_ + 1] == 0x8b)
    mode_ = kGzHeader;
  return Status::kOk;
}

Status Inflater::ReadDynamic() {
  if (!Need(14)) return Status::kTruncated;
  unsigned nlen = (bb_ & 31) + 257, ndist = ((bb_ >> 5) & 31) + 1, ncode = ((bb_ >> 10) & 15) + 4;
  Drop(14);
  if (nlen > 286 || ndist > 30) return Status::kCorrupt;
  uint8_t clens[19] = {};
  for (unsigned i = 0; i < ncode; ++i) {
    if (!Need(3)) return Status::kTruncated;
    clens[kCodeOrder[i]] = bb_ & 7;
    Drop(3);
  }
  uint32_t ctab[1 << kCodeRoot];
  if (!BuildTable(clens, 19, kCodeRoot, kCodeLens, ctab, 1 << kCodeRoot)) return Status::kCorrupt;
  uint8_t lens[kMaxLens] = {};
  unsigned i = 0, total = nlen + ndist;
  // Literal and distance lengths are read as one list, because a repeat may run from the first
  // into the second.
  uint8_t all[286 + 30];
  while (i < total) {
    FillBits();
    uint32_t e = ctab[bb_ & ((1u << kCodeRoot) - 1)];
    if (Kind(e) == kBad) return bc_ >= kCodeRoot ? Status::kCorrupt : Status::kTruncated;
    if (Bits(e) > bc_) return Status::kTruncated;
    Drop(Bits(e));
    unsigned sym = Value(e), rep, val = 0, nb;
    if (sym < 16) {
      all[i++] = static_cast<uint8_t>(sym);
      continue;
    }
    // 16 repeats the length before it 3 to 6 times, 17 gives 3 to 10 zeros, and 18 gives 11 to
    // 138.
    if (sym == 16) {
      if (i == 0) return Status::kCorrupt;
      val = all[i - 1];
      nb = 2;
      rep = 3;
    } else if (sym == 17) {
      nb = 3;
      rep = 3;
    } else {
      nb = 7;
      rep = 11;
    }
    if (!Need(nb)) return Status::kTruncated;
    rep += bb_ & ((1u << nb) - 1);
    Drop(nb);
    if (i + rep > total) return Status::kCorrupt;
    while (rep--) all[i++] = static_cast<uint8_t>(val);
  }
  std::memcpy(lens, all, nlen);
  std::memcpy(lens + 288, all + nlen, ndist);
  std::memcpy(lens_, lens, kMaxLens);
  dynamic_ = true;
  return UseLens() ? Status::kOk : Status::kCorrupt;
}

// target is an index into out_. The loop stops as soon as op_ reaches it, so a trailer right after
// the last byte is read, and its CRC compared, only when a later call asks for more.
Status Inflater::DecodeTo(size_t target) {
  Status st = Status::kOk;
  while (op_ < target && st == Status::kOk) {
    switch (mode_) {
      case kGzHeader:
        st = ReadGzipHeader();
        break;
      case kBlockHeader: {
        if (!Need(3)) {
          st = ioError_ ? Status::kIoError : Status::kTruncated;
          break;
        }
        last_ = bb_ & 1;
        unsigned type = (bb_ >> 1) & 3;
        Drop(3);
        if (type == 0) {
          DropToByte();
          if (!Need(32)) {
            st = ioError_ ? Status::kIoError : Status::kTruncated;
            break;
          }
          unsigned len = bb_ & 0xffff, nlen = (bb_ >> 16) & 0xffff;
          Drop(32);
          if (len != (~nlen & 0xffff)) {
            st = Status::kCorrupt;
            break;
          }
          storedLeft_ = len;
          mode_ = kStored;
        } else if (type == 1) {
          if (!UseFixed()) st = Status::kCorrupt;
          mode_ = kHuffman;
        } else if (type == 2) {
          st = ReadDynamic();
          mode_ = kHuffman;
        } else {
          st = Status::kCorrupt;
        }
        break;
      }
      case kStored: {
        if (storedLeft_ == 0) {
          mode_ = last_ ? kTrailer : kBlockHeader;
          break;
        }
        size_t n = std::min<size_t>(storedLeft_, target - op_);
        storedLeft_ -= static_cast<unsigned>(n);
        while (n > 0 && bc_ >= 8) {
          out_.data()[op_++] = static_cast<uint8_t>(bb_);
          Drop(8);
          --n;
        }
        if (n > 0) UnloadToBytes();
        while (n > 0) {
          if (ip_ >= inLen_ && !Reload()) {
            st = ioError_ ? Status::kIoError : Status::kTruncated;
            break;
          }
          size_t m = std::min(n, inLen_ - ip_);
          std::memcpy(out_.data() + op_, in_.data() + ip_, m);
          op_ += m;
          ip_ += m;
          n -= m;
        }
        break;
      }
      case kHuffman:
        st = Huffman(target);
        break;
      case kTrailer:
        st = ReadTrailer();
        break;
      default:
        st = Status::kEnd;
        break;
    }
  }
  UpdateCrc();
  return st;
}

Status Inflater::Huffman(size_t target) {
  uint8_t *out = out_.data();
  // Distances may reach back to where this deflate stream began.
  const size_t histBase =
      streamStart_ > outBase_ ? static_cast<size_t>(streamStart_ - outBase_) : 0;
  if (copyLen_) {
    // Finishes a match that the last target cut short: of 258 bytes with room for 100, 158 are
    // left for here. Bytes go one by one, because with a distance below the length the source
    // includes bytes just written.
    size_t n = std::min<size_t>(copyLen_, target - op_);
    const uint8_t *src = out + op_ - copyDist_;
    for (size_t i = 0; i < n; ++i) out[op_ + i] = src[i];
    op_ += n;
    copyLen_ -= static_cast<unsigned>(n);
    return Status::kOk;
  }
  // Tops up the input for the fast loop. A failure is not handled here, as the last bytes are
  // decoded one symbol at a time below.
  if (ip_ + kInPad > inLen_) Reload();
  const uint32_t *lt = lit_.get(), *dt = dist_.get();
  constexpr uint64_t kLitMask = (1u << kLitRoot) - 1, kDistMask = (1u << kDistRoot) - 1;

  // Fast loop: enough input for any symbol and room for any match.
  if (inLen_ >= kInPad && target >= 258 + 8) {
    uint64_t bb = bb_;
    unsigned bc = bc_;
    const uint8_t *in = in_.data();
    size_t ip = ip_, op = op_;
    // The conditions above keep these subtractions from wrapping under zero. outLim leaves room
    // for the longest match, 258 bytes, and the 8 of an over-copy.
    const size_t inLim = inLen_ - kInPad, outLim = target - 258 - 8;
    Status st = Status::kOk;
    bool eob = false;
    while (ip <= inLim && op <= outLim) {
      // Adds 8 bytes but counts only those that fit whole: with bc at 13, ip moves 6 bytes and bc
      // becomes 61. Bits above bc are the next input as well, so adding them again changes
      // nothing. The 56 bits or more suffice for a whole match, at most 15 + 5 + 15 + 13 = 48.
      bb |= Load64(in + ip) << bc;
      ip += (63 - bc) >> 3;
      bc |= 56;
      uint32_t e = lt[bb & kLitMask];
      if (Kind(e) == kSub) {
        bb >>= kLitRoot;
        bc -= kLitRoot;
        e = lt[Value(e) + (bb & ((1u << Extra(e)) - 1))];
      }
      bb >>= Bits(e);
      bc -= Bits(e);
      if (Kind(e) == kLit) {
        out[op++] = static_cast<uint8_t>(Value(e));
        // A second literal without a refill: at least 41 bits are left.
        e = lt[bb & kLitMask];
        // Anything else is left in bb and looked up again after the next refill.
        if (Kind(e) == kLit) {
          bb >>= Bits(e);
          bc -= Bits(e);
          out[op++] = static_cast<uint8_t>(Value(e));
        }
        continue;
      }
      if (Kind(e) != kLen) {
        if (Kind(e) == kEob)
          eob = true;
        else
          st = Status::kCorrupt;
        break;
      }
      unsigned len = Value(e) + static_cast<unsigned>(bb & ((1u << Extra(e)) - 1));
      bb >>= Extra(e);
      bc -= Extra(e);
      uint32_t d = dt[bb & kDistMask];
      if (Kind(d) == kSub) {
        bb >>= kDistRoot;
        bc -= kDistRoot;
        d = dt[Value(d) + (bb & ((1u << Extra(d)) - 1))];
      }
      if (Kind(d) != kLen) {
        st = Status::kCorrupt;
        break;
      }
      bb >>= Bits(d);
      bc -= Bits(d);
      size_t dist = Value(d) + static_cast<unsigned>(bb & ((1u << Extra(d)) - 1));
      bb >>= Extra(d);
      bc -= Extra(d);
      if (dist > op - histBase) {
        st = Status::kCorrupt;
        break;
      }
      uint8_t *dst = out + op;
      const uint8_t *src = dst - dist;
      // From a distance of 8 on, a block of 8 does not overlap its source. The last block may run
      // past len (10 bytes are copied as 16), and later output overwrites the rest.
      if (dist >= 8) {
        uint8_t *end = dst + len;
        do {
          std::memcpy(dst, src, 8);
          dst += 8;
          src += 8;
        } while (dst < end);
      } else if (dist == 1) {
        std::memset(dst, *src, len);
      } else {
        for (unsigned i = 0; i < len; ++i) dst[i] = src[i];
      }
      op += len;
    }
    bb_ = bb;
    bc_ = bc;
    ip_ = ip;
    op_ = op;
    if (st != Status::kOk) return st;
    if (eob) {
      mode_ = last_ ? kTrailer : kBlockHeader;
      return Status::kOk;
    }
    if (op_ >= target) return Status::kOk;
    if (ip_ <= inLim && op_ <= outLim) return Status::kOk;
  }

  // One symbol at a time, near the end of the input or of the target.
  FillBits();
  if (ioError_) return Status::kIoError;
  uint32_t e = lt[bb_ & kLitMask];
  unsigned used = 0;
  if (Kind(e) == kSub) {
    if (bc_ < kLitRoot) return Status::kTruncated;
    used = kLitRoot;
    e = lt[Value(e) + ((bb_ >> kLitRoot) & ((1u << Extra(e)) - 1))];
  }
  // No code is longer than 15 bits, so with that many present the data is bad; with fewer, the
  // input may just have ended.
  if (Kind(e) == kBad) return bc_ >= used + 15 ? Status::kCorrupt : Status::kTruncated;
  if (used + Bits(e) > bc_) return Status::kTruncated;
  Drop(used + Bits(e));
  if (Kind(e) == kLit) {
    out[op_++] = static_cast<uint8_t>(Value(e));
    return Status::kOk;
  }
  if (Kind(e) == kEob) {
    mode_ = last_ ? kTrailer : kBlockHeader;
    return Status::kOk;
  }
  if (Extra(e) > bc_) return Status::kTruncated;
  unsigned len = Value(e) + static_cast<unsigned>(bb_ & ((1u << Extra(e)) - 1));
  Drop(Extra(e));
  uint32_t d = dt[bb_ & kDistMask];
  used = 0;
  if (Kind(d) == kSub) {
    if (bc_ < kDistRoot) return Status::kTruncated;
    used = kDistRoot;
    d = dt[Value(d) + ((bb_ >> kDistRoot) & ((1u << Extra(d)) - 1))];
  }
  if (Kind(d) != kLen) return bc_ >= used + 15 ? Status::kCorrupt : Status::kTruncated;
  if (used + Bits(d) + Extra(d) > bc_) return Status::kTruncated;
  Drop(used + Bits(d));
  size_t dist = Value(d) + static_cast<unsigned>(bb_ & ((1u << Extra(d)) - 1));
  Drop(Extra(d));
  if (dist > op_ - histBase) return Status::kCorrupt;
  // The whole match is recorded, then reduced by what fits before target; the next call copies the
  // rest.
  copyLen_ = len;
  copyDist_ = static_cast<unsigned>(dist);
  size_t n = std::min<size_t>(len, target - op_);
  const uint8_t *src = out + op_ - dist;
  for (size_t i = 0; i < n; ++i) out[op_ + i] = src[i];
  op_ += n;
  copyLen_ -= static_cast<unsigned>(n);
  return Status::kOk;
}

}  // namespace axaltar
