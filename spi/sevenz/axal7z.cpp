// axal7z: the archive plug-in over 7-Zip's own handlers and decoders
// (tools/deps/7zip), for what 7-Zip reads and libarchive does not: 7z with
// every filter and method 7-Zip writes (ARM, ARMT, ARM64, PPC, SPARC,
// RISC-V, IA64, BCJ, BCJ2, Delta; LZMA, LZMA2, PPMd, BZip2, Deflate,
// Deflate64, Copy), 7z sets split into numbered volumes (".001"...), CAB
// (LZX, Quantum and MSZIP folders, sets of cabinets), ISO 9660 with Joliet
// names, UDF, ARJ, cpio, ar (.deb), RPM, WIM, XAR, CHM, Compound files
// (MSI) and SquashFS.
//
// position: the item's index in the handler. Folders are not listed (the
// members' paths name them); every other item is, and a member the library
// cannot decode fails GetFile (2: a method it lacks, or encrypted; 3:
// broken data or a CRC error).
#include <windows.h>

#include <string>
#include <vector>

#include "spi/common/spi_api.h"
#include "spi/common/spi_common.h"
#include "spi/common/spi_entry.h"
#include "spi/common/spi_plugin.h"
#include "spi/common/spi_sink.h"
#include "spi/sevenz/sz_detect.h"
#include "spi/sevenz/sz_extract.h"
#include "spi/sevenz/sz_list.h"

using namespace spi;  // the convention's error codes

namespace {

const std::vector<const char *> kInfo = {
    "00AM",
    "axal7z 1.0 (Arclume) 7z / CAB / ISO / UDF / ARJ archive plug-in (7-Zip)",
    "*.7z;*.001",
    "7-Zip archive",
    "*.cab",
    "CAB archive",
    "*.iso;*.udf",
    "ISO 9660 / UDF image",
    "*.arj",
    "ARJ archive",
    "*.cpio;*.ar;*.deb;*.rpm",
    "cpio / ar / Debian / RPM package",
    "*.wim;*.swm;*.esd;*.xar;*.pkg;*.chm;*.msi;*.squashfs",
    "WIM / XAR / CHM / MSI / SquashFS",
};

// Archives on disk, from their first byte.
int ListInput(LPCSTR buf, LONG_PTR len, unsigned flag, std::vector<spi::Member> *members) {
  if (!buf) return SPI_OTHER_ERROR;
  if ((flag & 7) != 0 || len != 0) return SPI_NO_FUNCTION;
  return axal7z::List(buf, members);
}

int ExtractRequest(spi::Request &req) {
  spi::MemberSink &sink = req.target.SinkNamedBy(ListInput, req.archive, req.position);
  return axal7z::Extract(req.archive, req.position, sink, req.progress);
}

bool DetectHead(const uint8_t *head, size_t n) {
  return axal7z::Detect(head, n) != axal7z::Format::kNone;
}

const spi::Plugin kPlugin = {
    kInfo,
    "axal7z",
    "axal7z 1.0\r\n\r\nReads 7z (split sets too), CAB, ISO 9660, UDF, ARJ, cpio, ar, RPM, "
    "WIM, XAR, CHM, MSI and SquashFS archives for Arclume, through 7-Zip's own "
    "handlers.\r\n\r\nEncrypted members are not read.",
    axal7z::kDetectBytes,
    DetectHead,
    nullptr,
    ListInput,
    nullptr,
    ExtractRequest,
};

}  // namespace

SPI_PLUGIN(kPlugin)
