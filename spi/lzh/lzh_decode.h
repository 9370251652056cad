// Decoding of LZH member data: -lh0- (stored) and -lh5-, -lh6-, -lh7-
// (LZSS over an 8, 32 or 64 KiB window, coded with static Huffman tables
// sent block by block), with the CRC-16 the headers carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "spi/lzh/lzh_header.h"
#include "spi/lzh/lzh_input.h"

namespace lzh {

// The CRC-16 of LZH headers (polynomial 0x8005, bit-reflected: 0xA001),
// starting from 0.
uint16_t Crc16(uint16_t crc, const uint8_t *p, size_t n);

// Where decoded bytes go, in order, in blocks of at most 64 KiB. A non-zero
// answer (an error code) stops the decoding with that code.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual int Write(const uint8_t *p, size_t n) = 0;
};

// Can the member's method be decoded?
bool CanDecode(const std::string &method);

// The most bytes compSize bytes of the method's data can decode to: more
// than this declared is damage, whatever the data holds. -lh5- to -lh7-
// give at most about 2.5 million bytes per packed byte.
uint64_t MaxOutput(const std::string &method, uint64_t compSize);

// Decodes the member's data into sink: exactly origSize bytes, never more,
// then checks them against the header's CRC. Returns SPI_ALL_RIGHT,
// SPI_NOT_SUPPORT for a method we do not decode, SPI_OUT_OF_ORDER for data
// that is damaged, short or fails the CRC, SPI_FILE_READ_ERROR, or the
// sink's own code.
int Extract(Input &in, const Entry &e, Sink &sink);

}  // namespace lzh
