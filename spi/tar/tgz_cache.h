// The random-access index of a .tar.gz, kept as a file under %TEMP% because
// the plug-in is loaded afresh for every member the host extracts.
//
// It holds decoder resume points (tgz::ResumePoint plus the 32 KiB window):
//  - static points, taken while the archive is listed, about every `spacing`
//    bytes of tar stream and where the member's folder changes, so a member
//    is reached after decoding at most one spacing;
//  - slots, each the exact state at the end of the member last extracted, so
//    extracting members in their order decodes every byte once.
// The file names the archive by path; inside, the archive's size, last-write
// time, first 4 KiB and gzip trailer must match, and every part carries a
// CRC-32. Anything that does not match is ignored: the decoder starts from
// the beginning of the archive instead.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "inflater.h"

namespace tgzcache {

struct Identity {
  uint64_t size = 0;
  uint64_t mtime = 0;  // FILETIME of the last write
  uint32_t headCrc = 0;
  uint8_t tail[8] = {};

  bool operator==(const Identity &o) const {
    return size == o.size && mtime == o.mtime && headCrc == o.headCrc && std::memcmp(tail, o.tail, sizeof tail) == 0;
  }
};

// Reads the identity of an open archive. False on a read error.
bool ReadIdentity(HANDLE h, tgz::Source *src, Identity *id);

// %TEMP%\arclume-tgz-<hash of the full path>.idx, or "" when there is none.
std::string CachePath(const char *archive);

struct Point {
  uint64_t outPos = 0;
  uint64_t offset = 0;  // of the record in the cache file
  uint32_t length = 0;
  uint32_t crc = 0;
  int slot = -1;        // slot index, or -1 for a static point
};

class Cache {
 public:
  Cache() = default;
  ~Cache();
  Cache(const Cache &) = delete;
  Cache &operator=(const Cache &) = delete;

  // Opens and checks the cache of an archive. False when it is missing,
  // belongs to other content, or any part of its header or tables is damaged.
  bool Open(const std::string &path, const Identity &id);
  bool complete() const { return complete_; }
  // Resume points at or before `target`, nearest first.
  std::vector<Point> Candidates(uint64_t target) const;
  bool Load(const Point &p, tgz::ResumePoint *rp, std::vector<uint8_t> *window);
  // Stores the state at the end of a member in a slot: the one resumed
  // from when the member followed it directly, otherwise the oldest.
  void SaveSlot(const tgz::ResumePoint &rp, const uint8_t *window, int resumedSlot);
  void Close();

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
  bool writable_ = false;
  bool complete_ = false;
  uint64_t fileSize_ = 0;
  uint64_t slotArea_ = 0;
  std::vector<Point> static_;
  std::vector<Point> slots_;
  std::vector<uint64_t> seq_;
};

// Writes a new cache file beside its final name and moves it into place.
class Builder {
 public:
  Builder() = default;
  ~Builder() { Abort(); }
  Builder(const Builder &) = delete;
  Builder &operator=(const Builder &) = delete;

  bool Begin(const std::string &path, const Identity &id);
  bool active() const { return h_ != INVALID_HANDLE_VALUE; }
  size_t count() const { return points_.size(); }
  uint64_t last() const { return points_.empty() ? 0 : points_.back().outPos; }
  // A static resume point; points must come in increasing order.
  bool Add(const tgz::ResumePoint &rp, const uint8_t *window);
  // complete: the static points cover the whole archive. An optional first
  // slot may be given (rp non-null).
  bool Commit(bool complete, const tgz::ResumePoint *rp, const uint8_t *window);
  void Abort();

 private:
  bool WriteAt(uint64_t off, const void *p, size_t n);
  HANDLE h_ = INVALID_HANDLE_VALUE;
  std::string path_, temp_;
  Identity id_;
  uint64_t end_ = 0;
  std::vector<Point> points_;
};

}  // namespace tgzcache
