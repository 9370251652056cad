#include "spi/common/spi_entry.h"

#include <climits>
#include <cstring>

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
