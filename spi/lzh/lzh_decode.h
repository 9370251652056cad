// Decoding of LZH member data, with the CRC-16 the headers carry:
//   -lh0-, -lz4-           stored
//   -lh1-                  LHarc 1.x: LZSS over 4 KiB, adaptive Huffman codes
//                          for literals and lengths, a fixed code for the
//                          upper six bits of a position
//   -lh2-                  LHA 2.x: LZSS over 8 KiB, adaptive Huffman codes
//                          for literals, lengths and positions
//   -lh3-                  LHA 2.x: LZSS over 8 KiB, static Huffman tables
//                          of a simpler kind, block by block
//   -lh4- to -lh7-, -lhx-  LZSS over 4, 8, 32, 64 KiB (UNLHA32's -lhx-: up
//                          to 1 MiB), static Huffman tables sent block by block
//   -lzs-, -lz5-           LArc: plain LZSS over 2 and 4 KiB ring buffers
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "spi/common/spi_source.h"
#include "spi/lzh/lzh_entry.h"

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
// than this declared is damage, whatever the data holds. -lh4- to -lh7- and
// -lhx- give at most about 2.5 million bytes per packed byte, -lh1- 48,
// -lh2- under 160, -lh3- under 13,000, -lzs- and -lz5- under 9.
uint64_t MaxOutput(const std::string &method, uint64_t compSize);

// Decodes the member's data: exactly origSize bytes, never more, checked
// against the header's CRC. The sink receives the bytes the member's file
// holds (e.fileOffset on, e.fileSize of them: all of them but for a MacLHA
// member). Returns SPI_ALL_RIGHT, SPI_NOT_SUPPORT for a method we do not
// decode, SPI_OUT_OF_ORDER for data that is damaged, short or fails the
// CRC, SPI_FILE_READ_ERROR, or the sink's own code.
int Extract(spi::Source &in, const Entry &e, Sink &sink);

// Decodes the member's first n bytes (at most 128) into out, without the
// CRC check: what a MacLHA member starts with. False when the data does not
// give them.
bool DecodeHead(spi::Source &in, const Entry &e, uint8_t *out, size_t n);

}  // namespace lzh
