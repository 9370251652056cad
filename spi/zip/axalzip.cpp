// axalzip: the ZIP archive plug-in shipped with Arclume.
//
// Positions are the absolute offsets of the members' local headers (of a
// second entry of one local header, its central header's: SharedHeaders;
// past 4 GiB, numbers handed out from 0xFFFFFFFF down: FarPositions).
// GetFile finds the member's central entry by that offset and checks its
// local header against it (zip_extract.h). Folder entries are not listed (the host
// builds folders from the members' paths; an empty folder therefore does not
// show).
#include <windows.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "spi/common/spi_api.h"
#include "spi/common/spi_bytes.h"
#include "spi/common/spi_common.h"
#include "spi/common/spi_entry.h"
#include "spi/common/spi_plugin.h"
#include "spi/zip/zip_extract.h"
#include "spi/zip/zip_format.h"
#include "spi/zip/zip_names.h"

using namespace axalzip;

namespace {

// The UTF-8 name of a member that has none. At namespace scope: a function's
// static would be guarded, at the cost of a TLS index per load.
const std::string kNoUtf8Name;

const char kPluginName[] = "axalzip 1.0 (Arclume ZIP)";
const char kDescription[] = "ZIP \x8f\x91\x8c\xc9";  // "ZIP 書庫" in Shift-JIS
const char kPatterns[] = "*.zip";

using spi::Clamp32;

spi::Member ToMember(const EntryInfo &e, uint32_t position, uint32_t timestamp,
                     const std::string &ansi) {
  spi::Member m;
  m.method = MethodText(e);
  m.position = position;
  m.compsize = Clamp32(e.csize);
  m.filesize = Clamp32(e.usize);
  m.timestamp = timestamp;
  m.crc = e.crc;
  m.stored = ansi;
  if (const std::string *utf8 = Utf8Source(e)) m.utf8 = *utf8;
  return m;
}

// Where the listing goes: a vector of members (GetFileInfo searches it) or
// the record block GetArchiveInfo hands over, written in place.
class MemberSink {
 public:
  explicit MemberSink(std::vector<spi::Member> *members) : members_(members) {}
  void Expect(uint64_t) {}
  size_t Count() const { return members_->size(); }
  void Add(const EntryInfo &e, uint32_t position, uint32_t timestamp, const std::string &path,
           const std::string &name, const std::string &ansi) {
    spi::Member m = ToMember(e, position, timestamp, ansi);
    m.path = path;
    m.name = name;
    members_->push_back(std::move(m));
  }
  void SetPosition(size_t i, uint32_t position) { (*members_)[i].position = position; }

 private:
  std::vector<spi::Member> *members_;
};

// The records are written as the directory is walked, and the names table
// made beside them; Finish puts the table's names into the records it
// renamed.
class BlockSink {
 public:
  // The end record's count is the archive's word only: a first guess.
  void Expect(uint64_t count) {
    block_.reset(new spi::RecordBlock(count < SIZE_MAX ? static_cast<size_t>(count) : SIZE_MAX));
    table_->Reserve(static_cast<size_t>(count < (1u << 24) ? count : (1u << 24)));
  }
  size_t Count() const { return block_->Count(); }
  void Add(const EntryInfo &e, uint32_t position, uint32_t timestamp, const std::string &path,
           const std::string &name, const std::string &ansi) {
    spi::FileInfo &rec = block_->Add();
    const std::string method = MethodText(e);
    std::memcpy(rec.method, method.data(), method.size() < 8 ? method.size() : 8);
    rec.position = position;
    rec.compsize = Clamp32(e.csize);
    rec.filesize = Clamp32(e.usize);
    rec.timestamp = timestamp;
    spi::SetField(rec.path, sizeof rec.path, path.data(), path.size());
    spi::SetField(rec.filename, sizeof rec.filename, name.data(), name.size());
    rec.crc = e.crc;
    const std::string *utf8 = Utf8Source(e);
    table_->Add(ansi, utf8 ? *utf8 : kNoUtf8Name, name, rec);
  }
  void SetPosition(size_t i, uint32_t position) {
    (*block_)[i].position = position;
    table_->SetPosition(i, position);
  }
  int Finish(HLOCAL *out) {
    // Names the rule kept are the records' own.
    table_->Finish([&](size_t i, std::string *stored, uint32_t *position) {
      const spi::FileInfo &rec = (*block_)[i];
      *stored =
          spi::JoinPath(std::string(rec.path, strnlen(rec.path, sizeof rec.path)),
                        std::string(rec.filename, strnlen(rec.filename, sizeof rec.filename)));
      *position = rec.position;
    });
    for (size_t i = 0; i < table_->Count(); ++i) {
      if (!table_->Renamed(i)) continue;
      spi::FileInfo &rec = (*block_)[i];
      const std::string path = table_->Path(i), name = table_->Name(i);
      spi::SetField(rec.path, sizeof rec.path, path.data(), path.size());
      spi::SetField(rec.filename, sizeof rec.filename, name.data(), name.size());
    }
    table_->Shrink();
    return block_->Finish(out);
  }
  std::shared_ptr<spi::NameTable> Table() const { return table_; }

 private:
  std::unique_ptr<spi::RecordBlock> block_;
  std::shared_ptr<spi::NameTable> table_ = std::make_shared<spi::NameTable>(false);
};

// Only the names table, for GetFile in a load that has not listed the
// archive (a host's Save: the open listed it in an earlier load). The names
// go straight into the table as GetArchiveInfo's do, without a member of
// strings each: a tenth of the time for 100,000 members.
class TableSink {
 public:
  void Expect(uint64_t count) {
    table_->Reserve(static_cast<size_t>(count < (1u << 24) ? count : (1u << 24)));
  }
  size_t Count() const { return table_->Count(); }
  void Add(const EntryInfo &e, uint32_t position, uint32_t, const std::string &,
           const std::string &name, const std::string &ansi) {
    spi::FileInfo rec;
    std::memset(&rec, 0, sizeof rec);
    rec.position = position;
    const std::string *utf8 = Utf8Source(e);
    table_->Add(ansi, utf8 ? *utf8 : kNoUtf8Name, name, rec);
  }
  // The table asks for positions again when names meet (Finish).
  void SetPosition(size_t, uint32_t) {}
  std::shared_ptr<spi::NameTable> Table() const { return table_; }

 private:
  std::shared_ptr<spi::NameTable> table_ = std::make_shared<spi::NameTable>(false);
};

template <class Sink>
int ListMembers(Source &src, uint64_t base, Sink &sink) {
  src.SetReadAhead(256 * 1024);
  Directory dir;
  int r = FindDirectory(src, base, &dir);
  if (r != spi::SPI_ALL_RIGHT) return r;
  // Every central entry takes 46 bytes at least (a 16-bit count may also
  // have wrapped: the walk counts the entries themselves).
  const uint64_t room = (dir.cdEnd - dir.cdStart) / kCentralHeaderSize;
  const uint64_t expected = dir.count < room ? dir.count : room;
  sink.Expect(expected);
  TimeConverter times;
  // The texts of one member, their memory kept from one member to the next.
  std::string ansiScratch, path, name;
  // Members whose header a 32-bit position cannot reach: (index in the
  // list or SIZE_MAX for a folder entry) in directory order.
  std::vector<size_t> farOnes;
  SharedHeaders shared;
  shared.Reserve(static_cast<size_t>(expected < (1u << 24) ? expected : (1u << 24)));
  r = ForEachCentral(src, dir, [&](const EntryInfo &e) {
    const std::string &ansi = AnsiName(e, &ansiScratch);
    const bool listed = SplitName(e, ansi, &path, &name);
    const uint64_t at = PositionOf(e, shared.Seen(e.localOffset));
    if (at >= kFarOffset) farOnes.push_back(listed ? sink.Count() : SIZE_MAX);
    if (!listed) return static_cast<int>(spi::SPI_ALL_RIGHT);
    const uint32_t position = at >= kFarOffset ? 0 : static_cast<uint32_t>(at);
    sink.Add(e, position, times.MemberTime(e), path, name, ansi);
    return static_cast<int>(spi::SPI_ALL_RIGHT);
  });
  if (r != spi::SPI_ALL_RIGHT) return r;
  if (!farOnes.empty()) {
    std::vector<uint32_t> positions;
    r = FarPositions(src, farOnes.size(), &positions);
    if (r != spi::SPI_ALL_RIGHT) return r;
    for (size_t i = 0; i < farOnes.size(); ++i)
      if (farOnes[i] != SIZE_MAX) sink.SetPosition(farOnes[i], positions[i]);
  }
  return spi::SPI_ALL_RIGHT;
}

template <class Sink>
int ListInput(LPCSTR buf, LONG_PTR len, unsigned flag, Sink &sink) {
  if (!buf) return spi::SPI_OTHER_ERROR;
  switch (flag & 7) {
    case 0: {
      if (len < 0) return spi::SPI_OTHER_ERROR;
      FileSource file;
      if (!file.Open(buf)) return spi::SPI_FILE_READ_ERROR;
      return ListMembers(file, static_cast<uint64_t>(len), sink);
    }
    case 1: {
      if (len <= 0) return spi::SPI_NOT_SUPPORT;
      MemorySource memory(buf, static_cast<uint64_t>(len));
      return ListMembers(memory, 0, sink);
    }
    default:
      return spi::SPI_NO_FUNCTION;
  }
}

int ListToMembers(LPCSTR buf, LONG_PTR len, unsigned flag, std::vector<spi::Member> *members) {
  MemberSink sink(members);
  return ListInput(buf, len, flag, sink);
}

// The names table of the archive `file` reads (opened from `path`): the one
// kept, else made from the directory and kept. Names that meet are told
// apart from the members' stored names, which only a full listing has:
// taken then (rarely: most archives' names are all the rule's own). Null
// when the archive does not list.
std::shared_ptr<const spi::NameTable> NamesTable(FileSource &file, LPCSTR path,
                                                 const spi::FileStamp &stamp) {
  spi::ArchiveKey key;
  if (!spi::KeyOf(path, 0, stamp.size, spi::WrittenOf(stamp), &key)) return nullptr;
  if (std::shared_ptr<const spi::NameTable> kept = spi::KeptTable(key)) return kept;
  TableSink sink;
  if (ListMembers(file, 0, sink) != spi::SPI_ALL_RIGHT) return nullptr;
  std::shared_ptr<spi::NameTable> table = sink.Table();
  std::vector<spi::Member> members;
  bool listed = false, whole = true;
  table->Finish([&](size_t i, std::string *stored, uint32_t *position) {
    if (!listed) {
      listed = true;
      whole = ListToMembers(path, 0, 0, &members) == spi::SPI_ALL_RIGHT &&
              members.size() == table->Count();
    }
    if (!whole) return;
    const spi::Member &m = members[i];
    *stored = m.stored.empty() ? spi::JoinPath(m.path, m.name) : m.stored;
    *position = m.position;
  });
  if (!whole) return nullptr;
  table->Shrink();
  spi::KeepTable(key, table);
  return table;
}

bool HeadLooksLikeZip(const uint8_t *p, size_t n) {
  if (n < 4 || p[0] != 'P' || p[1] != 'K') return false;
  uint32_t sig = Le32(p);
  if (sig == kLocalSig || sig == kEndSig) return true;
  // The marker a single-volume archive made for spanning may start with.
  return (sig == kDescriptorSig || sig == kSpanMarker) && n >= 8 && Le32(p + 4) == kLocalSig;
}

// The archive behind a stub (a self-extractor), found from its end through
// the host's handle (which keeps the file opened without sharing).
bool DirectoryFound(LPCSTR, ULONG_PTR dw, const uint8_t *, size_t) {
  if (!spi::IsHandle(dw)) return false;
  HandleSource src(reinterpret_cast<HANDLE>(dw));
  if (!src.Usable()) return false;
  Directory dir;
  return FindDirectory(src, 0, &dir) == spi::SPI_ALL_RIGHT;
}

int ArchiveInfo(LPCSTR buf, LONG_PTR len, unsigned flag, HLOCAL *lphInf) {
  BlockSink sink;
  int r = ListInput(buf, len, flag, sink);
  if (r == spi::SPI_ALL_RIGHT) r = sink.Finish(lphInf);
  spi::ArchiveKey key;
  if (r == spi::SPI_ALL_RIGHT && (flag & 7) == 0 &&
      spi::KeyOf(buf, static_cast<uint64_t>(len), &key))
    spi::KeepTable(key, sink.Table());
  return r;
}

int Extract(spi::Request &req) {
  FileSource file;
  if (!file.Open(req.archive)) return spi::SPI_FILE_READ_ERROR;
  if (!req.target.ToFolder())
    return ExtractMember(file, req.position, req.target.Sink(), req.progress);
  // The name the listing reports for the member, when not the rule's own.
  std::string reported;
  bool named;
  if (const spi::FileStamp *stamp = file.Stamp()) {
    const std::shared_ptr<const spi::NameTable> table = NamesTable(file, req.archive, *stamp);
    named = table && table->RenamedAt(req.position, &reported);
  } else {
    named = spi::ReportedName(ListToMembers, req.archive, req.position, &reported);
  }
  return ExtractMember(file, req.position, req.target.Sink(named ? &reported : nullptr),
                       req.progress);
}

const spi::Plugin kPlugin = {
    {"00AM", kPluginName, kPatterns, kDescription},
    "axalzip",
    std::string(kPluginName) + "\r\n\r\n" + kDescription + " (" + kPatterns +
        ")\r\nStore / Deflate / BZip2 / LZMA / XZ / Zstd, ZIP64",
    8,
    HeadLooksLikeZip,
    DirectoryFound,
    ListToMembers,
    ArchiveInfo,
    Extract,
};

}  // namespace

SPI_PLUGIN(kPlugin)
