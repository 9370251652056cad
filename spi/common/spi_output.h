// A member written into a directory as a file: whole or not at all.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace spi {

// When no file of the name is there, the member is written straight under its
// name (one create, nothing of the user's can be lost), and the file is
// marked for deletion until Commit: it goes when its handle closes, so a
// member cut short never stays behind looking whole, not even when the
// process is ended while writing it. A file already there is replaced only
// once the new one is complete: the data goes to a temporary name beside it
// (marked alike) and is moved over it on Commit. A read-only file is never
// replaced: the member fails with SPI_FILE_WRITE_ERROR. Whatever was written
// is removed unless Commit succeeds.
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
  int Opened();
  std::string final_;
  std::string temp_;  // empty when writing straight to final_
  HANDLE h_ = INVALID_HANDLE_VALUE;
  bool doomed_ = false;  // marked to go when h_ closes
};

// GetFile's memory output: a LocalAlloc'ed block handed to the host through
// *dest once the member is complete, freed otherwise. The block is as long as
// the member (one byte for an empty one: a block cannot be empty).
class MemoryOutput {
 public:
  explicit MemoryOutput(HLOCAL *dest) : dest_(dest) {}
  ~MemoryOutput() { Discard(); }
  MemoryOutput(const MemoryOutput &) = delete;
  MemoryOutput &operator=(const MemoryOutput &) = delete;

  // A size the packed data is known to be able to come to: one block of it
  // is taken at once, so a size the system cannot give fails before any
  // decoding and the block never moves. More data than that is broken data.
  int OpenSized(uint64_t size);
  // A size not known, or not vouched for: the block grows with the data that
  // comes, never past `limit` bytes (more is broken data).
  int OpenGrowing(uint64_t limit = UINT64_MAX);
  int Write(const void *data, size_t n);
  // Hands the block over. A sized member must have come whole.
  int Commit();
  void Discard();
  uint64_t written() const { return done_; }

 private:
  int Grow(uint64_t need);
  HLOCAL *dest_;
  HLOCAL h_ = nullptr;
  uint8_t *p_ = nullptr;  // h_ locked
  uint64_t cap_ = 0, done_ = 0, limit_ = 0;
  bool sized_ = false;
};

// Seconds since 1970 (UTC) as a FILETIME.
FILETIME UnixTimeToFileTime(long long seconds);

}  // namespace spi
