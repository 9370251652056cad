/*
 * Copies one tar member from a byte stream into an output sink, filling the gaps of sparse files
 * and asking for cancellation between pieces. The member's header is read first, and its data is
 * then streamed with a running CRC. In a plain archive a hard link is first resolved by walking
 * from the archive's start to the entry that holds the data. The sink is committed only once all
 * data is in.
 */
#include "spi/tar/tar_extract.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "spi/common/spi_api.h"
#include "spi/common/spi_bytes.h"
#include "spi/common/spi_common.h"
#include "spi/common/spi_entry.h"
#include "spi/common/spi_output.h"
#include "spi/tar/streams.h"

using namespace spi;  // the convention's error codes

namespace axaltar {

int OpenSink(spi::MemberSink &sink, const Entry &e, spi::SizeIs kind) {
  const int rc = sink.Open(e.name, kind, e.realSize);
  if (rc == SPI_ALL_RIGHT) sink.SetTime(e.mtime);
  return rc;
}

// Expects the stream at the member's first data byte. Success leaves the sink open for the caller
// to commit, while an error after OpenSink aborts it here. The CRC covers only bytes read from the
// stream, not holes.
int ExtractData(ByteStream &s, spi::MemberSink &sink, const spi::Progress &progress,
                uint64_t maxSize, const Entry &e, uint32_t *crc) {
  if (e.size > maxSize) return SPI_OUT_OF_ORDER;
  const uint64_t total = e.realSize;
  if (progress.Abort(0, total)) return SPI_ABORT;
  int rc = OpenSink(sink, e, spi::SizeIs::kExact);
  if (rc != SPI_ALL_RIGHT) return rc;
  std::vector<Extent> whole;
  if (!e.sparse) whole.push_back({0, e.size});
  const std::vector<Extent> &extents = e.sparse ? e.extents : whole;
  uLong c = crc32(0L, Z_NULL, 0);
  uint64_t done = 0;  // bytes of the file given
  // With realSize 10000 and one extent of 512 bytes at 4096, this fills 4096 bytes, the data
  // brings done to 4608, and hole(total) fills the last 5392.
  auto hole = [&](uint64_t upTo) -> int {
    while (done < upTo) {
      const uint64_t n = std::min(upTo - done, sink.HoleStep());
      int r = sink.Hole(n);
      if (r != SPI_ALL_RIGHT) return r;
      done += n;
      // Stays below total, leaving the report of the full count to the call after the loops.
      if (done < total && progress.Abort(done, total)) return SPI_ABORT;
    }
    return SPI_ALL_RIGHT;
  };
  for (size_t k = 0; k < extents.size() && rc == SPI_ALL_RIGHT; ++k) {
    rc = hole(extents[k].offset);
    uint64_t left = extents[k].length;
    while (rc == SPI_ALL_RIGHT && left > 0) {
      const uint8_t *p;
      size_t avail;
      rc = s.Peek(static_cast<size_t>(std::min<uint64_t>(left, 1 << 15)), &p, &avail);
      if (rc == SPI_ALL_RIGHT && avail == 0) rc = SPI_OUT_OF_ORDER;
      if (rc != SPI_ALL_RIGHT) break;
      // Peek may return more than asked; bytes beyond left are not this extent's data.
      size_t take = static_cast<size_t>(std::min<uint64_t>(avail, left));
      c = crc32(c, p, static_cast<uInt>(take));
      rc = sink.Write(p, take);
      if (rc != SPI_ALL_RIGHT) break;
      s.Advance(take);
      left -= take;
      done += take;
      if (done < total && progress.Abort(done, total)) rc = SPI_ABORT;
    }
  }
  if (rc == SPI_ALL_RIGHT) rc = hole(total);
  *crc = static_cast<uint32_t>(c);
  if (rc == SPI_ALL_RIGHT && progress.Abort(total, total)) rc = SPI_ABORT;
  if (rc != SPI_ALL_RIGHT) sink.Abort();
  return rc;
}

int ExtractHere(ByteStream &s, spi::MemberSink &sink, const spi::Progress &progress,
                uint64_t maxSize, Entry *e, uint32_t *crc, const std::string *as) {
  uint64_t at = s.Pos();
  bool end;
  int rc = ReadEntry(s, e, &end);
  if (rc != SPI_ALL_RIGHT) return rc;
  if (end || !e->regular || e->start != at) return SPI_OUT_OF_ORDER;
  if (as) e->name = *as;
  return ExtractData(s, sink, progress, maxSize, *e, crc);
}

int FindLinkData(ByteStream &s, uint64_t linkStart, uint64_t *dataStart) {
  LinkTargets links;
  while (s.Pos() <= linkStart) {
    Entry e;
    bool end;
    int rc = ReadEntry(s, &e, &end);
    if (rc != SPI_ALL_RIGHT) return rc;
    if (end) break;
    LinkTargets::Target own;
    const LinkTargets::Target *data = nullptr;
    if (e.regular) {
      own.start = e.start;
      data = &own;
    } else if (e.hardLink) {
      data = links.Find(e.link);
    }
    // Checked before the entry is recorded, so a link resolves only through entries ahead of it.
    if (e.start == linkStart) {
      if (!e.hardLink || !data) return SPI_OUT_OF_ORDER;
      *dataStart = data->start;
      return SPI_ALL_RIGHT;
    }
    // A link is recorded with the data start it resolved to, so chains end at the real file: with
    // a at 0, b linking to a and c linking to b both give 0.
    if (data) own = *data;
    links.Saw(e, data ? &own : nullptr);
    rc = s.Skip(Padded(e.size));
    if (rc != SPI_ALL_RIGHT) return rc;
  }
  return SPI_OUT_OF_ORDER;
}

int ExtractPlain(spi::Source *src, uint64_t target, spi::MemberSink &sink,
                 const spi::Progress &progress) {
  if (target >= src->Size()) return SPI_OUT_OF_ORDER;
  Entry link;
  bool end;
  uint64_t dataAt = target;
  {
    PlainStream ps(src, target);
    int rc = ReadEntry(ps, &link, &end);
    if (rc != SPI_ALL_RIGHT) return rc;
    if (end) return SPI_OUT_OF_ORDER;
    if (link.hardLink) {
      PlainStream walk(src, 0);
      rc = FindLinkData(walk, target, &dataAt);
      if (rc != SPI_ALL_RIGHT) return rc;
    }
  }
  // A new stream, since the first has already consumed the header that ExtractHere must read
  // itself.
  PlainStream ps(src, dataAt);
  Entry e;
  uint32_t crc;
  // A plain tar's data lies in the file: a size beyond its end is damage.
  int rc = ExtractHere(ps, sink, progress, src->Size() - dataAt, &e, &crc,
                       link.hardLink ? &link.name : nullptr);
  if (rc != SPI_ALL_RIGHT) return rc;
  rc = sink.Commit();
  if (rc != SPI_ALL_RIGHT) sink.Abort();
  return rc;
}

}  // namespace axaltar
