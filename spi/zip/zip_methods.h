// The packing methods a member is read through in pieces: deflate (zlib,
// for members too large for libdeflate's one call), bzip2, LZMA, XZ and
// Zstandard. Each decoder takes the member's packed bytes as they come and
// gives its bytes in pieces; ExtractMember owns the loop, the declared size
// and the CRC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace axalzip {

enum : uint16_t { kBzip2 = 12, kLzma = 14, kZstd = 93, kXz = 95 };

// The largest dictionary (LZMA, XZ) or window (Zstandard) a member may ask
// for: what the strongest settings of 7-Zip, xz and zstd (below --ultra) use.
constexpr uint64_t kMaxDictionary = 64ULL << 20;

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Decodes from in[0, inLen) into out[0, room): *used and *made receive how
  // many bytes were taken and given, *ended whether the stream has come to
  // its end (for Zstandard: the end of a frame, after which another may
  // follow). `last`: in[0, inLen) is all that is left of the packed data.
  // Returns an SPI code: SPI_OUT_OF_ORDER for broken data, SPI_NO_MEMORY
  // when the decoder could not have, or may not take, the memory the stream
  // asks for.
  virtual int Step(const uint8_t *in, size_t inLen, bool last, size_t *used, uint8_t *out,
                   size_t room, size_t *made, bool *ended) = 0;
  // Whether the packed data may hold more streams after one has ended.
  virtual bool Concatenated() const { return false; }
};

// How many bytes of a member's packed data MakeDecoder wants to see first.
constexpr size_t kMethodHeaderMax = 9;

// The decoder of `method` for a member of `declared` bytes; head holds the
// first headLen bytes of its packed data (all of them when the data is
// shorter than kMethodHeaderMax), of which *skip are the method's own header
// rather than the stream (LZMA's version and properties). Returns an SPI
// code: SPI_NOT_SUPPORT for a method not read here.
int MakeDecoder(uint16_t method, uint64_t declared, const uint8_t *head, size_t headLen,
                std::unique_ptr<Decoder> *decoder, size_t *skip);

// The most bytes one packed byte of the method can give, where the format
// bounds it usefully; 0 where it does not (bzip2, LZMA and XZ: a few bits
// stand for a match of 273 bytes, a bzip2 stream of 50 bytes for 45 MB).
uint64_t MaxRatio(uint16_t method);

}  // namespace axalzip
