// The tar format: v7, POSIX ustar, GNU (long names 'L', long links 'K', old
// sparse 'S') and pax ('x' records path=, linkpath=, size=, mtime=,
// hdrcharset=, and GNU tar's sparse records of its formats 0.0, 0.1 and 1.0;
// 'g' ignored).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

// A stretch of a sparse file that holds data; the rest of the file is zeros.
struct Extent {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// A sparse map longer than this is refused (16 bytes held per extent).
constexpr size_t kMaxExtents = 65536;

struct Entry {
  uint64_t start = 0;     // offset of the member's first header ('L' and 'x' included)
  uint64_t size = 0;      // data bytes stored after the headers (and after a sparse map kept there)
  uint64_t realSize = 0;  // the file's size: size, or where a sparse file's map ends
  // A sparse file's data stretches, in order, not overlapping, inside
  // realSize, their lengths adding up to size. Empty for other members.
  std::vector<Extent> extents;
  bool sparse = false;
  int64_t mtime = 0;
  char type = 0;
  bool regular = false;   // a file with data of its own
  bool hardLink = false;  // type '1': a file whose data is that of an earlier member
  std::string name;       // ANSI code page bytes, '/'-separated as stored
  std::string utf8Name;   // the UTF-8 name `name` was converted from, if it was
  std::string link;       // a hard link's target, as names are
  const char *format = "v7";
};

// Reads the headers of one member (the stream is left at its stored data) or
// the end of the archive (*end set): a zero block, or the data ending where a
// header would start. Returns an SPI code; a sparse map that does not fit its
// member is broken data.
int ReadEntry(ByteStream &s, Entry *e, bool *end);

// Is this 512-byte block a tar header with a correct checksum?
bool IsHeader(const uint8_t *block);

// The files hard links may name, as a walk over the archive meets them: a
// name stands for the last member of that name before the link (GNU tar and
// bsdtar write a link to the first copy of a file; a link naming a later
// member, itself, or something that is no file, names nothing). Holds one
// record per distinct name, as the listing does.
class LinkTargets {
 public:
  struct Target {
    uint64_t start = 0;  // of the member that holds the data
    uint64_t size = 0;   // its stored data bytes
    uint64_t realSize = 0;
    int64_t mtime = 0;
    uint32_t crc = 0;  // of the stored data, when the walk took it
  };
  // The member e, in archive order; t: the data it stands for (its own, or
  // its target's for a hard link that was found), nullptr when it is no file.
  void Saw(const Entry &e, const Target *t);
  // The data a hard link names, or nullptr.
  const Target *Find(const std::string &link) const;

 private:
  static std::string Key(const std::string &name);
  std::map<std::string, Target> byName_;
};

}  // namespace axaltar
