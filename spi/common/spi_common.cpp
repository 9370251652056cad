#include "spi/common/spi_common.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace spi {

namespace {
bool IsAscii(const std::string &s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}
}  // namespace

bool IsUtf8Text(const std::string &s) {
  if (s.empty() || IsAscii(s)) return false;
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                             nullptr, 0) > 0;
}

namespace {

typedef int(WINAPI *NormalizeFn)(int form, LPCWSTR src, int srcLen, LPWSTR dst, int dstLen);

// Windows' own composition (kernel32 from Windows 7 on, normaliz.dll
// before); without either, names are converted as they come.
// Looked up at the first use. A plain global, not a function's static: that
// would be guarded, and the guard costs a TLS index per load of the plug-in.
// Two calls at once both look it up, to the same answer.
NormalizeFn g_normalizer = nullptr;
bool g_normalizerKnown = false;

NormalizeFn Normalizer() {
  if (__atomic_load_n(&g_normalizerKnown, __ATOMIC_ACQUIRE))
    return __atomic_load_n(&g_normalizer, __ATOMIC_RELAXED);
  HMODULE k = GetModuleHandleA("kernel32.dll");
  FARPROC p = k ? GetProcAddress(k, "NormalizeString") : nullptr;
  if (!p) {
    HMODULE n = LoadLibraryA("normaliz.dll");
    p = n ? GetProcAddress(n, "NormalizeString") : nullptr;
  }
  const NormalizeFn fn = reinterpret_cast<NormalizeFn>(reinterpret_cast<void (*)()>(p));
  __atomic_store_n(&g_normalizer, fn, __ATOMIC_RELAXED);
  __atomic_store_n(&g_normalizerKnown, true, __ATOMIC_RELEASE);
  return fn;
}

}  // namespace

std::wstring Utf8ToWide(const std::string &utf8) {
  if (utf8.empty()) return std::wstring();
  int wn = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (wn <= 0) return std::wstring(utf8.size(), L'_');
  std::wstring w(static_cast<size_t>(wn), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], wn);
  // macOS stores names decomposed ("\u30c6\u3099" for "\u30c7"): composed, a
  // voiced kana is one character of the code page instead of two of which
  // the mark has no code. Text that is no valid UTF-16 is left as it is.
  NormalizeFn normalize = Normalizer();
  if (!normalize) return w;
  int room = normalize(1 /* NormalizationC */, w.data(), wn, nullptr, 0);
  for (int attempt = 0; room > 0 && attempt < 4; ++attempt) {
    std::wstring composed(static_cast<size_t>(room), L'\0');
    const int got = normalize(1, w.data(), wn, &composed[0], room);
    if (got > 0) {
      composed.resize(static_cast<size_t>(got));
      return composed;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    room = -got > room ? -got : room * 2;
  }
  return w;
}

std::string Utf8ToAnsi(const std::string &utf8) {
  if (utf8.empty() || IsAscii(utf8)) return utf8;
  const std::wstring w = Utf8ToWide(utf8);
  // No ANSI code page holds a character beyond the BMP: one "_" per
  // surrogate pair, and lone halves are no characters at all.
  std::vector<wchar_t> bmp;
  bmp.reserve(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    wchar_t c = w[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 &&
        w[i + 1] <= 0xDFFF) {
      bmp.push_back(L'_');
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      bmp.push_back(L'_');
    } else {
      bmp.push_back(c);
    }
  }
  // No best-fit mapping: it would turn a character the code page lacks into
  // a look-alike (U+00A5 into the 0x5C separator byte, for one).
  int an = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, bmp.data(),
                               static_cast<int>(bmp.size()), nullptr, 0, "_", nullptr);
  if (an <= 0) return std::string(bmp.size(), '_');
  std::string out(static_cast<size_t>(an), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, bmp.data(), static_cast<int>(bmp.size()),
                      &out[0], an, "_", nullptr);
  return out;
}

int PluginInfo(const std::vector<const char *> &texts, int infono, LPSTR buf, int buflen) {
  if (infono < 0 || static_cast<size_t>(infono) >= texts.size() || !buf || buflen <= 0) return 0;
  const char *text = texts[infono];
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(buflen - 1)) n = static_cast<size_t>(buflen - 1);
  std::memcpy(buf, text, n);
  buf[n] = '\0';
  return static_cast<int>(n);
}

void SetField(char *field, size_t size, const char *text, size_t n) {
  // Cut at a character boundary: half a double-byte character would join
  // whatever the host puts after the field.
  const size_t kept = FittingLength(text, n, size - 1);
  std::memcpy(field, text, kept);
  std::memset(field + kept, 0, size - kept);
}

void FillRecord(FileInfo &rec, const Member &m) {
  std::memset(&rec, 0, sizeof rec);
  std::memcpy(rec.method, m.method.data(), m.method.size() < 8 ? m.method.size() : 8);
  rec.position = m.position;
  rec.compsize = m.compsize;
  rec.filesize = m.filesize;
  rec.timestamp = m.timestamp;
  SetField(rec.path, sizeof rec.path, m.path.data(), m.path.size());
  SetField(rec.filename, sizeof rec.filename, m.name.data(), m.name.size());
  rec.crc = m.crc;
}

// The first write to each page of a large new block is a page fault, and
// under a virtual machine a fault costs more than writing the page (about
// 12 us a page here: 130 ms of a 100,000-member listing's 43 MB). A second
// thread writes the block's zeros chunk by chunk, from the end, while the
// listing zeroes and fills records from the start, so that half the faults
// are taken on another processor. Each chunk is zeroed by one thread only,
// whichever takes it first: the listing takes the chunk it needs itself
// when the zeroer has not reached it, and waits for one the zeroer is
// writing. The zeroer ends when every chunk is taken or when it is stopped;
// the block is never moved or handed out while it runs.
class PageZeroer {
 public:
  static constexpr size_t kChunk = 256 * 1024;
  // Blocks smaller than this (about 39,000 records) are written by the
  // listing alone: the faults the thread would take cost a few ms, and an
  // ended thread's stack stays reserved until the next thread ends, which
  // the process's private bytes count (about 2 MB).
  static constexpr size_t kMinBlock = 16u << 20;

  // Null when the block is small, the machine has one processor or no
  // thread can be made.
  static std::unique_ptr<PageZeroer> Start(char *base, size_t size) {
    if (size < kMinBlock) return nullptr;
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    if (si.dwNumberOfProcessors < 2) return nullptr;
    std::unique_ptr<PageZeroer> z(new (std::nothrow) PageZeroer(base, size));
    if (!z || !z->state_) return nullptr;
    z->thread_ = CreateThread(nullptr, 64 * 1024, &PageZeroer::Run, z.get(),
                              STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!z->thread_) return nullptr;
    return z;
  }
  ~PageZeroer() { Stop(); }
  PageZeroer(const PageZeroer &) = delete;
  PageZeroer &operator=(const PageZeroer &) = delete;

  // Returns once [from, to) of the block holds zeros; to at most the end.
  // Returns where the zeroed stretch from the block's start now ends.
  char *Ensure(char *from, char *to) {
    size_t k = static_cast<size_t>(from - base_) / kChunk;
    const size_t last = (static_cast<size_t>(to - base_) - 1) / kChunk;
    for (; k <= last; ++k) Zeroed(k);
    while (done_ < chunks_ && __atomic_load_n(&state_[done_], __ATOMIC_ACQUIRE) == kZeroed) ++done_;
    return base_ + (done_ * kChunk < size_ ? done_ * kChunk : size_);
  }
  // Ends the thread (a chunk it is writing is finished first).
  void Stop() {
    if (!thread_) return;
    __atomic_store_n(&stop_, 1, __ATOMIC_RELEASE);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }

 private:
  enum : uint8_t { kFree = 0, kTaken = 1, kZeroed = 2 };
  PageZeroer(char *base, size_t size)
      : base_(base),
        size_(size),
        chunks_((size + kChunk - 1) / kChunk),
        state_(new (std::nothrow) uint8_t[chunks_]()) {}

  bool Take(size_t k) {
    uint8_t expected = kFree;
    return __atomic_compare_exchange_n(&state_[k], &expected, kTaken, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
  }
  void Write(size_t k) {
    const size_t at = k * kChunk, n = size_ - at < kChunk ? size_ - at : kChunk;
    // Locking maps the stretch's pages in one call, cheaper than a fault
    // per page; it is unlocked at once (a refusal changes nothing).
    if (VirtualLock(base_ + at, n)) VirtualUnlock(base_ + at, n);
    std::memset(base_ + at, 0, n);
    __atomic_store_n(&state_[k], kZeroed, __ATOMIC_RELEASE);
  }
  // Chunk k holds zeros when this returns.
  void Zeroed(size_t k) {
    if (__atomic_load_n(&state_[k], __ATOMIC_ACQUIRE) == kZeroed) return;
    if (Take(k)) return Write(k);
    while (__atomic_load_n(&state_[k], __ATOMIC_ACQUIRE) != kZeroed) YieldProcessor();
  }
  // From the block's end backwards: the listing zeroes the chunks it
  // reaches first itself, so that the two threads take the faults side by
  // side and meet once, instead of the listing waiting behind the thread
  // chunk after chunk from the start.
  static DWORD WINAPI Run(LPVOID self) {
    auto *z = static_cast<PageZeroer *>(self);
    for (size_t k = z->chunks_; k-- > 0 && !__atomic_load_n(&z->stop_, __ATOMIC_ACQUIRE);)
      if (z->Take(k)) z->Write(k);
    return 0;
  }

  char *base_;
  size_t size_;
  size_t chunks_;
  std::unique_ptr<uint8_t[]> state_;
  size_t done_ = 0;  // chunks 0 .. done_-1 are zeroed (the listing's view)
  int stop_ = 0;
  HANDLE thread_ = nullptr;
};

RecordBlock::RecordBlock(size_t guess) {
  Reserve(guess < SIZE_MAX ? guess + 1 : guess);
  zeroer_ = PageZeroer::Start(reinterpret_cast<char *>(recs_), capacity_ * sizeof(FileInfo));
  zeroed_ = reinterpret_cast<char *>(recs_);
}

void RecordBlock::StopZeroer() {
  if (!zeroer_) return;
  zeroer_->Stop();
  zeroer_.reset();
}

RecordBlock::~RecordBlock() {
  StopZeroer();
  if (!h_) return;
  if (recs_) LocalUnlock(h_);
  LocalFree(h_);
}

void RecordBlock::Reserve(size_t records) {
  if (records == 0) records = 1;
  if (records > SIZE_MAX / sizeof(FileInfo)) throw std::bad_alloc();
  const SIZE_T bytes = records * sizeof(FileInfo);
  if (!h_) {
    h_ = LocalAlloc(LMEM_MOVEABLE, bytes);
    if (!h_) throw std::bad_alloc();
  } else {
    LocalUnlock(h_);
    // On failure the old block stays as it was, and is locked again.
    if (HLOCAL moved = LocalReAlloc(h_, bytes, LMEM_MOVEABLE)) {
      h_ = moved;
    } else {
      recs_ = static_cast<FileInfo *>(LocalLock(h_));
      throw std::bad_alloc();
    }
  }
  recs_ = static_cast<FileInfo *>(LocalLock(h_));
  if (!recs_) throw std::bad_alloc();
  capacity_ = records;
  touched_ = reinterpret_cast<char *>(recs_);
}

FileInfo &RecordBlock::Add() {
  // One record is always left for the end.
  if (count_ + 1 >= capacity_) {
    // The block may move: the zeroer ends first, and the records from here
    // on are zeroed one by one.
    StopZeroer();
    const size_t more = capacity_ / 2 + 16;
    Reserve(capacity_ <= SIZE_MAX - more ? capacity_ + more : SIZE_MAX);
    zeroed_ = reinterpret_cast<char *>(recs_ + count_);
  }
  FileInfo &rec = recs_[count_++];
  char *begin = reinterpret_cast<char *>(&rec), *end = reinterpret_cast<char *>(&rec + 1);
  if (zeroer_) {
    if (end > zeroed_) zeroed_ = zeroer_->Ensure(begin, end);
    return rec;
  }
  if (end > touched_) Touch(end);
  std::memset(&rec, 0, sizeof rec);
  return rec;
}

void RecordBlock::Touch(char *from) {
  // Every page of the block is new to the process: its first touch is a
  // page fault, and under a virtual machine a fault costs more than writing
  // the page. Locking a stretch maps its pages in one call; it is unlocked
  // at once. A lock refused (past the working set's limit) is tried again on
  // half the stretch, down to kMinTouch; below that the faults happen one by
  // one, as without it.
  char *limit = reinterpret_cast<char *>(recs_ + capacity_);
  SIZE_T n = static_cast<SIZE_T>(limit - from);
  while (touchStep_ >= kMinTouch) {
    if (n > touchStep_) n = touchStep_;
    if (VirtualLock(from, n)) {
      VirtualUnlock(from, n);
      touched_ = from + n;
      return;
    }
    touchStep_ /= 2;
  }
  touched_ = limit;
}

int RecordBlock::Finish(HLOCAL *out) {
  *out = nullptr;
  StopZeroer();
  // The end record: a first method byte of 0.
  std::memset(&recs_[count_], 0, sizeof(FileInfo));
  LocalUnlock(h_);
  recs_ = nullptr;
  if (capacity_ != count_ + 1) {
    HLOCAL trimmed = LocalReAlloc(h_, (count_ + 1) * sizeof(FileInfo), LMEM_MOVEABLE);
    if (!trimmed) {
      LocalFree(h_);
      h_ = nullptr;
      return SPI_NO_MEMORY;
    }
    h_ = trimmed;
  }
  *out = h_;
  h_ = nullptr;
  return SPI_ALL_RIGHT;
}

int MakeRecordBlock(const std::vector<Member> &members, HLOCAL *out) {
  *out = nullptr;
  try {
    RecordBlock block(members.size());
    for (const Member &m : members) FillRecord(block.Add(), m);
    return block.Finish(out);
  } catch (const std::bad_alloc &) {
    return SPI_NO_MEMORY;
  }
}

// Is the name up to its first "." (trailing spaces left out) a device's?
static bool IsReservedDeviceName(const char *name, size_t n) {
  // Every device name starts with one of these letters, in either case.
  if (n < 3) return false;
  switch (name[0] | 0x20) {
    case 'a':
    case 'c':
    case 'l':
    case 'n':
    case 'p':
      break;
    default:
      return false;
  }
  const void *dot = std::memchr(name, '.', n);
  size_t len = dot ? static_cast<size_t>(static_cast<const char *>(dot) - name) : n;
  while (len > 0 && name[len - 1] == ' ') --len;
  if (len < 3 || len > 7) return false;
  char base[8];
  for (size_t i = 0; i < len; ++i) {
    const char c = name[i];
    base[i] = static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c);
  }
  base[len] = '\0';
  static const char *const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char *d : kNames)
    if (std::strcmp(base, d) == 0) return true;
  return len == 4 && (std::memcmp(base, "COM", 3) == 0 || std::memcmp(base, "LPT", 3) == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

static bool IsReservedDeviceName(const std::string &name) {
  return IsReservedDeviceName(name.data(), name.size());
}

// A lead byte starts a double-byte character only with a second byte of 0x40
// or above (every double-byte code page's second bytes are): a lead byte
// before a separator or at the end stands alone.
static bool StartsPair(const std::string &s, size_t i) {
  return IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size() &&
         static_cast<unsigned char>(s[i + 1]) >= 0x40;
}

// Is this one character of the ANSI code page that comes back as the same
// bytes? File names are kept in Unicode: bytes that are no character, and
// characters with two codes (NEC's and IBM's rows of the same kanji), would
// come back from the file system as other bytes, and the file would not
// have the name reported.
static bool IsCharacter(const char *p, int n) {
  if (n == 1 && static_cast<unsigned char>(*p) < 0x80) return true;
  wchar_t w[2];
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, p, n, w, 2) != 1) return false;
  // A C1 control (Shift-JIS's lone 0x80 comes back as U+0080) is no
  // character of a name either: left in, a byte that is no text and the
  // UTF-8 name of U+0080 would be the same name.
  if (w[0] >= 0x80 && w[0] < 0xA0) return false;
  char back[4];
  BOOL defaulted = FALSE;
  int m = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w, 1, back, sizeof back, nullptr,
                              &defaulted);
  return !defaulted && m == n && std::memcmp(back, p, static_cast<size_t>(n)) == 0;
}

bool SafeFileName(const std::string &name, std::string *out) {
  std::string s;
  s.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (StartsPair(name, i)) {
      // The second byte may be 0x5C; it is no separator.
      if (IsCharacter(&name[i], 2)) {
        s += name[i];
        s += name[i + 1];
      } else {
        s += '_';
      }
      ++i;
      continue;
    }
    if (c < 32 || std::strchr("\\/:*?\"<>|", c) || IsLeadByte(c) || !IsCharacter(&name[i], 1))
      c = '_';
    s += static_cast<char>(c);
  }
  // Windows drops trailing dots and spaces when it creates a file.
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  if (s.empty()) return false;
  if (IsReservedDeviceName(s)) s.insert(0, "_");
  *out = s;
  return true;
}

// The record's name fields hold 199 bytes: a longer component is cut there,
// between characters, so that the file written is the name reported (and
// one Windows can create: a component takes at most 255).
static std::string Fitted(const std::string &part, size_t room) {
  if (part.size() <= room) return part;
  size_t n = 0;
  while (n < part.size()) {
    size_t step = StartsPair(part, n) ? 2 : 1;
    if (n + step > room) break;
    n += step;
  }
  return part.substr(0, n);
}

// SafeFileName of a component in at most `room` bytes. Only the "_" put
// before a device name makes a name longer, and a name that starts with "_"
// is no device's: one more cut settles it.
static bool SafeFitted(const std::string &part, size_t room, std::string *out) {
  if (!SafeFileName(Fitted(part, room), out)) return false;
  if (out->size() <= room) return true;
  return SafeFileName(Fitted(*out, room), out);
}

// A byte a plain name may hold: printable ASCII but the reserved ones. Plain
// compares, not a search of the reserved ones' string: a listing asks this of
// every byte of every name, twice.
static inline bool IsPlainByte(unsigned char c) {
  return c >= 0x20 && c < 0x7F && c != ':' && c != '*' && c != '?' && c != '"' && c != '<' &&
         c != '>' && c != '|';
}

// A stored name that every step of SplitMemberPath would leave as it is
// (but for "/" read as "\\"): printable ASCII with no reserved character,
// components that are not empty, do not end in "." or " " and name no
// device, each component and the folder path as a whole fitting their
// fields of the record. Most names are such; they are split in one pass with
// no copy per component.
static bool IsPlainPath(const std::string &stored, size_t *lastSep) {
  size_t start = 0;
  *lastSep = std::string::npos;
  for (size_t i = 0; i <= stored.size(); ++i) {
    const unsigned char c = i < stored.size() ? static_cast<unsigned char>(stored[i]) : '/';
    if (c == '/' || c == '\\') {
      const size_t len = i - start;
      if (len == 0 || len > sizeof(FileInfo::filename) - 1) return false;
      const char last = stored[i - 1];
      if (last == '.' || last == ' ') return false;
      if (IsReservedDeviceName(stored.data() + start, len)) return false;
      if (i < stored.size()) *lastSep = i;
      start = i + 1;
      continue;
    }
    if (!IsPlainByte(c)) return false;
  }
  return *lastSep == std::string::npos || *lastSep <= sizeof(FileInfo::path) - 1;
}

bool IsPlainName(const std::string &stored) {
  size_t lastSep;
  return IsPlainPath(stored, &lastSep);
}

bool SplitMemberPath(const std::string &stored, std::string *path, std::string *name) {
  size_t lastSep;
  if (IsPlainPath(stored, &lastSep)) {
    if (lastSep == std::string::npos) {
      path->clear();
      name->assign(stored);
    } else {
      path->assign(stored, 0, lastSep);
      for (char &c : *path)
        if (c == '/') c = '\\';
      name->assign(stored, lastSep + 1, std::string::npos);
    }
    return true;
  }
  SplitParts split;
  if (!SplitMemberParts(stored, &split)) return false;
  path->clear();
  for (const std::string &folder : split.folders) {
    if (!path->empty()) *path += '\\';
    *path += folder;
  }
  *name = split.leaf;
  return true;
}

bool SplitMemberParts(const std::string &stored, SplitParts *out) {
  std::vector<std::string> &parts = out->parts;
  parts.assign(1, std::string());
  out->folders.clear();
  out->folderFrom.clear();
  out->leaf.clear();
  for (size_t i = 0; i < stored.size(); ++i) {
    if (StartsPair(stored, i)) {
      parts.back() += stored[i];
      parts.back() += stored[++i];
    } else if (stored[i] == '/' || stored[i] == '\\') {
      parts.emplace_back();
    } else {
      parts.back() += stored[i];
    }
  }
  // A last component of "." or ".." names a folder, not a file.
  if (parts.back().empty() || parts.back() == "." || parts.back() == "..") return false;
  size_t used = 0;  // bytes of the folder path so far
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string &p = parts[i];
    if (p.empty() || p == "." || p == "..") continue;
    const bool drive =
        p.size() == 2 && p[1] == ':' && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z');
    if (drive) continue;
    // The folder path has the same 199 bytes as a name: what does not fit
    // is left out, so that the path reported is the one a host asks for and
    // extracts under (members deeper than that share its last folder).
    const size_t sep = out->folders.empty() ? 0 : 1;
    const size_t room = sizeof(FileInfo::path) - 1;
    if (used + sep >= room) break;
    std::string safe;
    if (!SafeFitted(p, room - used - sep, &safe)) continue;
    used += sep + safe.size();
    out->folders.push_back(safe);
    out->folderFrom.push_back(i);
  }
  if (!SafeFitted(parts.back(), sizeof(FileInfo::filename) - 1, &out->leaf)) out->leaf = "_";
  return true;
}

bool SameMemberName(const std::string &member, const std::string &wanted, bool ignoreCase) {
  if (member.size() != wanted.size()) return false;
  if (member == wanted) return true;
  if (!ignoreCase) return false;
  // Single-byte letters must differ in case only; bytes of double-byte
  // characters are left to the locale.
  for (size_t i = 0; i < member.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(member[i]),
                  b = static_cast<unsigned char>(wanted[i]);
    if (IsLeadByte(a) || IsLeadByte(b)) {
      ++i;  // a character of two bytes: its second byte is no letter of its own
      continue;
    }
    if (a == b || a >= 0x80 || b >= 0x80) continue;
    if ((a | 0x20) != (b | 0x20) || (a | 0x20) < 'a' || (a | 0x20) > 'z') return false;
  }
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, member.data(),
                        static_cast<int>(member.size()), wanted.data(),
                        static_cast<int>(wanted.size())) == CSTR_EQUAL;
}

std::string RequestedName(const char *filename) {
  std::string out(filename ? filename : "");
  // "/" and "\" are no lead bytes: the walk stays on the same characters.
  for (CharCursor at(out); at.More(); at.Next())
    if (at.Single() == '/') out[at.At()] = '\\';
  return out;
}

int MatchRequest(const std::string &path, const std::string &name, const std::string &wanted,
                 bool ignoreCase) {
  if (SameMemberName(JoinPath(path, name), wanted, ignoreCase)) return 2;
  // A request names a folder when it has a "\\" outside double-byte characters.
  if (FindSingle(wanted, '\\') != std::string::npos) return 0;
  return SameMemberName(name, wanted, ignoreCase) ? 1 : 0;
}

const Member *FindRequested(const std::vector<Member> &members, const char *filename,
                            bool ignoreCase) {
  const std::string wanted = RequestedName(filename);
  const Member *byName = nullptr;
  for (const Member &m : members) {
    const int match = MatchRequest(m.path, m.name, wanted, ignoreCase);
    if (match == 2) return &m;
    if (match == 1 && !byName) byName = &m;
  }
  return byName;
}

size_t FittingLength(const char *text, size_t n, size_t room) {
  if (n <= room) return n;
  CharCursor at(text, n);
  while (at.More() && at.At() + at.Size() <= room) at.Next();
  return at.At();
}

size_t FindSingle(const std::string &s, char c) {
  for (CharCursor at(s); at.More(); at.Next())
    if (at.Single() == c) return at.At();
  return std::string::npos;
}

std::string JoinPath(const std::string &dir, const std::string &name) {
  if (dir.empty()) return name;
  // Does dir already end in a single-byte separator?
  char last = 0;
  for (CharCursor at(dir); at.More(); at.Next()) last = at.Single();
  return last == '\\' || last == '/' || last == ':' ? dir + name : dir + "\\" + name;
}

}  // namespace spi
