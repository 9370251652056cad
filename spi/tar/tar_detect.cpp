#include "spi/tar/tar_detect.h"

#include <vector>

#include "spi/common/spi_entry.h"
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

bool IsEmptyTar(HANDLE h) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size) || size.QuadPart < static_cast<LONGLONG>(kBlock) ||
      size.QuadPart % kBlock != 0)
    return false;
  std::vector<uint8_t> head(64 * 1024);
  const size_t want = size.QuadPart < static_cast<LONGLONG>(head.size())
                          ? static_cast<size_t>(size.QuadPart)
                          : head.size();
  if (spi::ReadHead(reinterpret_cast<ULONG_PTR>(h), head.data(), want) != want) return false;
  for (size_t i = 0; i < want; ++i)
    if (head[i]) return false;
  return true;
}

}  // namespace axaltar
