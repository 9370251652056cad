/*
 * Keeps an on-disk index of points from which a .tar.gz can be decoded without starting at its
 * first byte, together with a table of its members. Builder writes a new index into a temporary
 * file, with records appended first and the header last, and moves it into place only when it is
 * finished. Cache opens such a file, checks it against the archive's identity and its own CRCs,
 * and offers the points at or before a wanted offset, nearest first. Its slots are the one part
 * rewritten in place: an extraction can leave the point it reached there for a later one. The
 * index is only an aid, so an index or record that fails a check is refused and the caller has to
 * do without it.
 */
#include "spi/tar/tgz_cache.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "spi/common/spi_bytes.h"
#include "spi/common/spi_common.h"

namespace axaltar {
namespace {

// File layout, little-endian throughout:
//   0     header (kHeaderSize bytes, CRC-32 of the rest in its last 4)
//   512   slot table: kSlots entries of kEntrySize bytes, each with its CRC
//   1024  static records, then the static table (24 bytes a point), then
//         the member table (28 bytes a member)
//   then  the slot area: kSlots records of at most kSlotStride bytes
const char kMagic[8] = {'A', 'R', 'C', 'T', 'G', 'Z', 'I', 'X'};
constexpr uint32_t kVersion = 3;
constexpr size_t kHeaderSize = 512;
constexpr int kSlots = 16;
constexpr size_t kEntrySize = 32;
// 512 + 16 * 32 = 1024. Records start here, so Open refuses a static point whose offset is lower.
constexpr uint64_t kTableStart = kHeaderSize + kSlots * kEntrySize;
constexpr size_t kStaticEntry = 24;
constexpr size_t kRecordHead = 360;
// The fixed 360 bytes and deflate's 32768-byte window make 33128, rounded up to 65 * 512. A fixed
// stride lets slot i be found, and overwritten, at slotArea + i * kSlotStride.
constexpr size_t kSlotStride = 33280;          // a record with a raw window fits
constexpr uint32_t kRecordMagic = 0x31505452;  // "RTP1"
// Also bounds what Open allocates for the static table: 65536 * 24 bytes, 1.5 MiB.
constexpr uint32_t kMaxStatic = 65536;
constexpr size_t kMemberEntry = 28;
// A member takes at least its header block: no archive of ours has more.
constexpr uint64_t kMaxMembers = uint64_t(1) << 32;

using spi::Le16;
using spi::Le32;
using spi::Le64;
using spi::PutLe16;
using spi::PutLe32;
using spi::PutLe64;

// For no bytes the result is 0, whatever the pointer, so the CRC stored for an empty table matches
// when Open computes it again.
uint32_t Crc(const void *p, size_t n) {
  return static_cast<uint32_t>(crc32(0, static_cast<const Bytef *>(p), static_cast<uInt>(n)));
}

// A seek and a plain read: under Wine a read with an OVERLAPPED offset on a
// synchronous handle costs ten times as much.
bool ReadAll(HANDLE h, uint64_t off, void *buf, size_t n) {
  LARGE_INTEGER li;
  li.QuadPart = static_cast<LONGLONG>(off);
  DWORD got = 0;
  // A short read at the end of the file is a failure too: callers get all n bytes or false.
  return SetFilePointerEx(h, li, nullptr, FILE_BEGIN) &&
         ReadFile(h, buf, static_cast<DWORD>(n), &got, nullptr) && got == n;
}

// Writing past the end extends the file, which is how a slot comes to exist the first time it is
// used.
bool WriteAll(HANDLE h, uint64_t off, const void *buf, size_t n) {
  LARGE_INTEGER li;
  li.QuadPart = static_cast<LONGLONG>(off);
  DWORD put = 0;
  return SetFilePointerEx(h, li, nullptr, FILE_BEGIN) &&
         WriteFile(h, buf, static_cast<DWORD>(n), &put, nullptr) && put == n;
}

// A record: the resume point's fields, the code lengths, then the window,
// deflated when that makes it smaller.
std::vector<uint8_t> EncodeRecord(const ResumePoint &rp, const uint8_t *window, bool compress) {
  // The vector starts zeroed, so the bytes no field fills, such as 38 less the fields' own, never
  // carry stray memory into the record's CRC.
  std::vector<uint8_t> r(kRecordHead);
  uint8_t *p = r.data();
  PutLe32(p, kRecordMagic);
  PutLe64(p + 4, rp.outPos);
  PutLe64(p + 12, rp.inBit);
  p[20] = rp.mode;
  p[21] = rp.last;
  p[22] = rp.dynamic;
  PutLe16(p + 24, rp.storedLeft);
  PutLe16(p + 26, rp.copyLen);
  PutLe16(p + 28, rp.copyDist);
  PutLe32(p + 32, rp.hist);
  std::memcpy(p + 40, rp.lens, kMaxLens);
  bool packed = false;
  if (compress && rp.hist > 0) {
    // compressBound is the most compress2 can need, so the call cannot run out of room; the record
    // is cut to the real length afterwards.
    uLongf n = compressBound(rp.hist);
    r.resize(kRecordHead + n);
    // Level 1 favours speed. A result no smaller than the window is dropped and the raw bytes are
    // stored over it.
    if (compress2(r.data() + kRecordHead, &n, window, rp.hist, 1) == Z_OK && n < rp.hist) {
      r.resize(kRecordHead + n);
      packed = true;
    }
  }
  if (!packed) {
    r.resize(kRecordHead + rp.hist);
    if (rp.hist) std::memcpy(r.data() + kRecordHead, window, rp.hist);
  }
  // From the first resize on, the buffer may have moved and p may dangle, so these last two fields
  // go through r.data().
  r[23] = packed;
  PutLe32(r.data() + 36, static_cast<uint32_t>(r.size() - kRecordHead));
  return r;
}

// Reads back what EncodeRecord wrote. The fields of *rp are filled before the sizes are checked,
// so after false neither *rp nor *window may be used.
bool DecodeRecord(const uint8_t *p, size_t n, ResumePoint *rp, std::vector<uint8_t> *window) {
  if (n < kRecordHead || Le32(p) != kRecordMagic) return false;
  rp->outPos = Le64(p + 4);
  rp->inBit = Le64(p + 12);
  rp->mode = p[20];
  rp->last = p[21];
  rp->dynamic = p[22];
  bool packed = p[23] != 0;
  rp->storedLeft = Le16(p + 24);
  rp->copyLen = Le16(p + 26);
  rp->copyDist = Le16(p + 28);
  rp->hist = Le32(p + 32);
  uint32_t wlen = Le32(p + 36);
  std::memcpy(rp->lens, p + 40, kMaxLens);
  // hist is bounded before the window is resized to it, and the stored length must be exactly what
  // follows the fixed part: a 1360-byte record has to say 1000.
  if (rp->hist > kWindowSize || wlen != n - kRecordHead) return false;
  window->resize(rp->hist);
  if (!packed)
    return wlen == rp->hist && (std::memcpy(window->data(), p + kRecordHead, wlen), true);
  // uncompress takes the room available and returns the length produced; data that inflates to
  // fewer bytes than hist is refused.
  uLongf out = rp->hist;
  return uncompress(window->data(), &out, p + kRecordHead, wlen) == Z_OK && out == rp->hist;
}

// The header fields that only Commit knows. With trailerAt left at UINT64_MAX no trailer was
// recorded, and Open refuses the index because that offset lies beyond the archive's size.
struct Extra {
  uint64_t trailerAt = UINT64_MAX;
  uint8_t trailer[8] = {};
  uint64_t memberTable = 0;
  uint64_t memberCount = 0;
  uint32_t memberCrc = 0;
};

// Open reads these fields back at the same fixed offsets, so a change here needs the same change
// there and a new kVersion. The block is cleared first because the CRC covers its first 508 bytes,
// unused ones included.
void EncodeHeader(uint8_t *h, const Identity &id, bool complete, uint32_t count, uint64_t table,
                  uint32_t tableCrc, uint64_t slotArea, const Extra &x) {
  std::memset(h, 0, kHeaderSize);
  std::memcpy(h, kMagic, 8);
  PutLe32(h + 8, kVersion);
  PutLe32(h + 12, kHeaderSize);
  PutLe64(h + 16, id.size);
  PutLe64(h + 24, id.mtime);
  PutLe32(h + 32, id.headCrc);
  std::memcpy(h + 36, id.tail, 8);
  PutLe32(h + 44, complete ? 1 : 0);
  PutLe32(h + 48, count);
  PutLe64(h + 52, table);
  PutLe32(h + 60, tableCrc);
  PutLe32(h + 64, kSlots);
  PutLe64(h + 68, slotArea);
  PutLe32(h + 76, static_cast<uint32_t>(kSlotStride));
  PutLe64(h + 80, x.trailerAt);
  std::memcpy(h + 88, x.trailer, 8);
  PutLe64(h + 96, x.memberTable);
  PutLe64(h + 104, x.memberCount);
  PutLe32(h + 112, x.memberCrc);
  PutLe32(h + kHeaderSize - 4, Crc(h, kHeaderSize - 4));
}

// seq orders the slots by age: the higher, the more recently written. crc is that of the record,
// while the CRC in the last 4 bytes covers the entry itself, with bytes 24 to 27 left zero.
void EncodeEntry(uint8_t *e, uint64_t outPos, uint64_t seq, uint32_t len, uint32_t crc) {
  std::memset(e, 0, kEntrySize);
  PutLe64(e, outPos);
  PutLe64(e + 8, seq);
  PutLe32(e + 16, len);
  PutLe32(e + 20, crc);
  PutLe32(e + 28, Crc(e, 28));
}

}  // namespace

// Gathers what ties an index to one archive: size, last write time, the CRC-32 of up to the first
// 4096 bytes and the last 8 bytes. An archive shorter than 8 bytes gets a zero tail; a failed or
// short read gives false.
bool ReadIdentity(HANDLE h, spi::Source *src, Identity *id) {
  // GetFileTime, not GetFileInformationByHandle: under Wine the latter costs
  // milliseconds, and this runs for every member extracted.
  FILETIME written;
  if (!GetFileTime(h, nullptr, nullptr, &written)) return false;
  id->size = src->Size();
  id->mtime = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  uint8_t head[4096];
  size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof head, id->size));
  if (src->ReadUpTo(0, head, n) != static_cast<long long>(n)) return false;
  id->headCrc = Crc(head, n);
  std::memset(id->tail, 0, 8);
  if (id->size >= 8 && src->ReadUpTo(id->size - 8, id->tail, 8) != 8) return false;
  return true;
}

// The same archive must give the same name every time, so the path is made absolute and
// upper-cased before it is hashed; "a.tgz" and "A.TGZ" in one folder share an index. Failure gives
// an empty string, which Open and Begin both refuse.
std::string CachePath(const char *archive) {
  char full[MAX_PATH * 2];
  DWORD n = GetFullPathNameA(archive, sizeof full, full, nullptr);
  // When the buffer is too small the call returns the size it needs, so a result this large means
  // that full holds no path.
  if (n == 0 || n >= sizeof full) return std::string();
  CharUpperBuffA(full, n);
  uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (DWORD i = 0; i < n; ++i) {
    hash ^= static_cast<unsigned char>(full[i]);
    hash *= 0x100000001b3ull;
  }
  char temp[MAX_PATH + 1];
  DWORD t = GetTempPathA(sizeof temp, temp);
  // The name added below has 32 characters: 12 for the prefix, 16 hex digits and 4 for the
  // extension.
  if (t == 0 || t >= sizeof temp - 40) return std::string();
  char name[64];
  std::snprintf(name, sizeof name, "arclume-tgz-%016llx.idx",
                static_cast<unsigned long long>(hash));
  return spi::JoinPath(std::string(temp, t), name);
}

Cache::~Cache() { Close(); }

void Cache::Close() {
  if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  h_ = INVALID_HANDLE_VALUE;
  static_.clear();
  slots_.clear();
  seq_.clear();
  members_.reset();
  complete_ = false;
}

// A binary search, so t must be sorted by start, which Open checks. Only an exact start matches.
// The result points into t and is valid no longer than t is.
const MemberSum *FindMember(const MemberTable &t, uint64_t start) {
  auto it = std::lower_bound(t.begin(), t.end(), start,
                             [](const MemberSum &m, uint64_t s) { return m.start < s; });
  return it != t.end() && it->start == start ? &*it : nullptr;
}

// Deletes the indexes written longest ago until all of them together fit in kMaxTotalBytes. The
// one at keep counts towards the total but is never deleted, even when it exceeds the limit alone.
void PruneIndexes(const std::string &keep) {
  char temp[MAX_PATH + 1];
  DWORD t = GetTempPathA(sizeof temp, temp);
  if (t == 0 || t >= sizeof temp - 40) return;
  const std::string dir(temp, t);
  struct Found {
    std::string path;
    uint64_t size;
    uint64_t written;
  };
  std::vector<Found> found;
  FILETIME nowFt;
  GetSystemTimeAsFileTime(&nowFt);
  const uint64_t now = (static_cast<uint64_t>(nowFt.dwHighDateTime) << 32) | nowFt.dwLowDateTime;
  // FILETIME counts units of 100 ns: 3600 s * 10,000,000.
  const uint64_t kHour = 36000000000ull;
  WIN32_FIND_DATAA fd;
  // The trailing * also matches Builder's temporary files, whose names are an index's name with a
  // suffix ending in .tmp.
  HANDLE f = FindFirstFileA(spi::JoinPath(dir, "arclume-tgz-*.idx*").c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return;
  do {
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    std::string path = spi::JoinPath(dir, fd.cFileName);
    uint64_t written = (static_cast<uint64_t>(fd.ftLastWriteTime.dwHighDateTime) << 32) |
                       fd.ftLastWriteTime.dwLowDateTime;
    size_t len = std::strlen(fd.cFileName);
    if (len > 4 && std::strcmp(fd.cFileName + len - 4, ".tmp") == 0) {
      // A build that was cut off (the process ended); one still going is younger.
      if (now > written && now - written > kHour) DeleteFileA(path.c_str());
      continue;
    }
    if (lstrcmpiA(path.c_str(), keep.c_str()) == 0) continue;
    found.push_back(
        {path, (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow, written});
  } while (FindNextFileA(f, &fd));
  FindClose(f);
  LARGE_INTEGER own = {};
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (GetFileAttributesExA(keep.c_str(), GetFileExInfoStandard, &a)) {
    own.HighPart = static_cast<LONG>(a.nFileSizeHigh);
    own.LowPart = a.nFileSizeLow;
  }
  uint64_t total = static_cast<uint64_t>(own.QuadPart);
  for (const Found &x : found) total += x.size;
  std::sort(found.begin(), found.end(),
            [](const Found &x, const Found &y) { return x.written < y.written; });
  for (const Found &x : found) {
    if (total <= kMaxTotalBytes) break;
    // A file that cannot be deleted still takes up its space, so its size stays in the total and
    // the next oldest is tried.
    if (DeleteFileA(x.path.c_str())) total -= x.size;
  }
}

// Everything read from the file is checked before it is used as a size or an offset. A failed
// check goes through Close, so false leaves no handle and no half-filled tables.
bool Cache::Open(const std::string &path, const Identity &id, spi::Source *src) {
  Close();
  if (path.empty()) return false;
  // Other processes may read and write the index meanwhile, and PruneIndexes in another process
  // may delete it.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  h_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                   FILE_ATTRIBUTE_NORMAL, nullptr);
  // An index that opens only for reading still serves Candidates and Load; SaveSlot then does
  // nothing.
  writable_ = h_ != INVALID_HANDLE_VALUE;
  if (!writable_)
    h_ = CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h_ == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER sz;
  uint8_t head[kTableStart];
  if (!GetFileSizeEx(h_, &sz) || !ReadAll(h_, 0, head, sizeof head)) return Close(), false;
  fileSize_ = static_cast<uint64_t>(sz.QuadPart);
  if (std::memcmp(head, kMagic, 8) != 0 || Le32(head + 8) != kVersion ||
      Le32(head + 12) != kHeaderSize || Le32(head + kHeaderSize - 4) != Crc(head, kHeaderSize - 4))
    return Close(), false;
  // The index is found by the archive's path alone, so a file changed or replaced under that path
  // is caught here.
  if (Le64(head + 16) != id.size || Le64(head + 24) != id.mtime || Le32(head + 32) != id.headCrc ||
      std::memcmp(head + 36, id.tail, 8) != 0)
    return Close(), false;
  complete_ = Le32(head + 44) == 1;
  uint32_t count = Le32(head + 48);
  uint64_t table = Le64(head + 52);
  uint32_t tableCrc = Le32(head + 60);
  slotArea_ = Le64(head + 68);
  // table is compared with the file size before it is subtracted from it, so the difference cannot
  // wrap. slotArea_ may lie at or past the end of the file, as no slot need have been written yet.
  if (Le32(head + 64) != kSlots || Le32(head + 76) != kSlotStride || count > kMaxStatic ||
      table < kTableStart || table > fileSize_ || count * kStaticEntry > fileSize_ - table ||
      slotArea_ < table + count * kStaticEntry)
    return Close(), false;

  std::vector<uint8_t> tab(count * kStaticEntry);
  if (count && !ReadAll(h_, table, tab.data(), tab.size())) return Close(), false;
  if (Crc(tab.data(), tab.size()) != tableCrc) return Close(), false;
  uint64_t prev = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *e = tab.data() + i * kStaticEntry;
    Point p;
    p.outPos = Le64(e);
    p.offset = Le64(e + 8);
    p.length = Le32(e + 16);
    p.crc = Le32(e + 20);
    // Candidates searches this table by halves, so outPos must rise strictly. A record must also
    // lie wholly between the slot table and the static table.
    if ((i && p.outPos <= prev) || p.offset < kTableStart || p.offset > table ||
        p.length > table - p.offset || p.length < kRecordHead)
      return Close(), false;
    prev = p.outPos;
    static_.push_back(p);
  }

  for (int i = 0; i < kSlots; ++i) {
    const uint8_t *e = head + kHeaderSize + i * kEntrySize;
    uint64_t seq = 0;
    // Unlike a bad static point, a bad slot entry does not spoil the index: it is left out. A slot
    // never used is still all zeros and fails on its length, 0 being less than 360.
    if (Le32(e + 28) == Crc(e, 28) && Le32(e + 16) >= kRecordHead && Le32(e + 16) <= kSlotStride) {
      Point p;
      p.outPos = Le64(e);
      p.offset = slotArea_ + static_cast<uint64_t>(i) * kSlotStride;
      p.length = Le32(e + 16);
      p.crc = Le32(e + 20);
      p.slot = i;
      seq = Le64(e + 8);
      slots_.push_back(p);
    }
    // One number is pushed for every slot, good or not, so seq_[i] belongs to slot i. An unusable
    // slot has 0, which makes SaveSlot take it first.
    seq_.push_back(seq);
  }

  // The last gzip trailer where the listing found it: another archive of the
  // same size, time, head and tail has other trailer bytes there, or none.
  const uint64_t trailerAt = Le64(head + 80);
  uint8_t trailer[8];
  if (trailerAt > id.size || id.size - trailerAt < 8 || src->ReadUpTo(trailerAt, trailer, 8) != 8 ||
      std::memcmp(trailer, head + 88, 8) != 0)
    return Close(), false;
  const uint64_t memberTable = Le64(head + 96), memberCount = Le64(head + 104);
  // The count is limited before it is multiplied: 2^32 * 28 fits easily in 64 bits.
  if (memberCount > kMaxMembers || memberTable > fileSize_ ||
      memberCount * kMemberEntry > fileSize_ - memberTable)
    return Close(), false;
  auto members = std::make_shared<MemberTable>();
  if (memberCount) {
    std::vector<uint8_t> raw(static_cast<size_t>(memberCount * kMemberEntry));
    if (!ReadAll(h_, memberTable, raw.data(), raw.size()) ||
        Crc(raw.data(), raw.size()) != Le32(head + 112))
      return Close(), false;
    members->resize(static_cast<size_t>(memberCount));
    for (size_t i = 0; i < members->size(); ++i) {
      const uint8_t *e = raw.data() + i * kMemberEntry;
      MemberSum &m = (*members)[i];
      m.start = Le64(e);
      m.size = Le64(e + 8);
      m.crc = Le32(e + 16);
      m.data = Le64(e + 20);
      // FindMember's binary search relies on starts that rise strictly.
      if ((i && m.start <= (*members)[i - 1].start) || m.data > m.start) return Close(), false;
    }
  }
  members_ = members;
  return true;
}

// Decoding only runs forwards, so a point after the target is no use. With static points at 1, 4
// and 8 million, a slot at 4.5 million and a target of 5 million, the order is 4.5, 4, 1.
// Returning several leaves others to try when Load refuses the nearest.
std::vector<Point> Cache::Candidates(uint64_t target) const {
  std::vector<Point> out;
  for (const Point &p : slots_)
    if (p.outPos <= target) out.push_back(p);
  // The static points are sorted: take the last few at or before the target.
  auto it = std::upper_bound(static_.begin(), static_.end(), target,
                             [](uint64_t t, const Point &p) { return t < p.outPos; });
  // upper_bound gives the first point past the target, so stepping back before reading yields the
  // nearest one and then the one before it.
  for (int k = 0; k < 2 && it != static_.begin(); ++k) out.push_back(*--it);
  std::sort(out.begin(), out.end(),
            [](const Point &a, const Point &b) { return a.outPos > b.outPos; });
  return out;
}

// The table's CRC is compared with the record as it is now, so a slot that another process has
// rewritten since Open is refused. The final outPos test makes sure the record is the one the
// table described.
bool Cache::Load(const Point &p, ResumePoint *rp, std::vector<uint8_t> *window) {
  if (h_ == INVALID_HANDLE_VALUE || p.length < kRecordHead || p.offset > fileSize_ ||
      p.length > fileSize_ - p.offset)
    return false;
  std::vector<uint8_t> rec(p.length);
  if (!ReadAll(h_, p.offset, rec.data(), rec.size()) || Crc(rec.data(), rec.size()) != p.crc)
    return false;
  return DecodeRecord(rec.data(), rec.size(), rp, window) && rp->outPos == p.outPos;
}

// Stores where an extraction stopped. A resumedSlot of 0 or more is overwritten, so a run of
// extractions moves one slot along instead of filling them all; a negative one picks the slot with
// the lowest seq. Failure is silent, as nothing depends on the slot. The tables in memory stay as
// Open read them.
void Cache::SaveSlot(const ResumePoint &rp, const uint8_t *window, int resumedSlot) {
  if (h_ == INVALID_HANDLE_VALUE || !writable_) return;
  // Nothing to gain from a second point at the same place.
  for (const Point &p : static_)
    if (p.outPos == rp.outPos) return;
  for (const Point &p : slots_)
    if (p.outPos == rp.outPos) return;
  int slot = resumedSlot;
  uint64_t top = 0;
  for (uint64_t s : seq_) top = std::max(top, s);
  if (slot < 0) {
    slot = 0;
    for (int i = 1; i < kSlots; ++i)
      if (seq_[i] < seq_[slot]) slot = i;
  }
  std::vector<uint8_t> rec = EncodeRecord(rp, window, false);
  if (rec.size() > kSlotStride) return;
  uint8_t entry[kEntrySize];
  EncodeEntry(entry, rp.outPos, top + 1, static_cast<uint32_t>(rec.size()),
              Crc(rec.data(), rec.size()));
  // Record first, entry second: a write cut short leaves an entry whose CRC
  // does not match its record, and the slot is ignored.
  if (WriteAll(h_, slotArea_ + static_cast<uint64_t>(slot) * kSlotStride, rec.data(), rec.size()))
    WriteAll(h_, kHeaderSize + slot * kEntrySize, entry, sizeof entry);
}

// A failed write ends the build: the temporary file is gone when this returns false, and callers
// only have to pass the failure on.
bool Builder::WriteAt(uint64_t off, const void *p, size_t n) {
  if (!WriteAll(h_, off, p, n)) {
    Abort();
    return false;
  }
  return true;
}

// Drops a build still in progress, then starts another. Nothing appears under path itself until
// Commit.
bool Builder::Begin(const std::string &path, const Identity &id) {
  Abort();
  if (path.empty()) return false;
  char suffix[64];
  // Process id and tick count keep two builds of the same index apart; should the names still
  // meet, CREATE_NEW fails rather than share the file.
  std::snprintf(suffix, sizeof suffix, ".%lu-%lu.tmp", GetCurrentProcessId(), GetTickCount());
  path_ = path;
  temp_ = path + suffix;
  h_ = CreateFileA(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY,
                   nullptr);
  if (h_ == INVALID_HANDLE_VALUE) return false;
  id_ = id;
  end_ = kTableStart;
  points_.clear();
  members_.clear();
  trailerAt_ = UINT64_MAX;
  // Reserves the header and the slot table. As zeros they hold no magic and no usable slot, so the
  // file is no index until Commit writes the header.
  uint8_t zero[kTableStart] = {};
  return WriteAt(0, zero, sizeof zero);
}

// Points must come in rising outPos, as Open demands. A point that is out of order or one too many
// is refused and the build goes on; a failed write ends it.
bool Builder::Add(const ResumePoint &rp, const uint8_t *window) {
  if (!active() || points_.size() >= kMaxStatic) return false;
  if (!points_.empty() && rp.outPos <= points_.back().outPos) return false;
  std::vector<uint8_t> rec = EncodeRecord(rp, window, true);
  if (!WriteAt(end_, rec.data(), rec.size())) return false;
  Point p;
  p.outPos = rp.outPos;
  p.offset = end_;
  p.length = static_cast<uint32_t>(rec.size());
  p.crc = Crc(rec.data(), rec.size());
  points_.push_back(p);
  end_ += rec.size();
  return true;
}

// Lays the static table after the last record, the member table after that, then the slot area. rp
// may be null; otherwise it becomes slot 0 with seq 1, so extraction can use it at once.
bool Builder::Commit(bool complete, const ResumePoint *rp, const uint8_t *window) {
  if (!active()) return false;
  std::vector<uint8_t> tab(points_.size() * kStaticEntry);
  for (size_t i = 0; i < points_.size(); ++i) {
    uint8_t *e = tab.data() + i * kStaticEntry;
    PutLe64(e, points_[i].outPos);
    PutLe64(e + 8, points_[i].offset);
    PutLe32(e + 16, points_[i].length);
    PutLe32(e + 20, points_[i].crc);
  }
  uint64_t table = end_;
  if (!tab.empty() && !WriteAt(table, tab.data(), tab.size())) return false;
  Extra x;
  x.trailerAt = trailerAt_;
  std::memcpy(x.trailer, trailer_, 8);
  x.memberTable = table + tab.size();
  x.memberCount = members_.size();
  std::vector<uint8_t> mt(members_.size() * kMemberEntry);
  for (size_t i = 0; i < members_.size(); ++i) {
    uint8_t *e = mt.data() + i * kMemberEntry;
    PutLe64(e, members_[i].start);
    PutLe64(e + 8, members_[i].size);
    PutLe32(e + 16, members_[i].crc);
    PutLe64(e + 20, members_[i].data);
  }
  x.memberCrc = Crc(mt.data(), mt.size());
  if (!mt.empty() && !WriteAt(x.memberTable, mt.data(), mt.size())) return false;
  // Rounds up to a multiple of 512: 5000 becomes 5511 / 512 = 10, times 512 = 5120.
  uint64_t slotArea = (x.memberTable + mt.size() + 511) / 512 * 512;
  if (rp) {
    std::vector<uint8_t> rec = EncodeRecord(*rp, window, false);
    uint8_t entry[kEntrySize];
    EncodeEntry(entry, rp->outPos, 1, static_cast<uint32_t>(rec.size()),
                Crc(rec.data(), rec.size()));
    if (rec.size() > kSlotStride || !WriteAt(slotArea, rec.data(), rec.size()) ||
        !WriteAt(kHeaderSize, entry, sizeof entry))
      return false;
  }
  uint8_t head[kHeaderSize];
  EncodeHeader(head, id_, complete, static_cast<uint32_t>(points_.size()), table,
               Crc(tab.data(), tab.size()), slotArea, x);
  // The header comes last because it makes the file valid; its table offsets and CRCs describe
  // data already written.
  if (!WriteAt(0, head, sizeof head)) return false;
  CloseHandle(h_);
  h_ = INVALID_HANDLE_VALUE;
  // The handle has to be closed first, as it was opened without sharing. If the move fails, an
  // older index at path_ is left as it was.
  if (!MoveFileExA(temp_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileA(temp_.c_str());
    return false;
  }
  PruneIndexes(path_);
  return true;
}

// Does nothing when no build is active, so it cannot touch a file that Commit has already moved
// into place.
void Builder::Abort() {
  if (h_ != INVALID_HANDLE_VALUE) {
    CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    DeleteFileA(temp_.c_str());
  }
}

}  // namespace axaltar
