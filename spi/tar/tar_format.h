// The tar format: v7, POSIX ustar, GNU (long names 'L', long links 'K', old
// sparse 'S') and pax ('x' records path=, size=, mtime=; 'g' ignored).
#pragma once

#include <cstdint>
#include <string>

namespace axaltar {

// The tar byte stream, wherever it comes from (a file, memory, gzip).
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Makes at least `need` bytes available at the current position (fewer
  // only at the end of the data). Returns an SPI code.
  virtual int Peek(size_t need, const uint8_t **p, size_t *avail) = 0;
  virtual void Advance(size_t n) = 0;
  // Moves n bytes on; SPI_OUT_OF_ORDER when the data ends first.
  virtual int Skip(uint64_t n) = 0;
  virtual uint64_t Pos() const = 0;
};

constexpr size_t kBlock = 512;

inline uint64_t Padded(uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

struct Entry {
  uint64_t start = 0;  // offset of the member's first header ('L' and 'x' included)
  uint64_t size = 0;   // data bytes after the last header
  int64_t mtime = 0;
  char type = 0;
  bool regular = false;  // a file we report; directories, links and devices are not
  std::string name;      // ANSI code page bytes, '/'-separated as stored
  std::string utf8Name;  // the UTF-8 name `name` was converted from, if it was
  const char *format = "v7";
};

// Reads the headers of one member (the stream is left at its data) or the
// end-of-archive block (*end set). Returns an SPI code.
int ReadEntry(ByteStream &s, Entry *e, bool *end);

// Is this 512-byte block a tar header with a correct checksum?
bool IsHeader(const uint8_t *block);

}  // namespace axaltar
