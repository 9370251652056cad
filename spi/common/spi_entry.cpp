#include "spi/common/spi_entry.h"

#include <climits>
#include <cstring>

#include "spi/common/spi_lock.h"
#include "spi/common/spi_scratch.h"

// The C++ runtime linked into each plug-in sets aside a block for exceptions
// thrown when memory runs out (about 73 KB) as the DLL is loaded, and never
// frees it; this frees it (the runtime's own hook for leak checkers).
namespace __gnu_cxx {
void __freeres() throw();
}

namespace spi {

int ArchiveInfo(ListFn list, LPCSTR buf, LONG_PTR len, unsigned flag, HLOCAL *lphInf) {
  return EntryPoint([&]() -> int {
    if (!lphInf) return SPI_OTHER_ERROR;
    *lphInf = nullptr;
    std::vector<Member> members;
    int rc = list(buf, len, flag, &members);
    if (rc != SPI_ALL_RIGHT) return rc;
    std::shared_ptr<NameTable> table = TableOf(members, false);
    for (size_t i = 0; i < members.size(); ++i) {
      if (!table->Renamed(i)) continue;
      members[i].path = table->Path(i);
      members[i].name = table->Name(i);
    }
    table->Shrink();
    ArchiveKey key;
    if ((flag & 7) == 0 && KeyOf(buf, static_cast<uint64_t>(len), &key)) KeepTable(key, table);
    return MakeRecordBlock(members, lphInf);
  });
}

int TableFor(ListFn list, LPCSTR buf, LONG_PTR len, unsigned flag, bool indexed,
             std::shared_ptr<const NameTable> *out) {
  ArchiveKey key;
  const bool onDisk = (flag & 7) == 0 && KeyOf(buf, static_cast<uint64_t>(len), &key);
  if (onDisk && (*out = KeptTable(key)) && (!indexed || (*out)->Indexed())) return SPI_ALL_RIGHT;
  std::vector<Member> members;
  int rc = list(buf, len, flag, &members);
  if (rc != SPI_ALL_RIGHT) return rc;
  std::shared_ptr<NameTable> table = TableOf(members, indexed);
  if (!indexed) table->Shrink();
  if (onDisk) KeepTable(key, table);
  *out = table;
  return SPI_ALL_RIGHT;
}

int FileInfoOf(ListFn list, LPCSTR buf, LONG_PTR len, LPCSTR filename, unsigned flag,
               FileInfo *lpInfo) {
  return EntryPoint([&]() -> int {
    if (!filename || !lpInfo) return SPI_OTHER_ERROR;
    std::shared_ptr<const NameTable> table;
    int rc = TableFor(list, buf, len, flag, true, &table);
    if (rc != SPI_ALL_RIGHT) return rc;
    const size_t i = table->Find(filename, (flag & SPI_IGNORE_CASE) != 0);
    if (i == NameTable::npos) return SPI_OTHER_ERROR;
    table->Record(i, lpInfo);
    return SPI_ALL_RIGHT;
  });
}

bool ReportedName(ListFn list, LPCSTR archive, uint32_t position, std::string *name,
                  bool (*worthListing)(LPCSTR archive)) {
  std::shared_ptr<const NameTable> table;
  ArchiveKey key;
  if (KeyOf(archive, 0, &key)) table = KeptTable(key);
  if (!table && worthListing && !worthListing(archive)) return false;
  if (!table && TableFor(list, archive, 0, 0, false, &table) != SPI_ALL_RIGHT) return false;
  return table->RenamedAt(position, name);
}

int CheckGetFile(LPCSTR src, LPSTR dest, unsigned flag, OutputTo *to) {
  if ((flag & 7) != 0) return SPI_NO_FUNCTION;
  if (!src || !dest) return SPI_OTHER_ERROR;
  switch ((flag >> 8) & 7) {
    case 0:
      *to = OutputTo::kFolder;
      return SPI_ALL_RIGHT;
    case 1:
      *to = OutputTo::kMemory;
      *reinterpret_cast<HLOCAL *>(dest) = nullptr;
      return SPI_ALL_RIGHT;
    default:
      return SPI_NO_FUNCTION;
  }
}

// FARPROC is the convention's declared type; the function behind it is a
// progress callback.
Progress::Progress(FARPROC fn, LONG_PTR data)
    : fn_(reinterpret_cast<ProgressCallback>(reinterpret_cast<void (*)()>(fn))), data_(data) {}

bool Progress::Abort(uint64_t done, uint64_t total) const {
  if (!fn_) return false;
  if (done > total) total = done;
  while (total > static_cast<uint64_t>(INT_MAX)) {
    total >>= 1;
    done >>= 1;
  }
  return fn_(static_cast<int>(done), static_cast<int>(total), data_) != 0;
}

size_t ReadHead(ULONG_PTR dw, uint8_t *buf, size_t n) {
  if ((dw & ~static_cast<ULONG_PTR>(0xFFFF)) != 0) {
    if (n > kHeadBytes) n = kHeadBytes;
    std::memcpy(buf, reinterpret_cast<const void *>(dw), n);
    return n;
  }
  HANDLE h = reinterpret_cast<HANDLE>(dw);
  LARGE_INTEGER zero = {}, saved;
  if (!SetFilePointerEx(h, zero, &saved, FILE_CURRENT)) return 0;
  size_t got = 0;
  if (SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) {
    while (got < n) {
      DWORD piece = n - got > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n - got), read = 0;
      if (!ReadFile(h, buf + got, piece, &read, nullptr) || read == 0) break;
      got += read;
    }
  }
  SetFilePointerEx(h, saved, nullptr, FILE_BEGIN);
  return got;
}

}  // namespace spi

namespace spi {

namespace {

// What runs at unload. Plain static data: nothing of it is constructed or
// destroyed by the runtime, so it is there whatever the order of the DLL's
// static objects, and nothing of it runs at process exit.
// The archive handle kept between calls (ArchiveHandle), with its path and
// stamp; `closed` once the plug-in is being unloaded.
struct KeptArchive {
  SRWLOCK lock;
  HANDLE h;
  std::string *path;  // owned; null while nothing is kept
  FileStamp stamp;
  bool closed;
};
KeptArchive g_kept = {SRWLOCK_INIT, INVALID_HANDLE_VALUE, nullptr, {}, false};

bool StampOf(HANDLE h, FileStamp *stamp) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size) || size.QuadPart < 0) return false;
  stamp->size = static_cast<uint64_t>(size.QuadPart);
  return GetFileTime(h, &stamp->created, nullptr, &stamp->written) != 0;
}

bool StillNames(const char *path, const FileStamp &stamp) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &a)) return false;
  const uint64_t size = (static_cast<uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
  return (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && size == stamp.size &&
         CompareFileTime(&a.ftCreationTime, &stamp.created) == 0 &&
         CompareFileTime(&a.ftLastWriteTime, &stamp.written) == 0;
}

// The kept handle when it serves `path`, else INVALID_HANDLE_VALUE (a kept
// handle of another file or version is closed).
HANDLE TakeKept(const char *path, FileStamp *stamp) {
  HANDLE h, stale = INVALID_HANDLE_VALUE;
  bool mine;
  {
    Locked hold(&g_kept.lock);
    h = g_kept.h;
    mine = h != INVALID_HANDLE_VALUE && *g_kept.path == path;
    g_kept.h = INVALID_HANDLE_VALUE;
    *stamp = g_kept.stamp;
  }
  if (h != INVALID_HANDLE_VALUE && !(mine && StillNames(path, *stamp))) {
    stale = h;
    h = INVALID_HANDLE_VALUE;
  }
  if (stale != INVALID_HANDLE_VALUE) CloseHandle(stale);
  return h;
}

// Keeps h for the next call; false when it cannot be kept (the caller
// closes it).
bool Keep(HANDLE h, const std::string &path, const FileStamp &stamp) {
  std::string *copy = new (std::nothrow) std::string;
  if (!copy) return false;
  try {
    *copy = path;
  } catch (...) {
    delete copy;
    return false;
  }
  HANDLE old = INVALID_HANDLE_VALUE;
  std::string *oldPath = nullptr;
  bool closed;
  {
    Locked hold(&g_kept.lock);
    closed = g_kept.closed;
    if (!closed) {
      old = g_kept.h;
      oldPath = g_kept.path;
      g_kept.h = h;
      g_kept.path = copy;
      g_kept.stamp = stamp;
    }
  }
  if (closed) {
    delete copy;
    return false;
  }
  if (old != INVALID_HANDLE_VALUE) CloseHandle(old);
  delete oldPath;
  return true;
}

void CloseKeptArchive() {
  HANDLE h;
  std::string *path;
  {
    Locked hold(&g_kept.lock);
    g_kept.closed = true;
    h = g_kept.h;
    path = g_kept.path;
    g_kept.h = INVALID_HANDLE_VALUE;
    g_kept.path = nullptr;
  }
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  delete path;
}

}  // namespace

BOOL DllMainBody(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    // The host's FreeLibrary: no call of ours runs any more. What holds an
    // archive handle or scratch blocks goes first, then those.
    RunUnloadHooks();
    CloseKeptArchive();
    DrainScratch();
    // Last: nothing of ours throws any more. Without this a host that loads
    // the plug-in for every call lost the block at every free.
    __gnu_cxx::__freeres();
  }
  return TRUE;
}

bool ArchiveHandle::Open(const char *path, bool rewind) {
  Close();
  FileStamp stamp;
  HANDLE h = TakeKept(path, &stamp);
  atStart_ = false;
  if (h != INVALID_HANDLE_VALUE && rewind) {
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) {
      CloseHandle(h);
      h = INVALID_HANDLE_VALUE;
    }
    atStart_ = true;
  }
  if (h == INVALID_HANDLE_VALUE) {
    atStart_ = true;
    h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    if (!StampOf(h, &stamp)) {
      // Readable all the same; only not kept.
      stamp = FileStamp();
      stamp.size = UINT64_MAX;
    }
  }
  h_ = h;
  stamp_ = stamp;
  try {
    path_ = path;
  } catch (...) {
    path_.clear();
  }
  return true;
}

void ArchiveHandle::Close() {
  if (h_ == INVALID_HANDLE_VALUE) return;
  HANDLE h = h_;
  h_ = INVALID_HANDLE_VALUE;
  const bool keep = !path_.empty() && stamp_.size != UINT64_MAX;
  if (!keep || !Keep(h, path_, stamp_)) CloseHandle(h);
  path_.clear();
}

}  // namespace spi
