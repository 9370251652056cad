// The random-access index of a .tar.gz, kept as a file under %TEMP% because
// the plug-in is loaded afresh for every member the host extracts.
//
// It holds decoder resume points (ResumePoint plus the 32 KiB window):
//  - static points, taken while the archive is listed, about every `spacing`
//    bytes of tar stream and where the member's folder changes, so a member
//    is reached after decoding at most one spacing;
//  - slots, each the exact state at the end of the member last extracted, so
//    extracting members in their order decodes every byte once.
//  - the members' summaries: where each member starts in the tar stream, its
//    size and the CRC-32 of its data, taken while the listing decoded the
//    whole archive and checked its gzip CRC. Decoding from a resume point
//    has no gzip CRC to go by: a member's bytes are good when they match
//    its summary, and nothing else is reported as success.
// The file names the archive by path; inside, the archive's size, last-write
// time, first 4 KiB and last 8 bytes must match, and the 8 bytes of the last
// gzip trailer (its CRC-32 and length of the whole stream) must be found
// where the listing found them. Every part carries a CRC-32. Anything that
// does not match is ignored. At most kMaxTotalBytes of indexes are kept in
// %TEMP%; the least recently written go first.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "spi/tar/inflater.h"

namespace axaltar {

struct Identity {
  uint64_t size = 0;
  uint64_t mtime = 0;  // FILETIME of the last write
  uint32_t headCrc = 0;
  uint8_t tail[8] = {};

  bool operator==(const Identity &o) const {
    return size == o.size && mtime == o.mtime && headCrc == o.headCrc &&
           std::memcmp(tail, o.tail, sizeof tail) == 0;
  }
};

// Reads the identity of an open archive. False on a read error.
bool ReadIdentity(HANDLE h, spi::Source *src, Identity *id);

// %TEMP%\arclume-tgz-<hash of the full path>.idx, or "" when there is none.
std::string CachePath(const char *archive);

// One member as the listing saw it.
struct MemberSum {
  uint64_t start = 0;  // offset of its first header in the tar stream
  uint64_t size = 0;   // data bytes
  uint32_t crc = 0;    // CRC-32 of the data
  // Where the member that holds the data starts: start, or for a hard link
  // the earlier member it names (size and crc are then that member's).
  uint64_t data = 0;
};
// Sorted by start.
typedef std::vector<MemberSum> MemberTable;
const MemberSum *FindMember(const MemberTable &t, uint64_t start);

// The indexes kept in %TEMP% together take at most this much.
constexpr uint64_t kMaxTotalBytes = 64ull << 20;
// Removes the least recently written indexes beyond kMaxTotalBytes, and
// temporary files of builds that never finished, keeping `keep`.
void PruneIndexes(const std::string &keep);

struct Point {
  uint64_t outPos = 0;
  uint64_t offset = 0;  // of the record in the cache file
  uint32_t length = 0;
  uint32_t crc = 0;
  int slot = -1;  // slot index, or -1 for a static point
};

class Cache {
 public:
  Cache() = default;
  ~Cache();
  Cache(const Cache &) = delete;
  Cache &operator=(const Cache &) = delete;

  // Opens and checks the cache of an archive. False when it is missing,
  // belongs to other content, or any part of its header or tables is damaged.
  // src: the archive, whose last gzip trailer must be where the index says.
  bool Open(const std::string &path, const Identity &id, spi::Source *src);
  bool complete() const { return complete_; }
  // The members' summaries (empty when the index holds none).
  std::shared_ptr<const MemberTable> members() const { return members_; }
  // Resume points at or before `target`, nearest first.
  std::vector<Point> Candidates(uint64_t target) const;
  bool Load(const Point &p, ResumePoint *rp, std::vector<uint8_t> *window);
  // Stores the state at the end of a member in a slot: the one resumed
  // from when the member followed it directly, otherwise the oldest.
  void SaveSlot(const ResumePoint &rp, const uint8_t *window, int resumedSlot);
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
  std::shared_ptr<const MemberTable> members_;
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
  bool Add(const ResumePoint &rp, const uint8_t *window);
  // A member's summary; members must come in increasing order of start.
  void AddMember(const MemberSum &m) { members_.push_back(m); }
  // Where the last gzip trailer lies in the archive, and its bytes.
  void SetTrailer(uint64_t at, const uint8_t bytes[8]) {
    trailerAt_ = at;
    std::memcpy(trailer_, bytes, 8);
  }
  // complete: the static points cover the whole archive. An optional first
  // slot may be given (rp non-null).
  bool Commit(bool complete, const ResumePoint *rp, const uint8_t *window);
  void Abort();

 private:
  bool WriteAt(uint64_t off, const void *p, size_t n);
  HANDLE h_ = INVALID_HANDLE_VALUE;
  std::string path_, temp_;
  Identity id_;
  uint64_t end_ = 0;
  std::vector<Point> points_;
  MemberTable members_;
  uint64_t trailerAt_ = UINT64_MAX;
  uint8_t trailer_[8] = {};
};

}  // namespace axaltar
