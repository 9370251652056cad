// axaltar: the TAR and TAR.GZ archive plug-in.
//
// Members reported: regular files ('0', NUL, '7'), sparse files in GNU
// tar's four forms (old GNU 'S', pax 0.0, 0.1 and 1.0) under their own names
// and sizes, their holes extracted as zeros, and hard links ('1') to an
// earlier file of the archive, as a copy of that file's bytes (what GNU tar
// and bsdtar leave on disk); a link that names no earlier file is not
// listed. Directories, symbolic links, devices and FIFOs are left out, and
// a member's folders come from its path alone.
//
// Positions: tar_position.h.
//
// An archive ends with its end-of-archive block (one zero block is enough),
// or where its data ends after a member's data and padding, as GNU tar and
// bsdtar read it; data that stops inside a member is broken.
// A .tar.gz is listed by decoding all of it, and its gzip CRC-32 is checked.
// Listing a .tar.gz also leaves its random-access index (tgz_cache.h), with
// which GetFile reaches any member without decoding from the start; the
// index holds each member's CRC-32, and a member decoded from a resume point
// is reported only when its bytes match it. A small .tar.gz is decoded from
// its start to its end for every member, under the gzip CRC.
//
// A gzip file whose data is no tar is one member: tar_lone.h.
//
// Here: the entry points. Detection is in tar_detect, the listing in
// tar_list, extraction in tar_extract (plain tar) and tgz_extract (.tar.gz);
// GetFile writes through the plug-ins' common sink (spi_sink.h).
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "spi/common/spi_api.h"
#include "spi/common/spi_bytes.h"
#include "spi/common/spi_common.h"
#include "spi/common/spi_entry.h"
#include "spi/common/spi_plugin.h"
#include "spi/common/spi_output.h"
#include "spi/common/spi_sink.h"
#include "spi/tar/streams.h"
#include "spi/tar/tar_detect.h"
#include "spi/tar/tar_extract.h"
#include "spi/tar/tar_list.h"
#include "spi/tar/tar_lone.h"
#include "spi/tar/tar_position.h"
#include "spi/tar/tgz_extract.h"

using namespace spi;  // the convention's error codes

namespace axaltar {
namespace {

const std::vector<const char *> kInfo = {
    "00AM",       "axaltar 1.0 (Arclume) TAR / TAR.GZ archive plug-in",
    "*.tar",      "TAR archive",
    "*.tgz;*.gz", "gzip-compressed TAR archive or file",
};

// The archive opened for reading; others may read it too (kept open for the
// next call, spi::ArchiveHandle).
struct ArchiveFile {
  spi::ArchiveHandle file;
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit ArchiveFile(const char *path) {
    if (file.Open(path)) h = file.get();
  }
};

int ListArchive(LPCSTR buf, LONG_PTR len, unsigned flag, std::vector<spi::Member> *out) {
  if (!buf) return SPI_OTHER_ERROR;
  if ((flag & 7) == SPI_INPUT_MEMORY) {
    if (len <= 0) return SPI_NOT_SUPPORT;
    spi::MemorySource ms(reinterpret_cast<const uint8_t *>(buf), static_cast<uint64_t>(len));
    return ListSource(&ms, nullptr, INVALID_HANDLE_VALUE, out);
  }
  if ((flag & 7) != 0) return SPI_NO_FUNCTION;
  // Positions are offsets in the archive's own stream; an archive that
  // starts further into its file is not handled.
  if (len != 0) return SPI_NO_FUNCTION;
  ArchiveFile f(buf);
  if (f.h == INVALID_HANDLE_VALUE) return SPI_FILE_READ_ERROR;
  spi::HandleSource src(f.h);
  if (!src.Usable()) return SPI_FILE_READ_ERROR;
  return ListSource(&src, buf, f.h, out);
}

bool NotLoneGzip(LPCSTR src) {
  ArchiveFile f(src);
  if (f.h == INVALID_HANDLE_VALUE) return true;
  spi::HandleSource source(f.h);
  uint8_t head[3] = {};
  const long long got = source.Usable() ? source.ReadUpTo(0, head, sizeof head) : -1;
  bool tar = true;
  return !(got > 0 && IsGzip(head, static_cast<size_t>(got)) &&
           ProbeGzip(&source, &tar) != Status::kNoMemory && !tar);
}

int Extract(LPCSTR src, uint32_t position, spi::MemberSink &sink, const Progress &progress) {
  uint64_t target;
  if (!DecodePosition(position, &target)) return SPI_OUT_OF_ORDER;
  ArchiveFile f(src);
  if (f.h == INVALID_HANDLE_VALUE) return SPI_FILE_READ_ERROR;
  spi::HandleSource source(f.h);
  if (!source.Usable()) return SPI_FILE_READ_ERROR;
  uint8_t head[3] = {};
  long long got = source.ReadUpTo(0, head, sizeof head);
  if (got < 0) return SPI_FILE_READ_ERROR;
  if (IsGzip(head, static_cast<size_t>(got))) {
    bool tar;
    if (ProbeGzip(&source, &tar) == Status::kNoMemory) return SPI_NO_MEMORY;
    if (!tar) return ExtractLone(src, &source, target, sink, progress);
    return ExtractTgz(src, f.h, &source, target, sink, progress);
  }
  return ExtractPlain(&source, target, sink, progress);
}

int ExtractRequest(spi::Request &req) {
  // A lone gzip file's one member is named after the archive: it meets no
  // other name, and listing it would decode it all.
  spi::MemberSink &sink =
      req.target.SinkNamedBy(ListArchive, req.archive, req.position, NotLoneGzip);
  return Extract(req.archive, req.position, sink, req.progress);
}

bool DetectHead(const uint8_t *head, size_t n) { return DetectBytes(head, n) != Kind::kNone; }

// Zeros first: an empty archive when the whole file says so. A host that
// hands over the first bytes only leaves the file to be read by its name.
bool DetectEmpty(LPCSTR name, ULONG_PTR dw, const uint8_t *head, size_t n) {
  if (n < kBlock || std::any_of(head, head + kBlock, [](uint8_t b) { return b != 0; }))
    return false;
  if (spi::IsHandle(dw)) return IsEmptyTar(reinterpret_cast<HANDLE>(dw));
  if (!name || !*name) return false;
  ArchiveFile f(name);
  return f.h != INVALID_HANDLE_VALUE && IsEmptyTar(f.h);
}

const spi::Plugin kPlugin = {
    kInfo,
    "axaltar",
    "axaltar 1.0\r\n\r\nReads TAR archives (v7, ustar, GNU, pax), gzip-compressed "
    "TAR archives (.tar.gz, .tgz) and single gzip-compressed files (.gz) for Arclume."
    "\r\n\r\nRandom-access indexes of .tar.gz "
    "archives are kept in the temporary folder (arclume-tgz-*.idx).",
    65536,
    DetectHead,
    DetectEmpty,
    ListArchive,
    nullptr,
    ExtractRequest,
};

}  // namespace
}  // namespace axaltar

SPI_PLUGIN(axaltar::kPlugin)
