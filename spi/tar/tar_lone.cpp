#include "spi/tar/tar_lone.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "spi/common/spi_api.h"
#include "spi/common/spi_bytes.h"
#include "spi/common/spi_common.h"
#include "spi/common/spi_entry.h"
#include "spi/common/spi_output.h"
#include "spi/tar/streams.h"
#include "spi/tar/tar_extract.h"
#include "spi/tar/tar_format.h"

using namespace spi;  // the convention's error codes

namespace axaltar {
namespace {

// Its one member's name and time, from the archive's name and the gzip
// header. *mtime is -1 when the header gives no time.
void DescribeLone(spi::Source *src, const char *archive, std::string *name, int64_t *mtime) {
  // The fixed header, the largest extra field and room for a name.
  std::vector<uint8_t> head(
      static_cast<size_t>(std::min<uint64_t>(src->Size(), 10 + 2 + 65535 + 4096)));
  long long got = head.empty() ? 0 : src->ReadUpTo(0, head.data(), head.size());
  const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
  *mtime = n >= 10 && spi::Le32(&head[4]) ? static_cast<int64_t>(spi::Le32(&head[4])) : -1;

  std::string dir, leaf;
  const bool named = archive && spi::SplitMemberPath(archive, &dir, &leaf);
  if (named && leaf.size() > 3 && _stricmp(leaf.c_str() + leaf.size() - 3, ".gz") == 0 &&
      spi::SplitMemberPath(leaf.substr(0, leaf.size() - 3), &dir, name))
    return;
  // The name gzip stored (FNAME), after the extra field (FEXTRA).
  size_t at = 10;
  if (n >= 10 && (head[3] & 4)) at = n >= 12 ? 12 + spi::Le16(&head[10]) : n;
  if (n >= 10 && (head[3] & 8) && at < n) {
    const uint8_t *end = static_cast<const uint8_t *>(std::memchr(&head[at], 0, n - at));
    if (end && spi::SplitMemberPath(std::string(reinterpret_cast<const char *>(&head[at]),
                                                reinterpret_cast<const char *>(end)),
                                    &dir, name))
      return;
  }
  *name = named ? leaf + "_" : "_";
}

// The most a lone gzip file can decode to.
uint64_t LoneLimit(const spi::Source *src) {
  const uint64_t n = src->Size();
  return n > UINT64_MAX / spi::kDeflateMaxRatio ? UINT64_MAX : n * spi::kDeflateMaxRatio;
}

// Decodes all of a lone gzip file, every gzip member's CRC-32 and length
// checked, and gives its bytes to the sink when there is one. Progress goes
// by the bytes of the file read.
int DecodeLone(spi::Source *src, spi::MemberSink *sink, const Progress &progress, uint64_t *size) {
  Inflater inf(src, true);
  if (inf.Start() != Status::kOk) return SPI_NO_MEMORY;
  uint64_t total = 0;
  for (;;) {
    Status st = inf.Fill(1 << 15);
    const size_t n = inf.avail();
    // Deflate cannot come to more: the rest is no gzip data.
    if (!spi::WithinRatio(total + n, src->Size(), spi::kDeflateMaxRatio)) return SPI_OUT_OF_ORDER;
    if (sink && n) {
      int rc = sink->Write(inf.data(), n);
      if (rc != SPI_ALL_RIGHT) return rc;
    }
    total += n;
    inf.Consume(n);
    if (st == Status::kEnd) break;
    if (st != Status::kOk) return SpiCode(st);
    if (progress.Abort(std::min(inf.inBit() / 8, src->Size()), src->Size())) return SPI_ABORT;
  }
  *size = total;
  return SPI_ALL_RIGHT;
}

}  // namespace

int ListLone(spi::Source *src, const char *archive, std::vector<spi::Member> *out) {
  spi::Member m;
  int64_t mtime;
  DescribeLone(src, archive, &m.name, &mtime);
  uint64_t size = 0;
  int rc = DecodeLone(src, nullptr, Progress(), &size);
  if (rc != SPI_ALL_RIGHT) return rc;
  m.method = "gzip";
  m.position = 0;
  m.compsize = spi::Clamp32(src->Size());
  m.filesize = spi::Clamp32(size);
  m.timestamp = spi::ClampTime(mtime);
  out->push_back(m);
  return SPI_ALL_RIGHT;
}

int ExtractLone(const char *archive, spi::Source *src, uint64_t target, spi::MemberSink &sink,
                const Progress &progress) {
  if (target != 0) return SPI_OUT_OF_ORDER;
  Entry e;
  e.regular = true;
  DescribeLone(src, archive, &e.name, &e.mtime);
  e.size = e.realSize = LoneLimit(src);
  if (progress.Abort(0, src->Size())) return SPI_ABORT;
  int rc = OpenSink(sink, e, spi::SizeIs::kAtMost);
  if (rc != SPI_ALL_RIGHT) return rc;
  uint64_t size = 0;
  rc = DecodeLone(src, &sink, progress, &size);
  if (rc == SPI_ALL_RIGHT && progress.Abort(src->Size(), src->Size())) rc = SPI_ABORT;
  if (rc == SPI_ALL_RIGHT) rc = sink.Commit();
  if (rc != SPI_ALL_RIGHT) sink.Abort();
  return rc;
}

}  // namespace axaltar
