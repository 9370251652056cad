#include "spi/common/spi_output.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "spi/common/spi_api.h"
#include "spi/common/spi_common.h"

namespace spi {

namespace {
HANDLE CreateNew(const std::string &path) {
  // A path past MAX_PATH characters is no path for the ANSI calls: Windows
  // refuses it, and Wine would cut it and create a file of another name.
  const int chars = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  if (chars <= 0 || chars > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  // DELETE: the file is marked for deletion while it is written (Doomed).
  return CreateFileA(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Marks the open file to go when its handle closes, or keeps it again.
// While marked, a process that ends in the middle of a member (ended from
// the task manager, or crashed) leaves nothing: the system closes its
// handles, and the file goes with them. (FILE_FLAG_DELETE_ON_CLOSE could not
// be taken back before Windows 10.)
bool Doomed(HANDLE h, bool doomed) {
  FILE_DISPOSITION_INFO info;
  info.DeleteFile = doomed ? TRUE : FALSE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

bool NameTaken(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

// The user marked it so: it is kept, and the member fails. (Windows refuses
// to move over a read-only file by itself, Wine does not.)
bool ReadOnlyFile(const std::string &path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
         !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
}  // namespace

int OutputFile::Create(const std::string &dir, const std::string &name) {
  Discard();
  final_ = JoinPath(dir, name);
  temp_.clear();
  h_ = CreateNew(final_);
  if (h_ != INVALID_HANDLE_VALUE) return Opened();
  if (!NameTaken(GetLastError())) return SPI_FILE_WRITE_ERROR;
  if (ReadOnlyFile(final_)) {
    final_.clear();
    return SPI_FILE_WRITE_ERROR;
  }
  // Something is there already: keep it until the new data is complete.
  static LONG counter = 0;
  for (int attempt = 0; attempt < 64; ++attempt) {
    char leaf[48];
    std::snprintf(leaf, sizeof leaf, "~spi%lx-%lx.tmp",
                  static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long>(InterlockedIncrement(&counter) + GetTickCount()));
    temp_ = JoinPath(dir, leaf);
    h_ = CreateNew(temp_);
    if (h_ != INVALID_HANDLE_VALUE) return Opened();
    if (!NameTaken(GetLastError())) break;
  }
  temp_.clear();
  final_.clear();
  return SPI_FILE_WRITE_ERROR;
}

int OutputFile::Write(const void *data, size_t n) {
  if (h_ == INVALID_HANDLE_VALUE) return SPI_FILE_WRITE_ERROR;
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    DWORD piece = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD done = 0;
    if (!WriteFile(h_, p, piece, &done, nullptr) || done != piece) return SPI_FILE_WRITE_ERROR;
    p += done;
    n -= done;
  }
  return SPI_ALL_RIGHT;
}

int OutputFile::Opened() {
  // Where the file system cannot mark it, the file is written as before:
  // removed by Discard, but left by a process that is ended.
  doomed_ = Doomed(h_, true);
  return SPI_ALL_RIGHT;
}

int OutputFile::Commit(const FILETIME *writeTime) {
  if (h_ == INVALID_HANDLE_VALUE) return SPI_FILE_WRITE_ERROR;
  if (writeTime) SetFileTime(h_, nullptr, nullptr, writeTime);
  // Complete: kept when closed. A mark that does not come off takes the
  // file with it as it closes.
  const bool kept = !doomed_ || Doomed(h_, false);
  doomed_ = !kept;
  const BOOL closed = CloseHandle(h_);
  h_ = INVALID_HANDLE_VALUE;
  // Made read-only while the member was decoded: kept all the same.
  if (kept && closed &&
      (temp_.empty() || (!ReadOnlyFile(final_) &&
                         MoveFileExA(temp_.c_str(), final_.c_str(), MOVEFILE_REPLACE_EXISTING)))) {
    final_.clear();
    temp_.clear();
    return SPI_ALL_RIGHT;
  }
  if (kept) DeleteFileA((temp_.empty() ? final_ : temp_).c_str());
  doomed_ = false;
  final_.clear();
  temp_.clear();
  return SPI_FILE_WRITE_ERROR;
}

void OutputFile::Discard() {
  if (h_ == INVALID_HANDLE_VALUE) return;
  CloseHandle(h_);
  h_ = INVALID_HANDLE_VALUE;
  // A marked file went as it closed: a file of that name now is another's.
  if (!doomed_) DeleteFileA((temp_.empty() ? final_ : temp_).c_str());
  doomed_ = false;
  final_.clear();
  temp_.clear();
}

namespace {
// Beyond this a block could not be addressed with room to spare.
constexpr uint64_t kMaxBlock = static_cast<uint64_t>(SIZE_MAX / 2);
constexpr uint64_t kFirstBlock = 1 << 20;
}  // namespace

int MemoryOutput::OpenSized(uint64_t size) {
  Discard();
  if (size >= kMaxBlock) return SPI_NO_MEMORY;
  sized_ = true;
  limit_ = size;
  return Grow(size);
}

int MemoryOutput::OpenGrowing(uint64_t limit) {
  Discard();
  sized_ = false;
  limit_ = limit;
  return Grow(limit < kFirstBlock ? limit : kFirstBlock);
}

int MemoryOutput::Grow(uint64_t want) {
  if (want >= kMaxBlock) return SPI_NO_MEMORY;
  const SIZE_T bytes = static_cast<SIZE_T>(want ? want : 1);
  if (!h_) {
    h_ = LocalAlloc(LMEM_MOVEABLE, bytes);
    if (!h_) return SPI_NO_MEMORY;
  } else {
    LocalUnlock(h_);
    p_ = nullptr;
    HLOCAL g = LocalReAlloc(h_, bytes, LMEM_MOVEABLE);
    if (!g) return SPI_NO_MEMORY;
    h_ = g;
  }
  p_ = static_cast<uint8_t *>(LocalLock(h_));
  if (!p_) return SPI_MEMORY_ERROR;
  cap_ = want;
  return SPI_ALL_RIGHT;
}

int MemoryOutput::Write(const void *data, size_t n) {
  if (!p_) return SPI_MEMORY_ERROR;
  if (n > limit_ - done_) return SPI_OUT_OF_ORDER;
  if (n > cap_ - done_) {
    uint64_t want = cap_ * 2 > done_ + n ? cap_ * 2 : done_ + n;
    if (want > limit_) want = limit_;
    int rc = Grow(want);
    if (rc != SPI_ALL_RIGHT) return rc;
  }
  std::memcpy(p_ + done_, data, n);
  done_ += n;
  return SPI_ALL_RIGHT;
}

int MemoryOutput::Commit() {
  if (!p_) return SPI_MEMORY_ERROR;
  if (sized_ && done_ != limit_) return SPI_OUT_OF_ORDER;
  LocalUnlock(h_);
  p_ = nullptr;
  if (done_ < cap_) {
    HLOCAL g = LocalReAlloc(h_, static_cast<SIZE_T>(done_ ? done_ : 1), LMEM_MOVEABLE);
    if (!g) return SPI_NO_MEMORY;
    h_ = g;
  }
  *dest_ = h_;
  h_ = nullptr;
  cap_ = done_ = 0;
  return SPI_ALL_RIGHT;
}

void MemoryOutput::Discard() {
  if (h_) {
    if (p_) LocalUnlock(h_);
    LocalFree(h_);
  }
  h_ = nullptr;
  p_ = nullptr;
  cap_ = done_ = 0;
}

FILETIME UnixTimeToFileTime(long long seconds) {
  const unsigned long long t =
      static_cast<unsigned long long>(seconds) * 10000000ULL + 116444736000000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

}  // namespace spi
