// The one skeleton of our plug-ins. A plug-in describes itself in a
// spi::Plugin (its texts, how it detects, lists and extracts one member) and
// SPI_PLUGIN(plugin) makes its DllMain and the six exports from it: every
// argument check, the choice of output and the exception barrier are here,
// once, so that the plug-ins answer every call they cannot serve alike.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "spi/common/spi_api.h"
#include "spi/common/spi_entry.h"
#include "spi/common/spi_sink.h"

namespace spi {

// Where GetFile puts the member: a file in the host's folder or a block of
// memory. The sink is made when the plug-in asks for it, so that a plug-in
// can first learn the member's name (only a file needs one).
class Target {
 public:
  Target(OutputTo to, LPSTR dest) : to_(to), dest_(dest) {}
  Target(const Target &) = delete;
  Target &operator=(const Target &) = delete;

  bool ToFolder() const { return to_ == OutputTo::kFolder; }
  // The member's sink. reported (not owned; it must outlive the sink's use)
  // is the name the listing reports for the member when it is not the
  // rule's own; null names the file by the rule. Memory ignores it.
  MemberSink &Sink(const std::string *reported = nullptr);
  // The sink, a file named as the listing `list` names the member at
  // `position` (see spi::ReportedName for worthListing).
  MemberSink &SinkNamedBy(ListFn list, LPCSTR archive, uint32_t position,
                          bool (*worthListing)(LPCSTR archive) = nullptr);

 private:
  OutputTo to_;
  LPSTR dest_;
  std::string reported_;
  std::unique_ptr<MemberSink> sink_;
};

// One GetFile call, its arguments checked.
struct Request {
  LPCSTR archive;     // the archive's path
  uint32_t position;  // as the listing gave it; 32 bits whatever LONG_PTR's width
  Progress progress;
  Target &target;
};

struct Plugin {
  // GetPluginInfo's texts from number 0: the API version, the plug-in's
  // name, then pairs of pattern list and description.
  std::vector<const char *> info;
  // ConfigurationDlg's message box: its caption and text.
  const char *caption;
  std::string about;
  // IsSupported: how many bytes of the file's head `detect` looks at (at
  // most kHeadBytes come through a pointer), and whether they are this
  // plug-in's format.
  size_t headBytes;
  bool (*detect)(const uint8_t *head, size_t n);
  // A second look when the head says no (an archive found from its end,
  // behind a self-extractor's stub): the file's name and IsSupported's
  // second argument (the host's handle when below 0x10000, else a pointer
  // to the head), with the head read. May be null.
  bool (*detectMore)(LPCSTR name, ULONG_PTR dw, const uint8_t *head, size_t n);
  // The listing GetArchiveInfo and GetFileInfo are made from.
  ListFn list;
  // GetArchiveInfo's own body, *lphInf already checked and cleared; null
  // makes it from `list`.
  int (*archiveInfo)(LPCSTR buf, LONG_PTR len, unsigned flag, HLOCAL *lphInf);
  // Extracts the member at req.position into req.target's sink. SPI code.
  int (*extract)(Request &req);
};

int PluginInfoOf(const Plugin &p, int infono, LPSTR buf, int buflen);
int IsSupportedOf(const Plugin &p, LPCSTR name, ULONG_PTR dw);
// Is IsSupported's second argument the host's file handle (not a pointer)?
inline bool IsHandle(ULONG_PTR dw) { return (dw & ~static_cast<ULONG_PTR>(0xFFFF)) == 0; }
int ArchiveInfoOf(const Plugin &p, LPCSTR buf, LONG_PTR len, unsigned flag, HLOCAL *lphInf);
int FileInfoOf(const Plugin &p, LPCSTR buf, LONG_PTR len, LPCSTR filename, unsigned flag,
               FileInfo *lpInfo);
int GetFileOf(const Plugin &p, LPCSTR src, LONG_PTR len, LPSTR dest, unsigned flag,
              FARPROC progress, LONG_PTR lData);
int ConfigurationOf(const Plugin &p, HWND parent);

}  // namespace spi

// DllMain and the six exports of the plug-in described by `plugin` (a
// spi::Plugin of the plug-in's own file).
#define SPI_PLUGIN(plugin)                                                                    \
  SPI_DLL_MAIN()                                                                              \
  SPI_EXPORT int __stdcall GetPluginInfo(int infono, LPSTR buf, int buflen) {                 \
    return spi::PluginInfoOf(plugin, infono, buf, buflen);                                    \
  }                                                                                           \
  SPI_EXPORT int __stdcall IsSupported(LPCSTR name, ULONG_PTR dw) {                           \
    return spi::IsSupportedOf(plugin, name, dw);                                              \
  }                                                                                           \
  SPI_EXPORT int __stdcall GetArchiveInfo(LPCSTR buf, LONG_PTR len, unsigned int flag,        \
                                          HLOCAL *lphInf) {                                   \
    return spi::ArchiveInfoOf(plugin, buf, len, flag, lphInf);                                \
  }                                                                                           \
  SPI_EXPORT int __stdcall GetFileInfo(LPCSTR buf, LONG_PTR len, LPCSTR filename,             \
                                       unsigned int flag, spi::FileInfo *lpInfo) {            \
    return spi::FileInfoOf(plugin, buf, len, filename, flag, lpInfo);                         \
  }                                                                                           \
  SPI_EXPORT int __stdcall GetFile(LPCSTR src, LONG_PTR len, LPSTR dest, unsigned int flag,   \
                                   FARPROC progress, LONG_PTR lData) {                        \
    return spi::GetFileOf(plugin, src, len, dest, flag, progress, lData);                     \
  }                                                                                           \
  SPI_EXPORT int __stdcall ConfigurationDlg(HWND parent, int) {                               \
    return spi::ConfigurationOf(plugin, parent);                                              \
  }
