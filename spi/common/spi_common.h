// What every plug-in of ours shares: the plug-in-information answer, the
// record writer and the safe output path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "spi/common/ansi_lead.h"
#include "spi/common/spi_api.h"

namespace spi {

// GetPluginInfo over a table of texts (0: API version, 1: name, then pairs of
// pattern list and description). Copies text cut to buflen, always
// NUL-terminated; returns the length written, 0 past the last number.
int PluginInfo(const std::vector<const char *> &texts, int infono, LPSTR buf, int buflen);

// A member as a plug-in reports it.
struct Member {
  std::string method;  // at most 8 bytes are kept
  uint32_t position = 0;
  uint32_t compsize = 0;
  uint32_t filesize = 0;
  uint32_t timestamp = 0;
  std::string path;  // "\" separated directory part
  std::string name;
  uint32_t crc = 0;
  // What the name was made from, for making names unique (spi_names.h):
  // the ANSI name SplitMemberPath was given, and the UTF-8 name that was
  // converted into it (empty when the archive stored ANSI bytes). An empty
  // `stored` stands for path and name as they are.
  std::string stored;
  std::string utf8;
};

// Fills one record; texts longer than their fields are cut (NUL kept).
void FillRecord(FileInfo &rec, const Member &m);

// Copies n bytes of text into a record's field of `size` bytes, cut between
// characters to leave room for the NUL, the rest of the field zeroed.
void SetField(char *field, size_t size, const char *text, size_t n);

// GetArchiveInfo's block, filled record by record where it will be handed
// over: no copy of the listing in between. It starts at a guessed number of
// records and grows by half again when the guess was short (a count taken
// from the archive may be wrong); Finish gives it its exact size. Freed
// unless handed over.
class PageZeroer;

class RecordBlock {
 public:
  // Room for `guess` records and the end record; std::bad_alloc when the
  // system has no block of that size.
  explicit RecordBlock(size_t guess);
  ~RecordBlock();
  RecordBlock(const RecordBlock &) = delete;
  RecordBlock &operator=(const RecordBlock &) = delete;

  // The next record, all zeros; valid until the next call of Add.
  FileInfo &Add();
  size_t Count() const { return count_; }
  FileInfo &operator[](size_t i) { return recs_[i]; }
  // Appends the end record, trims the block to count + 1 records and hands
  // it to *out. SPI_ALL_RIGHT or SPI_NO_MEMORY.
  int Finish(HLOCAL *out);

 private:
  void Reserve(size_t records);
  HLOCAL h_ = nullptr;
  FileInfo *recs_ = nullptr;  // h_ locked
  size_t capacity_ = 0;       // records, the end record included
  size_t count_ = 0;
  void Touch(char *from);
  void StopZeroer();
  char *touched_ = nullptr;  // the block's pages are mapped up to here
  SIZE_T touchStep_ = 1 << 20;
  static constexpr SIZE_T kMinTouch = 64 * 1024;
  // A large block's zeros are written by a second thread ahead of Add (see
  // PageZeroer); the records below zeroed_ are known to be zeros.
  std::unique_ptr<PageZeroer> zeroer_;
  char *zeroed_ = nullptr;
};

// A LocalAlloc'ed block of records for the members, ended by an empty
// record. Returns SPI_ALL_RIGHT or SPI_NO_MEMORY.
int MakeRecordBlock(const std::vector<Member> &members, HLOCAL *out);

// A name that is safe to create inside a directory: no separators, drive,
// device (CON, NUL, COM1, CONIN$...) or reserved characters, no trailing dots
// or spaces, no lead byte without its second byte and no bytes that are no
// character of the code page (each becomes "_"), not empty, "." or "..".
// Returns false when nothing usable is left.
bool SafeFileName(const std::string &name, std::string *out);

// The one rule by which every plug-in of ours turns a member's stored name
// (ANSI, "/" or "\" separated) into the folder path and file name it
// reports, and GetFile writes under. Any host of the convention may join the
// path to its target, so the path holds no "", "." or ".." component and no
// drive, and every component passes SafeFileName. A double-byte character's
// second byte is never a separator; a lead byte without a second byte (0x40
// and above) becomes "_". A last component that comes to nothing is named
// "_". A component longer than the record's 199 bytes is cut there (between
// characters). Returns false, with nothing set, when the name ends in a separator,
// ".", ".." or is empty: a folder entry, or no file's name at all.
bool SplitMemberPath(const std::string &stored, std::string *path, std::string *name);

// A name SplitMemberPath leaves as it is ("/" read as "\\"): printable ASCII
// that names a file, every component and the folder path fitting the record.
bool IsPlainName(const std::string &stored);

// SplitMemberPath with where every reported folder came from.
struct SplitParts {
  std::vector<std::string> parts;    // the stored name's components, separators left out
  std::vector<std::string> folders;  // the reported folders
  std::vector<size_t> folderFrom;    // for each, the index of its component in parts
  std::string leaf;                  // the reported name, made of parts.back()
};
bool SplitMemberParts(const std::string &stored, SplitParts *out);

// Does the member's reported name (path and name joined by "\") match the
// name a host asks for? Lengths and bytes first: the locale's case-blind
// comparison is only asked about names it could make equal.
bool SameMemberName(const std::string &member, const std::string &wanted, bool ignoreCase);

// Deflate codes at most 258 bytes in 2 bits: no deflate stream can come to
// more than this many bytes per packed byte (ZIP and TAR.GZ members).
constexpr uint64_t kDeflateMaxRatio = 1032;

// Can `packed` bytes of a method that gives at most `perByte` bytes for each
// packed byte come to `declared` bytes? A declared size beyond that is broken
// data, known before any decoding.
inline bool WithinRatio(uint64_t declared, uint64_t packed, uint64_t perByte) {
  return declared / perByte <= packed;
}

// UTF-8 to the ANSI code page, composed first (NFC: a base letter and its
// combining mark become the one character the code page has for them); a
// character the code page lacks becomes "_" (one "_" per character, also
// outside the Basic Multilingual Plane).
std::string Utf8ToAnsi(const std::string &utf8);

// UTF-8 to UTF-16, composed as Utf8ToAnsi composes it.
std::wstring Utf8ToWide(const std::string &utf8);

// Valid UTF-8 that holds characters beyond ASCII: what names written on
// Linux and macOS look like, and what Shift-JIS names almost never are.
bool IsUtf8Text(const std::string &s);

using ansi::CharCursor;
using ansi::IsLeadByte;

// How many of the n bytes of text fit in `room` bytes cut between characters.
size_t FittingLength(const char *text, size_t n, size_t room);
// Where the first single-byte c of s is, or npos.
size_t FindSingle(const std::string &s, char c);

// dir and name with a "\" between, unless dir is empty or already ends in a
// single-byte "\", "/" or ":".
std::string JoinPath(const std::string &dir, const std::string &name);

// The name a host asks GetFileInfo for, with "/" read as "\\" (never the
// second byte of a double-byte character).
std::string RequestedName(const char *filename);

// How a member answers a GetFileInfo request (RequestedName): 2 by its full
// path, 1 by its bare name (only when the request names no folder), 0 not.
// The answer is the first member that matches by full path, else the first
// that matches by bare name, in every plug-in of ours.
int MatchRequest(const std::string &path, const std::string &name, const std::string &wanted,
                 bool ignoreCase);

// That answer over a listing; nullptr when no member matches.
const Member *FindRequested(const std::vector<Member> &members, const char *filename,
                            bool ignoreCase);

}  // namespace spi
