#include "spi/tar/tar_detect.h"

#include "spi/tar/streams.h"
#include "spi/tar/tar_format.h"

namespace axaltar {
namespace {

// The first block of a tar stream: a header. Data that opens with a zero
// block is one file (a compressed disk image starts so), as the libarchive
// plug-in takes an .xz that does.
bool StartsTar(const uint8_t *block) { return IsHeader(block); }

}  // namespace

bool IsGzip(const uint8_t *p, size_t n) {
  return n >= 3 && p[0] == 0x1f && p[1] == 0x8b && p[2] == 8;
}

Status ProbeGzip(spi::Source *src, bool *tar) {
  *tar = false;
  Inflater inf(src, false);
  Status st = inf.Start();
  if (st != Status::kOk) return st;
  st = inf.Fill(kBlock, kBlock);
  *tar = inf.avail() >= kBlock && StartsTar(inf.data());
  return st;
}

Kind DetectBytes(const uint8_t *p, size_t n) {
  if (IsGzip(p, n)) {
    spi::MemorySource ms(p, n);
    bool tar;
    Status st = ProbeGzip(&ms, &tar);
    if (tar) return Kind::kTgz;
    // Data cut short is only the end of the head we were given.
    const bool decodes = st == Status::kOk || st == Status::kEnd || st == Status::kTruncated;
    return decodes ? Kind::kGzip : Kind::kNone;
  }
  return n >= kBlock && IsHeader(p) ? Kind::kTar : Kind::kNone;
}

}  // namespace axaltar
