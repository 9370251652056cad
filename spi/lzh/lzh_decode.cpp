#include "spi/lzh/lzh_decode.h"

#include <cstring>
#include <memory>
#include <vector>

#include "spi/common/spi_api.h"

namespace lzh {

namespace {

using spi::SPI_ALL_RIGHT;
using spi::SPI_FILE_READ_ERROR;
using spi::SPI_NOT_SUPPORT;
using spi::SPI_OUT_OF_ORDER;

struct CrcTable {
  uint16_t v[256];
  constexpr CrcTable() : v() {
    for (unsigned i = 0; i < 256; ++i) {
      unsigned c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
      v[i] = static_cast<uint16_t>(c);
    }
  }
};
constexpr CrcTable kCrc;

constexpr size_t kChunk = 64 * 1024;

// Window bits per method; 0 is stored. The ring buffer always has the
// largest window, so a distance can never reach outside it.
int WindowBits(const std::string &method) {
  if (method == "-lh0-") return 0;
  if (method == "-lh5-") return 13;
  if (method == "-lh6-") return 15;
  if (method == "-lh7-") return 16;
  return -1;
}

// Reads compSize bytes from the input, in order, in large blocks.
class DataReader {
 public:
  DataReader(Input &in, uint64_t offset, uint64_t size)
      : in_(in), offset_(offset), left_(size), buf_(kChunk) {}
  // Fills the buffer with the next block; *n is 0 past the data's end.
  bool Next(const uint8_t **p, size_t *n) {
    *n = 0;
    if (left_ == 0) return true;
    size_t want = left_ < kChunk ? static_cast<size_t>(left_) : kChunk;
    size_t got = 0;
    if (!in_.ReadAt(offset_, buf_.data(), want, &got)) return false;
    offset_ += got;
    left_ = got < want ? 0 : left_ - got;
    *p = buf_.data();
    *n = got;
    return true;
  }

 private:
  Input &in_;
  uint64_t offset_;
  uint64_t left_;
  std::vector<uint8_t> buf_;
};

// A Huffman code given by its code lengths, assigned canonically: shorter
// codes first, equal lengths in symbol order.
class HuffmanTable {
 public:
  static constexpr int kMaxLen = 16;
  static constexpr int kFastBits = 12;

  void SetSingle(int symbol) { single_ = symbol; }
  // The one symbol of a table coded in no bits, or -1.
  int single() const { return single_; }

  // False for lengths that do not make a complete prefix code.
  bool Build(const uint8_t *len, int n) {
    single_ = -1;
    std::memset(count_, 0, sizeof count_);
    for (int i = 0; i < n; ++i) {
      if (len[i] > kMaxLen) return false;
      count_[len[i]]++;
    }
    count_[0] = 0;
    uint32_t space = 0;
    for (int l = 1; l <= kMaxLen; ++l) space += static_cast<uint32_t>(count_[l]) << (kMaxLen - l);
    if (space != 1u << kMaxLen) return false;

    uint32_t code = 0;
    uint16_t at = 0;
    uint16_t next[kMaxLen + 1];
    for (int l = 1; l <= kMaxLen; ++l) {
      first_[l] = code;
      offset_[l] = at;
      next[l] = at;
      at = static_cast<uint16_t>(at + count_[l]);
      code = (code + count_[l]) << 1;
    }
    for (int i = 0; i < n; ++i)
      if (len[i]) sorted_[next[len[i]]++] = static_cast<uint16_t>(i);

    std::memset(fast_, 0xFF, sizeof fast_);
    for (int l = 1; l <= kFastBits; ++l) {
      for (uint16_t k = 0; k < count_[l]; ++k) {
        uint16_t entry = static_cast<uint16_t>(sorted_[offset_[l] + k] << 4 | l);
        uint32_t base = (first_[l] + k) << (kFastBits - l);
        for (uint32_t j = 0; j < (1u << (kFastBits - l)); ++j) fast_[base + j] = entry;
      }
    }
    return true;
  }

  // Decodes one symbol from the next 16 bits of the stream (left-aligned);
  // *used receives the code's length.
  int Decode(uint32_t peek16, int *used) const {
    if (single_ >= 0) {
      *used = 0;
      return single_;
    }
    uint16_t f = fast_[peek16 >> (kMaxLen - kFastBits)];
    if (f != 0xFFFF) {
      *used = f & 15;
      return f >> 4;
    }
    for (int l = kFastBits + 1; l <= kMaxLen; ++l) {
      uint32_t c = peek16 >> (kMaxLen - l);
      if (c - first_[l] < count_[l]) {
        *used = l;
        return sorted_[offset_[l] + c - first_[l]];
      }
    }
    return -1;  // unreachable for a complete code
  }

 private:
  int single_ = -1;  // a table of one symbol, coded in no bits
  uint16_t count_[kMaxLen + 1];
  uint32_t first_[kMaxLen + 1];
  uint16_t offset_[kMaxLen + 1];
  uint16_t sorted_[512];
  uint16_t fast_[1 << kFastBits];  // symbol << 4 | length, 0xFFFF: longer code
};

class HuffmanDecoder {
 public:
  HuffmanDecoder(Input &in, const Entry &e, int windowBits)
      : data_(in, e.dataOffset, e.compSize),
        limitBits_(e.compSize * 8),
        np_(windowBits + 1),
        pbits_(windowBits == 13 ? 4 : 5) {}

  int Run(uint64_t origSize, Sink &sink, uint16_t *crc) {
    ring_.assign(kRing, ' ');  // what a distance before the start refers to
    uint64_t done = 0;
    uint32_t w = 0, flushed = 0;
    *crc = 0;
    auto flush = [&](uint32_t end) -> int {
      if (end == flushed) return SPI_ALL_RIGHT;
      *crc = Crc16(*crc, ring_.data() + flushed, end - flushed);
      int r = sink.Write(ring_.data() + flushed, end - flushed);
      flushed = end & (kRing - 1);
      return r;
    };
    // Appends n bytes to the ring: a run of one byte, or a copy from dist + 1
    // bytes back (byte by byte, as a match may overlap what it produces).
    auto emit = [&](bool run, uint8_t byte, uint32_t dist, uint64_t n) -> int {
      uint32_t from = (w - dist - 1) & (kRing - 1);
      while (n > 0) {
        // Up to where either end meets the ring's end.
        uint32_t piece = n > kRing - w ? kRing - w : static_cast<uint32_t>(n);
        uint8_t *dst = ring_.data() + w;
        if (run) {
          std::memset(dst, byte, piece);
        } else {
          if (piece > kRing - from) piece = kRing - from;
          const uint8_t *src = ring_.data() + from;
          for (uint32_t k = 0; k < piece; ++k) dst[k] = src[k];
          from = (from + piece) & (kRing - 1);
        }
        w += piece;
        n -= piece;
        if (w == kRing) {
          int r = flush(kRing);
          if (r != SPI_ALL_RIGHT) return r;
          w = 0;
        }
      }
      return SPI_ALL_RIGHT;
    };
    uint32_t blockLeft = 0;
    while (done < origSize) {
      if (blockLeft == 0) {
        int r = ReadBlockTables(&blockLeft);
        if (r != SPI_ALL_RIGHT) return r;
      }
      // A block whose tables hold one symbol each codes every symbol in no
      // bits: the rest of it is one run, produced at once rather than symbol
      // by symbol (65535 of them, each up to 256 bytes, from 7 bytes).
      const int only = c_.single();
      if (only >= 0 && only < 256) {
        uint64_t n = origSize - done < blockLeft ? origSize - done : blockLeft;
        int r = emit(true, static_cast<uint8_t>(only), 0, n);
        if (r != SPI_ALL_RIGHT) return r;
        done += n;
        blockLeft -= static_cast<uint32_t>(n);
        continue;
      }
      if (only >= 256 && p_.single() >= 0 && p_.single() <= 1) {
        // Matches of one length at one distance, no extra bits: one long
        // match. A match that would pass the declared size is damage.
        const uint32_t len = static_cast<uint32_t>(only) - 256 + 3;
        uint64_t fit = (origSize - done) / len;
        if (fit == 0) return SPI_OUT_OF_ORDER;
        if (fit > blockLeft) fit = blockLeft;
        int r = emit(false, 0, static_cast<uint32_t>(p_.single()), fit * len);
        if (r != SPI_ALL_RIGHT) return r;
        done += fit * len;
        blockLeft -= static_cast<uint32_t>(fit);
        continue;
      }
      --blockLeft;
      if (nbits_ < 48) Refill();
      int c = DecodeWith(c_);
      if (c < 0) return SPI_OUT_OF_ORDER;
      if (c < 256) {
        ring_[w++] = static_cast<uint8_t>(c);
        ++done;
        if (w == kRing) {
          int r = flush(kRing);
          if (r != SPI_ALL_RIGHT) return r;
          w = 0;
        }
      } else {
        uint32_t len = static_cast<uint32_t>(c) - 256 + 3;
        int p = DecodeWith(p_);
        if (p < 0) return SPI_OUT_OF_ORDER;
        uint32_t dist = p == 0 ? 0 : (1u << (p - 1)) + Bits(p - 1);
        if (len > origSize - done) return SPI_OUT_OF_ORDER;
        done += len;
        int r = emit(false, 0, dist, len);
        if (r != SPI_ALL_RIGHT) return r;
      }
      if (readError_) return SPI_FILE_READ_ERROR;
      if (consumed_ > limitBits_) return SPI_OUT_OF_ORDER;  // ran past the data
    }
    return flush(w);
  }

 private:
  static constexpr uint32_t kRing = 1u << 16;
  static constexpr int kNC = 256 + 256 - 3 + 1;  // literals and lengths 3..256
  static constexpr int kNT = 19;                 // code-length codes
  static constexpr int kTBits = 5;
  static constexpr int kCBits = 9;

  void Refill() {
    if (inLen_ - inPos_ >= 8) {  // the usual case: no end of buffer in sight
      while (nbits_ <= 56) {
        bits_ |= static_cast<uint64_t>(in_[inPos_++]) << (56 - nbits_);
        nbits_ += 8;
      }
      return;
    }
    while (nbits_ <= 56) {
      if (inPos_ == inLen_) {
        inPos_ = inLen_ = 0;
        if (!inEnd_ && !data_.Next(&in_, &inLen_)) readError_ = true;
        if (inLen_ == 0) inEnd_ = true;
      }
      // Past the data the stream reads as zeros; consumed_ tells whether
      // any of them were used.
      uint8_t b = inPos_ < inLen_ ? in_[inPos_++] : 0;
      bits_ |= static_cast<uint64_t>(b) << (56 - nbits_);
      nbits_ += 8;
    }
  }

  void Skip(int n) {
    bits_ <<= n;
    nbits_ -= n;
    consumed_ += static_cast<uint64_t>(n);
  }

  uint32_t Bits(int n) {
    if (n == 0) return 0;
    if (nbits_ < n) Refill();
    uint32_t v = static_cast<uint32_t>(bits_ >> (64 - n));
    Skip(n);
    return v;
  }

  int DecodeWith(const HuffmanTable &t) {
    if (nbits_ < 16) Refill();
    int used = 0;
    int s = t.Decode(static_cast<uint32_t>(bits_ >> 48), &used);
    Skip(used);
    return s;
  }

  // Lengths of the code-length code (zeroRunAfter = 3: after the third length a
  // 2-bit count of zero lengths follows) or of the distance code.
  int ReadBitLengths(int nn, int nbit, int zeroRunAfter, HuffmanTable *t) {
    int n = static_cast<int>(Bits(nbit));
    if (n == 0) {
      int only = static_cast<int>(Bits(nbit));
      if (only >= nn) return SPI_OUT_OF_ORDER;
      t->SetSingle(only);
      return SPI_ALL_RIGHT;
    }
    if (n > nn) return SPI_OUT_OF_ORDER;
    uint8_t len[kNT] = {};
    int i = 0;
    while (i < n) {
      int c = static_cast<int>(Bits(3));
      if (c == 7) {
        while (Bits(1)) {
          if (++c > HuffmanTable::kMaxLen) return SPI_OUT_OF_ORDER;
        }
      }
      len[i++] = static_cast<uint8_t>(c);
      if (i == zeroRunAfter) {
        int zeros = static_cast<int>(Bits(2));
        if (i + zeros > nn) return SPI_OUT_OF_ORDER;
        i += zeros;  // len[] is already zero there
      }
    }
    return t->Build(len, nn) ? SPI_ALL_RIGHT : SPI_OUT_OF_ORDER;
  }

  int ReadLiteralLengths() {
    int n = static_cast<int>(Bits(kCBits));
    if (n == 0) {
      int only = static_cast<int>(Bits(kCBits));
      if (only >= kNC) return SPI_OUT_OF_ORDER;
      c_.SetSingle(only);
      return SPI_ALL_RIGHT;
    }
    if (n > kNC) return SPI_OUT_OF_ORDER;
    uint8_t len[kNC] = {};
    int i = 0;
    while (i < n) {
      int c = DecodeWith(t_);
      if (c < 0) return SPI_OUT_OF_ORDER;
      if (c <= 2) {
        int zeros = c == 0   ? 1
                    : c == 1 ? static_cast<int>(Bits(4)) + 3
                             : static_cast<int>(Bits(kCBits)) + 20;
        if (i + zeros > kNC) return SPI_OUT_OF_ORDER;
        i += zeros;
      } else {
        len[i++] = static_cast<uint8_t>(c - 2);
      }
    }
    return c_.Build(len, kNC) ? SPI_ALL_RIGHT : SPI_OUT_OF_ORDER;
  }

  int ReadBlockTables(uint32_t *symbols) {
    *symbols = Bits(16);
    if (*symbols == 0) return SPI_OUT_OF_ORDER;
    int r = ReadBitLengths(kNT, kTBits, 3, &t_);
    if (r == SPI_ALL_RIGHT) r = ReadLiteralLengths();
    if (r == SPI_ALL_RIGHT) r = ReadBitLengths(np_, pbits_, -1, &p_);
    if (r != SPI_ALL_RIGHT) return r;
    if (readError_) return SPI_FILE_READ_ERROR;
    if (consumed_ > limitBits_) return SPI_OUT_OF_ORDER;
    return SPI_ALL_RIGHT;
  }

  DataReader data_;
  const uint8_t *in_ = nullptr;
  size_t inPos_ = 0, inLen_ = 0;
  bool inEnd_ = false;
  bool readError_ = false;
  uint64_t bits_ = 0;  // left-aligned
  int nbits_ = 0;
  uint64_t consumed_ = 0;
  const uint64_t limitBits_;
  const int np_;
  const int pbits_;
  HuffmanTable t_, c_, p_;
  std::vector<uint8_t> ring_;
};

int CopyStored(Input &in, const Entry &e, Sink &sink, uint16_t *crc) {
  *crc = 0;
  if (e.compSize != e.origSize) return SPI_OUT_OF_ORDER;
  DataReader data(in, e.dataOffset, e.compSize);
  uint64_t done = 0;
  while (done < e.origSize) {
    const uint8_t *p = nullptr;
    size_t n = 0;
    if (!data.Next(&p, &n)) return SPI_FILE_READ_ERROR;
    if (n == 0) return SPI_OUT_OF_ORDER;
    *crc = Crc16(*crc, p, n);
    int r = sink.Write(p, n);
    if (r != SPI_ALL_RIGHT) return r;
    done += n;
  }
  return SPI_ALL_RIGHT;
}

}  // namespace

uint16_t Crc16(uint16_t crc, const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    crc = static_cast<uint16_t>(kCrc.v[(crc ^ p[i]) & 0xFF] ^ (crc >> 8));
  return crc;
}

bool CanDecode(const std::string &method) { return WindowBits(method) >= 0; }

uint64_t MaxOutput(const std::string &method, uint64_t compSize) {
  const int bits = WindowBits(method);
  if (bits <= 0) return compSize;  // stored, or nothing we decode
  // The cheapest block: a 16-bit symbol count and three tables of one symbol
  // each (code lengths 2 x 5 bits, literals 2 x 9, distances 2 x 4 or 5),
  // with every symbol then coded in no bits: 65535 matches of 256 bytes.
  const uint64_t pbits = bits == 13 ? 4 : 5;
  const uint64_t minBlockBits = 16 + 2 * 5 + 2 * 9 + 2 * pbits;
  const uint64_t perBlock = 65535ull * 256;
  const uint64_t blocks =
      compSize / minBlockBits * 8 + (compSize % minBlockBits) * 8 / minBlockBits;
  return blocks > UINT64_MAX / perBlock ? UINT64_MAX : blocks * perBlock;
}

int Extract(Input &in, const Entry &e, Sink &sink) {
  int bits = WindowBits(e.method);
  if (bits < 0) return SPI_NOT_SUPPORT;
  if (e.origSize > MaxOutput(e.method, e.compSize)) return SPI_OUT_OF_ORDER;
  uint16_t crc = 0;
  int r;
  if (bits == 0) {
    r = CopyStored(in, e, sink, &crc);
  } else {
    auto dec = std::make_unique<HuffmanDecoder>(in, e, bits);
    r = dec->Run(e.origSize, sink, &crc);
  }
  if (r != SPI_ALL_RIGHT) return r;
  return crc == e.crc ? SPI_ALL_RIGHT : SPI_OUT_OF_ORDER;
}

}  // namespace lzh
