// axallzh.spi: the LZH (.lzh, .lha) archive plug-in.
//
// Directory entries (-lhd-) are not reported: the browser builds its folders
// from the members' paths, and a record for a directory would show up there
// as a file of size 0 beside the folder of the same name.
#include <windows.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "spi/common/spi_bytes.h"
#include "spi/common/spi_common.h"
#include "spi/common/spi_entry.h"
#include "spi/common/spi_plugin.h"
#include "spi/common/spi_sink.h"
#include "spi/lzh/lzh_decode.h"
#include "spi/lzh/lzh_header.h"

using namespace spi;

namespace {

const char kApiVersion[] = "00AM";
const char kPluginName[] =
    "axallzh 1.10 LZH (-lh0- to -lh7-, -lhx-, -lzs-, -lz4-, -lz5-) plug-in for Arclume";
const char kPatterns[] = "*.lzh;*.lha";
const char kDescription[] = "LZH \x8f\x91\x8c\xc9";  // "LZH 書庫" in Shift-JIS

constexpr uint64_t kMaxPosition = 0xFFFFFFFFull;

// The archive as file (len: where it starts) or memory (len: its size).
// Headers are read through a buffer of kHeaderReads bytes: enough for a run
// of small members, while a header after a large member costs one small
// read, not a whole block.
constexpr size_t kHeaderReads = 16 * 1024;

int OpenInput(LPCSTR buf, LONG_PTR len, unsigned flag, std::unique_ptr<spi::Source> *in,
              uint64_t *start) {
  if (!buf) return SPI_OTHER_ERROR;
  switch (flag & 7) {
    case 0: {
      auto file = std::make_unique<spi::FileSource>();
      if (!file->Open(buf)) return SPI_FILE_READ_ERROR;
      file->SetReadAhead(kHeaderReads);
      *start = static_cast<uint32_t>(len);
      *in = std::move(file);
      return SPI_ALL_RIGHT;
    }
    case 1:
      if (len < 0) return SPI_OTHER_ERROR;
      *start = 0;
      *in = std::make_unique<spi::MemorySource>(buf, static_cast<uint64_t>(len));
      return SPI_ALL_RIGHT;
    default:
      return SPI_NO_FUNCTION;
  }
}

// Calls visit for every member that is not a directory, in archive order,
// until it answers true. Walking is linear in the number of headers: each
// header says where the next one starts, and that must lie further on.
template <class Visit>
int WalkMembers(spi::Source &in, uint64_t start, Visit visit) {
  uint64_t offset = start;
  for (bool first = true;; first = false) {
    lzh::Entry e;
    bool atEnd = false;
    int r = lzh::ReadHeader(in, offset, first, &e, &atEnd);
    if (r != SPI_ALL_RIGHT) return r;
    if (atEnd) return first ? SPI_NOT_SUPPORT : SPI_ALL_RIGHT;
    if (offset > kMaxPosition) return SPI_OTHER_ERROR;  // the record's position is 32-bit
    if (!e.IsDirectory() && e.named && visit(e)) return SPI_ALL_RIGHT;
    offset = e.Next();
  }
}

// The record's text fields hold 199 bytes and a NUL; cut there without
// splitting a double-byte character, whose lone lead byte would swallow the
// separator the host puts after the path.
std::string FitField(const std::string &s) {
  const size_t room = sizeof(FileInfo::path) - 1;
  if (s.size() <= room) return s;
  return s.substr(0, spi::FittingLength(s.data(), s.size(), room));
}

Member ToMember(const lzh::Entry &e) {
  Member m;
  m.method = e.method;
  m.position = static_cast<uint32_t>(e.offset);
  m.compsize = Clamp32(e.compSize);
  m.filesize = Clamp32(e.fileSize);
  m.timestamp = e.timestamp;
  m.path = FitField(e.path);
  m.name = FitField(e.name);
  m.crc = e.crc;
  m.stored = e.stored;
  return m;
}

// Passes the decoded data on, and its progress to the host.
class ProgressSink : public lzh::Sink {
 public:
  ProgressSink(spi::MemberSink &out, const Progress &progress, uint64_t total)
      : out_(out), progress_(progress), total_(total) {}
  int Write(const uint8_t *p, size_t n) override {
    int r = out_.Write(p, n);
    if (r != SPI_ALL_RIGHT) return r;
    done_ += n;
    return progress_.Abort(done_, total_) ? SPI_ABORT : SPI_ALL_RIGHT;
  }

 private:
  spi::MemberSink &out_;
  const Progress &progress_;
  uint64_t total_;
  uint64_t done_ = 0;
};

// Decodes the member into out: a file is named by e's stored name (refused
// when it names no file); a memory block is taken at the declared size at
// once, which the member can never outgrow (the decoder stops there), so
// there is no growing, no copy of a grown block, and a size the system
// cannot give fails before any decoding. A failure leaves nothing behind.
int ExtractTo(spi::Source &in, const lzh::Entry &e, spi::MemberSink &out,
              const Progress &progress) {
  int r = out.Open(e.stored, spi::SizeIs::kExact, e.fileSize);
  ProgressSink sink(out, progress, e.fileSize);
  if (r == SPI_ALL_RIGHT) r = lzh::Extract(in, e, sink);
  if (r == SPI_ALL_RIGHT && progress.Abort(e.fileSize, e.fileSize)) r = SPI_ABORT;
  if (r == SPI_ALL_RIGHT) {
    out.SetTime(e.timestamp);
    r = out.Commit();
  }
  if (r != SPI_ALL_RIGHT) out.Abort();
  return r;
}

int ListInput(LPCSTR buf, LONG_PTR len, unsigned flag, std::vector<Member> *members);

int ExtractRequest(spi::Request &req) {
  spi::FileSource in;
  if (!in.Open(req.archive)) return SPI_FILE_READ_ERROR;
  in.SetReadAhead(kHeaderReads);
  lzh::Entry e;
  bool atEnd = false;
  int r = lzh::ReadHeader(in, req.position, true, &e, &atEnd);
  if (r != SPI_ALL_RIGHT) return r;
  if (atEnd) return SPI_OUT_OF_ORDER;
  if (e.IsDirectory() || !lzh::CanDecode(e.method)) return SPI_NOT_SUPPORT;
  // A size the packed data cannot come to is damage: known before a byte
  // is decoded or a block of that size is taken.
  if (e.origSize > lzh::MaxOutput(e.method, e.compSize)) return SPI_OUT_OF_ORDER;
  if (req.progress.Abort(0, e.fileSize)) return SPI_ABORT;
  // The name the listing reports, unique in the archive.
  std::string name = e.name;
  if (req.target.ToFolder()) spi::ReportedName(ListInput, req.archive, req.position, &name);
  return ExtractTo(in, e, req.target.Sink(&name), req.progress);
}

int ListInput(LPCSTR buf, LONG_PTR len, unsigned flag, std::vector<Member> *members) {
  std::unique_ptr<spi::Source> in;
  uint64_t start = 0;
  int r = OpenInput(buf, len, flag, &in, &start);
  if (r != SPI_ALL_RIGHT) return r;
  return WalkMembers(*in, start, [&](const lzh::Entry &e) {
    members->push_back(ToMember(e));
    return false;
  });
}

bool DetectHead(const uint8_t *head, size_t n) {
  return n >= 22 && lzh::HasSignature(head, n) && head[20] <= 3;
}

const spi::Plugin kPlugin = {
    {kApiVersion, kPluginName, kPatterns, kDescription},
    "axallzh",
    std::string(kPluginName) + "\r\n\r\n" + kDescription + " (" + kPatterns + ")",
    22,
    DetectHead,
    nullptr,
    ListInput,
    nullptr,
    ExtractRequest,
};

}  // namespace

SPI_PLUGIN(kPlugin)
