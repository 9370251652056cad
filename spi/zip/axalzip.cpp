// axalzip: the ZIP archive plug-in shipped with Arclume.
//
// Positions are the absolute offsets of the members' local headers, so that
// GetFile reads one member without the central directory. Folder entries
// are not listed (the host builds folders from the members' paths; an empty
// folder therefore does not show).
#include <windows.h>

#include <new>
#include <string>
#include <vector>

#include "spi/common/spi_api.h"
#include "spi/common/spi_bytes.h"
#include "spi/common/spi_common.h"
#include "spi/common/spi_entry.h"
#include "spi/zip/zip_extract.h"
#include "spi/zip/zip_format.h"
#include "spi/zip/zip_names.h"

using namespace axalzip;

namespace {

const char kPluginName[] = "axalzip 1.0 (Arclume ZIP)";
const char kDescription[] = "ZIP \x8f\x91\x8c\xc9";  // "ZIP 書庫" in Shift-JIS
const char kPatterns[] = "*.zip";

using spi::Clamp32;

int ListMembers(Source &src, uint64_t base, std::vector<spi::Member> *members) {
  src.SetReadAhead(256 * 1024);
  Directory dir;
  int r = FindDirectory(src, base, &dir);
  if (r != spi::SPI_ALL_RIGHT) return r;
  TimeConverter times;
  // Members whose header a 32-bit position cannot reach: (index in the
  // list or SIZE_MAX for a folder entry) in directory order.
  std::vector<size_t> farOnes;
  r = ForEachCentral(src, dir, [&](const EntryInfo &e) {
    spi::Member m;
    const bool listed = SplitName(AnsiName(e), &m.path, &m.name);
    if (e.localOffset >= kFarOffset) farOnes.push_back(listed ? members->size() : SIZE_MAX);
    if (!listed) return static_cast<int>(spi::SPI_ALL_RIGHT);
    m.method = MethodText(e);
    m.position = e.localOffset >= kFarOffset ? 0 : static_cast<uint32_t>(e.localOffset);
    m.compsize = Clamp32(e.csize);
    m.filesize = Clamp32(e.usize);
    m.timestamp = times.MemberTime(e);
    m.crc = e.crc;
    members->push_back(std::move(m));
    return static_cast<int>(spi::SPI_ALL_RIGHT);
  });
  if (r != spi::SPI_ALL_RIGHT) return r;
  if (!farOnes.empty()) {
    std::vector<uint32_t> positions;
    r = FarPositions(src, farOnes.size(), &positions);
    if (r != spi::SPI_ALL_RIGHT) return r;
    for (size_t i = 0; i < farOnes.size(); ++i)
      if (farOnes[i] != SIZE_MAX) (*members)[farOnes[i]].position = positions[i];
  }
  return spi::SPI_ALL_RIGHT;
}

int ListInput(LPCSTR buf, LONG_PTR len, unsigned flag, std::vector<spi::Member> *members) {
  if (!buf) return spi::SPI_OTHER_ERROR;
  switch (flag & 7) {
    case 0: {
      if (len < 0) return spi::SPI_OTHER_ERROR;
      FileSource file;
      if (!file.Open(buf)) return spi::SPI_FILE_READ_ERROR;
      return ListMembers(file, static_cast<uint64_t>(len), members);
    }
    case 1: {
      if (len <= 0) return spi::SPI_NOT_SUPPORT;
      MemorySource memory(buf, static_cast<uint64_t>(len));
      return ListMembers(memory, 0, members);
    }
    default:
      return spi::SPI_NO_FUNCTION;
  }
}

bool HeadLooksLikeZip(const uint8_t *p, size_t n) {
  if (n < 4 || p[0] != 'P' || p[1] != 'K') return false;
  uint32_t sig = Le32(p);
  if (sig == kLocalSig || sig == kEndSig) return true;
  // The marker a single-volume archive made for spanning may start with.
  return (sig == kDescriptorSig || sig == 0x30304b50) && n >= 8 && Le32(p + 4) == kLocalSig;
}

}  // namespace

SPI_EXPORT int __stdcall GetPluginInfo(int infono, LPSTR buf, int buflen) {
  return spi::PluginInfo({"00AM", kPluginName, kPatterns, kDescription}, infono, buf, buflen);
}

SPI_EXPORT int __stdcall IsSupported(LPCSTR, ULONG_PTR dw) {
  return spi::GuardDetect([&]() -> bool {
    uint8_t head[8] = {};
    const size_t n = spi::ReadHead(dw, head, sizeof head);
    if (HeadLooksLikeZip(head, n)) return true;
    if ((dw & ~static_cast<ULONG_PTR>(0xFFFF)) != 0) return false;
    // An archive behind a stub (a self-extractor) is found from its end.
    // The host's handle: it keeps the file opened without sharing.
    HandleSource src(reinterpret_cast<HANDLE>(dw));
    if (!src.Usable()) return false;
    Directory dir;
    return FindDirectory(src, 0, &dir) == spi::SPI_ALL_RIGHT;
  });
}

SPI_LISTING_EXPORTS(ListInput)

SPI_EXPORT int __stdcall GetFile(LPCSTR src, LONG_PTR len, LPSTR dest, unsigned int flag, FARPROC progress,
                                 LONG_PTR lData) {
  return spi::EntryPoint([&]() -> int {
    spi::OutputTo to;
    int r = spi::CheckGetFile(src, dest, flag, &to);
    if (r != spi::SPI_ALL_RIGHT) return r;
    FileSource file;
    if (!file.Open(src)) return spi::SPI_FILE_READ_ERROR;
    // The position travels as a 32-bit value whatever LONG_PTR's width.
    const uint32_t position = static_cast<uint32_t>(len);
    Progress prog(progress, lData);
    if (to == spi::OutputTo::kMemory) {
      MemoryOutput out(reinterpret_cast<HLOCAL *>(dest));
      return ExtractMember(file, position, out, prog);
    }
    FileOutput out(dest);
    return ExtractMember(file, position, out, prog);
  });
}

SPI_EXPORT int __stdcall ConfigurationDlg(HWND parent, int) {
  std::string text = std::string(kPluginName) + "\r\n\r\n" + kDescription + " (" + kPatterns +
                     ")\r\nStore / Deflate, ZIP64";
  MessageBoxA(parent, text.c_str(), "axalzip", MB_OK | MB_ICONINFORMATION);
  return 0;
}
