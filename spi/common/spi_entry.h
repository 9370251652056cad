// How every plug-in of ours meets the host at its exports: what no
// exception may cross, what the host's arguments must be, how progress is
// reported and how IsSupported sees the file's head.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "spi/common/spi_api.h"
#include "spi/common/spi_common.h"
#include "spi/common/spi_names.h"

namespace spi {

// No exception reaches the host: running out of memory is SPI_NO_MEMORY,
// anything else SPI_OTHER_ERROR.
template <class Fn>
int Guard(Fn &&fn) noexcept {
  try {
    return fn();
  } catch (const std::bad_alloc &) {
    return SPI_NO_MEMORY;
  } catch (...) {
    return SPI_OTHER_ERROR;
  }
}

// The body of GetArchiveInfo, GetFileInfo or GetFile: guarded, and the
// plug-in stays mapped from here on (StayResident).
template <class Fn>
int EntryPoint(Fn &&fn) noexcept {
  StayResident();
  return Guard(fn);
}

// The body of IsSupported: whatever goes wrong, the answer is "not ours".
template <class Fn>
int GuardDetect(Fn &&fn) noexcept {
  try {
    return fn() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// How a plug-in lists an archive for GetArchiveInfo and GetFileInfo: the
// arguments as the host gave them. Returns an SPI code.
typedef int (*ListFn)(LPCSTR buf, LONG_PTR len, unsigned flag, std::vector<Member> *members);

// GetArchiveInfo over a plug-in's listing. *lphInf is cleared first, so a
// failure hands back no memory.
int ArchiveInfo(ListFn list, LPCSTR buf, LONG_PTR len, unsigned flag, HLOCAL *lphInf);

// The names table of an archive (indexed: GetFileInfo's): the one kept for
// an archive on disk, else made from the plug-in's listing (and kept).
// Returns an SPI code.
int TableFor(ListFn list, LPCSTR buf, LONG_PTR len, unsigned flag, bool indexed,
             std::shared_ptr<const NameTable> *out);

// GetFileInfo over a plug-in's listing: the member its names table finds.
int FileInfoOf(ListFn list, LPCSTR buf, LONG_PTR len, LPCSTR filename, unsigned flag,
               FileInfo *lpInfo);

// The name GetFile writes the member at `position` of the archive on disk
// under, when its listing reports another name than the rule alone gives
// it; false otherwise (the plug-in then names the file by the rule, as
// also when the archive does not list or lists nothing at that position).
// worthListing, when given, says whether an archive no table is kept for
// is listed at all (a listing that would decode a whole file to learn a
// name the rule alone gives).
bool ReportedName(ListFn list, LPCSTR archive, uint32_t position, std::string *name,
                  bool (*worthListing)(LPCSTR archive) = nullptr);

// The GetArchiveInfo and GetFileInfo exports of a plug-in whose listing is
// the ListFn `list`: alike in every plug-in of ours that lists into a
// vector of members.
#define SPI_LISTING_EXPORTS(list)                                                      \
  SPI_EXPORT int __stdcall GetArchiveInfo(LPCSTR buf, LONG_PTR len, unsigned int flag, \
                                          HLOCAL *lphInf) {                            \
    return spi::ArchiveInfo(list, buf, len, flag, lphInf);                             \
  }                                                                                    \
  SPI_EXPORT int __stdcall GetFileInfo(LPCSTR buf, LONG_PTR len, LPCSTR filename,      \
                                       unsigned int flag, spi::FileInfo *lpInfo) {     \
    return spi::FileInfoOf(list, buf, len, filename, flag, lpInfo);                    \
  }

// Where GetFile writes.
enum class OutputTo { kFolder, kMemory };

// GetFile's arguments as our plug-ins take them: an archive on disk (with
// memory input `len` could not also be the position) and output to a folder
// or to memory. For memory output *dest is cleared at once: a failure hands
// back no memory, whatever stage it happens at.
int CheckGetFile(LPCSTR src, LPSTR dest, unsigned flag, OutputTo *to);

// The host's progress callback (may be null).
class Progress {
 public:
  Progress() = default;
  Progress(FARPROC fn, LONG_PTR data);
  // Calls back with the numbers scaled into an int (done never above
  // total); true when the host asks to stop.
  bool Abort(uint64_t done, uint64_t total) const;

 private:
  ProgressCallback fn_ = nullptr;
  LONG_PTR data_ = 0;
};

// IsSupported's second argument: above 0xFFFF a pointer to at least 2 KiB of
// the file's head, else the host's file handle, which is read from its start
// and left with its file pointer where it was. Copies up to n bytes of the
// head (at most 2 KiB from the pointer) and gives their number.
size_t ReadHead(ULONG_PTR dw, uint8_t *buf, size_t n);

// The head the convention promises through a pointer.
constexpr size_t kHeadBytes = 2048;

}  // namespace spi
