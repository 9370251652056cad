// The ZIP structures the plug-in reads: the end records, the central
// directory and the local headers, with the extra fields that carry ZIP64
// sizes and offsets, exact times and Unicode names.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "spi/common/spi_bytes.h"
#include "spi/common/spi_source.h"

namespace axalzip {

using spi::FileSource;
using spi::HandleSource;
using spi::Le16;
using spi::Le32;
using spi::Le64;
using spi::MemorySource;
using spi::Source;

enum : uint32_t {
  kLocalSig = 0x04034b50,
  kCentralSig = 0x02014b50,
  kEndSig = 0x06054b50,
  kEnd64Sig = 0x06064b50,
  kEnd64LocatorSig = 0x07064b50,
  kDescriptorSig = 0x08074b50,
  kDigitalSignatureSig = 0x05054b50,
  kSpanMarker = 0x30304b50,  // "PK00": a single-volume archive made for spanning
};

enum : uint16_t {
  kFlagEncrypted = 0x0001,
  kFlagDescriptor = 0x0008,
  kFlagStrongEncryption = 0x0040,
  kFlagUtf8 = 0x0800,
};

enum : uint16_t { kStored = 0, kDeflated = 8, kAesMarker = 99 };

constexpr uint64_t kLocalHeaderSize = 30;
constexpr uint64_t kCentralHeaderSize = 46;

// Where the central directory lies, in absolute offsets of the source.
struct Directory {
  uint64_t cdStart = 0;
  uint64_t cdEnd = 0;
  uint64_t count = 0;  // as the end record announces it
  // Added to a recorded local-header offset to give an absolute one: the
  // archive's start, moved further when the archive was glued behind a stub
  // without its offsets being adjusted.
  uint64_t shift = 0;
  bool zip64 = false;
  // CRC-32 of the archive's last bytes (up to 64 KiB + 22) that hold the end
  // records: with the size and the directory's place, what tells one
  // archive's directory from another's without reading it all.
  uint32_t tailCrc = 0;
  // The end records' own bytes, from the first of them (the ZIP64 end
  // record, or the end record) to the end of the source, when the end
  // record's comment reaches exactly to it, and the directory with them
  // where it lies within the last 64 KiB + 22 bytes: their length (0 when
  // not taken) and CRC-32. All a later call needs to read again to know
  // the directory is the same one: nothing else decides where it lies.
  uint32_t endLen = 0;
  uint32_t endCrc = 0;
  // The source's size and the archive's start it was found for.
  uint64_t sourceSize = 0;
  uint64_t base = 0;
  // The local header the archive starts with (at its start, or behind the
  // marker an archive made for spanning may start with), or UINT64_MAX when
  // it starts with none (a stub in front). A directory that names no member
  // there is not this archive's: it is that of a ZIP stored as a member of
  // an archive cut before its own directory, or of one glued after it.
  uint64_t firstLocal = UINT64_MAX;
};

// Finds the end record (searched within the last 64 KiB + 22 bytes) and the
// directory it points to; the archive starts at base. Returns an SPI error
// code: SPI_NOT_SUPPORT when the data is no ZIP archive at all. With `known`
// (a directory found before), a source of its size and start whose end
// records are byte for byte the ones it was found from (or, where those were
// not kept, whose last 64 KiB + 22 bytes are) gives it again without the
// directory's signature being read.
int FindDirectory(Source &src, uint64_t base, Directory *dir, const Directory *known = nullptr);

// One member's header fields, from a central or a local header.
struct EntryInfo {
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint32_t crc = 0;
  uint64_t csize = 0;
  uint64_t usize = 0;
  uint64_t localOffset = 0;  // absolute; central headers only
  std::string rawName;
  std::string unicodeName;  // UTF-8, from Info-ZIP's Unicode path field
  bool hasUnicodeName = false;
  uint32_t mtime = 0;  // exact modification time from an extra field
  bool hasMtime = false;
  // Central headers only: where the header lies, its fixed part, name and
  // extra fields together, and (when the walk was asked for it) their CRC-32.
  uint64_t centralAt = 0;
  uint32_t centralLen = 0;
  uint32_t centralCrc = 0;
};

// The CRC-32 a walk with recordCrc gives a central header of these bytes.
uint32_t CentralRecordCrc(const uint8_t *record, size_t n);

// Calls fn for each central entry in order. fn returns SPI_ALL_RIGHT to go
// on, kStopWalk to stop early with success, or an error code to stop with
// it. Returns an SPI error code: SPI_OUT_OF_ORDER also for a whole walk that
// met no entry of the local header the archive starts with (firstLocal).
// With recordCrc, each entry carries the CRC-32 of its header (centralCrc).
constexpr int kStopWalk = -1000;
int ForEachCentral(Source &src, const Directory &dir,
                   const std::function<int(const EntryInfo &)> &fn, bool recordCrc = false);

// Tells, in directory order, the central entries that name a local header
// an earlier entry named already. Such an entry is a member of its own, as
// 7-Zip extracts each under its name, and the offset of its local header is
// the earlier entry's position: its own is the offset of its central header.
// A position where a central header lies therefore means that entry.
class SharedHeaders {
 public:
  void Reserve(size_t n) { inOrder_.reserve(n); }
  // Whether an entry before this one named the local header at localOffset.
  bool Seen(uint64_t localOffset);

 private:
  // Directories list their members in the order of their data as a rule:
  // those offsets, increasing, cost a push each; the others go to a set.
  std::vector<uint64_t> inOrder_;
  std::set<uint64_t> others_;
};

// The position the listing gives an entry (see SharedHeaders), before the
// renumbering of those beyond 4 GiB (FarPositions).
inline uint64_t PositionOf(const EntryInfo &e, bool shared) {
  return shared ? e.centralAt : e.localOffset;
}

// Reads the local header at off; *dataStart receives where the member's data
// begins.
int ReadLocal(Source &src, uint64_t off, EntryInfo *e, uint64_t *dataStart);

// SPI_FILE_READ_ERROR when the source failed to read, SPI_OUT_OF_ORDER when
// the archive pointed outside itself.
int ReadFailure(const Source &src);

// Positions handed out for members whose position (PositionOf) lies beyond
// 4 GiB, where a 32-bit position cannot reach: n values counted down from
// 0xFFFFFFFF, passing over every offset where a local or central header
// signature starts, so that a position holding a header always means that
// header. Only used for sources larger than 4 GiB.
constexpr uint64_t kFarOffset = 0x100000000ULL;
int FarPositions(Source &src, size_t n, std::vector<uint32_t> *out);

bool IsEncrypted(const EntryInfo &e);

// Does a local header describe the member its central entry describes? The
// same method, encryption, CRC and sizes (those a data descriptor carries
// may be zeros in the local header). The names are not compared: the
// central entry names the member, and writers spell the local header's name
// their own way ("\\" for "/", a stand-in made in another code page, a
// Unicode path field whose CRC fits one header only).
bool SameMember(const EntryInfo &local, const EntryInfo &central);

// At most 8 bytes: "Store", "Deflate", "Encrypt", ...
std::string MethodText(const EntryInfo &e);

}  // namespace axalzip
