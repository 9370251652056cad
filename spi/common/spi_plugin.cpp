/*
 * Runs the shared part of each plug-in call around the texts and callbacks that a Plugin supplies.
 * Extraction checks its arguments first, then builds a Target on the stack and hands it to the
 * plug-in's extract through a Request. The sink inside the Target is made only when extract asks
 * for it, and it is destroyed with the Target when the call returns.
 */
#include "spi/common/spi_plugin.h"

#include <new>

#include "spi/common/spi_common.h"

namespace spi {

MemberSink &Target::Sink(const std::string *reported) {
  // Only the first call chooses the sink; later calls return the same one and ignore their
  // argument. The name is copied into reported_ because FileSink keeps a pointer to it, and the
  // local string in SinkNamedBy is gone by the time the sink is used.
  if (!sink_) {
    if (to_ == OutputTo::kMemory) {
      sink_.reset(new MemorySink(reinterpret_cast<HLOCAL *>(dest_)));
    } else {
      if (reported) reported_ = *reported;
      // An empty folder is the current one, as Windows reads a relative path.
      sink_.reset(new FileSink(*dest_ ? dest_ : ".", reported ? &reported_ : nullptr));
    }
  }
  return *sink_;
}

MemberSink &Target::SinkNamedBy(ListFn list, LPCSTR archive, uint32_t position,
                                bool (*worthListing)(LPCSTR archive)) {
  if (!ToFolder()) return Sink();
  std::string reported;
  const bool named = ReportedName(list, archive, position, &reported, worthListing);
  return Sink(named ? &reported : nullptr);
}

int PluginInfoOf(const Plugin &p, int infono, LPSTR buf, int buflen) {
  // Its answer is a length: whatever goes wrong, no text (0), never an
  // error code the host would take for one.
  try {
    return PluginInfo(p.info, infono, buf, buflen);
  } catch (...) {
    return 0;
  }
}

int IsSupportedOf(const Plugin &p, LPCSTR name, ULONG_PTR dw) {
  return GuardDetect([&]() -> bool {
    std::vector<uint8_t> head(p.headBytes);
    // The callbacks get n, the count ReadHead returned, and not headBytes, so a short file is
    // judged by what was read.
    const size_t n = ReadHead(dw, head.data(), head.size());
    if (p.detect(head.data(), n)) return true;
    return p.detectMore && p.detectMore(name, dw, head.data(), n);
  });
}

int ArchiveInfoOf(const Plugin &p, LPCSTR buf, LONG_PTR len, unsigned flag, HLOCAL *lphInf) {
  if (!p.archiveInfo) return ArchiveInfo(p.list, buf, len, flag, lphInf);
  return EntryPoint([&]() -> int {
    if (!lphInf) return SPI_OTHER_ERROR;
    *lphInf = nullptr;
    return p.archiveInfo(buf, len, flag, lphInf);
  });
}

int FileInfoOf(const Plugin &p, LPCSTR buf, LONG_PTR len, LPCSTR filename, unsigned flag,
               FileInfo *lpInfo) {
  return FileInfoOf(p.list, buf, len, filename, flag, lpInfo);
}

int GetFileOf(const Plugin &p, LPCSTR src, LONG_PTR len, LPSTR dest, unsigned flag,
              FARPROC progress, LONG_PTR lData) {
  return EntryPoint([&]() -> int {
    OutputTo to;
    const int rc = CheckGetFile(src, dest, flag, &to);
    if (rc != SPI_ALL_RIGHT) return rc;
    Target target(to, dest);
    // On 64-bit builds the cast drops the upper half of len: 0x100000010 becomes position 0x10.
    Request req{src, static_cast<uint32_t>(len), Progress(progress, lData), target};
    return p.extract(req);
  });
}

int ConfigurationOf(const Plugin &p, HWND parent) {
  return Guard([&] {
    MessageBoxA(parent, p.about.c_str(), p.caption, MB_OK | MB_ICONINFORMATION);
    return static_cast<int>(SPI_ALL_RIGHT);
  });
}

}  // namespace spi
