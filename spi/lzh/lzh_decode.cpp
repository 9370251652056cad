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

enum class Kind { kStored, kBlocks, kLh1, kLh2, kLh3, kLzs, kLz5 };

struct Method {
  const char *name;
  Kind kind;
  int ringBits;  // the ring buffer: at least 64 KiB, so a distance never leaves it
  int np;        // -lh4- and later: distance symbols, and the bits that count them
  int pbits;
};

// -lh4- has a 4 KiB window but the distance code of -lh5-. UNLHA32's -lhx-
// is the same block format with a window of up to 2^19 bytes; the code
// counts distance symbols in 5 bits, so a table of up to 21 symbols (2^20)
// is read, and the ring has room for that.
constexpr Method kMethods[] = {
    {"-lh0-", Kind::kStored, 0, 0, 0},   {"-lz4-", Kind::kStored, 0, 0, 0},
    {"-lh1-", Kind::kLh1, 16, 0, 0},     {"-lh2-", Kind::kLh2, 16, 0, 0},
    {"-lh3-", Kind::kLh3, 16, 0, 0},     {"-lh4-", Kind::kBlocks, 16, 14, 4},
    {"-lh5-", Kind::kBlocks, 16, 14, 4}, {"-lh6-", Kind::kBlocks, 16, 16, 5},
    {"-lh7-", Kind::kBlocks, 16, 17, 5}, {"-lhx-", Kind::kBlocks, 20, 21, 5},
    {"-lzs-", Kind::kLzs, 16, 0, 0},     {"-lz5-", Kind::kLz5, 16, 0, 0},
};

const Method *FindMethod(const std::string &name) {
  for (const Method &m : kMethods)
    if (name == m.name) return &m;
  return nullptr;
}

// Reads compSize bytes from the input, in order, in large blocks.
class DataReader {
 public:
  DataReader(spi::Source &in, uint64_t offset, uint64_t size)
      : in_(in), offset_(offset), left_(size), buf_(kChunk) {}
  // Fills the buffer with the next block; *n is 0 past the data's end.
  bool Next(const uint8_t **p, size_t *n) {
    *n = 0;
    if (left_ == 0) return true;
    size_t want = left_ < kChunk ? static_cast<size_t>(left_) : kChunk;
    const long long read = in_.ReadUpTo(offset_, buf_.data(), want);
    if (read < 0) return false;
    const size_t got = static_cast<size_t>(read);
    offset_ += got;
    left_ = got < want ? 0 : left_ - got;
    *p = buf_.data();
    *n = got;
    return true;
  }

 private:
  spi::Source &in_;
  uint64_t offset_;
  uint64_t left_;
  std::vector<uint8_t> buf_;
};

// The member's data as a stream of bits, most significant first. Past the
// data's end it reads as zeros; Overrun() tells whether any were used.
class BitReader {
 public:
  BitReader(spi::Source &in, const Entry &e)
      : data_(in, e.dataOffset, e.compSize), limitBits_(e.compSize * 8) {}

  uint32_t Bits(int n) {
    if (n == 0) return 0;
    if (nbits_ < n) Refill();
    uint32_t v = static_cast<uint32_t>(bits_ >> (64 - n));
    Skip(n);
    return v;
  }
  // The next 16 bits, left-aligned, without taking them.
  uint32_t Peek16() {
    if (nbits_ < 16) Refill();
    return static_cast<uint32_t>(bits_ >> 48);
  }
  void Skip(int n) {
    bits_ <<= n;
    nbits_ -= n;
    consumed_ += static_cast<uint64_t>(n);
  }
  void Prepare() {
    if (nbits_ < 48) Refill();
  }
  // SPI_ALL_RIGHT while every bit used was data.
  int Status() const {
    if (readError_) return SPI_FILE_READ_ERROR;
    return consumed_ > limitBits_ ? SPI_OUT_OF_ORDER : SPI_ALL_RIGHT;
  }

 private:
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
      uint8_t b = inPos_ < inLen_ ? in_[inPos_++] : 0;
      bits_ |= static_cast<uint64_t>(b) << (56 - nbits_);
      nbits_ += 8;
    }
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
};

// The decoded bytes: a ring buffer that every method's distances reach back
// into, handed to the sink (and the CRC) every 64 KiB. It starts as spaces,
// which is what a distance before the first byte refers to.
class Window {
 public:
  Window(int ringBits, Sink &sink)
      : ring_(size_t{1} << ringBits, ' '), mask_((1u << ringBits) - 1), sink_(sink) {}

  // The byte `back` bytes before the first one decoded, for methods that
  // start from other contents than spaces.
  void Preset(uint32_t back, uint8_t value) { ring_[(0u - back) & mask_] = value; }

  int Literal(uint8_t b) {
    ring_[w_++] = b;
    return (w_ & (kChunk - 1)) == 0 ? Flush() : SPI_ALL_RIGHT;
  }
  // n bytes of one value.
  int Fill(uint8_t b, uint64_t n) { return Produce(true, b, 0, n); }
  // n bytes copied from `back` (1 or more) bytes before, byte by byte, as a
  // match may overlap what it produces.
  int Copy(uint32_t back, uint64_t n) { return Produce(false, 0, back, n); }
  // Hands over what has not been yet.
  int Flush() {
    if (w_ != flushed_) {
      crc_ = Crc16(crc_, ring_.data() + flushed_, w_ - flushed_);
      int r = sink_.Write(ring_.data() + flushed_, w_ - flushed_);
      if (r != SPI_ALL_RIGHT) return r;
    }
    if (w_ == mask_ + 1) w_ = 0;
    flushed_ = w_;
    return SPI_ALL_RIGHT;
  }
  uint16_t crc() const { return crc_; }

 private:
  int Produce(bool run, uint8_t byte, uint32_t back, uint64_t n) {
    uint32_t from = (w_ - back) & mask_;
    while (n > 0) {
      // Up to the next flush, or where the source meets the ring's end.
      uint32_t room = static_cast<uint32_t>(kChunk - (w_ & (kChunk - 1)));
      uint32_t piece = n < room ? static_cast<uint32_t>(n) : room;
      uint8_t *dst = ring_.data() + w_;
      if (run) {
        std::memset(dst, byte, piece);
      } else {
        if (piece > mask_ + 1 - from) piece = mask_ + 1 - from;
        const uint8_t *src = ring_.data() + from;
        for (uint32_t k = 0; k < piece; ++k) dst[k] = src[k];
        from = (from + piece) & mask_;
      }
      w_ += piece;
      n -= piece;
      if ((w_ & (kChunk - 1)) == 0) {
        int r = Flush();
        if (r != SPI_ALL_RIGHT) return r;
      }
    }
    return SPI_ALL_RIGHT;
  }

  std::vector<uint8_t> ring_;
  const uint32_t mask_;
  Sink &sink_;
  uint32_t w_ = 0, flushed_ = 0;
  uint16_t crc_ = 0;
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

  int DecodeFrom(BitReader &bits) const {
    int used = 0;
    int s = Decode(bits.Peek16(), &used);
    bits.Skip(used);
    return s;
  }

 private:
  int single_ = -1;  // a table of one symbol, coded in no bits
  uint16_t count_[kMaxLen + 1];
  uint32_t first_[kMaxLen + 1];
  uint16_t offset_[kMaxLen + 1];
  uint16_t sorted_[512];
  uint16_t fast_[1 << kFastBits];  // symbol << 4 | length, 0xFFFF: longer code
};

// One item of an LZ77 stream: a literal byte (len 0) or a match of len
// bytes copied from `back` bytes behind.
struct Item {
  uint32_t len = 0;
  uint32_t back = 0;
  uint8_t literal = 0;
};

// Writes one item, within the declared size (a match past it is damage),
// and counts it into *done; then whether the bits read were all data.
inline int Put(const Item &it, uint64_t origSize, uint64_t *done, BitReader &bits, Window &out) {
  int r;
  if (it.len == 0) {
    ++*done;
    r = out.Literal(it.literal);
  } else {
    if (it.len > origSize - *done) return SPI_OUT_OF_ORDER;
    r = out.Copy(it.back, it.len);
    *done += it.len;
  }
  return r == SPI_ALL_RIGHT ? bits.Status() : r;
}

// The loop of every method that codes item by item: next(done, &item)
// reads the next item (done: the bytes produced before it). SPI code.
template <class Next>
int RunItems(BitReader &bits, uint64_t origSize, Window &out, Next next) {
  uint64_t done = 0;
  while (done < origSize) {
    Item it;
    int r = next(done, &it);
    if (r == SPI_ALL_RIGHT) r = Put(it, origSize, &done, bits, out);
    if (r != SPI_ALL_RIGHT) return r;
  }
  return SPI_ALL_RIGHT;
}

// -lh4- to -lh7- and -lhx-: blocks of symbols, each block sending its own
// code-length, literal/length and distance tables first.
class BlockDecoder {
 public:
  BlockDecoder(BitReader &bits, const Method &m) : bits_(bits), np_(m.np), pbits_(m.pbits) {}

  int Run(uint64_t origSize, Window &out) {
    uint64_t done = 0;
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
        int r = out.Fill(static_cast<uint8_t>(only), n);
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
        int r = out.Copy(static_cast<uint32_t>(p_.single()) + 1, fit * len);
        if (r != SPI_ALL_RIGHT) return r;
        done += fit * len;
        blockLeft -= static_cast<uint32_t>(fit);
        continue;
      }
      --blockLeft;
      bits_.Prepare();
      int c = c_.DecodeFrom(bits_);
      if (c < 0) return SPI_OUT_OF_ORDER;
      Item it;
      if (c < 256) {
        it.literal = static_cast<uint8_t>(c);
      } else {
        it.len = static_cast<uint32_t>(c) - 256 + 3;
        int p = p_.DecodeFrom(bits_);
        if (p < 0) return SPI_OUT_OF_ORDER;
        it.back = (p == 0 ? 0 : (1u << (p - 1)) + bits_.Bits(p - 1)) + 1;
      }
      int r = Put(it, origSize, &done, bits_, out);
      if (r != SPI_ALL_RIGHT) return r;
    }
    return SPI_ALL_RIGHT;
  }

 private:
  static constexpr int kNC = 256 + 256 - 3 + 1;  // literals and lengths 3..256
  static constexpr int kNT = 19;                 // code-length codes
  static constexpr int kTBits = 5;
  static constexpr int kCBits = 9;

  // Lengths of the code-length code (zeroRunAfter = 3: after the third length a
  // 2-bit count of zero lengths follows) or of the distance code.
  int ReadBitLengths(int nn, int nbit, int zeroRunAfter, HuffmanTable *t) {
    int n = static_cast<int>(bits_.Bits(nbit));
    if (n == 0) {
      int only = static_cast<int>(bits_.Bits(nbit));
      if (only >= nn) return SPI_OUT_OF_ORDER;
      t->SetSingle(only);
      return SPI_ALL_RIGHT;
    }
    if (n > nn) return SPI_OUT_OF_ORDER;
    uint8_t len[32] = {};
    int i = 0;
    while (i < n) {
      int c = static_cast<int>(bits_.Bits(3));
      if (c == 7) {
        while (bits_.Bits(1)) {
          if (++c > HuffmanTable::kMaxLen) return SPI_OUT_OF_ORDER;
        }
      }
      len[i++] = static_cast<uint8_t>(c);
      if (i == zeroRunAfter) {
        int zeros = static_cast<int>(bits_.Bits(2));
        if (i + zeros > nn) return SPI_OUT_OF_ORDER;
        i += zeros;  // len[] is already zero there
      }
    }
    return t->Build(len, nn) ? SPI_ALL_RIGHT : SPI_OUT_OF_ORDER;
  }

  int ReadLiteralLengths() {
    int n = static_cast<int>(bits_.Bits(kCBits));
    if (n == 0) {
      int only = static_cast<int>(bits_.Bits(kCBits));
      if (only >= kNC) return SPI_OUT_OF_ORDER;
      c_.SetSingle(only);
      return SPI_ALL_RIGHT;
    }
    if (n > kNC) return SPI_OUT_OF_ORDER;
    uint8_t len[kNC] = {};
    int i = 0;
    while (i < n) {
      int c = t_.DecodeFrom(bits_);
      if (c < 0) return SPI_OUT_OF_ORDER;
      if (c <= 2) {
        int zeros = c == 0   ? 1
                    : c == 1 ? static_cast<int>(bits_.Bits(4)) + 3
                             : static_cast<int>(bits_.Bits(kCBits)) + 20;
        if (i + zeros > kNC) return SPI_OUT_OF_ORDER;
        i += zeros;
      } else {
        len[i++] = static_cast<uint8_t>(c - 2);
      }
    }
    return c_.Build(len, kNC) ? SPI_ALL_RIGHT : SPI_OUT_OF_ORDER;
  }

  int ReadBlockTables(uint32_t *symbols) {
    *symbols = bits_.Bits(16);
    if (*symbols == 0) return SPI_OUT_OF_ORDER;
    int r = ReadBitLengths(kNT, kTBits, 3, &t_);
    if (r == SPI_ALL_RIGHT) r = ReadLiteralLengths();
    if (r == SPI_ALL_RIGHT) r = ReadBitLengths(np_, pbits_, -1, &p_);
    if (r != SPI_ALL_RIGHT) return r;
    return bits_.Status();
  }

  BitReader &bits_;
  const int np_;
  const int pbits_;
  HuffmanTable t_, c_, p_;
};

// -lh1-: the adaptive Huffman code of LHarc 1.x (LZHUF), for 256 literals
// and match lengths 3 to 60. The tree starts with every symbol at
// frequency 1, leaves paired in symbol order; after each symbol its count
// grows and the tree is kept ordered by frequency; when the root's count
// reaches 0x8000 every count is halved and the tree rebuilt. Any bits decode
// to some symbol, so the input cannot break the tree: only its length is
// checked.
class AdaptiveHuffman {
 public:
  static constexpr int kSymbols = 256 - 3 + 60 + 1;
  static constexpr int kNodes = 2 * kSymbols - 1;  // leaves are son_ >= kNodes
  static constexpr int kRoot = kNodes - 1;

  AdaptiveHuffman() {
    for (int i = 0; i < kSymbols; ++i) {
      freq_[i] = 1;
      son_[i] = static_cast<int16_t>(i + kNodes);
      prnt_[i + kNodes] = static_cast<int16_t>(i);
    }
    for (int i = 0, j = kSymbols; j <= kRoot; i += 2, ++j) {
      freq_[j] = freq_[i] + freq_[i + 1];
      son_[j] = static_cast<int16_t>(i);
      prnt_[i] = prnt_[i + 1] = static_cast<int16_t>(j);
    }
    freq_[kNodes] = 0xFFFF;  // stops the search for a node to swap with
    prnt_[kRoot] = 0;
  }

  int Decode(BitReader &bits) {
    int c = son_[kRoot];
    while (c < kNodes) c = son_[c + static_cast<int>(bits.Bits(1))];
    c -= kNodes;
    Update(c);
    return c;
  }

 private:
  void Update(int c) {
    if (freq_[kRoot] == 0x8000) Rebuild();
    c = prnt_[c + kNodes];
    do {
      uint32_t k = ++freq_[c];
      // Keep the frequencies ordered: swap with the last node of lower count.
      int l = c + 1;
      if (k > freq_[l]) {
        while (k > freq_[++l]) {
        }
        --l;
        freq_[c] = freq_[l];
        freq_[l] = k;
        int i = son_[c];
        prnt_[i] = static_cast<int16_t>(l);
        if (i < kNodes) prnt_[i + 1] = static_cast<int16_t>(l);
        int j = son_[l];
        son_[l] = static_cast<int16_t>(i);
        prnt_[j] = static_cast<int16_t>(c);
        if (j < kNodes) prnt_[j + 1] = static_cast<int16_t>(c);
        son_[c] = static_cast<int16_t>(j);
        c = l;
      }
      c = prnt_[c];
    } while (c != 0);
  }

  void Rebuild() {
    // The leaves, in order, with halved counts.
    int j = 0;
    for (int i = 0; i < kNodes; ++i) {
      if (son_[i] >= kNodes) {
        freq_[j] = (freq_[i] + 1) / 2;
        son_[j] = son_[i];
        ++j;
      }
    }
    // Pair them up again, each new node placed after those of no greater count.
    for (int i = 0, n = kSymbols; n < kNodes; i += 2, ++n) {
      uint32_t f = freq_[i] + freq_[i + 1];
      int k = n - 1;
      while (k >= 0 && f < freq_[k]) --k;
      ++k;
      std::memmove(&freq_[k + 1], &freq_[k], (n - k) * sizeof freq_[0]);
      std::memmove(&son_[k + 1], &son_[k], (n - k) * sizeof son_[0]);
      freq_[k] = f;
      son_[k] = static_cast<int16_t>(i);
    }
    for (int i = 0; i < kNodes; ++i) {
      int k = son_[i];
      if (k >= kNodes) {
        prnt_[k] = static_cast<int16_t>(i);
      } else {
        prnt_[k] = prnt_[k + 1] = static_cast<int16_t>(i);
      }
    }
  }

  uint32_t freq_[kNodes + 1];
  int16_t son_[kNodes];
  int16_t prnt_[kNodes + kSymbols];
};

// The fixed code of -lh1-'s position bits above the low six: one code of 3
// bits, 3 of 4, 8 of 5, 12 of 6, 24 of 7 and 16 of 8, assigned canonically.
class Lh1Positions {
 public:
  Lh1Positions() {
    static const uint8_t kCount[] = {0, 0, 0, 1, 3, 8, 12, 24, 16};
    uint32_t code = 0;
    int symbol = 0;
    for (int len = 3; len <= 8; ++len) {
      for (int k = 0; k < kCount[len]; ++k, ++symbol, ++code) {
        for (uint32_t fill = 0; fill < (1u << (8 - len)); ++fill)
          table_[(code << (8 - len)) | fill] = static_cast<uint16_t>(symbol << 4 | len);
      }
      code <<= 1;
    }
  }
  // The distance minus one: 12 bits.
  uint32_t Decode(BitReader &bits) const {
    uint16_t t = table_[bits.Peek16() >> 8];
    bits.Skip(t & 15);
    return static_cast<uint32_t>(t >> 4) << 6 | bits.Bits(6);
  }

 private:
  uint16_t table_[256];
};

int RunLh1(BitReader &bits, uint64_t origSize, Window &out) {
  auto codes = std::make_unique<AdaptiveHuffman>();
  const Lh1Positions positions;
  return RunItems(bits, origSize, out, [&](uint64_t, Item *it) {
    const int c = codes->Decode(bits);
    if (c < 256) {
      it->literal = static_cast<uint8_t>(c);
    } else {
      it->len = static_cast<uint32_t>(c) - 256 + 3;
      it->back = positions.Decode(bits) + 1;
    }
    return static_cast<int>(SPI_ALL_RIGHT);
  });
}

// -lh3- (LHA 2.x, rare): an 8 KiB window and static Huffman codes sent
// block by block, simpler than -lh5-'s: a 16-bit symbol count (0: 65536),
// then for each of 286 literal/length symbols a bit and, when set, a 4-bit
// length minus one. The last symbol takes 8 more bits, for lengths 32 to
// 287. Then a bit: the 128 codes of the position's upper seven bits follow
// as 4-bit lengths, or the fixed code of LHA is used. Three first lengths
// of 1 mean a code of one symbol, sent next (9 or 7 bits) and coded in no
// bits.
class Lh3Decoder {
 public:
  explicit Lh3Decoder(BitReader &bits) : bits_(bits) {
    static const uint8_t kFixed[][2] = {{2, 1}, {4, 2}, {5, 3}, {6, 7}, {7, 18}, {8, 47}, {9, 50}};
    uint8_t len[kNP];
    int i = 0;
    for (const auto &f : kFixed)
      for (int k = 0; k < f[1]; ++k) len[i++] = f[0];
    fixed_.Build(len, kNP);
  }

  int Run(uint64_t origSize, Window &out) {
    uint32_t left = 0;
    return RunItems(bits_, origSize, out, [&](uint64_t, Item *it) {
      if (left == 0) {
        int r = ReadTables(&left);
        if (r != SPI_ALL_RIGHT) return r;
      }
      --left;
      int c = c_.DecodeFrom(bits_);
      if (c < 0) return static_cast<int>(SPI_OUT_OF_ORDER);
      if (c == kN1 - 1) c += static_cast<int>(bits_.Bits(8));
      if (c < 256) {
        it->literal = static_cast<uint8_t>(c);
      } else {
        it->len = static_cast<uint32_t>(c) - 256 + 3;
        int p = (positions_ ? *positions_ : fixed_).DecodeFrom(bits_);
        if (p < 0) return static_cast<int>(SPI_OUT_OF_ORDER);
        it->back = (static_cast<uint32_t>(p) << 6 | bits_.Bits(6)) + 1;
      }
      return static_cast<int>(SPI_ALL_RIGHT);
    });
  }

 private:
  static constexpr int kN1 = 286;
  static constexpr int kNP = 128;

  int ReadTables(uint32_t *left) {
    *left = bits_.Bits(16);
    if (*left == 0) *left = 65536;
    uint8_t len[kN1] = {};
    bool built = false;
    for (int i = 0; i < kN1 && !built;) {
      len[i] = bits_.Bits(1) ? static_cast<uint8_t>(bits_.Bits(4) + 1) : 0;
      if (++i == 3 && len[0] == 1 && len[1] == 1 && len[2] == 1) {
        const int only = static_cast<int>(bits_.Bits(9));
        if (only >= kN1) return SPI_OUT_OF_ORDER;
        c_.SetSingle(only);
        built = true;
      }
    }
    if (!built && !c_.Build(len, kN1)) return SPI_OUT_OF_ORDER;
    positions_ = nullptr;
    if (bits_.Bits(1)) {
      uint8_t plen[kNP] = {};
      built = false;
      for (int i = 0; i < kNP && !built;) {
        plen[i] = static_cast<uint8_t>(bits_.Bits(4));
        if (++i == 3 && plen[0] == 1 && plen[1] == 1 && plen[2] == 1) {
          p_.SetSingle(static_cast<int>(bits_.Bits(7)));
          built = true;
        }
      }
      if (!built && !p_.Build(plen, kNP)) return SPI_OUT_OF_ORDER;
      positions_ = &p_;
    }
    return bits_.Status();
  }

  BitReader &bits_;
  HuffmanTable c_, p_, fixed_;
  const HuffmanTable *positions_ = nullptr;
};

// -lh2- (LHA 2.x, rare): LZSS over 8 KiB with adaptive Huffman codes for
// both alphabets, kept as one table of nodes ordered by falling count, the
// root first, nodes of equal count grouped in blocks whose first node
// (edge) is the one to swap with. Literals and lengths: 286 symbols, the
// last followed by 8 bits (lengths 32 to 287), all at count 1 at first.
// Positions (upper seven bits): the code starts with the one position 0
// and gains position n once 64 * n bytes have been decoded, so that it
// never names a position before the start. Any bits decode to some symbol.
class DynamicTrees {
 public:
  DynamicTrees() {
    for (int i = 0; i < kTreeSize; ++i) {
      stock_[i] = static_cast<int16_t>(i);
      block_[i] = 0;
    }
    // Literals and lengths: leaves from the table's end, paired upwards.
    int j = kNc * 2 - 2;
    for (int i = 0; i < kNc; ++i, --j) {
      freq_[j] = 1;
      child_[j] = static_cast<int16_t>(~i);
      sNode_[i] = static_cast<int16_t>(j);
      block_[j] = 1;
    }
    avail_ = 2;
    edge_[1] = kNc - 1;
    int i = kNc * 2 - 2;
    while (j >= 0) {
      const uint32_t f = freq_[j] = freq_[i] + freq_[i - 1];
      child_[j] = static_cast<int16_t>(i);
      parent_[i] = parent_[i - 1] = static_cast<int16_t>(j);
      if (f == freq_[j + 1]) {
        edge_[block_[j] = block_[j + 1]] = static_cast<int16_t>(j);
      } else {
        edge_[block_[j] = stock_[avail_++]] = static_cast<int16_t>(j);
      }
      i -= 2;
      --j;
    }
    // Positions: the root is the one leaf, position 0.
    freq_[kRootP] = 1;
    child_[kRootP] = static_cast<int16_t>(~kNc);
    sNode_[kNc] = kRootP;
    edge_[block_[kRootP] = stock_[avail_++]] = kRootP;
    mostP_ = kRootP;
  }

  // A literal (below 256) or a length symbol; -1 when the tables broke.
  int DecodeC(BitReader &bits) {
    int c = child_[kRootC];
    do {
      c = child_[c - static_cast<int>(bits.Bits(1))];
    } while (c > 0);
    c = ~c;
    if (!UpdateC(c)) return -1;
    if (c == kNc - 1) c += static_cast<int>(bits.Bits(8));
    return c;
  }

  // The position's upper seven bits once `decoded` bytes are out.
  int DecodeP(BitReader &bits, uint64_t decoded) {
    while (decoded > nextCount_) {
      if (!NewPosition(static_cast<int>(nextCount_ / 64))) return -1;
      nextCount_ += 64;
      if (nextCount_ >= kWindow) nextCount_ = UINT64_MAX;
    }
    int c = child_[kRootP];
    while (c > 0) c = child_[c - static_cast<int>(bits.Bits(1))];
    c = ~c - kNc;
    return UpdateP(c) ? c : -1;
  }

 private:
  static constexpr int kNc = 286;
  static constexpr int kTreeSizeC = (256 + 60 - 3 + 1) * 2;  // as LHA lays the table out
  static constexpr int kTreeSize = kTreeSizeC + 128 * 2;
  static constexpr int kRootC = 0;
  static constexpr int kRootP = kTreeSizeC;
  static constexpr uint64_t kWindow = 8192;

  // Is there a block number left to take from the stock?
  bool CanTake() const { return avail_ >= 0 && avail_ < kTreeSize; }

  // Halves the counts of the nodes start..end-1 and rebuilds them.
  bool Rebuild(int start, int end) {
    int j = start, b = 0;
    for (int i = start; i < end; ++i) {
      const int k = child_[i];
      if (k < 0) {
        freq_[j] = (freq_[i] + 1) / 2;
        child_[j] = static_cast<int16_t>(k);
        ++j;
      }
      if (edge_[b = block_[i]] == i) {
        if (avail_ <= 0) return false;
        stock_[--avail_] = static_cast<int16_t>(b);
      }
    }
    --j;
    int i = end - 1, l = end - 2;
    while (i >= start) {
      while (i >= l) {
        freq_[i] = freq_[j];
        child_[i] = child_[j];
        --i, --j;
      }
      const uint32_t f = freq_[l] + freq_[l + 1];
      int k = start;
      while (f < freq_[k]) ++k;
      while (j >= k) {
        freq_[i] = freq_[j];
        child_[i] = child_[j];
        --i, --j;
      }
      freq_[i] = f;
      child_[i] = static_cast<int16_t>(l + 1);
      --i;
      l -= 2;
    }
    uint32_t f = 0;
    for (i = start; i < end; ++i) {
      const int c = child_[i];
      if (c < 0) {
        sNode_[~c] = static_cast<int16_t>(i);
      } else {
        parent_[c] = parent_[c - 1] = static_cast<int16_t>(i);
      }
      const uint32_t g = freq_[i];
      if (g == f) {
        block_[i] = static_cast<int16_t>(b);
      } else {
        if (!CanTake()) return false;
        edge_[b = block_[i] = stock_[avail_++]] = static_cast<int16_t>(i);
        f = g;
      }
    }
    return true;
  }

  // Counts node p up by one, first swapping it with the leader of its
  // block; returns its parent, or -1 when the tables broke.
  int SwapInc(int p) {
    const int b = block_[p];
    const int q = edge_[b];
    bool adjust = false;
    if (q != p) {
      const int r = child_[p], s = child_[q];
      child_[p] = static_cast<int16_t>(s);
      child_[q] = static_cast<int16_t>(r);
      if (r >= 0) {
        parent_[r] = parent_[r - 1] = static_cast<int16_t>(q);
      } else {
        sNode_[~r] = static_cast<int16_t>(q);
      }
      if (s >= 0) {
        parent_[s] = parent_[s - 1] = static_cast<int16_t>(p);
      } else {
        sNode_[~s] = static_cast<int16_t>(p);
      }
      p = q;
      adjust = true;
    } else if (b == block_[p + 1]) {
      adjust = true;
    }
    if (adjust) {
      ++edge_[b];
      if (++freq_[p] == freq_[p - 1]) {
        block_[p] = block_[p - 1];
      } else {
        if (!CanTake()) return -1;
        edge_[block_[p] = stock_[avail_++]] = static_cast<int16_t>(p);
      }
    } else if (++freq_[p] == freq_[p - 1]) {
      if (avail_ <= 0) return -1;
      stock_[--avail_] = static_cast<int16_t>(b);
      block_[p] = block_[p - 1];
    }
    return parent_[p];
  }

  bool UpdateC(int c) {
    if (freq_[kRootC] == 0x8000 && !Rebuild(0, kNc * 2 - 1)) return false;
    ++freq_[kRootC];
    int q = sNode_[c];
    do {
      q = SwapInc(q);
      if (q < 0) return false;
    } while (q != kRootC);
    return true;
  }

  bool UpdateP(int p) {
    if (totalP_ == 0x8000) {
      if (!Rebuild(kRootP, mostP_ + 1)) return false;
      totalP_ = freq_[kRootP];
      freq_[kRootP] = 0xFFFF;
    }
    int q = sNode_[p + kNc];
    if (q == kRootP) ++freq_[kRootP];  // the root is the one leaf: its count is the total
    while (q != kRootP) {
      q = SwapInc(q);
      if (q < 0) return false;
    }
    ++totalP_;
    return true;
  }

  // Splits the last node into itself and a new leaf for position p, of
  // count 0.
  bool NewPosition(int p) {
    const int r = mostP_ + 1, q = r + 1;
    if (q >= kTreeSize || !CanTake()) return false;
    child_[r] = child_[mostP_];
    sNode_[~child_[r]] = static_cast<int16_t>(r);
    child_[q] = static_cast<int16_t>(~(p + kNc));
    child_[mostP_] = static_cast<int16_t>(q);
    freq_[r] = freq_[mostP_];
    freq_[q] = 0;
    block_[r] = block_[mostP_];
    if (mostP_ == kRootP) {
      freq_[kRootP] = 0xFFFF;
      ++edge_[block_[kRootP]];
    }
    parent_[r] = parent_[q] = static_cast<int16_t>(mostP_);
    edge_[block_[q] = stock_[avail_++]] = static_cast<int16_t>(q);
    sNode_[p + kNc] = static_cast<int16_t>(q);
    mostP_ = q;
    return UpdateP(p);
  }

  uint32_t freq_[kTreeSize + 1] = {};
  int16_t child_[kTreeSize] = {}, parent_[kTreeSize] = {}, block_[kTreeSize + 1] = {},
          edge_[kTreeSize] = {}, stock_[kTreeSize] = {}, sNode_[kTreeSize / 2] = {};
  int avail_ = 0;
  int mostP_ = 0;
  uint32_t totalP_ = 0;
  uint64_t nextCount_ = 64;
};

int RunLh2(BitReader &bits, uint64_t origSize, Window &out) {
  auto trees = std::make_unique<DynamicTrees>();
  return RunItems(bits, origSize, out, [&](uint64_t done, Item *it) {
    const int c = trees->DecodeC(bits);
    if (c < 0) return static_cast<int>(SPI_OUT_OF_ORDER);
    if (c < 256) {
      it->literal = static_cast<uint8_t>(c);
    } else {
      it->len = static_cast<uint32_t>(c) - 256 + 3;
      const int p = trees->DecodeP(bits, done);
      if (p < 0) return static_cast<int>(SPI_OUT_OF_ORDER);
      it->back = (static_cast<uint32_t>(p) << 6 | bits.Bits(6)) + 1;
    }
    return static_cast<int>(SPI_ALL_RIGHT);
  });
}

// LArc's LZSS: a ring buffer of n bytes written from n - f on, and matches
// that name the absolute ring position they copy from. In our ring the
// same bytes lie `back` bytes behind.
uint32_t LarcBack(uint64_t done, uint32_t start, uint32_t pos, uint32_t n) {
  const uint32_t r = static_cast<uint32_t>((start + done) & (n - 1));
  return ((r - pos - 1) & (n - 1)) + 1;
}

// -lzs-: a 2 KiB ring; one flag bit, then an 8-bit literal (flag 1) or an
// 11-bit position and a 4-bit length of 2 to 17.
int RunLzs(BitReader &bits, uint64_t origSize, Window &out) {
  constexpr uint32_t kRing = 2048, kStart = kRing - 17;
  return RunItems(bits, origSize, out, [&](uint64_t done, Item *it) {
    bits.Prepare();
    if (bits.Bits(1)) {
      it->literal = static_cast<uint8_t>(bits.Bits(8));
    } else {
      const uint32_t pos = bits.Bits(11);
      it->len = bits.Bits(4) + 2;
      it->back = LarcBack(done, kStart, pos, kRing);
    }
    return static_cast<int>(SPI_ALL_RIGHT);
  });
}

// -lz5-: a 4 KiB ring written from 4078 on; a flag byte for each eight
// items, low bit first: 1 a literal byte, 0 a match of two bytes (12-bit
// position, 4-bit length of 3 to 18). The ring does not start empty: 13
// copies of each byte value, the values up, the values down, 128 zeros and
// spaces, and matches into that are how LArc coded short runs at the start.
int RunLz5(BitReader &bits, uint64_t origSize, Window &out) {
  constexpr uint32_t kRing = 4096, kStart = kRing - 18;
  {
    uint8_t init[kRing];
    std::memset(init, ' ', sizeof init);
    for (uint32_t i = 0; i < 256; ++i) std::memset(init + i * 13, static_cast<int>(i), 13);
    for (uint32_t i = 0; i < 256; ++i) init[256 * 13 + i] = static_cast<uint8_t>(i);
    for (uint32_t i = 0; i < 256; ++i) init[256 * 13 + 256 + i] = static_cast<uint8_t>(255 - i);
    std::memset(init + 256 * 13 + 512, 0, 128);
    // Ring position p lies kStart - p bytes before the first byte decoded.
    for (uint32_t back = 1; back <= kRing; ++back)
      out.Preset(back, init[(kStart - back) & (kRing - 1)]);
  }
  uint32_t flags = 0;
  return RunItems(bits, origSize, out, [&](uint64_t done, Item *it) {
    flags >>= 1;
    if ((flags & 0x100) == 0) flags = bits.Bits(8) | 0xFF00;
    if (flags & 1) {
      it->literal = static_cast<uint8_t>(bits.Bits(8));
    } else {
      const uint32_t lo = bits.Bits(8), hi = bits.Bits(8);
      const uint32_t pos = lo | (hi & 0xF0) << 4;
      it->len = (hi & 0x0F) + 3;
      it->back = LarcBack(done, kStart, pos, kRing);
    }
    return static_cast<int>(SPI_ALL_RIGHT);
  });
}

int CopyStored(spi::Source &in, const Entry &e, Sink &sink, uint16_t *crc) {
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

// Decodes all origSize bytes into sink; *crc receives their CRC.
int Decode(spi::Source &in, const Entry &e, const Method &m, Sink &sink, uint16_t *crc) {
  if (m.kind == Kind::kStored) return CopyStored(in, e, sink, crc);
  BitReader bits(in, e);
  Window out(m.ringBits, sink);
  int r;
  switch (m.kind) {
    case Kind::kBlocks: {
      auto dec = std::make_unique<BlockDecoder>(bits, m);
      r = dec->Run(e.origSize, out);
      break;
    }
    case Kind::kLh1:
      r = RunLh1(bits, e.origSize, out);
      break;
    case Kind::kLh2:
      r = RunLh2(bits, e.origSize, out);
      break;
    case Kind::kLh3: {
      auto dec = std::make_unique<Lh3Decoder>(bits);
      r = dec->Run(e.origSize, out);
      break;
    }
    case Kind::kLzs:
      r = RunLzs(bits, e.origSize, out);
      break;
    default:
      r = RunLz5(bits, e.origSize, out);
      break;
  }
  if (r == SPI_ALL_RIGHT) r = out.Flush();
  *crc = out.crc();
  return r;
}

// Passes on the stretch of the decoded bytes that the file holds.
class Stretch : public Sink {
 public:
  Stretch(Sink &to, uint64_t skip, uint64_t size) : to_(to), skip_(skip), left_(size) {}
  int Write(const uint8_t *p, size_t n) override {
    if (skip_ >= n) {
      skip_ -= n;
      return SPI_ALL_RIGHT;
    }
    p += skip_;
    n -= static_cast<size_t>(skip_);
    skip_ = 0;
    if (n > left_) n = static_cast<size_t>(left_);
    left_ -= n;
    return n ? to_.Write(p, n) : SPI_ALL_RIGHT;
  }

 private:
  Sink &to_;
  uint64_t skip_, left_;
};

// Takes the first bytes, then stops the decoding.
class HeadSink : public Sink {
 public:
  static constexpr int kEnough = 0x7FFF;  // no code of the plug-in interface
  HeadSink(uint8_t *out, size_t n) : out_(out), want_(n) {}
  int Write(const uint8_t *p, size_t n) override {
    size_t take = n < want_ - got_ ? n : want_ - got_;
    std::memcpy(out_ + got_, p, take);
    got_ += take;
    return got_ == want_ ? kEnough : SPI_ALL_RIGHT;
  }
  size_t got() const { return got_; }

 private:
  uint8_t *out_;
  size_t want_, got_ = 0;
};

}  // namespace

uint16_t Crc16(uint16_t crc, const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    crc = static_cast<uint16_t>(kCrc.v[(crc ^ p[i]) & 0xFF] ^ (crc >> 8));
  return crc;
}

bool CanDecode(const std::string &method) { return FindMethod(method) != nullptr; }

uint64_t MaxOutput(const std::string &method, uint64_t compSize) {
  const Method *m = FindMethod(method);
  if (!m || m->kind == Kind::kStored) return compSize;
  const uint64_t bits = compSize > UINT64_MAX / 8 ? UINT64_MAX : compSize * 8;
  auto times = [](uint64_t n, uint64_t per) { return n > UINT64_MAX / per ? UINT64_MAX : n * per; };
  switch (m->kind) {
    case Kind::kLh1:
      // A match takes a bit of length code at least, 3 bits of position
      // code and 6 plain ones: 60 bytes from 10 bits.
      return times(bits / 10, 60);
    case Kind::kLh2:
      // Every literal or length takes a bit at least: a match of 287 bytes
      // 1 + 8, and its position 6 bits at least.
      return times(bits / 15 + 1, 287);
    case Kind::kLh3:
      // A block of 65536 literals of a one-symbol code takes 41 bits (the
      // count, three lengths and the symbol, the fixed-code bit); past the
      // tables a match of 287 bytes takes 14 bits at least.
      return times(bits / 41, 65536) + times(bits, 21);
    case Kind::kLzs:
      // A match: 16 bits for 17 bytes; a literal 9 bits for one.
      return times(bits / 16, 17) + (bits % 16 >= 9 ? 1 : 0);
    case Kind::kLz5: {
      // A flag byte and eight matches of two bytes: 144 bytes from 17.
      const uint64_t rest = compSize % 17;
      return times(compSize / 17, 144) + (rest ? (rest - 1) / 2 * 18 + (rest - 1) % 2 : 0);
    }
    default: {
      // The cheapest block: a 16-bit symbol count and three tables of one
      // symbol each (code lengths 2 x 5 bits, literals 2 x 9, distances 2 x
      // pbits), with every symbol then coded in no bits: 65535 matches of
      // 256 bytes.
      const uint64_t minBlockBits = 16 + 2 * 5 + 2 * 9 + 2 * static_cast<uint64_t>(m->pbits);
      const uint64_t perBlock = 65535ull * 256;
      const uint64_t blocks =
          compSize / minBlockBits * 8 + (compSize % minBlockBits) * 8 / minBlockBits;
      return times(blocks, perBlock);
    }
  }
}

int Extract(spi::Source &in, const Entry &e, Sink &sink) {
  const Method *m = FindMethod(e.method);
  if (!m) return SPI_NOT_SUPPORT;
  if (e.origSize > MaxOutput(e.method, e.compSize)) return SPI_OUT_OF_ORDER;
  if (e.fileOffset > e.origSize || e.fileSize > e.origSize - e.fileOffset) return SPI_OUT_OF_ORDER;
  Stretch file(sink, e.fileOffset, e.fileSize);
  uint16_t crc = 0;
  int r = Decode(in, e, *m, file, &crc);
  if (r != SPI_ALL_RIGHT) return r;
  return crc == e.crc ? SPI_ALL_RIGHT : SPI_OUT_OF_ORDER;
}

bool DecodeHead(spi::Source &in, const Entry &e, uint8_t *out, size_t n) {
  const Method *m = FindMethod(e.method);
  if (!m || n > 128 || n > e.origSize || e.origSize > MaxOutput(e.method, e.compSize)) return false;
  HeadSink head(out, n);
  uint16_t crc = 0;
  int r = Decode(in, e, *m, head, &crc);
  return head.got() == n && (r == HeadSink::kEnough || r == SPI_ALL_RIGHT);
}

}  // namespace lzh
