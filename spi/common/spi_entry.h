// How every plug-in of ours meets the host at its exports: what no
// exception may cross, what the host's arguments must be, how progress is
// reported, how IsSupported sees the file's head, and what lives from one
// call to the next.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "spi/common/spi_api.h"
#include "spi/common/spi_common.h"
#include "spi/common/spi_kept.h"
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

// The body of GetArchiveInfo, GetFileInfo or GetFile.
template <class Fn>
int EntryPoint(Fn &&fn) noexcept {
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

// ---------------------------------------------------------------------------
// Between calls
//
// A plug-in of ours does not pin itself: the host's FreeLibrary unloads it,
// so that its file can be deleted or replaced once the host is done with it.
// What it keeps between calls (a directory, an index, a decoder, an open
// archive, buffers) lives while it is loaded and is freed when it is unloaded.
// A host that keeps it loaded across many calls (ours does for one Save)
// gets the state's speed; a host that loads it for every call gets the same
// results, each call starting afresh.

// The plug-ins' DllMain (SPI_DLL_MAIN): on a FreeLibrary (reserved null) the
// AtUnload functions run, then the archive kept open, the scratch blocks and
// the C++ runtime's reserve for exceptions are let go.
BOOL DllMainBody(HINSTANCE inst, DWORD reason, LPVOID reserved);

// The archive file a call reads, opened by its path for reading, with others
// left free to read, write, delete or rename it. The file of the last call
// stays open while the plug-in is loaded, and the next call on the same path
// takes it again as long as the path still names the same version of the
// file (size, creation and write times as GetFileAttributesExA gives them):
// under Wine that look costs about a tenth of an open and close, whose two
// wineserver round trips (120 us or so) were the largest part of a small
// member's extraction. One call holds it at a time; a call beside it opens
// one of its own. Handed out with its file pointer at the start.
struct FileStamp {
  uint64_t size = 0;
  FILETIME created = {}, written = {};
};
inline uint64_t WrittenOf(const FileStamp &s) {
  return (static_cast<uint64_t>(s.written.dwHighDateTime) << 32) | s.written.dwLowDateTime;
}

class ArchiveHandle {
 public:
  ArchiveHandle() = default;
  ~ArchiveHandle() { Close(); }
  ArchiveHandle(const ArchiveHandle &) = delete;
  ArchiveHandle &operator=(const ArchiveHandle &) = delete;

  // False when the file cannot be opened (GetLastError tells why). With
  // rewind, the file pointer stands at the start; without it, a kept handle
  // is handed out where the last reader left it (a seek the next read
  // makes anyway: AtStart says which).
  bool Open(const char *path, bool rewind = true);
  HANDLE get() const { return h_; }
  bool AtStart() const { return atStart_; }
  // The file's size and times when the handle was opened or taken again
  // (checked against the path then), or null when they are not known.
  const FileStamp *Stamp() const { return stamp_.size == UINT64_MAX ? nullptr : &stamp_; }
  // Gives the handle back to be kept for the next call (the handle kept
  // before is closed).
  void Close();

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
  std::string path_;
  FileStamp stamp_;
  bool atStart_ = false;
};

}  // namespace spi

// Every plug-in of ours has this DllMain (see spi::DllMainBody).
#define SPI_DLL_MAIN()                                                     \
  extern "C" BOOL WINAPI DllMain(HINSTANCE inst, DWORD reason, LPVOID r) { \
    return spi::DllMainBody(inst, reason, r);                              \
  }
