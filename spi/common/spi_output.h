// A member written into a directory as a file: whole or not at all.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace spi {

// When no file of the name is there, the member is written straight under its
// name (one create, nothing of the user's can be lost) and removed again if it
// does not come out whole. A file already there is replaced only once the new
// one is complete: the data goes to a temporary name beside it and is moved
// over it on Commit. Whatever was written is removed unless Commit succeeds.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Discard(); }
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  // dir + name, where name is already safe (SafeFileName). SPI_ALL_RIGHT or
  // SPI_FILE_WRITE_ERROR.
  int Create(const std::string &dir, const std::string &name);
  int Write(const void *data, size_t n);
  HANDLE Handle() const { return h_; }
  // Sets the write time when given, closes and puts the file in place.
  int Commit(const FILETIME *writeTime);
  // Closes and removes what was written (nothing once committed).
  void Discard();

 private:
  std::string final_;
  std::string temp_;  // empty when writing straight to final_
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Seconds since 1970 (UTC) as a FILETIME.
FILETIME UnixTimeToFileTime(long long seconds);

}  // namespace spi
