#include "spi_output.h"

#include <cstdio>

#include "spi_api.h"
#include "spi_common.h"

namespace spi {

namespace {
HANDLE CreateNew(const std::string &path) {
  return CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool NameTaken(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }
}  // namespace

int OutputFile::Create(const std::string &dir, const std::string &name) {
  Discard();
  final_ = JoinPath(dir, name);
  temp_.clear();
  h_ = CreateNew(final_);
  if (h_ != INVALID_HANDLE_VALUE) return SPI_ALL_RIGHT;
  if (!NameTaken(GetLastError())) return SPI_FILE_WRITE_ERROR;
  // Something is there already: keep it until the new data is complete.
  static LONG counter = 0;
  for (int attempt = 0; attempt < 64; ++attempt) {
    char leaf[48];
    std::snprintf(leaf, sizeof leaf, "~spi%lx-%lx.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long>(InterlockedIncrement(&counter) + GetTickCount()));
    temp_ = JoinPath(dir, leaf);
    h_ = CreateNew(temp_);
    if (h_ != INVALID_HANDLE_VALUE) return SPI_ALL_RIGHT;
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

int OutputFile::Commit(const FILETIME *writeTime) {
  if (h_ == INVALID_HANDLE_VALUE) return SPI_FILE_WRITE_ERROR;
  if (writeTime) SetFileTime(h_, nullptr, nullptr, writeTime);
  const BOOL closed = CloseHandle(h_);
  h_ = INVALID_HANDLE_VALUE;
  if (closed && (temp_.empty() || MoveFileExA(temp_.c_str(), final_.c_str(), MOVEFILE_REPLACE_EXISTING))) {
    final_.clear();
    temp_.clear();
    return SPI_ALL_RIGHT;
  }
  DeleteFileA((temp_.empty() ? final_ : temp_).c_str());
  final_.clear();
  temp_.clear();
  return SPI_FILE_WRITE_ERROR;
}

void OutputFile::Discard() {
  if (h_ == INVALID_HANDLE_VALUE) return;
  CloseHandle(h_);
  h_ = INVALID_HANDLE_VALUE;
  DeleteFileA((temp_.empty() ? final_ : temp_).c_str());
  final_.clear();
  temp_.clear();
}

FILETIME UnixTimeToFileTime(long long seconds) {
  const unsigned long long t = static_cast<unsigned long long>(seconds) * 10000000ULL + 116444736000000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

}  // namespace spi
