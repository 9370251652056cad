// The ZIP plug-in, loaded as the host loads it, over archives made by
// Info-ZIP's zip and python3's zipfile (tests/data/zip/make.sh).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "spi/common/spi_api.h"
#include "spi/common/spi_source.h"
#include "spi/zip/zip_extract.h"
#include "tests/test_bytes.h"
#include "tests/test_deflate.h"
#include "tests/test_files.h"
#include "tests/test_plugin.h"

namespace {

using Bytes = std::string;

// --- the plug-in ---------------------------------------------------------------

// The plug-in and its entry points, loaded once for the whole program.
struct Plugin : TestPlugin {
  Plugin() : TestPlugin("axalzip.spi") {}
  spi::GetPluginInfoFn getPluginInfo = info();
  spi::IsSupportedFn isSupported = supported();
  spi::GetArchiveInfoFn getArchiveInfo = archive();
  spi::GetFileInfoFn getFileInfo = fileinfo();
  spi::GetFileFn getFile = file();
  spi::ConfigurationDlgFn configurationDlg = config();
  bool Complete() const {
    return getPluginInfo && isSupported && getArchiveInfo && getFileInfo && getFile &&
           configurationDlg;
  }
};

Plugin &Spi() {
  static Plugin plugin;
  return plugin;
}

// --- files -------------------------------------------------------------------------

std::string Sample(const std::string &name) {
  return std::string(ARCLUME_TESTDATA) + "\\zip\\" + name;
}

const char *const kSamples[] = {
    "deflate.zip",       "stored.zip",     "encrypted.zip",   "stdin.zip",     "prefixed.zip",
    "utf8.zip",          "descriptor.zip", "zip64_local.zip", "zip64_all.zip", "hostile.zip",
    "unicode_extra.zip", "empty.zip",      "unixname.zip"};

// Samples of the other methods, of names that differ between the two
// headers and of other odd layouts other readers take (make_methods.sh), with
// what the reference tools extracted from them in manifest.txt.
const char *const kMethodSamples[] = {
    "m_lzma_7zz.zip", "m_lzma_noeos_7zz.zip", "m_lzma_python.zip", "m_bzip2_7zz.zip",
    "m_bzip2_infozip.zip", "m_bzip2_stdin.zip", "m_xz_7zz.zip", "m_zstd_frames.zip",
    "m_unicode_local.zip",
    // XZ members of several streams; libarchive's XZ sample.
    "m_xz_streams.zip", "m_xz_libarchive.zip",
    // "\\" in the central names, "/" in the local ones (IZArc).
    "m_separators.zip",
    // Two central entries of one local header: two members.
    "m_shared_local.zip",
    // Folder entries named by Unicode path fields, one without its "/".
    "m_unicode_folder.zip",
    // Names whose last character's second byte is 0x5C ("一覧表", "x十"),
    // stored in code page 932 (Info-ZIP) and flagged UTF-8 (7-Zip).
    "m_sjis_names_infozip.zip", "m_sjis_names_7zz.zip"};

// A fresh folder "root" holding an empty "dest": anything the plug-in
// writes must land in dest, and root must hold nothing else.
class Sandbox {
  TempDir dir_;

 public:
  const std::string root = dir_.Path();
  const std::string dest = dir_.Folder("dest");
  std::string File(const std::string &name) const { return dir_ / name; }
  // Nothing beside dest (and the files the test itself put in root).
  bool OnlyDestAnd(std::vector<std::string> own = {}) const {
    own.push_back("dest");
    std::sort(own.begin(), own.end());
    return ListDir(root) == own;
  }
  void ClearDest() const {
    for (const std::string &n : ListDir(dest)) DeleteFileA((dest + "\\" + n).c_str());
  }
};

// --- calls ---------------------------------------------------------------------------

struct Listing {
  int code = -999;
  std::vector<spi::FileInfo> records;
};

Listing ListBlock(HLOCAL h, int code) {
  Listing l;
  l.code = code;
  if (code != 0 || !h) return l;
  auto *rec = static_cast<const spi::FileInfo *>(LocalLock(h));
  for (; rec && rec->method[0]; ++rec) l.records.push_back(*rec);
  LocalUnlock(h);
  LocalFree(h);
  return l;
}

Listing List(const std::string &path, LONG_PTR offset = 0) {
  HLOCAL h = nullptr;
  int code = Spi().getArchiveInfo(path.c_str(), offset, 0, &h);
  return ListBlock(h, code);
}

Listing ListMemory(const Bytes &data) {
  HLOCAL h = nullptr;
  int code = Spi().getArchiveInfo(data.data(), static_cast<LONG_PTR>(data.size()), 1, &h);
  return ListBlock(h, code);
}

std::string Method(const spi::FileInfo &r) {
  return FieldText(reinterpret_cast<const char *>(r.method), sizeof r.method);
}

int GetToFile(const std::string &archive, uint32_t position, const std::string &dest,
              FARPROC cb = nullptr, LONG_PTR data = 0) {
  std::string d = dest;
  return Spi().getFile(archive.c_str(), static_cast<LONG_PTR>(position), &d[0], 0, cb, data);
}

int GetToMemory(const std::string &archive, uint32_t position, Bytes *out, FARPROC cb = nullptr,
                LONG_PTR data = 0) {
  HLOCAL h = reinterpret_cast<HLOCAL>(1);
  int code = Spi().getFile(archive.c_str(), static_cast<LONG_PTR>(position),
                           reinterpret_cast<LPSTR>(&h), 0x100, cb, data);
  out->clear();
  if (code == 0 && h) {
    const char *p = static_cast<const char *>(LocalLock(h));
    out->assign(p, LocalSize(h));
    LocalUnlock(h);
    LocalFree(h);
  } else if (code != 0) {
    EXPECT_EQ(h, nullptr) << "a failed extraction handed out memory";
    if (h && h != reinterpret_cast<HLOCAL>(1)) LocalFree(h);
  }
  return code;
}

// --- what the samples hold (make.sh writes the same) ----------------------------------

Bytes Repeat(const Bytes &s, int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
Bytes Hello() { return Repeat("Hello, Arclume!\n", 200); }
Bytes Xorshift(size_t n) {
  uint32_t x = 2463534242u;
  Bytes out;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out += static_cast<char>(x & 0xFF);
  }
  return out;
}
Bytes Words() {
  Bytes out;
  for (int i = 0; i < 1000; ++i) out += "word" + std::to_string(i) + " ";
  return out;
}
Bytes Ramp(int times) {
  Bytes one;
  for (int i = 0; i < 256; ++i) one += static_cast<char>(i);
  return Repeat(one, times);
}
Bytes Member(int i) { return "member " + std::to_string(i) + "\n"; }

// Shift-JIS spellings of the Japanese names (second bytes 0x5C included).
#define SJ_HYOU "\x95\x5c"                  // 表
#define SJ_SOFUTO "\x83\x5c\x83t\x83g"      // ソフト
#define SJ_NIHONGO "\x93\xfa\x96{\x8c\xea"  // 日本語
#define SJ_TESUTO \
  "\x83"          \
  "e\x83X\x83g"                       // テスト
#define SJ_HYOUJI "\x95\x5c\x8e\xa6"  // 表示

const uint32_t kStamp = 1614834368;  // 2021-03-04 05:06:08 UTC, the samples' time

struct Expect {
  const char *archive;
  const char *path;
  const char *name;
  const char *method;
  uint32_t compsize, filesize, crc, position;
  std::function<Bytes()> content;
};

const std::vector<Expect> &Expected() {
  static const std::vector<Expect> table = {
      {"deflate.zip", "", "hello.txt", "Deflate", 43, 3200, 0xf4fb4404, 0, Hello},
      {"deflate.zip", "", "data.bin", "Store", 5000, 5000, 0xa4928bf7, 110,
       [] { return Xorshift(5000); }},
      {"deflate.zip", "sub", "empty.txt", "Store", 0, 0, 0, 5238, [] { return Bytes(); }},
      {"deflate.zip", "sub\\deep", "words.txt", "Deflate", 2002, 7890, 0x4f8c7c1b, 5376, Words},
      {"deflate.zip", SJ_HYOU, SJ_SOFUTO ".txt", "Store", 15, 15, 0x042a9a8d, 7582,
       [] { return Bytes("shift-jis name\n"); }},
      {"stored.zip", "", "hello.txt", "Store", 3200, 3200, 0xf4fb4404, 0, Hello},
      {"stored.zip", "sub", "empty.txt", "Store", 0, 0, 0, 3329, [] { return Bytes(); }},
      {"stored.zip", "sub\\deep", "words.txt", "Store", 7890, 7890, 0x4f8c7c1b, 3467, Words},
      {"stored.zip", SJ_HYOU, SJ_SOFUTO ".txt", "Store", 15, 15, 0x042a9a8d, 11494,
       [] { return Bytes("shift-jis name\n"); }},
      {"encrypted.zip", "", "secret.txt", "Encrypt", 28, 110, 0x88db0302, 0, nullptr},
      {"encrypted.zip", "", "hello.txt", "Deflate", 43, 3200, 0xf4fb4404, 112, Hello},
      {"stdin.zip", "", "-", "Deflate", 2002, 7890, 0x4f8c7c1b, 0, Words},
      {"prefixed.zip", "", "hello.txt", "Deflate", 43, 3200, 0xf4fb4404, 777, Hello},
      {"prefixed.zip", "sub\\deep", "words.txt", "Deflate", 2002, 7890, 0x4f8c7c1b, 887, Words},
      {"utf8.zip", SJ_NIHONGO, SJ_TESUTO ".txt", "Deflate", 10, 8, 0xd579ca9e, 42,
       [] { return Bytes("nihongo\n"); }},
      {"utf8.zip", SJ_SOFUTO, SJ_HYOU ".txt", "Deflate", 7, 5, 0x8841cc37, 105,
       [] { return Bytes("hyou\n"); }},
      {"utf8.zip", "", "caf_.txt", "Deflate", 7, 5, 0x2f2fab88, 159,
       [] { return Bytes("cafe\n"); }},
      {"utf8.zip", "", "smile_.txt", "Deflate", 8, 6, 0xa26a9101, 205,
       [] { return Bytes("smile\n"); }},
      {"utf8.zip", "yen_", "sign.txt", "Deflate", 6, 4, 0x62c496f6, 256,
       [] { return Bytes("yen\n"); }},
      {"descriptor.zip", "stream", "a.txt", "Deflate", 26, 800, 0x8a145b39, 0,
       [] { return Repeat("streamed member\n", 50); }},
      {"descriptor.zip", "stream", "b.bin", "Store", 1024, 1024, 0xb70b4c26, 84,
       [] { return Ramp(4); }},
      {"descriptor.zip", "stream", "big.txt", "Deflate", 4099, 2097152, 0x0e224db1, 1166,
       [] { return Repeat("0123456789abcdef", 131072); }},
      {"descriptor.zip", "stream", "empty.txt", "Deflate", 2, 0, 0, 5325, [] { return Bytes(); }},
      {"zip64_local.zip", "z", "one.txt", "Deflate", 11, 400, 0x040f9e2d, 0,
       [] { return Repeat("one\n", 100); }},
      {"zip64_local.zip", "z", "two.bin", "Store", 256, 256, 0x29058c73, 70,
       [] { return Ramp(1); }},
      {"zip64_all.zip", "", "first.txt", "Deflate", 11, 240, 0x039bd2c0, 0,
       [] { return Repeat("first\n", 40); }},
      {"zip64_all.zip", "dir", "second.txt", "Store", 7, 7, 0x060fc07e, 70,
       [] { return Bytes("second\n"); }},
      {"zip64_all.zip", "dir", "third.txt", "Deflate", 13, 420, 0x916f27f8, 141,
       [] { return Repeat("third\n", 70); }},
      {"unicode_extra.zip", "", SJ_HYOUJI ".txt", "Deflate", 15, 13, 0x159d1f19, 0,
       [] { return Bytes("unicode path\n"); }},
      // UTF-8 without flag or Unicode field (zip on Linux).
      {"unixname.zip", SJ_NIHONGO, SJ_TESUTO ".txt", "Store", 8, 8, 0xd579ca9e, 68,
       [] { return Bytes("nihongo\n"); }},
      // Hostile names: the path keeps no climbing, drive or device part, and
      // the name is one Windows creates inside dest.
      {"hostile.zip", "", "evil.txt", "Deflate", 11, 9, 0xeb4956d1, 0, [] { return Member(0); }},
      {"hostile.zip", "", "evil2.txt", "Deflate", 11, 9, 0xf2526790, 52, [] { return Member(1); }},
      {"hostile.zip", "", "C_x", "Deflate", 11, 9, 0xd97f3453, 108, [] { return Member(2); }},
      {"hostile.zip", "", "a_b", "Deflate", 11, 9, 0xc0640512, 152, [] { return Member(3); }},
      {"hostile.zip", "", "_con", "Deflate", 11, 9, 0x8f2593d5, 196, [] { return Member(4); }},
      {"hostile.zip", "abs", "root.txt", "Deflate", 11, 9, 0x963ea294, 240,
       [] { return Member(5); }},
      {"hostile.zip", "dir", "up.txt", "Deflate", 11, 9, 0xbd13f157, 294, [] { return Member(6); }},
      {"hostile.zip", "win", "evil3.txt", "Deflate", 11, 9, 0xa408c016, 351,
       [] { return Member(7); }},
      {"hostile.zip", "ok", "_aux.txt", "Deflate", 11, 9, 0x2390dcd9, 408,
       [] { return Member(8); }},
      {"hostile.zip", "dots", "_", "Deflate", 11, 9, 0x3a8bed98, 459, [] { return Member(9); }},
      {"hostile.zip", "sp", "trail", "Deflate", 12, 10, 0xe78319c9, 508, [] { return Member(10); }},
  };
  return table;
}

std::vector<Expect> ExpectedIn(const std::string &archive) {
  std::vector<Expect> out;
  for (const Expect &e : Expected())
    if (archive == e.archive) out.push_back(e);
  return out;
}

// --- progress callbacks -----------------------------------------------------------------

struct ProgressLog {
  int calls = 0;
  int abortAt = -1;  // the call (0-based) that answers "abort"
  int lastNum = -1, lastDenom = -1, maxNum = -1;
  bool monotonic = true;
};

int __stdcall Record(int num, int denom, LONG_PTR data) {
  auto *log = reinterpret_cast<ProgressLog *>(data);
  if (num < log->lastNum) log->monotonic = false;
  log->lastNum = num;
  log->maxNum = std::max(log->maxNum, num);
  log->lastDenom = denom;
  return log->calls++ == log->abortAt ? 1 : 0;
}

FARPROC RecordProc() { return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&Record)); }

}  // namespace

// =========================================================================================

TEST(ZipPlugin, LoadsAndExportsEveryEntryPoint) {
  ASSERT_TRUE(Spi().loaded()) << "axalzip.spi not found next to the test";
  EXPECT_TRUE(Spi().Complete());
}

TEST(ZipPlugin, PluginInfoTexts) {
  char buf[256];
  EXPECT_EQ(Spi().getPluginInfo(0, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "00AM");
  EXPECT_GT(Spi().getPluginInfo(1, buf, sizeof buf), 0);
  EXPECT_NE(std::strstr(buf, "axalzip"), nullptr);
  Spi().getPluginInfo(2, buf, sizeof buf);
  EXPECT_STREQ(buf, "*.zip");
  Spi().getPluginInfo(3, buf, sizeof buf);
  EXPECT_STREQ(buf, "ZIP \x8f\x91\x8c\xc9");  // "ZIP 書庫"
  EXPECT_EQ(Spi().getPluginInfo(4, buf, sizeof buf), 0);
  // Cut to the buffer, still terminated.
  char small[3] = {'x', 'x', 'x'};
  EXPECT_EQ(Spi().getPluginInfo(0, small, sizeof small), 2);
  EXPECT_STREQ(small, "00");
}

TEST(ZipPlugin, IsSupportedThroughTheHostsHandleAndItsBuffer) {
  for (const char *name :
       {"deflate.zip", "stored.zip", "empty.zip", "prefixed.zip", "zip64_all.zip", "make.sh"}) {
    SCOPED_TRACE(name);
    const bool zip = std::strcmp(name, "make.sh") != 0;
    // The host keeps the file open without sharing; the plug-in must use
    // the handle, leave its file pointer where it was and not close it.
    HANDLE h =
        CreateFileA(Sample(name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER at;
    at.QuadPart = 5;
    SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
    EXPECT_EQ(Spi().isSupported(Sample(name).c_str(), reinterpret_cast<ULONG_PTR>(h)) != 0, zip);
    LARGE_INTEGER zero{}, now{};
    ASSERT_TRUE(SetFilePointerEx(h, zero, &now, FILE_CURRENT)) << "the handle was closed";
    EXPECT_EQ(now.QuadPart, 5);
    EXPECT_TRUE(CloseHandle(h));

    // The buffer form holds the head only: an archive behind a stub is not
    // recognised from it.
    Bytes head = ReadFileBytes(Sample(name));
    head.resize(2048, '\0');
    bool headZip = zip && std::strcmp(name, "prefixed.zip") != 0;
    EXPECT_EQ(
        Spi().isSupported(Sample(name).c_str(), reinterpret_cast<ULONG_PTR>(head.data())) != 0,
        headZip);
  }
}

TEST(ZipPlugin, ListsEveryMemberOfEverySample) {
  for (const char *archive : kSamples) {
    SCOPED_TRACE(archive);
    Listing l = List(Sample(archive));
    ASSERT_EQ(l.code, 0);
    std::vector<Expect> want = ExpectedIn(archive);
    ASSERT_EQ(l.records.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      const spi::FileInfo &r = l.records[i];
      SCOPED_TRACE(want[i].name);
      EXPECT_STREQ(r.path, want[i].path);
      EXPECT_STREQ(r.filename, want[i].name);
      EXPECT_EQ(Method(r), want[i].method);
      EXPECT_EQ(r.compsize, want[i].compsize);
      EXPECT_EQ(r.filesize, want[i].filesize);
      EXPECT_EQ(r.crc, want[i].crc);
      // The offset of the member's local header, from the file's start.
      EXPECT_EQ(r.position, want[i].position);
    }
  }
}

TEST(ZipPlugin, FolderEntriesAreNotListed) {
  // deflate.zip holds "sub/", "sub/deep/", "emptydir/" and a Shift-JIS
  // folder entry; only files are reported, so the empty folder vanishes.
  Listing l = List(Sample("deflate.zip"));
  ASSERT_EQ(l.code, 0);
  for (const spi::FileInfo &r : l.records) {
    EXPECT_NE(std::string(r.filename), "emptydir");
    EXPECT_NE(std::string(r.filename), "");
  }
  EXPECT_EQ(l.records.size(), 5u);

  // Folder entries named by a Unicode path field: "フォルダ" without the "/"
  // of its stored name "____/", and "空/". Neither is a file.
  l = List(Sample("m_unicode_folder.zip"));
  ASSERT_EQ(l.code, 0);
  std::vector<std::string> listed;
  for (const spi::FileInfo &r : l.records) listed.push_back(std::string(r.path) + "|" + r.filename);
  EXPECT_EQ(listed, (std::vector<std::string>{"\x83t\x83H\x83\x8b\x83_|a.txt",  // フォルダ
                                              "|" SJ_HYOUJI ".txt"}));
}

TEST(ZipPlugin, TimeStampsFromExtraFieldsAndDosTimes) {
  // Info-ZIP's archives carry exact Unix times; python's only DOS times
  // (local time: the tests run in UTC).
  for (const char *archive :
       {"deflate.zip", "stored.zip", "utf8.zip", "zip64_all.zip", "hostile.zip"}) {
    SCOPED_TRACE(archive);
    Listing l = List(Sample(archive));
    ASSERT_EQ(l.code, 0);
    for (const spi::FileInfo &r : l.records) EXPECT_EQ(r.timestamp, kStamp) << r.filename;
  }
}

TEST(ZipPlugin, ExtractsEveryMemberToFileAndMemory) {
  Sandbox box;
  for (const Expect &e : Expected()) {
    if (!e.content) continue;
    SCOPED_TRACE(std::string(e.archive) + " " + e.path + "\\" + e.name);
    // To a file named after the member (its folders are the host's concern).
    ASSERT_EQ(GetToFile(Sample(e.archive), e.position, box.dest), 0);
    EXPECT_EQ(ListDir(box.dest), std::vector<std::string>{e.name});
    EXPECT_TRUE(ReadFileBytes(box.dest + "\\" + e.name) == e.content());
    box.ClearDest();
    // To memory.
    Bytes mem;
    ASSERT_EQ(GetToMemory(Sample(e.archive), e.position, &mem), 0);
    // An empty member still gets a block (LocalAlloc has no empty one).
    if (e.content().empty()) {
      EXPECT_LE(mem.size(), 1u);
    } else {
      EXPECT_TRUE(mem == e.content());
    }
  }
  EXPECT_TRUE(box.OnlyDestAnd());
}

TEST(ZipPlugin, ExtractedFileCarriesTheMembersTime) {
  Sandbox box;
  ASSERT_EQ(GetToFile(Sample("deflate.zip"), 0, box.dest), 0);
  WIN32_FILE_ATTRIBUTE_DATA fa;
  ASSERT_TRUE(GetFileAttributesExA((box.dest + "\\hello.txt").c_str(), GetFileExInfoStandard, &fa));
  ULARGE_INTEGER u;
  u.LowPart = fa.ftLastWriteTime.dwLowDateTime;
  u.HighPart = fa.ftLastWriteTime.dwHighDateTime;
  EXPECT_EQ(u.QuadPart / 10000000ULL - 11644473600ULL, kStamp);
}

TEST(ZipPlugin, ListingFromMemoryAndFromAnOffsetMatchesTheFile) {
  for (const char *archive : kSamples) {
    SCOPED_TRACE(archive);
    Listing file = List(Sample(archive));
    Listing mem = ListMemory(ReadFileBytes(Sample(archive)));
    ASSERT_EQ(file.code, 0);
    ASSERT_EQ(mem.code, 0);
    ASSERT_EQ(file.records.size(), mem.records.size());
    for (size_t i = 0; i < file.records.size(); ++i)
      EXPECT_EQ(std::memcmp(&file.records[i], &mem.records[i], sizeof(spi::FileInfo)), 0) << i;
  }
  // The host may say where the archive starts; positions stay absolute.
  Listing l = List(Sample("prefixed.zip"), 777);
  ASSERT_EQ(l.code, 0);
  ASSERT_EQ(l.records.size(), 2u);
  EXPECT_EQ(l.records[0].position, 777u);
  EXPECT_EQ(l.records[1].position, 887u);
}

TEST(ZipPlugin, GetFileInfoFindsMembersByPathOrName) {
  spi::FileInfo info;
  const std::string a = Sample("deflate.zip");
  struct Case {
    const char *query;
    unsigned flag;
    int code;
    const char *name;
  } cases[] = {
      {"sub\\deep\\words.txt", 0, 0, "words.txt"},
      {"sub/deep/words.txt", 0, 0, "words.txt"},
      {"SUB\\DEEP\\WORDS.TXT", 0x80, 0, "words.txt"},
      {"words.txt", 0, 0, "words.txt"},
      {"hello.txt", 0, 0, "hello.txt"},
      {SJ_HYOU "\\" SJ_SOFUTO ".txt", 0, 0, SJ_SOFUTO ".txt"},
      {"SUB\\DEEP\\WORDS.TXT", 0, -2, nullptr},
      {"sub\\words.txt", 0, -2, nullptr},
      {"nothing.txt", 0, -2, nullptr},
      {"emptydir", 0, -2, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    std::memset(&info, 0, sizeof info);
    int code = Spi().getFileInfo(a.c_str(), 0, c.query, c.flag, &info);
    if (c.code == 0) {
      ASSERT_EQ(code, 0);
      EXPECT_STREQ(info.filename, c.name);
    } else {
      EXPECT_NE(code, 0);
    }
  }
  // The record found is the one the listing gives.
  ASSERT_EQ(Spi().getFileInfo(a.c_str(), 0, "sub\\deep\\words.txt", 0, &info), 0);
  EXPECT_EQ(info.position, 5376u);
  EXPECT_EQ(info.filesize, 7890u);
  EXPECT_STREQ(info.path, "sub\\deep");
}

TEST(ZipPlugin, EncryptedMemberIsListedButRefused) {
  Sandbox box;
  const std::string a = Sample("encrypted.zip");
  int code = GetToFile(a, 0, box.dest);
  EXPECT_NE(code, 0);
  EXPECT_TRUE(ListDir(box.dest).empty());
  Bytes mem;
  EXPECT_NE(GetToMemory(a, 0, &mem), 0);
  // The plain member beside it still comes out.
  EXPECT_EQ(GetToFile(a, 112, box.dest), 0);
  EXPECT_TRUE(ReadFileBytes(box.dest + "\\hello.txt") == Hello());
}

TEST(ZipPlugin, HostileNamesStayInsideDest) {
  Sandbox box;
  for (const Expect &e : ExpectedIn("hostile.zip")) {
    SCOPED_TRACE(e.name);
    ASSERT_EQ(GetToFile(Sample("hostile.zip"), e.position, box.dest), 0);
    EXPECT_TRUE(ReadFileBytes(box.dest + "\\" + e.name) == e.content());
  }
  std::vector<std::string> want;
  for (const Expect &e : ExpectedIn("hostile.zip")) want.push_back(e.name);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ListDir(box.dest), want);
  EXPECT_TRUE(box.OnlyDestAnd());
}

TEST(ZipPlugin, ProgressIsReportedAndAnAbortLeavesNothing) {
  Sandbox box;
  const std::string a = Sample("descriptor.zip");
  const uint32_t big = 1166;  // 2 MiB of output: several progress steps

  ProgressLog full;
  ASSERT_EQ(GetToFile(a, big, box.dest, RecordProc(), reinterpret_cast<LONG_PTR>(&full)), 0);
  EXPECT_GE(full.calls, 2);
  EXPECT_TRUE(full.monotonic);
  EXPECT_EQ(full.lastNum, full.lastDenom);
  box.ClearDest();

  for (int abortAt = 0; abortAt < full.calls; ++abortAt) {
    SCOPED_TRACE(abortAt);
    ProgressLog log;
    log.abortAt = abortAt;
    EXPECT_EQ(GetToFile(a, big, box.dest, RecordProc(), reinterpret_cast<LONG_PTR>(&log)), 1);
    EXPECT_TRUE(ListDir(box.dest).empty());
    ProgressLog mlog;
    mlog.abortAt = abortAt;
    Bytes mem;
    EXPECT_EQ(GetToMemory(a, big, &mem, RecordProc(), reinterpret_cast<LONG_PTR>(&mlog)), 1);
  }
  // An abort at the very start of a small member, too.
  ProgressLog first;
  first.abortAt = 0;
  EXPECT_EQ(GetToFile(Sample("deflate.zip"), 0, box.dest, RecordProc(),
                      reinterpret_cast<LONG_PTR>(&first)),
            1);
  EXPECT_TRUE(ListDir(box.dest).empty());
  EXPECT_TRUE(box.OnlyDestAnd());
}

// The plug-in keeps its buffers between calls; calls on several threads at
// once must still each get buffers of their own.
TEST(ZipPlugin, ExtractionsOnSeveralThreadsAtOnceStayApart) {
  std::vector<const Expect *> members;
  for (const Expect &e : Expected())
    if (e.content &&
        (std::string(e.archive) == "descriptor.zip" || std::string(e.archive) == "deflate.zip"))
      members.push_back(&e);
  ASSERT_FALSE(members.empty());
  std::vector<Bytes> contents;
  for (const Expect *e : members) contents.push_back(e->content());
  std::atomic<int> wrong{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 12; ++round) {
        for (size_t k = 0; k < members.size(); ++k) {
          const size_t i = (k + static_cast<size_t>(t)) % members.size();
          HLOCAL h = nullptr;
          if (Spi().getFile(Sample(members[i]->archive).c_str(),
                            static_cast<LONG_PTR>(members[i]->position),
                            reinterpret_cast<LPSTR>(&h), 0x100, nullptr, 0) != 0 ||
              !h) {
            ++failed;
            continue;
          }
          const char *p = static_cast<const char *>(LocalLock(h));
          const size_t n = LocalSize(h);
          const Bytes &want = contents[i];
          if (!(want.empty() ? n <= 1 : Bytes(p, n) == want)) ++wrong;
          LocalUnlock(h);
          LocalFree(h);
        }
      }
    });
  }
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

// A file of the member's name already in dest stays as it was until a whole
// member replaces it: an abort or damaged data leave it, and no other file.
TEST(ZipPlugin, AFileAlreadyThereIsReplacedOnlyByAWholeMember) {
  Sandbox box;
  const std::string a = Sample("descriptor.zip");
  const uint32_t big = 1166;
  // The member's name, from a first extraction.
  ASSERT_EQ(GetToFile(a, big, box.dest), 0);
  const std::vector<std::string> names = ListDir(box.dest);
  ASSERT_EQ(names.size(), 1u);
  const std::string target = box.dest + "\\" + names[0];
  const Bytes member = ReadFileBytes(target);
  const Bytes old = "the user's own file\r\n";
  ASSERT_TRUE(WriteFileBytes(target, old));

  ProgressLog log;
  log.abortAt = 1;
  EXPECT_EQ(GetToFile(a, big, box.dest, RecordProc(), reinterpret_cast<LONG_PTR>(&log)), 1);
  EXPECT_EQ(ListDir(box.dest), names);
  EXPECT_TRUE(ReadFileBytes(target) == old);

  // Damaged data in the middle of the member: its check fails.
  Bytes damaged = ReadFileBytes(a);
  damaged[big + 200] ^= 0x10;
  const std::string copy = box.File("damaged.zip");
  ASSERT_TRUE(WriteFileBytes(copy, damaged));
  EXPECT_NE(GetToFile(copy, big, box.dest), 0);
  EXPECT_EQ(ListDir(box.dest), names);
  EXPECT_TRUE(ReadFileBytes(target) == old);

  ASSERT_EQ(GetToFile(a, big, box.dest), 0);
  EXPECT_EQ(ListDir(box.dest), names);
  EXPECT_TRUE(ReadFileBytes(target) == member);
  EXPECT_TRUE(box.OnlyDestAnd({"damaged.zip"}));
}

// Patches bytes of a sample and runs one extraction on the result.
struct Patched {
  Sandbox box;
  std::string path;
  explicit Patched(const char *sample, const std::function<void(Bytes &)> &patch) {
    Bytes data = ReadFileBytes(Sample(sample));
    patch(data);
    path = box.File("patched.zip");
    WriteFileBytes(path, data);
  }
};

void Put32(Bytes &d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

size_t CentralEntryOf(const Bytes &d, const std::string &name) {
  for (size_t at = d.find("PK\x01\x02"); at != Bytes::npos; at = d.find("PK\x01\x02", at + 1)) {
    size_t len =
        static_cast<unsigned char>(d[at + 28]) | (static_cast<unsigned char>(d[at + 29]) << 8);
    if (d.compare(at + 46, len, name) == 0 && len == name.size()) return at;
  }
  ADD_FAILURE() << "no central entry " << name;
  return 0;
}

TEST(ZipPlugin, OutputBeyondOrShortOfTheDeclaredSizeIsAnError) {
  struct Case {
    const char *what;
    const char *sample;
    uint32_t position;
    std::function<void(Bytes &)> patch;
    int mostWritten = INT_MAX;  // as the progress callback sees it
  } cases[] = {
      // Declared shorter than the data: the surplus is never written.
      {"local size short", "deflate.zip", 0, [](Bytes &d) { Put32(d, 22, 3199); }, 3199},
      {"local size one byte", "deflate.zip", 0, [](Bytes &d) { Put32(d, 22, 1); }, 1},
      {"local size long", "deflate.zip", 0, [](Bytes &d) { Put32(d, 22, 3201); }},
      {"stored sizes disagree", "stored.zip", 0, [](Bytes &d) { Put32(d, 22, 3100); }},
      // A member sized only by its descriptor and the central directory: the
      // directory's size bounds what a 2 MiB stream may write.
      {"descriptor member, directory short", "descriptor.zip", 1166,
       [](Bytes &d) { Put32(d, CentralEntryOf(d, "stream/big.txt") + 24, 1536 * 1024); },
       1536 * 1024},
      {"descriptor member, directory long", "descriptor.zip", 1166,
       [](Bytes &d) { Put32(d, CentralEntryOf(d, "stream/big.txt") + 24, 3 * 1024 * 1024); }},
      // Checksums: the local one, a descriptor's, a data byte.
      {"local crc", "deflate.zip", 0, [](Bytes &d) { d[14] ^= 1; }},
      {"descriptor crc", "descriptor.zip", 0, [](Bytes &d) { d[d.find("PK\x07\x08") + 4] ^= 1; }},
      {"stored data byte", "deflate.zip", 110,
       [](Bytes &d) { d[110 + 30 + 8 + 24 + 100] ^= 0x40; }},
      {"stored descriptor member, directory crc", "descriptor.zip", 84,
       [](Bytes &d) { d[CentralEntryOf(d, "stream/b.bin") + 16] ^= 1; }},
      // More output than deflate could ever give for the data.
      {"impossible ratio", "deflate.zip", 0, [](Bytes &d) { Put32(d, 22, 0x7FFFFFFF); }},
      // Both headers agree on it: refused before a byte is decoded or a
      // block of that size is asked for.
      {"impossible ratio in both headers", "deflate.zip", 0,
       [](Bytes &d) {
         Put32(d, 22, 0x7FFFFFFF);
         Put32(d, CentralEntryOf(d, "hello.txt") + 24, 0x7FFFFFFF);
       },
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Patched p(c.sample, c.patch);
    ProgressLog log;
    EXPECT_EQ(
        GetToFile(p.path, c.position, p.box.dest, RecordProc(), reinterpret_cast<LONG_PTR>(&log)),
        3);
    EXPECT_LE(log.maxNum, c.mostWritten);
    EXPECT_TRUE(ListDir(p.box.dest).empty());
    Bytes mem;
    EXPECT_EQ(GetToMemory(p.path, c.position, &mem), 3);
    EXPECT_TRUE(p.box.OnlyDestAnd({"patched.zip"}));
  }
}

TEST(ZipPlugin, TheLocalHeaderMustSayWhatTheListingSays) {
  // Listing reads the central directory, extraction the local header: a
  // member whose two headers disagree would be listed with one size and
  // come out with another, and a host trusting the listed size reads past
  // the block. stored.zip starts with hello.txt, 3200 bytes.
  struct Case {
    const char *what;
    std::function<void(Bytes &)> patch;
  } cases[] = {
      {"local header: 6 bytes with their own CRC",
       [](Bytes &d) {
         Put32(d, 14, Crc32(Hello().substr(0, 6)));
         Put32(d, 18, 6);
         Put32(d, 22, 6);
       }},
      {"central entry: another CRC", [](Bytes &d) { d[CentralEntryOf(d, "hello.txt") + 16] ^= 1; }},
      {"central entry: 100 bytes",
       [](Bytes &d) {
         size_t c = CentralEntryOf(d, "hello.txt");
         Put32(d, c + 20, 100);
         Put32(d, c + 24, 100);
       }},
      {"local header: another method", [](Bytes &d) { d[8] = 8; }},
      {"local header: encrypted", [](Bytes &d) { d[6] |= 1; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Patched p("stored.zip", c.patch);
    Bytes mem;
    EXPECT_EQ(GetToMemory(p.path, 0, &mem), 3);
    EXPECT_EQ(GetToFile(p.path, 0, p.box.dest), 3);
    EXPECT_TRUE(ListDir(p.box.dest).empty());
  }
  Patched intact("stored.zip", [](Bytes &) {});
  Bytes mem;
  ASSERT_EQ(GetToMemory(intact.path, 0, &mem), 0);
  EXPECT_TRUE(mem == Hello());
}

// The central directory names the member; the local header must be the
// same member (its offset, method, sizes and CRC), not the same spelling:
// writers spell it their own way ("/" where the directory has "\\", a
// stand-in name made in another code page). The file is named after the
// central entry, as the listing shows it.
TEST(ZipPlugin, TheCentralEntryNamesTheMemberWhateverTheLocalHeaderCallsIt) {
  struct Case {
    const char *what;
    uint32_t position;
    std::function<void(Bytes &)> patch;
    const char *file;
    Bytes content;
  } cases[] = {
      {"another letter", 0, [](Bytes &d) { d[30] = 'j'; }, "hello.txt", Hello()},
      {"control bytes", 0, [](Bytes &d) { d[30] = 1, d[31] = 0x7F; }, "hello.txt", Hello()},
      // stored.zip's second member is "sub/empty.txt".
      {"\\ for /", 3329, [](Bytes &d) { d[3329 + 30 + 3] = '\\'; }, "empty.txt", Bytes()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Patched p("stored.zip", c.patch);
    ASSERT_EQ(List(p.path).code, 0);
    Bytes mem;
    ASSERT_EQ(GetToMemory(p.path, c.position, &mem), 0);
    if (!c.content.empty()) {
      EXPECT_TRUE(mem == c.content);
    }
    ASSERT_EQ(GetToFile(p.path, c.position, p.box.dest), 0);
    EXPECT_EQ(ListDir(p.box.dest), std::vector<std::string>{c.file});
    EXPECT_TRUE(ReadFileBytes(p.box.dest + "\\" + c.file) == c.content);
  }
}

// Two central entries may name one local header (7-Zip extracts each under
// its name; unzip refuses both). Each is a member: the first in the
// directory at the local header's offset, the other at its own central
// header's, and each comes out whole, or fails alone where its sizes are
// not the local header's.
TEST(ZipPlugin, TwoCentralEntriesOfOneLocalHeaderAreTwoMembers) {
  const std::string a = Sample("m_shared_local.zip");
  const Bytes data = ReadFileBytes(a);
  const Listing l = List(a);
  ASSERT_EQ(l.code, 0);
  ASSERT_EQ(l.records.size(), 3u);
  const spi::FileInfo &first = l.records[0], &second = l.records[1];
  EXPECT_STREQ(first.path, "");
  EXPECT_STREQ(first.filename, "a.txt");
  EXPECT_EQ(first.position, 0u);
  EXPECT_STREQ(second.path, "copy");
  EXPECT_STREQ(second.filename, "a.txt");
  EXPECT_EQ(second.position, CentralEntryOf(data, "copy/a.txt"));
  for (const spi::FileInfo *r : {&first, &second}) {
    Bytes mem;
    EXPECT_EQ(GetToMemory(a, r->position, &mem), 0);
    EXPECT_EQ(mem, "the shared bytes\n");
  }
  spi::FileInfo info;
  ASSERT_EQ(Spi().getFileInfo(a.c_str(), 0, "copy\\a.txt", 0, &info), 0);
  EXPECT_EQ(info.position, second.position);

  // stored.zip's sub/empty.txt moved onto hello.txt's local header: hello.txt
  // is as it was, and the empty member, whose sizes are not the header's, is
  // damage of its own.
  Patched p("stored.zip", [](Bytes &d) { Put32(d, CentralEntryOf(d, "sub/empty.txt") + 42, 0); });
  const Listing moved = List(p.path);
  ASSERT_EQ(moved.code, 0);
  ASSERT_EQ(moved.records.size(), 4u);
  EXPECT_EQ(moved.records[0].position, 0u);
  EXPECT_STREQ(moved.records[1].filename, "empty.txt");
  const uint32_t emptyAt = moved.records[1].position;
  EXPECT_EQ(emptyAt, CentralEntryOf(ReadFileBytes(p.path), "sub/empty.txt"));
  Bytes mem;
  ASSERT_EQ(GetToMemory(p.path, 0, &mem), 0);
  EXPECT_TRUE(mem == Hello());
  EXPECT_EQ(GetToMemory(p.path, emptyAt, &mem), 3);
  EXPECT_EQ(GetToFile(p.path, emptyAt, p.box.dest), 3);
  EXPECT_TRUE(ListDir(p.box.dest).empty());
}

TEST(ZipPlugin, AnArchiveRewrittenInPlaceIsReadAgain) {
  // The plug-in keeps the directory of the archive it extracted from last.
  // An archive rewritten under the same name with the same size and the
  // same end records (another program updating it in place) must give its
  // new members, not fail against or come out as the old ones; also where
  // the member's central entry lies far above the archive's last bytes.
  std::vector<ArchiveEntry> many = {{"first.txt", Repeat("first\n", 50)}};
  for (int i = 0; i < 2000; ++i) {
    char name[80];
    std::snprintf(name, sizeof name, "folder/member-%04d-with-a-name-long-enough-to-fill.txt", i);
    many.push_back({name, Member(i)});
  }
  struct Archive {
    const char *what;
    Bytes bytes, name, content;
  } archives[] = {
      {"stored.zip", ReadFileBytes(Sample("stored.zip")), "hello.txt", Hello()},
      {"a directory of 200 KB", ZipOf(many), many[0].name, many[0].data},
  };
  for (const Archive &a : archives) {
    SCOPED_TRACE(a.what);
    const size_t central = CentralEntryOf(a.bytes, a.name);
    const size_t local = 30 + (static_cast<unsigned char>(a.bytes[26]) |
                               static_cast<unsigned char>(a.bytes[27]) << 8);
    const size_t data = local + (static_cast<unsigned char>(a.bytes[28]) |
                                 static_cast<unsigned char>(a.bytes[29]) << 8);
    const Bytes other(a.content.size(), '#');
    Bytes renamed = a.name;
    renamed[1] = 'a';
    struct Case {
      const char *what;
      std::function<void(Bytes &)> patch;
      Bytes name, content;
    } cases[] = {
        {"other bytes of the same length",
         [&](Bytes &d) {
           d.replace(data, other.size(), other);
           Put32(d, 14, Crc32(other));
           Put32(d, central + 16, Crc32(other));
         },
         a.name, other},
        {"another name of the same length",
         [&](Bytes &d) {
           d[30 + 1] = 'a';
           d[central + 46 + 1] = 'a';
         },
         renamed, a.content},
        {"as it was", [](Bytes &) {}, a.name, a.content},
    };
    Sandbox box;
    const std::string path = box.File("inplace.zip");
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      WriteFileBytes(path, a.bytes);
      Bytes mem;
      ASSERT_EQ(GetToMemory(path, 0, &mem), 0);
      ASSERT_TRUE(mem == a.content);
      Bytes changed = a.bytes;
      c.patch(changed);
      ASSERT_EQ(changed.size(), a.bytes.size());
      WriteFileBytes(path, changed);
      EXPECT_EQ(GetToMemory(path, 0, &mem), 0);
      EXPECT_TRUE(mem == c.content);
      box.ClearDest();
      EXPECT_EQ(GetToFile(path, 0, box.dest), 0);
      EXPECT_EQ(ListDir(box.dest), std::vector<std::string>{c.name});
      EXPECT_TRUE(ReadFileBytes(box.dest + "\\" + c.name) == c.content);
    }
  }
}

// Text that packs to about a third: words drawn by a fixed generator.
Bytes SomeText(size_t n) {
  static const char *const words[] = {"archive",  "member ",        "folder\n", "zip ",
                                      "deflate ", "\x93\xfa\x96{ ", "0123 ",    "Arclume "};
  Bytes out;
  uint32_t x = 2463534242u;
  while (out.size() < n) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    out += words[x % 8];
    if (x % 5 == 0) out += static_cast<char>(x >> 24);
  }
  out.resize(n);
  return out;
}

TEST(ZipPlugin, DeflatedMembersOfEverySizeComeOutWholeOrNotAtAll) {
  // Members up to 512 KiB are decoded in one piece, larger ones in chunks:
  // both ways must give exactly the member, and refuse the same damage.
  Sandbox box;
  const std::string path = box.File("sizes.zip");
  for (size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{524287}, size_t{524288},
                      size_t{524289}, size_t{1572864}}) {
    SCOPED_TRACE(size);
    const Bytes data = SomeText(size), packed = Deflated(data, -MAX_WBITS);
    struct Case {
      const char *what;
      Bytes archive;
      int code;
    } cases[] = {
        {"whole", ZipOf({{"m.bin", data, 8, packed}}), 0},
        {"stream cut by a byte", ZipOf({{"m.bin", data, 8, packed.substr(0, packed.size() - 1)}}),
         3},
        {"a byte of the stream changed",
         [&] {
           Bytes p = packed;
           p[p.size() / 2] ^= 0x10;
           return ZipOf({{"m.bin", data, 8, p}});
         }(),
         size > 0 ? 3 : -1},  // the empty stream's last byte is padding
        {"one byte more declared",
         [&] {
           Bytes d = ZipOf({{"m.bin", data, 8, packed}});
           Put32(d, 22, static_cast<uint32_t>(size + 1));
           Put32(d, CentralEntryOf(d, "m.bin") + 24, static_cast<uint32_t>(size + 1));
           return d;
         }(),
         3},
        {"one byte less declared",
         [&] {
           Bytes d = ZipOf({{"m.bin", data, 8, packed}});
           Put32(d, 22, static_cast<uint32_t>(size - 1));
           Put32(d, CentralEntryOf(d, "m.bin") + 24, static_cast<uint32_t>(size - 1));
           return d;
         }(),
         size > 0 ? 3 : -1},
    };
    for (const Case &c : cases) {
      if (c.code < 0) continue;
      SCOPED_TRACE(c.what);
      ASSERT_TRUE(WriteFileBytes(path, c.archive));
      ASSERT_EQ(List(path).code, 0);
      Bytes mem;
      EXPECT_EQ(GetToMemory(path, 0, &mem), c.code);
      box.ClearDest();
      EXPECT_EQ(GetToFile(path, 0, box.dest), c.code);
      if (c.code == 0) {
        // An empty member still gets a block (LocalAlloc has no empty one).
        EXPECT_TRUE(data.empty() ? mem.size() <= 1 : mem == data);
        EXPECT_TRUE(ReadFileBytes(box.dest + "\\m.bin") == data);
      } else {
        EXPECT_TRUE(ListDir(box.dest).empty());
      }
    }
  }
}

TEST(ZipPlugin, GetFileNeedsTheCentralEntryAsTheListingShowedIt) {
  // A member comes out only as the listing shows it: its local header is
  // checked against its central entry, so with the directory gone no member
  // comes out, not even one that says its own sizes or ends its own stream.
  Patched p("descriptor.zip", [](Bytes &d) {
    size_t end = d.rfind("PK\x05\x06");
    d.resize(end);
  });
  EXPECT_NE(List(p.path).code, 0);
  Bytes mem;
  for (uint32_t pos : {0u, 5325u, 84u, 1166u}) {
    SCOPED_TRACE(pos);
    EXPECT_EQ(GetToMemory(p.path, pos, &mem), 3);
    EXPECT_EQ(GetToFile(p.path, pos, p.box.dest), 3);
    EXPECT_TRUE(ListDir(p.box.dest).empty());
  }

  Patched q("deflate.zip", [](Bytes &d) { d.resize(d.find("PK\x01\x02")); });
  EXPECT_EQ(GetToMemory(q.path, 5376, &mem), 3);
}

TEST(ZipPlugin, BadInputsGiveErrorCodes) {
  Sandbox box;
  HLOCAL h = nullptr;
  EXPECT_NE(Spi().getArchiveInfo(box.File("missing.zip").c_str(), 0, 0, &h), 0);
  EXPECT_EQ(Spi().getArchiveInfo(Sample("make.sh").c_str(), 0, 0, &h), 2);
  EXPECT_EQ(h, nullptr);
  Bytes mem;
  // Positions that hold no local header, or lie past the end.
  for (uint32_t pos : {1u, 43u, 8000u, 8300u, 9000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(pos);
    EXPECT_NE(GetToFile(Sample("deflate.zip"), pos, box.dest), 0);
    EXPECT_NE(GetToMemory(Sample("deflate.zip"), pos, &mem), 0);
  }
  EXPECT_NE(GetToFile(box.File("missing.zip"), 0, box.dest), 0);
  // A destination that does not exist.
  EXPECT_NE(GetToFile(Sample("deflate.zip"), 0, box.root + "\\nowhere"), 0);
  // Memory input to GetFile is not offered.
  Bytes zip = ReadFileBytes(Sample("deflate.zip"));
  HLOCAL out = nullptr;
  EXPECT_EQ(Spi().getFile(zip.data(), 0, reinterpret_cast<LPSTR>(&out), 0x101, nullptr, 0), -1);
  EXPECT_TRUE(ListDir(box.dest).empty());
  EXPECT_TRUE(box.OnlyDestAnd());
}

size_t Le16At(const Bytes &d, size_t at) {
  return static_cast<unsigned char>(d[at]) | (static_cast<unsigned char>(d[at + 1]) << 8);
}

// Every sample, cut short and with single bits flipped: error codes or
// correct results, never a crash, never a file outside dest, never a
// partial file. Each damaged copy is listed (from the file and from memory)
// and the members its damage can reach are extracted, at the damaged
// listing's positions and at the sound one's (a host may hold a listing
// made before the damage).
TEST(ZipPlugin, TruncatedAndBitFlippedSamples) {
  Sandbox box;
  const std::string damaged = box.File("damaged.zip");
  unsigned turn = 0;
  std::vector<const char *> archives(std::begin(kSamples), std::end(kSamples));
  archives.insert(archives.end(), std::begin(kMethodSamples), std::end(kMethodSamples));
  for (const char *archive : archives) {
    SCOPED_TRACE(archive);
    const Bytes original = ReadFileBytes(Sample(archive));
    ASSERT_FALSE(original.empty());
    const Listing sound = List(Sample(archive));
    ASSERT_EQ(sound.code, 0);
    std::vector<std::pair<uint32_t, Bytes>> contents;
    for (const Expect &e : ExpectedIn(archive))
      if (e.content) contents.emplace_back(e.position, e.content());
    // The method samples' members as the sound archive gives them (checked
    // against the reference tools' extraction by ReadsWhatOtherWritersPacked).
    if (ExpectedIn(archive).empty()) {
      for (const spi::FileInfo &r : sound.records) {
        Bytes mem;
        ASSERT_EQ(GetToMemory(Sample(archive), r.position, &mem), 0) << r.filename;
        if (r.filesize > 0) contents.emplace_back(r.position, mem);
      }
    }

    // Each member's stretch of the file: its local header up to the next
    // one, the last up to the central directory.
    struct Stretch {
      uint32_t pos;
      size_t end;
      bool descriptor;  // may need the central directory
    };
    std::vector<Stretch> stretches;
    for (const spi::FileInfo &r : sound.records)
      stretches.push_back({r.position, 0, (original[r.position + 6] & 8) != 0});
    std::sort(stretches.begin(), stretches.end(),
              [](const Stretch &x, const Stretch &y) { return x.pos < y.pos; });
    size_t cdStart = stretches.empty() ? 0 : original.find("PK\x01\x02", stretches.back().pos);
    if (cdStart == Bytes::npos) cdStart = original.size();
    for (size_t k = 0; k < stretches.size(); ++k)
      stretches[k].end = k + 1 < stretches.size() ? stretches[k + 1].pos : cdStart;

    auto exercise = [&](const Bytes &data, const std::string &what, size_t from, size_t to) {
      SCOPED_TRACE(what);
      ASSERT_TRUE(WriteFileBytes(damaged, data));
      Listing l = List(damaged);
      Listing m = ListMemory(data);
      EXPECT_EQ(l.code, m.code);
      // Members whose stretch meets the damage [from, to), members that may
      // read the directory when it is damaged, and whatever the damaged
      // listing reports differently.
      std::vector<uint32_t> tries;
      for (const Stretch &st : stretches)
        if ((st.pos < to && from < st.end) || (st.descriptor && to > cdStart))
          tries.push_back(st.pos);
      for (const spi::FileInfo &r : l.records) {
        bool same = false;
        for (const spi::FileInfo &o : sound.records)
          same = same || std::memcmp(&r, &o, sizeof r) == 0;
        if (!same) tries.push_back(r.position);
      }
      std::sort(tries.begin(), tries.end());
      tries.erase(std::unique(tries.begin(), tries.end()), tries.end());
      // Outputs to a file and to memory take turns (Wine makes every file
      // operation slow).
      // A member that still comes out from its sound position comes out
      // right: damage that a checksum or a size check cannot miss.
      for (uint32_t pos : tries) {
        const Bytes *want = nullptr;
        for (const auto &c : contents)
          if (c.first == pos) want = &c.second;
        if (++turn % 2) {
          Bytes mem;
          if (GetToMemory(damaged, pos, &mem) == 0 && want && !want->empty()) {
            EXPECT_TRUE(mem == *want) << pos;
          }
          continue;
        }
        int code = GetToFile(damaged, pos, box.dest);
        std::vector<std::string> left = ListDir(box.dest);
        if (code != 0) {
          EXPECT_TRUE(left.empty()) << "partial file left at " << pos;
        } else {
          ASSERT_EQ(left.size(), 1u);
          if (want) {
            EXPECT_TRUE(ReadFileBytes(box.dest + "\\" + left[0]) == *want) << pos;
          }
        }
        for (const std::string &n : left) DeleteFileA((box.dest + "\\" + n).c_str());
      }
    };

    // Cuts: a spread, and every length that cuts into the end records.
    std::vector<size_t> cuts;
    for (size_t n = 0; n < original.size(); n += 1 + original.size() / 24) cuts.push_back(n);
    for (size_t k = 1; k <= 24 && k <= original.size(); ++k) cuts.push_back(original.size() - k);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (size_t n : cuts)
      exercise(original.substr(0, n), "cut at " + std::to_string(n), n, original.size());

    // Flips: every byte of the first two local headers, of the first
    // central entry and of the end records (with their ZIP64 forms), and a
    // spread over the rest.
    std::vector<size_t> flips;
    for (size_t k = 0; k < stretches.size() && k < 2; ++k) {
      size_t p = stretches[k].pos, len = 30 + Le16At(original, p + 26) + Le16At(original, p + 28);
      for (size_t i = p; i < p + len && i < original.size(); ++i) flips.push_back(i);
    }
    if (cdStart + 46 <= original.size()) {
      size_t len = 46 + Le16At(original, cdStart + 28) + Le16At(original, cdStart + 30) +
                   Le16At(original, cdStart + 32);
      for (size_t i = cdStart; i < cdStart + len && i < original.size(); ++i) flips.push_back(i);
    }
    for (size_t k = 1; k <= 100 && k <= original.size(); ++k) flips.push_back(original.size() - k);
    for (size_t i = 0; i < original.size(); i += 1 + original.size() / 40) flips.push_back(i);
    std::sort(flips.begin(), flips.end());
    flips.erase(std::unique(flips.begin(), flips.end()), flips.end());
    for (size_t i : flips) {
      Bytes data = original;
      data[i] ^= static_cast<char>(1 << (i % 8));
      exercise(data, "bit " + std::to_string(i % 8) + " of byte " + std::to_string(i), i, i + 1);
    }
    EXPECT_TRUE(box.OnlyDestAnd({"damaged.zip"}));
  }
}

// A member whose local header lies beyond 4 GiB, in a sparse file: its
// position cannot be the header's offset, and GetFile still finds it.
TEST(ZipPlugin, MembersBeyondFourGigabytes) {
  Sandbox box;
  ULARGE_INTEGER freeBytes;
  if (!GetDiskFreeSpaceExA(box.root.c_str(), &freeBytes, nullptr, nullptr) ||
      freeBytes.QuadPart < (6ULL << 30))
    GTEST_SKIP() << "not enough room should the file not be sparse";

  auto le16 = [](Bytes &b, uint16_t v) {
    b += static_cast<char>(v & 0xFF), b += static_cast<char>(v >> 8);
  };
  auto le32 = [&](Bytes &b, uint32_t v) { le16(b, v & 0xFFFF), le16(b, v >> 16); };
  auto le64 = [&](Bytes &b, uint64_t v) {
    le32(b, static_cast<uint32_t>(v)), le32(b, static_cast<uint32_t>(v >> 32));
  };
  struct M {
    std::string name, data;
    uint32_t crc;
    uint64_t offset;
  };
  // CRCs of the three texts.
  std::vector<M> members = {{"near.txt", "near\n", 0x6d6d1f2fu, 0},
                            {"far1.txt", "far away\n", 0, 0x100001000ULL},
                            {"far2.txt", "further\n", 0, 0x100002000ULL}};
  for (M &m : members) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char ch : m.data) {
      c ^= ch;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    m.crc = ~c;
  }
  const std::string path = box.File("huge.zip");
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD ignored;
  DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  auto writeAt = [&](uint64_t at, const Bytes &b) {
    LARGE_INTEGER li;
    li.QuadPart = static_cast<LONGLONG>(at);
    DWORD done = 0;
    return SetFilePointerEx(h, li, nullptr, FILE_BEGIN) &&
           WriteFile(h, b.data(), static_cast<DWORD>(b.size()), &done, nullptr) && done == b.size();
  };
  Bytes central;
  for (const M &m : members) {
    Bytes local;
    le32(local, 0x04034b50), le16(local, 20), le16(local, 0), le16(local, 0), le16(local, 0),
        le16(local, 0x21);
    le32(local, m.crc), le32(local, static_cast<uint32_t>(m.data.size())),
        le32(local, static_cast<uint32_t>(m.data.size()));
    le16(local, static_cast<uint16_t>(m.name.size())), le16(local, 0);
    ASSERT_TRUE(writeAt(m.offset, local + m.name + m.data));
    const bool farOne = m.offset > 0xFFFFFFFFULL;
    le32(central, 0x02014b50), le16(central, 45), le16(central, 45), le16(central, 0),
        le16(central, 0);
    le16(central, 0), le16(central, 0x21), le32(central, m.crc);
    le32(central, static_cast<uint32_t>(m.data.size())),
        le32(central, static_cast<uint32_t>(m.data.size()));
    le16(central, static_cast<uint16_t>(m.name.size())), le16(central, farOne ? 12 : 0),
        le16(central, 0);
    le16(central, 0), le16(central, 0), le32(central, 0);
    le32(central, farOne ? 0xFFFFFFFFu : static_cast<uint32_t>(m.offset));
    central += m.name;
    if (farOne) le16(central, 1), le16(central, 8), le64(central, m.offset);
  }
  // A local header signature where the first far position would be: the
  // positions handed out pass over it.
  ASSERT_TRUE(writeAt(0xFFFFFFFEULL, Bytes("PK\x03\x04\x14\x00\x00\x00\x09\x00", 10)));
  const uint64_t cdAt = 0x100003000ULL;
  Bytes tail = central;
  const uint64_t end64At = cdAt + central.size();
  le32(tail, 0x06064b50), le64(tail, 44), le16(tail, 45), le16(tail, 45), le32(tail, 0),
      le32(tail, 0);
  le64(tail, 3), le64(tail, 3), le64(tail, central.size()), le64(tail, cdAt);
  le32(tail, 0x07064b50), le32(tail, 0), le64(tail, end64At), le32(tail, 1);
  le32(tail, 0x06054b50), le16(tail, 0), le16(tail, 0), le16(tail, 3), le16(tail, 3);
  le32(tail, static_cast<uint32_t>(central.size())), le32(tail, 0xFFFFFFFFu), le16(tail, 0);
  ASSERT_TRUE(writeAt(cdAt, tail));
  CloseHandle(h);

  Listing l = List(path);
  ASSERT_EQ(l.code, 0);
  ASSERT_EQ(l.records.size(), 3u);
  EXPECT_EQ(l.records[0].position, 0u);
  EXPECT_EQ(l.records[1].position, 0xFFFFFFFFu);
  EXPECT_EQ(l.records[2].position, 0xFFFFFFFDu);  // 0xFFFFFFFE holds a signature
  for (size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(members[i].name);
    EXPECT_STREQ(l.records[i].filename, members[i].name.c_str());
    Bytes mem;
    ASSERT_EQ(GetToMemory(path, l.records[i].position, &mem), 0);
    EXPECT_EQ(mem, members[i].data);
    ASSERT_EQ(GetToFile(path, l.records[i].position, box.dest), 0);
    EXPECT_EQ(ReadFileBytes(box.dest + "\\" + members[i].name), members[i].data);
  }
  // The signature that is no member's is read as the (unsupported) header
  // it begins, not mistaken for a far member.
  Bytes mem;
  EXPECT_NE(GetToMemory(path, 0xFFFFFFFEu, &mem), 0);
  DeleteFileA(path.c_str());
}

// The end record's member count is the archive's word only: without ZIP64 a
// 16-bit count wraps past 65,535 members, and the listing is sized by the
// entries the directory really holds. A count that is wrong in any other way
// is damage, as before; a listing that succeeds hands over a block of
// exactly its records and the end record.
TEST(ZipPlugin, TheEndRecordsCountIsOnlyAGuess) {
  Sandbox box;
  auto le16 = [](Bytes &b, uint32_t v) {
    b += static_cast<char>(v & 0xFF), b += static_cast<char>((v >> 8) & 0xFF);
  };
  auto le32 = [&](Bytes &b, uint32_t v) { le16(b, v & 0xFFFF), le16(b, v >> 16); };
  // n stored members "d/NNNNN" of one byte each, the count field given.
  auto make = [&](uint32_t n, uint32_t countField) {
    Bytes local, central;
    for (uint32_t i = 0; i < n; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "d/%05u", i);
      const Bytes data(1, static_cast<char>('a' + i % 26));
      const uint32_t crc = Crc32(data), at = static_cast<uint32_t>(local.size());
      le32(local, 0x04034b50), le16(local, 10), le16(local, 0), le16(local, 0), le16(local, 0),
          le16(local, 0x21);
      le32(local, crc), le32(local, 1), le32(local, 1), le16(local, 7), le16(local, 0);
      local += name + data;
      le32(central, 0x02014b50), le16(central, 10), le16(central, 10), le16(central, 0),
          le16(central, 0);
      le16(central, 0), le16(central, 0x21), le32(central, crc), le32(central, 1), le32(central, 1);
      le16(central, 7), le16(central, 0), le16(central, 0), le16(central, 0), le16(central, 0),
          le32(central, 0);
      le32(central, at);
      central += name;
    }
    Bytes zip = local + central;
    le32(zip, 0x06054b50), le16(zip, 0), le16(zip, 0), le16(zip, countField), le16(zip, countField);
    le32(zip, static_cast<uint32_t>(central.size())),
        le32(zip, static_cast<uint32_t>(local.size())), le16(zip, 0);
    return zip;
  };
  struct Case {
    const char *what;
    uint32_t members, countField;
    int code;
  } const cases[] = {
      {"right", 300, 300, 0},
      {"wrapped once", 65540, 65540 & 0xFFFF, 0},
      {"wrapped to zero", 65536, 0, 0},
      {"one short", 300, 299, 3},
      {"one over", 300, 301, 3},
      {"zero", 300, 0, 3},
      {"wrapped the wrong way", 65540, 5, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes zip = make(c.members, c.countField);
    const std::string path = box.File("count.zip");
    ASSERT_TRUE(WriteFileBytes(path, zip));
    for (bool fromMemory : {false, true}) {
      SCOPED_TRACE(fromMemory ? "from memory" : "from the file");
      HLOCAL h = nullptr;
      const int code =
          fromMemory ? Spi().getArchiveInfo(zip.data(), static_cast<LONG_PTR>(zip.size()), 1, &h)
                     : Spi().getArchiveInfo(path.c_str(), 0, 0, &h);
      ASSERT_EQ(code, c.code);
      if (code != 0) {
        EXPECT_EQ(h, nullptr);
        continue;
      }
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(LocalSize(h), (c.members + 1) * sizeof(spi::FileInfo));
      Listing l = ListBlock(h, code);
      ASSERT_EQ(l.records.size(), c.members);
      uint32_t at = 0;
      for (uint32_t i = 0; i < c.members; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "%05u", i);
        const spi::FileInfo &r = l.records[i];
        if (std::strcmp(r.path, "d") || std::strcmp(r.filename, name) || r.position != at ||
            r.filesize != 1) {
          ADD_FAILURE() << "record " << i << ": " << r.path << "\\" << r.filename << " at "
                        << r.position;
          break;
        }
        at += 30 + 7 + 1;
      }
    }
    if (c.code != 0) continue;
    // The last member, past any wrap, comes out.
    Bytes mem;
    ASSERT_EQ(GetToMemory(path, (c.members - 1) * 38, &mem), 0);
    EXPECT_EQ(mem, Bytes(1, static_cast<char>('a' + (c.members - 1) % 26)));
  }
}

// --- other writers' methods: LZMA, bzip2, XZ, Zstandard -------------------------------

// A line of manifest.txt: a file as the reference tool (7zz, or unzip for
// Info-ZIP's archives) extracted it when make_methods.sh made the sample.
struct Extracted {
  std::string archive;
  std::string path, name;  // in the ANSI code page, the path "\\"-separated
  uint32_t size, crc;
};

std::string Utf8ToAcp(const std::string &s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  const int m = WideCharToMultiByte(CP_ACP, 0, w.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(m), '\0');
  WideCharToMultiByte(CP_ACP, 0, w.data(), n, &out[0], m, nullptr, nullptr);
  return out;
}

const std::vector<Extracted> &Manifest() {
  static const std::vector<Extracted> lines = [] {
    std::vector<Extracted> out;
    const Bytes text = ReadFileBytes(Sample("manifest.txt"));
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == Bytes::npos) end = text.size();
      std::vector<std::string> f;
      for (size_t k = at; k <= end;) {
        size_t tab = text.find('\t', k);
        if (tab == Bytes::npos || tab > end) tab = end;
        f.push_back(text.substr(k, tab - k));
        k = tab + 1;
      }
      at = end + 1;
      if (f.size() != 4) continue;
      Extracted e;
      e.archive = f[0];
      // No second byte of a Shift-JIS character is '/'.
      const std::string full = Utf8ToAcp(f[1]);
      const size_t slash = full.rfind('/');
      e.path = slash == std::string::npos ? "" : full.substr(0, slash);
      std::replace(e.path.begin(), e.path.end(), '/', '\\');
      e.name = full.substr(slash == std::string::npos ? 0 : slash + 1);
      e.size = static_cast<uint32_t>(std::stoul(f[2]));
      e.crc = static_cast<uint32_t>(std::stoul(f[3], nullptr, 16));
      out.push_back(e);
    }
    return out;
  }();
  return lines;
}

// Every file the reference tool extracted is listed under its name, with its
// size and CRC-32, and comes out the same to memory and to a file; nothing
// else is listed.
TEST(ZipPlugin, ReadsWhatOtherWritersPackedMemberByMember) {
  Sandbox box;
  // The method big.txt (150 KB of text) is packed with in each sample.
  const std::pair<const char *, const char *> methods[] = {
      {"m_lzma", "LZMA"}, {"m_bzip2", "BZip2"}, {"m_xz", "XZ"}, {"m_zstd", "Zstd"}};
  for (const char *archive : kMethodSamples) {
    SCOPED_TRACE(archive);
    std::vector<const Extracted *> want;
    for (const Extracted &e : Manifest())
      if (e.archive == archive) want.push_back(&e);
    ASSERT_FALSE(want.empty()) << "not in manifest.txt";
    const Listing l = List(Sample(archive));
    ASSERT_EQ(l.code, 0);
    EXPECT_EQ(l.records.size(), want.size());
    for (const spi::FileInfo &r : l.records) {
      SCOPED_TRACE(std::string(r.path) + "\\" + r.filename);
      const Extracted *e = nullptr;
      for (const Extracted *w : want)
        if (w->path == r.path && w->name == r.filename) e = w;
      if (!e) {
        ADD_FAILURE() << "listed, but not extracted by the reference tool";
        continue;
      }
      EXPECT_EQ(r.filesize, e->size);
      EXPECT_EQ(r.crc, e->crc);
      if (std::string(r.filename) == "big.txt") {
        for (const auto &m : methods)
          if (std::string(archive).compare(0, std::strlen(m.first), m.first) == 0) {
            EXPECT_EQ(Method(r), m.second);
          }
      }
      Bytes mem;
      ASSERT_EQ(GetToMemory(Sample(archive), r.position, &mem), 0);
      if (e->size == 0) {
        EXPECT_LE(mem.size(), 1u);  // LocalAlloc has no empty block
      } else {
        EXPECT_EQ(mem.size(), e->size);
        EXPECT_EQ(Crc32(mem), e->crc);
      }
      ASSERT_EQ(GetToFile(Sample(archive), r.position, box.dest), 0);
      EXPECT_EQ(ListDir(box.dest), std::vector<std::string>{r.filename});
      const Bytes file = ReadFileBytes(box.dest + "\\" + r.filename);
      EXPECT_EQ(file.size(), e->size);
      EXPECT_EQ(Crc32(file), e->crc);
      box.ClearDest();
    }
  }
  EXPECT_TRUE(box.OnlyDestAnd());
}

size_t Le32At(const Bytes &d, size_t at) { return Le16At(d, at) | (Le16At(d, at + 2) << 16); }

// Where a member's headers and packed data lie in an archive.
struct MemberAt {
  size_t local, central, data;
  uint32_t csize, usize;
};

MemberAt Locate(const Bytes &d, const std::string &centralName) {
  MemberAt m;
  m.central = CentralEntryOf(d, centralName);
  m.local = Le32At(d, m.central + 42);
  m.data = m.local + 30 + Le16At(d, m.local + 26) + Le16At(d, m.local + 28);
  m.csize = static_cast<uint32_t>(Le32At(d, m.central + 20));
  m.usize = static_cast<uint32_t>(Le32At(d, m.central + 24));
  return m;
}

// Both headers given these sizes.
void SetSizes(Bytes &d, const MemberAt &m, uint32_t csize, uint32_t usize) {
  Put32(d, m.local + 18, csize);
  Put32(d, m.local + 22, usize);
  Put32(d, m.central + 20, csize);
  Put32(d, m.central + 24, usize);
}

// A member's stream cut, changed or declared a byte off: error 3, nothing
// left behind, nothing beyond the declared size handed to the host, whatever
// the method.
TEST(ZipPlugin, DamagedOrMisdeclaredStreamsOfEveryMethodAreRefused) {
  struct Damage {
    const char *what;
    std::function<void(Bytes &, const MemberAt &)> patch;
  } const damages[] = {
      {"cut in the middle",
       [](Bytes &d, const MemberAt &m) { SetSizes(d, m, m.csize / 2, m.usize); }},
      {"cut by its last byte",
       [](Bytes &d, const MemberAt &m) { SetSizes(d, m, m.csize - 1, m.usize); }},
      {"a byte in the middle changed",
       [](Bytes &d, const MemberAt &m) { d[m.data + m.csize / 2] ^= 0x55; }},
      {"a byte near the end changed",
       [](Bytes &d, const MemberAt &m) { d[m.data + m.csize - 6] ^= 0x01; }},
      {"one byte more declared",
       [](Bytes &d, const MemberAt &m) { SetSizes(d, m, m.csize, m.usize + 1); }},
      {"one byte less declared",
       [](Bytes &d, const MemberAt &m) { SetSizes(d, m, m.csize, m.usize - 1); }},
  };
  for (const char *archive :
       {"m_lzma_7zz.zip", "m_lzma_noeos_7zz.zip", "m_lzma_python.zip", "m_bzip2_7zz.zip",
        "m_bzip2_infozip.zip", "m_xz_7zz.zip", "m_xz_streams.zip", "m_zstd_frames.zip"}) {
    SCOPED_TRACE(archive);
    for (const Damage &damage : damages) {
      SCOPED_TRACE(damage.what);
      uint32_t position = 0, declared = 0;
      Patched p(archive, [&](Bytes &d) {
        const MemberAt m = Locate(d, "big.txt");
        damage.patch(d, m);
        position = static_cast<uint32_t>(m.local);
        declared = static_cast<uint32_t>(Le32At(d, m.central + 24));
      });
      ProgressLog log;
      EXPECT_EQ(
          GetToFile(p.path, position, p.box.dest, RecordProc(), reinterpret_cast<LONG_PTR>(&log)),
          3);
      EXPECT_LE(log.maxNum, static_cast<int>(declared));
      EXPECT_TRUE(ListDir(p.box.dest).empty());
      Bytes mem;
      EXPECT_EQ(GetToMemory(p.path, position, &mem), 3);
      EXPECT_TRUE(p.box.OnlyDestAnd({"patched.zip"}));
    }
  }
}

void Put16(Bytes &d, size_t at, uint32_t v) {
  d[at] = static_cast<char>(v & 0xFF);
  d[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// What a member's stream asks of the decoder is bounded before any byte is
// decoded: LZMA's dictionary by the member's declared size and 64 MiB, XZ's
// and Zstandard's by 64 MiB, a Zstandard member's declared size by 32,768
// bytes per packed byte; error 4 says the memory was the reason. What the
// ZIP headers tell (LZMA's properties, the sizes) is refused before the
// output is opened (no progress call, no block of the declared size); XZ
// and Zstandard say their dictionary in their own stream's header, read by
// the first step of decoding.
TEST(ZipPlugin, WhatAStreamAsksForIsBoundedBeforeDecoding) {
  struct Case {
    const char *what;
    const char *sample;
    std::function<void(Bytes &, const MemberAt &)> patch;
    int code;
    bool beforeOutput = true;
  } const cases[] = {
      // m_lzma_7zz.zip's big.txt starts with ZIP's LZMA header: a version
      // (2 bytes), the properties' size (2), lc/lp/pb (1), the dictionary (4).
      {"LZMA: a dictionary of 4 GiB for a member of 150 KB (the member's size is enough)",
       "m_lzma_7zz.zip", [](Bytes &d, const MemberAt &m) { Put32(d, m.data + 5, 0xFFFFFFFFu); }, 0},
      {"LZMA: a dictionary of 4 GiB for a member declared 100 MiB", "m_lzma_7zz.zip",
       [](Bytes &d, const MemberAt &m) {
         Put32(d, m.data + 5, 0xFFFFFFFFu);
         SetSizes(d, m, m.csize, 100u << 20);
       },
       4},
      {"LZMA: properties of 6 bytes", "m_lzma_7zz.zip",
       [](Bytes &d, const MemberAt &m) { Put16(d, m.data + 2, 6); }, 3},
      {"LZMA: no lc/lp/pb byte can be 225", "m_lzma_7zz.zip",
       [](Bytes &d, const MemberAt &m) { d[m.data + 4] = static_cast<char>(225); }, 3},
      {"LZMA: lc 4 with lp 1, beyond what liblzma reads", "m_lzma_7zz.zip",
       [](Bytes &d, const MemberAt &m) { d[m.data + 4] = static_cast<char>(4 + 9 * 1); }, 2},
      {"LZMA: packed data shorter than its own header", "m_lzma_7zz.zip",
       [](Bytes &d, const MemberAt &m) { SetSizes(d, m, 8, m.usize); }, 3},
      {"XZ: a dictionary of 128 MiB", "hand_xz_bigdict.zip", nullptr, 4, false},
      {"Zstandard: a window of 128 MiB", "hand_zstd_bigwindow.zip", nullptr, 4, false},
      {"Zstandard: 2 GiB declared for 1.5 KB", "m_zstd_frames.zip",
       [](Bytes &d, const MemberAt &m) { SetSizes(d, m, m.csize, 0x7FFFFFFFu); }, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const char *member = c.patch ? "big.txt" : "text.txt";
    uint32_t position = 0;
    Patched p(c.sample, [&](Bytes &d) {
      const MemberAt m = Locate(d, member);
      if (c.patch) c.patch(d, m);
      position = static_cast<uint32_t>(m.local);
    });
    ASSERT_EQ(List(p.path).code, 0);
    ProgressLog log;
    EXPECT_EQ(
        GetToFile(p.path, position, p.box.dest, RecordProc(), reinterpret_cast<LONG_PTR>(&log)),
        c.code);
    Bytes mem;
    EXPECT_EQ(GetToMemory(p.path, position, &mem), c.code);
    if (c.code == 0) {
      for (const Extracted &e : Manifest())
        if (e.archive == c.sample && e.name == member) {
          EXPECT_EQ(Crc32(mem), e.crc);
          EXPECT_EQ(Crc32(ReadFileBytes(p.box.dest + "\\" + member)), e.crc);
        }
    } else {
      if (c.beforeOutput) {
        EXPECT_EQ(log.calls, 0);
      }
      EXPECT_LE(log.maxNum, 0);
      EXPECT_TRUE(ListDir(p.box.dest).empty());
    }
  }
}

// m_unicode_local.zip stores other stand-in names in its local headers than
// in its central entries, each header with an Info-ZIP Unicode path field for
// its own stand-in (ReadsWhatOtherWritersPacked extracts all of them as unzip
// does). The central entry alone names the member: whatever the local
// header's name or field says, the member comes out under the name listed,
// the central field's where it fits the central stand-in, else the stand-in.
TEST(ZipPlugin, HeadersWhoseStandInNamesDifferAgreeByTheirUnicodePaths) {
  // The member stored as "x_.txt" in its local header and "x?.txt" in its
  // central entry, both fields "表示.txt": id (2), size (2), version (1),
  // CRC-32 of the stand-in (4), the UTF-8 name.
  struct Case {
    const char *what;
    std::function<void(Bytes &, const MemberAt &)> patch;
    const char *name;
  } const cases[] = {
      {"as written", [](Bytes &, const MemberAt &) {}, SJ_HYOUJI ".txt"},
      {"the local field names another file",
       [](Bytes &d, const MemberAt &m) { d[m.data - 1] = 'u'; }, SJ_HYOUJI ".txt"},
      {"the local field's CRC is not its stand-in's",
       [](Bytes &d, const MemberAt &m) { d[m.local + 30 + 6 + 5] ^= 1; }, SJ_HYOUJI ".txt"},
      {"the UTF-8 flag in the local header",
       [](Bytes &d, const MemberAt &m) { d[m.local + 7] |= 0x08; }, SJ_HYOUJI ".txt"},
      // The field no longer counts: the stand-in "x?.txt" names the member.
      {"the central field's CRC is not its stand-in's",
       [](Bytes &d, const MemberAt &m) { d[m.central + 46 + 6 + 5] ^= 1; }, "x_.txt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t position = 0;
    Patched p("m_unicode_local.zip", [&](Bytes &d) {
      const MemberAt m = Locate(d, "x?.txt");
      c.patch(d, m);
      position = static_cast<uint32_t>(m.local);
    });
    const Listing l = List(p.path);
    ASSERT_EQ(l.code, 0);
    bool listed = false;
    for (const spi::FileInfo &r : l.records)
      listed = listed || (r.position == position && std::string(r.filename) == c.name);
    EXPECT_TRUE(listed);
    Bytes mem;
    EXPECT_EQ(GetToMemory(p.path, position, &mem), 0);
    EXPECT_EQ(mem, "unicode path\n");
    EXPECT_EQ(GetToFile(p.path, position, p.box.dest), 0);
    EXPECT_EQ(ListDir(p.box.dest), std::vector<std::string>{c.name});
  }
}

// libarchive's sample of Info-ZIP Unicode path fields over stand-in names
// that differ between the headers: of "File 2" and "File 3" the fields fit
// the local stand-ins only, of "File 4" the central one only. Every member
// is listed and comes out as 7zz extracts it; a field that does not fit the
// central stand-in leaves it the member's name (code page 437 bytes here,
// which code page 932 reads as a lead byte without its second byte).
TEST(ZipPlugin, UnicodePathFieldsThatFitOneHeaderOnly) {
  const std::string a = Sample("m_7075_libarchive.zip");
  const Listing l = List(a);
  ASSERT_EQ(l.code, 0);
  const char *const names[] = {"File 1.txt", "File 2 - _.txt", "File 3 - _.txt", "File 4 - _.txt"};
  ASSERT_EQ(l.records.size(), std::size(names));
  std::vector<const Extracted *> want;
  for (const Extracted &e : Manifest())
    if (e.archive == "m_7075_libarchive.zip") want.push_back(&e);
  ASSERT_EQ(want.size(), std::size(names));
  Sandbox box;
  for (size_t i = 0; i < l.records.size(); ++i) {
    const spi::FileInfo &r = l.records[i];
    SCOPED_TRACE(names[i]);
    EXPECT_STREQ(r.path, "");
    EXPECT_STREQ(r.filename, names[i]);
    // The four files 7zz extracted are alike.
    EXPECT_EQ(r.filesize, want[i]->size);
    EXPECT_EQ(r.crc, want[i]->crc);
    Bytes mem;
    ASSERT_EQ(GetToMemory(a, r.position, &mem), 0);
    EXPECT_EQ(mem.size(), want[i]->size);
    EXPECT_EQ(Crc32(mem), want[i]->crc);
    ASSERT_EQ(GetToFile(a, r.position, box.dest), 0);
    EXPECT_EQ(ListDir(box.dest), std::vector<std::string>{names[i]});
    box.ClearDest();
  }
}

// A Unicode path field names the member when it is Info-ZIP's (version 1,
// or 0 as 7-Zip takes it), its CRC is that of the stored name, whatever
// bytes those are, and its name is UTF-8 without a NUL; else the stored
// name does. m_unicode_folder.zip stores "\x01\x02.txt" with a field
// "表示.txt" in both headers.
TEST(ZipPlugin, AUnicodePathFieldNamesTheMemberOnlyWhenItFits) {
  struct Case {
    const char *what;
    std::function<void(Bytes &, size_t field)> patch;  // field: the central field's version
    const char *name;
  } const cases[] = {
      {"as written", [](Bytes &, size_t) {}, SJ_HYOUJI ".txt"},
      {"version 0", [](Bytes &d, size_t f) { d[f] = 0; }, SJ_HYOUJI ".txt"},
      {"version 2", [](Bytes &d, size_t f) { d[f] = 2; }, "__.txt"},
      {"another CRC", [](Bytes &d, size_t f) { d[f + 1] ^= 1; }, "__.txt"},
      {"a byte that is no UTF-8", [](Bytes &d, size_t f) { d[f + 5] = '\xff'; }, "__.txt"},
      {"a NUL", [](Bytes &d, size_t f) { d[f + 5 + 3] = 0; }, "__.txt"},
      {"an overlong form",
       [](Bytes &d, size_t f) { d[f + 5] = '\xe0', d[f + 6] = '\x80', d[f + 7] = '\x80'; },
       "__.txt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t position = 0;
    Patched p("m_unicode_folder.zip", [&](Bytes &d) {
      const MemberAt m = Locate(d, "\x01\x02.txt");
      // The central entry's name (6 bytes), then the field's id and size.
      c.patch(d, m.central + 46 + 6 + 4);
      position = static_cast<uint32_t>(m.local);
    });
    const Listing l = List(p.path);
    ASSERT_EQ(l.code, 0);
    bool listed = false;
    for (const spi::FileInfo &r : l.records)
      listed = listed || (r.position == position && std::string(r.filename) == c.name);
    EXPECT_TRUE(listed);
    ASSERT_EQ(GetToFile(p.path, position, p.box.dest), 0);
    EXPECT_EQ(ListDir(p.box.dest), std::vector<std::string>{c.name});
    EXPECT_EQ(ReadFileBytes(p.box.dest + "\\" + c.name), "control bytes\n");
  }
}

// An archive cut before its central directory whose last member is a
// stored ZIP ends with that ZIP's end records: a directory that lies inside
// a member's data and names none of this archive's members. 7-Zip finds the
// archive damaged; it is not listed as the inner archive's members, nor
// are they extracted. libarchive's nested.zip, cut so, ends with a plain
// member after the inner archive's end record.
TEST(ZipPlugin, AnotherArchivesDirectoryIsNotThisOnes) {
  for (const char *archive : {"cut_stored_zip_last.zip", "cut_nested_libarchive.zip"}) {
    SCOPED_TRACE(archive);
    const Bytes data = ReadFileBytes(Sample(archive));
    EXPECT_EQ(List(Sample(archive)).code, 3);
    EXPECT_EQ(ListMemory(data).code, 3);
    // Nor do the inner archive's members come out at their offsets.
    Sandbox box;
    for (size_t at = data.find("PK\x03\x04", 1); at != Bytes::npos;
         at = data.find("PK\x03\x04", at + 1)) {
      SCOPED_TRACE(at);
      Bytes mem;
      EXPECT_EQ(GetToMemory(Sample(archive), static_cast<uint32_t>(at), &mem), 3);
      EXPECT_EQ(GetToFile(Sample(archive), static_cast<uint32_t>(at), box.dest), 3);
    }
    EXPECT_TRUE(box.OnlyDestAnd());
  }
  // Archives whose start is no member of theirs are still read: behind a
  // stub (prefixed.zip), and behind the marker of one made for spanning,
  // its offsets counted from before the marker or after it.
  Listing l = List(Sample("prefixed.zip"));
  ASSERT_EQ(l.code, 0);
  EXPECT_EQ(l.records.size(), 2u);
  const Bytes stored = ReadFileBytes(Sample("stored.zip"));
  for (const bool counted : {false, true}) {
    SCOPED_TRACE(counted ? "counted from the marker" : "counted from after the marker");
    Bytes marked = "PK00" + stored;
    if (counted) {
      for (size_t at = marked.find("PK\x01\x02"); at != Bytes::npos;
           at = marked.find("PK\x01\x02", at + 1))
        Put32(marked, at + 42, static_cast<uint32_t>(Le32At(marked, at + 42) + 4));
      const size_t end = marked.rfind("PK\x05\x06");
      Put32(marked, end + 16, static_cast<uint32_t>(Le32At(marked, end + 16) + 4));
    }
    l = ListMemory(marked);
    ASSERT_EQ(l.code, 0);
    ASSERT_EQ(l.records.size(), 4u);
    EXPECT_EQ(l.records[0].position, 4u);
    Sandbox box;
    const std::string path = box.File("marked.zip");
    WriteFileBytes(path, marked);
    Bytes mem;
    ASSERT_EQ(GetToMemory(path, 4, &mem), 0);
    EXPECT_TRUE(mem == Hello());
  }
}

// --- the plug-in's code driven directly --------------------------------------------

// An archive in memory behind the plug-in's reader, whose nth read from its
// "disk" throws (as a bad_alloc may, anywhere in a call).
class ThrowingSource : public spi::Source {
 public:
  ThrowingSource(const Bytes &data, int throwAt) : data_(data), throwAt_(throwAt) {
    size_ = data.size();
  }

 protected:
  bool Fill(uint64_t off, uint8_t *dst, size_t n) override {
    if (++fills_ == throwAt_) throw std::bad_alloc();
    std::memcpy(dst, data_.data() + off, n);
    return true;
  }

 private:
  const Bytes &data_;  // not owned
  int throwAt_;
  int fills_ = 0;
};

struct OtherThreadsCall {
  const Bytes *archive;
  int code = -999;
  Bytes content;
};

DWORD WINAPI ExtractFirstMember(LPVOID param) {
  auto *call = static_cast<OtherThreadsCall *>(param);
  spi::MemorySource src(call->archive->data(), call->archive->size());
  HLOCAL h = nullptr;
  {
    spi::MemorySink out(&h);
    call->code = axalzip::ExtractMember(src, 0, out, spi::Progress());
  }
  if (h) {
    call->content.assign(static_cast<const char *>(LocalLock(h)), LocalSize(h));
    LocalUnlock(h);
    LocalFree(h);
  }
  return 0;
}

// Archives of one size whose directories lie in different places, taken in
// turn: the plug-in keeps the directory of the one read last, and each must
// still give its own member.
TEST(ZipCore, ArchivesOfOneSizeWithTheirDirectoriesElsewhereStayApart) {
  struct Archive {
    Bytes content, comment;
    Bytes Zip() const {
      Bytes zip = ZipOf({{"a.txt", content}});
      const size_t end = zip.size() - 22;
      zip[end + 20] = static_cast<char>(comment.size());
      return zip + comment;
    }
  };
  struct Case {
    const char *what;
    Archive one, other;
  } cases[] = {
      {"a longer member, a shorter comment", {"one", "123456789"}, {"one-longer", "12"}},
      {"the same member, another comment", {"one", "123456789"}, {"one", "987654321"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes one = c.one.Zip(), other = c.other.Zip();
    ASSERT_EQ(one.size(), other.size());
    for (const Archive *a : {&c.one, &c.other, &c.other, &c.one, &c.other}) {
      const Bytes zip = a->Zip();
      spi::MemorySource src(zip.data(), zip.size());
      HLOCAL h = nullptr;
      int code;
      {
        spi::MemorySink out(&h);
        code = axalzip::ExtractMember(src, 0, out, spi::Progress());
      }
      EXPECT_EQ(code, 0);
      if (!h) continue;
      EXPECT_EQ(Bytes(static_cast<const char *>(LocalLock(h)), LocalSize(h)), a->content);
      LocalUnlock(h);
      LocalFree(h);
    }
  }
}

// The directory cache is shared by all calls in the process, behind a lock.
// A read that throws while the lock is held (at every read of a call in
// turn) must leave it free: another thread's call still gets its answer.
TEST(ZipCore, AReadThatThrowsLeavesNoLockBehind) {
  // Two archives whose directories (over 100 KB) take several reads, taken
  // in turn so that each call reads the other's directory afresh.
  auto archive = [](const char *tag) {
    std::vector<ArchiveEntry> members;
    for (int i = 0; i < 1200; ++i) {
      char name[96];
      std::snprintf(name, sizeof name, "%s/member-%04d-with-a-name-long-enough-to-fill.txt", tag,
                    i);
      members.push_back({name, std::string(tag) + Member(i)});
    }
    return ZipOf(members);
  };
  const Bytes a = archive("a"), b = archive("b");
  for (int throwAt = 1;; ++throwAt) {
    SCOPED_TRACE(throwAt);
    ASSERT_LT(throwAt, 100) << "the reads never ended";
    bool threw = false;
    {
      ThrowingSource src(a, throwAt);
      HLOCAL h = nullptr;
      spi::MemorySink out(&h);
      try {
        axalzip::ExtractMember(src, 0, out, spi::Progress());
      } catch (const std::bad_alloc &) {
        threw = true;
      }
      if (h) LocalFree(h);
    }
    OtherThreadsCall call;
    call.archive = &b;
    HANDLE thread = CreateThread(nullptr, 0, &ExtractFirstMember, &call, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    const DWORD waited = WaitForSingleObject(thread, 20000);
    CloseHandle(thread);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the other thread's call is still waiting for the lock";
    EXPECT_EQ(call.code, 0);
    EXPECT_EQ(call.content, "b" + Member(0));
    if (!threw) break;
  }
}
