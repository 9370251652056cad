// Every member its own file. The name rule (SplitMemberPath) is safe but not
// one-to-one: characters the code page lacks become "_", long names are cut,
// device names and reserved characters are changed, and Windows ignores case.
// Two members of one archive could then report the same path and name, and
// extracting both would leave one file. NameTable gives each member of a
// listing a name of its own, the same way in every plug-in of ours:
//
// - a name the rule did not change keeps it; it is registered first, so a
//   changed name never takes it;
// - a changed name that meets another name in its folder (case ignored, a
//   file's name and a folder's alike) is numbered: "a_.txt", "a_ (2).txt",
//   "a_ (3).txt" in archive order, folders too ("dir_", "dir_ (2)");
// - the same stored name twice is one name (an update appended to a TAR:
//   the later member is what extracting both leaves, as with any archiver);
// - names that differ only in case are one file on Windows: the later one is
//   numbered (the one case where a name the rule kept is changed); folders
//   that differ only in case are one folder.
//
// GetFile writes under the reported name, so it needs the name of the member
// at a position: the table of the archive last listed or extracted from is
// kept while the plug-in is loaded (KeptTable), and made again from a listing
// when the archive is another one or has changed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "spi/common/spi_api.h"
#include "spi/common/spi_common.h"

namespace spi {

class NameTable {
 public:
  static constexpr size_t npos = SIZE_MAX;

  // indexed: GetFileInfo's table, every member's name kept and found by
  // name. Otherwise only what GetFile needs once Shrink has run: the names
  // the rule alone would not give (none, in most archives).
  explicit NameTable(bool indexed);
  ~NameTable();
  NameTable(const NameTable &) = delete;
  NameTable &operator=(const NameTable &) = delete;

  // The next listed member, in archive order: its record's numbers are kept
  // and its name is made from m.stored and m.utf8 (or m.path and m.name).
  void Add(const Member &m);
  // The same from the stored name, the UTF-8 name it was converted from (or
  // ""), the rule's file name and the member's record.
  void Add(const std::string &stored, const std::string &utf8, const std::string &name,
           const FileInfo &rec);
  // Room for n members (a count the archive gives).
  void Reserve(size_t n);
  // A position learnt after the member was added (ZIP's beyond 4 GiB).
  void SetPosition(size_t i, uint32_t position);
  // Gives every member its reported name; nothing may be added after. A
  // table that is not indexed keeps no names while members are added: when
  // some meet, `refetch` gives member i's stored name (as Add had it, or
  // the rule's path and name: only asked for plain ASCII names, which the
  // rule keeps) and its final position.
  typedef std::function<void(size_t i, std::string *stored, uint32_t *position)> Refetch;
  void Finish(const Refetch &refetch);
  // Keeps only the names GetFile needs (RenamedAt); not for an indexed table.
  void Shrink();

  bool Indexed() const { return indexed_; }
  size_t Count() const;
  // Does the reported path or name differ from what the rule alone gives?
  // Path and Name are only there for members renamed, or when indexed.
  bool Renamed(size_t i) const { return !plain_ && entries_[i].renamed; }
  std::string Path(size_t i) const;
  std::string Name(size_t i) const;
  // The member's record, with its reported path and name (indexed).
  void Record(size_t i, FileInfo *rec) const;
  // The first member listed at this position, or npos (indexed).
  size_t AtPosition(uint32_t position) const;
  // GetFileInfo's answer (MatchRequest's order) for a host's request, or npos
  // (indexed).
  size_t Find(const char *filename, bool ignoreCase) const;
  // The name of the first member listed at this position when it is not the
  // one the rule alone gives it; false otherwise.
  bool RenamedAt(uint32_t position, std::string *name) const;
  // Memory held, for the budget's tests.
  size_t Bytes() const;

 private:
  struct Build;
  struct Entry {
    uint32_t node;  // index in nodes_ of the member's folder (0: none)
    uint32_t leafOff;
    uint16_t leafLen;
    bool renamed;      // path or name
    bool leafRenamed;  // name
    char method[8];
    uint32_t position, compsize, filesize, timestamp, crc;
  };
  struct Node {
    uint32_t parent;
    uint32_t nameOff;
    uint16_t nameLen;
  };
  // Open-addressed hash of upper-cased names: member index + 1 (0 empty).
  struct Slot {
    uint32_t member1;
    uint32_t hash;
  };

  bool PlainNamesMeet();
  void Assign();
  std::string FullName(size_t i) const;
  void Index(std::vector<Slot> *table, size_t i, const std::string &upper) const;
  size_t Lookup(const std::vector<Slot> &table, const std::string &upper, bool full) const;

  bool indexed_;
  bool plain_ = false;  // finished with every name the rule's own
  size_t count_ = 0;    // members, once finished
  std::unique_ptr<Build> build_;
  std::vector<Entry> entries_;
  std::vector<Node> nodes_;
  std::string pool_;
  std::vector<uint32_t> byPosition_;  // member indices by position, then index
  std::vector<Slot> fullHash_;        // first member of each upper-cased path\name
  std::vector<Slot> leafHash_;        // first member of each upper-cased name
  std::vector<std::pair<uint32_t, std::string>> renames_;  // after Shrink, by position
};

// Upper-cased as Windows compares file names (the locale's case mapping on
// the ANSI code page's characters).
std::string UpperName(const std::string &s);

// A listing's table: the members' names made unique, Finish called.
std::shared_ptr<NameTable> TableOf(const std::vector<Member> &members, bool indexed);

// Which archive a kept table was made from: its full path, where the listing
// started, its size and last write time (an archive replaced or rewritten is
// another archive).
struct ArchiveKey {
  std::string path;  // upper-cased full path
  uint64_t base = 0;
  uint64_t size = 0;
  uint64_t written = 0;
};
bool KeyOf(const char *path, uint64_t base, ArchiveKey *key);
// The same with the file's size and last write time already known.
bool KeyOf(const char *path, uint64_t base, uint64_t size, uint64_t written, ArchiveKey *key);

// The table kept for this archive, or null. One table is kept per plug-in:
// the archive listed or extracted from last.
std::shared_ptr<const NameTable> KeptTable(const ArchiveKey &key);
void KeepTable(const ArchiveKey &key, std::shared_ptr<const NameTable> table);

}  // namespace spi
