// The LZH plug-in, loaded as the host loads it, over archives made by jlha
// (tests/data/lzh/make.sh) and over small hand-made damaged ones.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spi/common/spi_api.h"
#include "tests/test_bytes.h"
#include "tests/test_files.h"
#include "tests/test_plugin.h"

namespace {

// The plug-in and its entry points, loaded once for the whole program.
struct Plugin : TestPlugin {
  Plugin() : TestPlugin("axallzh.spi") {}
  spi::GetPluginInfoFn getPluginInfo = info();
  spi::IsSupportedFn isSupported = supported();
  spi::GetArchiveInfoFn getArchiveInfo = archive();
  spi::GetFileInfoFn getFileInfo = fileinfo();
  spi::GetFileFn getFile = file();
};

const Plugin &Spi() {
  static Plugin p;
  return p;
}

#define REQUIRE_PLUGIN()                                                                    \
  const Plugin &spi = Spi();                                                                \
  ASSERT_TRUE(spi.loaded() && spi.getPluginInfo && spi.isSupported && spi.getArchiveInfo && \
              spi.getFileInfo && spi.getFile)

const std::string kData = std::string(ARCLUME_TESTDATA) + "\\lzh\\";

std::vector<spi::FileInfo> Records(HLOCAL h) {
  std::vector<spi::FileInfo> out;
  auto *r = static_cast<const spi::FileInfo *>(LocalLock(h));
  for (; r && r->method[0]; ++r) out.push_back(*r);
  LocalUnlock(h);
  LocalFree(h);
  return out;
}

int List(const std::string &archive, std::vector<spi::FileInfo> *out, LONG_PTR start = 0) {
  HLOCAL h = nullptr;
  int rc = Spi().getArchiveInfo(archive.c_str(), start, 0, &h);
  out->clear();
  if (rc == 0) *out = Records(h);
  return rc;
}

int ListMemory(const std::string &bytes, std::vector<spi::FileInfo> *out) {
  HLOCAL h = nullptr;
  int rc = Spi().getArchiveInfo(bytes.data(), static_cast<LONG_PTR>(bytes.size()), 1, &h);
  out->clear();
  if (rc == 0) *out = Records(h);
  return rc;
}

int ExtractToMemory(const std::string &archive, uint32_t position, std::string *out,
                    FARPROC progress = nullptr, LONG_PTR data = 0) {
  HLOCAL h = reinterpret_cast<HLOCAL>(1);
  int rc =
      Spi().getFile(archive.c_str(), position, reinterpret_cast<LPSTR>(&h), 0x100, progress, data);
  out->clear();
  if (rc == 0) {
    EXPECT_NE(h, nullptr);
    // The block holds the member, plus a byte when the member is empty.
    const char *p = static_cast<const char *>(LocalLock(h));
    if (p) out->assign(p, LocalSize(h));
    LocalUnlock(h);
    LocalFree(h);
  } else {
    EXPECT_EQ(h, nullptr) << "a failed extraction hands back no memory";
  }
  return rc;
}

int ExtractToDir(const std::string &archive, uint32_t position, const std::string &dir,
                 FARPROC progress = nullptr, LONG_PTR data = 0) {
  std::string d = dir;
  return Spi().getFile(archive.c_str(), position, &d[0], 0, progress, data);
}

std::string Method(const spi::FileInfo &r) {
  return FieldText(reinterpret_cast<const char *>(r.method), sizeof r.method);
}
std::string PathOf(const spi::FileInfo &r) { return FieldText(r.path, sizeof r.path); }
std::string NameOf(const spi::FileInfo &r) { return FieldText(r.filename, sizeof r.filename); }

// A record as text, for comparisons with readable failure messages.
std::string Describe(const spi::FileInfo &r, bool withNames = true) {
  std::string s = Method(r) + " @" + std::to_string(r.position) + " " + std::to_string(r.compsize) +
                  "/" + std::to_string(r.filesize) + " t" + std::to_string(r.timestamp) + " crc" +
                  std::to_string(r.crc);
  return withNames ? s + " [" + PathOf(r) + "] [" + NameOf(r) + "]" : s;
}

// What every jlha sample holds (directory entries are not members).
struct ExpectedMember {
  const char *path;
  const char *name;
  const char *source;  // under src/, or nullptr for an empty file
  bool stored;         // jlha stores what does not shrink
};
const ExpectedMember kMembers[] = {
    {"", "big.txt", "big.txt", false},
    {"", "rand.bin", "rand.bin", true},
    {"", "empty.txt", nullptr, true},
    {"d1\\d2", "deep.txt", "deep.txt", false},
    // Shift-JIS: both characters end in 0x5C, which is no separator there.
    {"d1\\\x95\x5c", "\x83\x5c.txt", "sjis.txt", true},
};

const std::string &Content(const ExpectedMember &m) {
  static std::string cache[sizeof kMembers / sizeof kMembers[0]];
  size_t i = static_cast<size_t>(&m - kMembers);
  if (m.source && cache[i].empty()) cache[i] = ReadFileBytes(kData + "src\\" + m.source);
  return cache[i];
}

struct Sample {
  const char *file;
  int level;
  const char *method;
};
const Sample kSamples[] = {
    {"h0_lh5.lzh", 0, "-lh5-"}, {"h0_lh6.lzh", 0, "-lh6-"}, {"h0_lh7.lzh", 0, "-lh7-"},
    {"h1_lh5.lzh", 1, "-lh5-"}, {"h1_lh6.lzh", 1, "-lh6-"}, {"h1_lh7.lzh", 1, "-lh7-"},
    {"h2_lh5.lzh", 2, "-lh5-"}, {"h2_lh6.lzh", 2, "-lh6-"}, {"h2_lh7.lzh", 2, "-lh7-"},
};

// make.sh dates every file 2021-03-04 05:06:08 UTC. Levels 0 and 1 keep
// MS-DOS time, which the archiver wrote in its local time (UTC) and a
// reader takes as its own local time.
uint32_t ExpectedTime(int level) {
  const uint32_t utc = 1614834368;
  if (level == 2) return utc;
  SYSTEMTIME st = {2021, 3, 0, 4, 5, 6, 8, 0};
  FILETIME local, ft;
  SystemTimeToFileTime(&st, &local);
  LocalFileTimeToFileTime(&local, &ft);
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  return static_cast<uint32_t>((t.QuadPart - 116444736000000000ULL) / 10000000ULL);
}

TEST(LzhPlugin, AnnouncesItsVersionPatternsAndDescription) {
  REQUIRE_PLUGIN();
  char buf[256];
  EXPECT_EQ(spi.getPluginInfo(0, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "00AM");
  EXPECT_GT(spi.getPluginInfo(1, buf, sizeof buf), 0);
  spi.getPluginInfo(2, buf, sizeof buf);
  EXPECT_STREQ(buf, "*.lzh;*.lha");
  spi.getPluginInfo(3, buf, sizeof buf);
  EXPECT_STREQ(buf, "LZH \x8f\x91\x8c\xc9");
  EXPECT_EQ(spi.getPluginInfo(4, buf, sizeof buf), 0);
  char small[3];
  EXPECT_EQ(spi.getPluginInfo(2, small, sizeof small), 2);
  EXPECT_STREQ(small, "*.");
}

TEST(LzhPlugin, IsSupportedReadsTheHostsHandleOrBufferAndLeavesTheHandleAlone) {
  REQUIRE_PLUGIN();
  auto check = [&](const std::string &path, bool expected) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    SetFilePointer(h, 7, nullptr, FILE_BEGIN);
    EXPECT_EQ(spi.isSupported(path.c_str(), reinterpret_cast<ULONG_PTR>(h)) != 0, expected) << path;
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 7u) << "file pointer moved";
    char c;
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(h, &c, 1, &n, nullptr)) << "the handle must stay open";
    CloseHandle(h);

    std::string head = ReadFileBytes(path);
    head.resize(2048);
    EXPECT_EQ(spi.isSupported(path.c_str(), reinterpret_cast<ULONG_PTR>(head.data())) != 0,
              expected)
        << path;
  };
  for (const Sample &s : kSamples) check(kData + s.file, true);
  check(kData + "src\\big.txt", false);
  check(kData + "src\\rand.bin", false);
}

TEST(LzhPlugin, ListsEveryMemberOfEverySample) {
  REQUIRE_PLUGIN();
  for (const Sample &s : kSamples) {
    SCOPED_TRACE(s.file);
    std::vector<spi::FileInfo> recs;
    ASSERT_EQ(List(kData + s.file, &recs), 0);
    ASSERT_EQ(recs.size(), std::size(kMembers));
    for (size_t i = 0; i < recs.size(); ++i) {
      const ExpectedMember &m = kMembers[i];
      const spi::FileInfo &r = recs[i];
      SCOPED_TRACE(m.name);
      EXPECT_EQ(PathOf(r), m.path);
      EXPECT_EQ(NameOf(r), m.name);
      EXPECT_EQ(Method(r), m.stored ? "-lh0-" : s.method);
      EXPECT_EQ(r.filesize, Content(m).size());
      if (m.stored) {
        EXPECT_EQ(r.compsize, r.filesize);
      } else {
        EXPECT_LT(r.compsize, r.filesize / 3);
      }
      EXPECT_EQ(r.crc, Crc16(Content(m)));
      EXPECT_EQ(r.timestamp, ExpectedTime(s.level));
      if (i > 0) {
        EXPECT_GT(r.position, recs[i - 1].position);
      }
    }

    // The same archive in memory, and behind a prefix of 100 bytes.
    std::string bytes = ReadFileBytes(kData + s.file);
    std::vector<spi::FileInfo> mem;
    ASSERT_EQ(ListMemory(bytes, &mem), 0);
    ASSERT_EQ(mem.size(), recs.size());
    for (size_t i = 0; i < mem.size(); ++i) EXPECT_EQ(0, std::memcmp(&mem[i], &recs[i], 428));

    TempDir tmp;
    std::string shifted = tmp.Path() + "\\shifted.lzh";
    EXPECT_TRUE(WriteFileBytes(shifted, std::string(100, 'x') + bytes));
    std::vector<spi::FileInfo> moved;
    ASSERT_EQ(List(shifted, &moved, 100), 0);
    ASSERT_EQ(moved.size(), recs.size());
    EXPECT_EQ(moved[3].position, recs[3].position + 100);
    std::string got;
    ASSERT_EQ(ExtractToMemory(shifted, moved[3].position, &got), 0);
    EXPECT_EQ(got, Content(kMembers[3]));
  }
}

TEST(LzhPlugin, RefusesWhatIsNotAnLzhArchive) {
  REQUIRE_PLUGIN();
  std::vector<spi::FileInfo> recs;
  EXPECT_EQ(List(kData + "src\\big.txt", &recs), 2);
  EXPECT_NE(List(kData + "no-such-file.lzh", &recs), 0);
  // GetFile reads members from files only: from memory it could not check
  // a member's offsets against the archive's size.
  std::string bytes = ReadFileBytes(kData + "h0_lh5.lzh");
  HLOCAL h = nullptr;
  EXPECT_EQ(spi.getFile(bytes.data(), 0, reinterpret_cast<LPSTR>(&h), 0x101, nullptr, 0), -1);
}

TEST(LzhPlugin, ExtractsEveryMemberByteForByteToADirectoryAndToMemory) {
  REQUIRE_PLUGIN();
  for (const Sample &s : kSamples) {
    SCOPED_TRACE(s.file);
    std::string archive = kData + s.file;
    std::vector<spi::FileInfo> recs;
    ASSERT_EQ(List(archive, &recs), 0);
    ASSERT_EQ(recs.size(), std::size(kMembers));
    for (size_t i = 0; i < recs.size(); ++i) {
      const ExpectedMember &m = kMembers[i];
      SCOPED_TRACE(m.name);
      TempDir dest;
      ASSERT_EQ(ExtractToDir(archive, recs[i].position, dest.Path()), 0);
      EXPECT_EQ(ListDir(dest.Path()), std::vector<std::string>{m.name})
          << "only the member's own name, no folders";
      EXPECT_EQ(ReadFileBytes(dest.Path() + "\\" + m.name), Content(m));

      std::string mem;
      ASSERT_EQ(ExtractToMemory(archive, recs[i].position, &mem), 0);
      EXPECT_EQ(mem.size(), std::max<size_t>(Content(m).size(), 1));
      EXPECT_EQ(mem.substr(0, Content(m).size()), Content(m));
    }
  }
}

TEST(LzhPlugin, GetFileInfoFindsAMemberByPathOrNameAndOptionallyIgnoringCase) {
  REQUIRE_PLUGIN();
  std::string archive = kData + "h1_lh6.lzh";
  std::vector<spi::FileInfo> recs;
  ASSERT_EQ(List(archive, &recs), 0);
  struct Case {
    const char *query;
    unsigned flag;
    int member;  // -1: not found
  } cases[] = {
      {"d1\\d2\\deep.txt", 0, 3},
      {"d1/d2/deep.txt", 0, 3},
      {"deep.txt", 0, 3},
      {"D1\\D2\\DEEP.TXT", 0, -1},
      {"D1\\D2\\DEEP.TXT", 0x80, 3},
      {"big.txt", 0, 0},
      {"d1\\\x95\x5c\\\x83\x5c.txt", 0, 4},
      {"d1\\d2", 0, -1},
      {"missing.txt", 0, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    spi::FileInfo info;
    std::memset(&info, 0, sizeof info);
    int rc = spi.getFileInfo(archive.c_str(), 0, c.query, c.flag, &info);
    if (c.member < 0) {
      EXPECT_NE(rc, 0);
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(0, std::memcmp(&info, &recs[c.member], sizeof info));
  }
}

struct ProgressLog {
  std::vector<std::pair<int, int>> calls;
  int abortAt = -1;  // index of the call that answers "stop"
};

int __stdcall RecordProgress(int num, int denom, LONG_PTR data) {
  auto *log = reinterpret_cast<ProgressLog *>(data);
  log->calls.emplace_back(num, denom);
  return static_cast<int>(log->calls.size()) - 1 == log->abortAt;
}

FARPROC AsFarProc(int(__stdcall *fn)(int, int, LONG_PTR)) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(fn));
}

TEST(LzhPlugin, ReportsProgressAndAnAbortLeavesNothingBehind) {
  REQUIRE_PLUGIN();
  std::string archive = kData + "h2_lh5.lzh";
  std::vector<spi::FileInfo> recs;
  ASSERT_EQ(List(archive, &recs), 0);
  const spi::FileInfo &big = recs[0];

  ProgressLog log;
  TempDir dest;
  ASSERT_EQ(ExtractToDir(archive, big.position, dest.Path(), AsFarProc(RecordProgress),
                         reinterpret_cast<LONG_PTR>(&log)),
            0);
  ASSERT_GE(log.calls.size(), 3u) << "a 160 KB member reports more than start and end";
  EXPECT_EQ(log.calls.front(), std::make_pair(0, static_cast<int>(big.filesize)));
  EXPECT_EQ(log.calls.back(),
            std::make_pair(static_cast<int>(big.filesize), static_cast<int>(big.filesize)));
  for (size_t i = 1; i < log.calls.size(); ++i)
    EXPECT_GE(log.calls[i].first, log.calls[i - 1].first);

  // Stop at the start, in the middle, and at the very end.
  for (int abortAt : {0, 1, static_cast<int>(log.calls.size()) - 1}) {
    SCOPED_TRACE(abortAt);
    TempDir d;
    ProgressLog stop;
    stop.abortAt = abortAt;
    EXPECT_EQ(ExtractToDir(archive, big.position, d.Path(), AsFarProc(RecordProgress),
                           reinterpret_cast<LONG_PTR>(&stop)),
              1);
    EXPECT_TRUE(ListDir(d.Path()).empty());
    ProgressLog stopMem;
    stopMem.abortAt = abortAt;
    std::string mem;
    EXPECT_EQ(ExtractToMemory(archive, big.position, &mem, AsFarProc(RecordProgress),
                              reinterpret_cast<LONG_PTR>(&stopMem)),
              1);
  }
}

// --- Hand-made archives: a level 0 header is simple enough to write here. ---

std::string Level0Member(const std::string &method, const std::string &name,
                         const std::string &data, uint32_t origSize, uint16_t crc) {
  std::string h(2, '\0');
  h += method;
  Put32(h, static_cast<uint32_t>(data.size()));
  Put32(h, origSize);
  Put32(h, 0x52642800);  // 2021-03-04 05:00:00
  h += '\x20';
  h += '\0';
  h += static_cast<char>(name.size());
  h += name;
  Put16(h, crc);
  h[0] = static_cast<char>(h.size() - 2);
  unsigned sum = 0;
  for (size_t i = 2; i < h.size(); ++i) sum += static_cast<unsigned char>(h[i]);
  h[1] = static_cast<char>(sum);
  return h + data;
}

std::string StoredArchive(const std::string &name, const std::string &data) {
  return Level0Member("-lh0-", name, data, static_cast<uint32_t>(data.size()), Crc16(data)) +
         std::string(1, '\0');
}

TEST(LzhPlugin, MemberNamesNeverLeadOutOfTheTargetDirectory) {
  REQUIRE_PLUGIN();
  // What is reported is what is written: any host may join the path to its
  // target, and the file's name is the record's name.
  struct Case {
    const char *stored;   // the name bytes in the header
    const char *path;     // the record's path, nullptr: not listed
    const char *name;     // the record's name
    const char *written;  // the file GetFile makes
  } cases[] = {
      {"..\\evil.txt", "", "evil.txt", "evil.txt"},
      {"../../evil.txt", "", "evil.txt", "evil.txt"},
      {"a\\..\\..\\b\\evil.txt", "a\\b", "evil.txt", "evil.txt"},
      {"\\abs\\evil.txt", "abs", "evil.txt", "evil.txt"},
      {"C:\\evil.txt", "", "evil.txt", "evil.txt"},
      {"C:\\CON", "", "_CON", "_CON"},
      {"c:..", "", "c_", "c_"},
      {"x\xffy\\z.txt", "x\\y", "z.txt", "z.txt"},
      {"a:b?.txt", "", "a_b_.txt", "a_b_.txt"},
      {"con.txt", "", "_con.txt", "_con.txt"},
      {"d.\\CONOUT$", "d", "_CONOUT$", "_CONOUT$"},
      {"..", nullptr, "", nullptr},
      {"a\\.", nullptr, "", nullptr},
      {"dir\\", nullptr, "", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    TempDir sandbox;
    std::string archive = sandbox.Path() + "\\names.lzh";
    EXPECT_TRUE(WriteFileBytes(archive, StoredArchive(c.stored, "hello")));
    std::vector<spi::FileInfo> recs;
    ASSERT_EQ(List(archive, &recs), 0);
    std::string dest = sandbox.Folder("out");
    if (!c.path) {
      EXPECT_TRUE(recs.empty());
      EXPECT_NE(ExtractToDir(archive, 0, dest), 0);
      EXPECT_TRUE(ListDir(dest).empty());
      continue;
    }
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(PathOf(recs[0]), c.path);
    EXPECT_EQ(NameOf(recs[0]), c.name);

    int rc = ExtractToDir(archive, recs[0].position, dest);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ListDir(dest), std::vector<std::string>{c.written});
    EXPECT_EQ(ReadFileBytes(dest + "\\" + c.written), "hello");
    std::vector<std::string> top = ListDir(sandbox.Path());
    EXPECT_EQ(std::set<std::string>(top.begin(), top.end()),
              (std::set<std::string>{"names.lzh", "out"}));
    EXPECT_EQ(GetFileAttributesA("C:\\evil.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA("\\abs"), INVALID_FILE_ATTRIBUTES);
  }
}

TEST(LzhPlugin, RefusesUnknownMethodsAndDataThatFailsItsCrc) {
  REQUIRE_PLUGIN();
  const std::string data = "hello";
  struct Case {
    const char *what;
    std::string archive;
    const char *method;
    int rc;
  } cases[] = {
      {"unknown method", Level0Member("-lh9-", "a.txt", data, 5, Crc16(data)), "-lh9-", 2},
      {"LArc's -lz7-, never described", Level0Member("-lz7-", "a.txt", data, 5, Crc16(data)),
       "-lz7-", 2},
      {"CRC mismatch", Level0Member("-lh0-", "a.txt", data, 5, Crc16(data) ^ 0x0100), "-lh0-", 3},
      {"stored sizes differ", Level0Member("-lh0-", "a.txt", data, 6, Crc16(data)), "-lh0-", 3},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir sandbox;
    std::string archive = sandbox.Path() + "\\a.lzh";
    EXPECT_TRUE(WriteFileBytes(archive, c.archive + std::string(1, '\0')));
    std::vector<spi::FileInfo> recs;
    ASSERT_EQ(List(archive, &recs), 0);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(Method(recs[0]), c.method);
    std::string dest = sandbox.Folder("out");
    EXPECT_EQ(ExtractToDir(archive, recs[0].position, dest), c.rc);
    EXPECT_TRUE(ListDir(dest).empty());
    std::string mem;
    EXPECT_EQ(ExtractToMemory(archive, recs[0].position, &mem), c.rc);
  }
}

// Levels 1 to 3 with extended headers jlha does not write: a name in an
// extension, a directory with 0xFF separators, a Unix time, 64-bit sizes.
struct Ext {
  uint8_t type;
  std::string data;
};

// os: the archiver's system byte; sizeShort: the level 2 header's size is
// stored that many bytes short (as OS-9's LHA does, by 2).
std::string ExtendedMember(int level, const std::string &baseName, std::vector<Ext> exts,
                           const std::string &data, uint32_t sizeField, bool goodHeaderCrc,
                           const char *method = "-lh0-", char os = 'W', int sizeShort = 0,
                           int crc = -1) {                     // the member's CRC-16, -1: of data
  exts.insert(exts.begin(), Ext{0x00, std::string(2, '\0')});  // the header CRC, filled in below
  const size_t sizeLen = level == 3 ? 4 : 2;
  std::string h;
  if (level == 1) {
    h.assign(2, '\0');
    h += method;
    Put32(h, 0);  // skip size, known below
    Put32(h, sizeField);
    Put32(h, 0x52642800);
    h += '\x20';
    h += '\x01';
    h += static_cast<char>(baseName.size());
    h += baseName;
    Put16(h, crc < 0 ? Crc16(data) : static_cast<uint32_t>(crc));
    h += os;
  } else {
    h.assign(2, '\0');
    if (level == 3) h[0] = 4;  // the size of a size field
    h += method;
    Put32(h, sizeField);
    Put32(h, sizeField);
    Put32(h, 1234567890);
    h += '\x20';
    h += static_cast<char>(level);
    Put16(h, crc < 0 ? Crc16(data) : static_cast<uint32_t>(crc));
    h += os;
    if (level == 3) Put32(h, 0);  // the header's size, known below
  }
  size_t baseEnd = h.size() + sizeLen;
  for (const Ext &e : exts) {
    const uint32_t size = static_cast<uint32_t>(e.data.size() + 1 + sizeLen);
    if (sizeLen == 2) {
      Put16(h, size);
    } else {
      Put32(h, size);
    }
    h += static_cast<char>(e.type);
    h += e.data;
  }
  h.append(sizeLen, '\0');
  size_t extBytes = h.size() - baseEnd;
  if (level == 1) {
    h[0] = static_cast<char>(baseEnd - 2);
    std::string skip;
    Put32(skip, static_cast<uint32_t>(extBytes + data.size()));
    h.replace(7, 4, skip);
    unsigned sum = 0;
    for (size_t i = 2; i < baseEnd; ++i) sum += static_cast<unsigned char>(h[i]);
    h[1] = static_cast<char>(sum);
  } else if (level == 2) {
    const size_t stated = h.size() - static_cast<size_t>(sizeShort);
    h[0] = static_cast<char>(stated & 0xFF);
    h[1] = static_cast<char>(stated >> 8);
  } else {
    std::string total;
    Put32(total, static_cast<uint32_t>(h.size()));
    h.replace(24, 4, total);
  }
  std::string headerCrc;
  Put16(headerCrc, Crc16(h) ^ (goodHeaderCrc ? 0 : 1));
  h.replace(baseEnd + 1, 2, headerCrc);
  return h + data;
}

TEST(LzhPlugin, ReadsExtendedHeadersJlhaDoesNotWrite) {
  REQUIRE_PLUGIN();
  const std::string data = "hello";
  std::string sizes;
  Put32(sizes, 5), Put32(sizes, 0), Put32(sizes, 5), Put32(sizes, 0);
  std::string unixTime;
  Put32(unixTime, 1500000000);
  struct Case {
    const char *what;
    std::string member;
    int rc;
    const char *path;
    const char *name;
    uint32_t timestamp;
  } cases[] = {
      {"level 1: name, directory and Unix time in extensions",
       ExtendedMember(1, "x",
                      {{0x01, "long name.txt"},
                       {0x02,
                        "a\xff"
                        "b\xff"},
                       {0x54, unixTime}},
                      data, 5, true),
       0, "a\\b", "long name.txt", 1500000000},
      {"level 2: 64-bit sizes override the 32-bit fields",
       ExtendedMember(2, "", {{0x01, "big.bin"}, {0x42, sizes}}, data, 0xFFFFFFF0, true), 0, "",
       "big.bin", 1234567890},
      // A header of 256 bytes starts with a zero byte, which elsewhere ends
      // the archive.
      {"level 2 header whose size ends in a zero byte",
       ExtendedMember(2, "", {{0x01, "z.txt"}, {0x3F, std::string(256 - 26 - 5 - 8 - 3, 'c')}},
                      data, 5, true),
       0, "", "z.txt", 1234567890},
      {"level 1 with a wrong header CRC", ExtendedMember(1, "x", {{0x01, "n.txt"}}, data, 5, false),
       3, "", "", 0},
      {"level 2 with a wrong header CRC", ExtendedMember(2, "", {{0x01, "n.txt"}}, data, 5, false),
       3, "", "", 0},
      {"level 3: 32-bit sizes of the header and of each extension",
       ExtendedMember(3, "", {{0x01, "l3.txt"}, {0x02, "d3\xff"}}, data, 5, true), 0, "d3",
       "l3.txt", 1234567890},
      {"level 3 with a wrong header CRC", ExtendedMember(3, "", {{0x01, "n.txt"}}, data, 5, false),
       3, "", "", 0},
      {"OS-9/68k's level 2 header, its size two bytes short",
       ExtendedMember(2, "", {{0x01, "os9.txt"}}, data, 5, true, "-lh0-", 'K', 2), 0, "", "os9.txt",
       1234567890},
      {"OS-9's level 2 header, its size two bytes short",
       ExtendedMember(2, "", {{0x01, "os9.txt"}}, data, 5, true, "-lh0-", '9', 2), 0, "", "os9.txt",
       1234567890},
      {"OS-9/68k's level 2 header with a right size",
       ExtendedMember(2, "", {{0x01, "os9.txt"}}, data, 5, true, "-lh0-", 'K'), 0, "", "os9.txt",
       1234567890},
      {"a level 2 header two bytes short from another system",
       ExtendedMember(2, "", {{0x01, "u.txt"}}, data, 5, true, "-lh0-", 'U', 2), 3, "", "", 0},
      {"OS-9/68k's level 2 header four bytes short",
       ExtendedMember(2, "", {{0x01, "os9.txt"}}, data, 5, true, "-lh0-", 'K', 4), 3, "", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir sandbox;
    std::string archive = sandbox.Path() + "\\e.lzh";
    // A second member after it shows the first one's size was right.
    EXPECT_TRUE(WriteFileBytes(archive, c.member + StoredArchive("after.txt", "after")));
    std::vector<spi::FileInfo> recs;
    ASSERT_EQ(List(archive, &recs), c.rc);
    if (c.rc != 0) continue;
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(PathOf(recs[0]), c.path);
    EXPECT_EQ(NameOf(recs[0]), c.name);
    EXPECT_EQ(recs[0].timestamp, c.timestamp);
    EXPECT_EQ(recs[0].compsize, 5u);
    EXPECT_EQ(recs[0].filesize, 5u);
    EXPECT_EQ(NameOf(recs[1]), "after.txt");
    std::string mem;
    ASSERT_EQ(ExtractToMemory(archive, recs[0].position, &mem), 0);
    EXPECT_EQ(mem, data);
    ASSERT_EQ(ExtractToMemory(archive, recs[1].position, &mem), 0);
    EXPECT_EQ(mem, "after");
  }
}

TEST(LzhPlugin, LongShiftJisPathsAreCutBetweenCharacters) {
  REQUIRE_PLUGIN();
  std::string dir = "ab";
  for (int i = 0; i < 120; ++i) dir += "\x95\x5c";
  TempDir sandbox;
  std::string archive = sandbox.Path() + "\\long.lzh";
  EXPECT_TRUE(WriteFileBytes(
      archive, ExtendedMember(2, "", {{0x01, "n.txt"}, {0x02, dir}}, "hello", 5, true) +
                   std::string(1, '\0')));
  std::vector<spi::FileInfo> recs;
  ASSERT_EQ(List(archive, &recs), 0);
  ASSERT_EQ(recs.size(), 1u);
  // 199 bytes would end in half a character.
  EXPECT_EQ(PathOf(recs[0]), dir.substr(0, 198));
  EXPECT_EQ(NameOf(recs[0]), "n.txt");
}

// Writes bits most significant first, as the -lh5- family reads them.
class BitWriter {
 public:
  void Put(int n, uint32_t v) {
    for (int i = n - 1; i >= 0; --i) {
      acc_ = acc_ << 1 | (v >> i & 1);
      if (++count_ == 8) {
        bytes_ += static_cast<char>(acc_);
        acc_ = 0;
        count_ = 0;
      }
    }
  }
  // Code lengths as the code-length and distance tables send them: 3 bits,
  // or 7 and a run of ones for longer lengths; after the `zeroRunAfter`-th length
  // a 2-bit count of zero lengths that are skipped.
  void Lengths(int nbit, const std::vector<int> &lens, int zeroRunAfter) {
    Put(nbit, static_cast<uint32_t>(lens.size()));
    for (size_t i = 0; i < lens.size();) {
      int c = lens[i++];
      if (c < 7) {
        Put(3, static_cast<uint32_t>(c));
      } else {
        Put(3, 7);
        for (int k = 7; k < c; ++k) Put(1, 1);
        Put(1, 0);
      }
      if (static_cast<int>(i) == zeroRunAfter) {
        int zeros = 0;
        while (i < lens.size() && zeros < 3 && lens[i] == 0) ++i, ++zeros;
        Put(2, static_cast<uint32_t>(zeros));
      }
    }
  }
  std::string Finish() {
    std::string out = bytes_;
    if (count_) out += static_cast<char>(acc_ << (8 - count_));
    return out;
  }

 private:
  std::string bytes_;
  uint32_t acc_ = 0;
  int count_ = 0;
};

// One block that decodes to "abcabcabcabc": literals a, b, c (codes 00, 01,
// 10) and a match of 9 at distance 3 (code 11, distance symbol 2 plus one
// extra bit). The knobs break it in one place each.
struct Knobs {
  uint32_t symbols = 4;
  std::vector<int> codeLengthLens = {0, 0, 1, 0, 1};  // symbols 2 ("run") and 4 ("length 2")
  int extraLiteral = 0;                               // more length-2 literals: an over-full code
  uint32_t secondRun = 162 - 20;                      // 9-bit run of zeros before symbol 262
  int distanceSymbol = 2;
  int distanceBits = 4;
};

std::string Stream(const Knobs &k) {
  BitWriter w;
  w.Put(16, k.symbols);
  w.Lengths(5, k.codeLengthLens, 3);
  w.Put(9, 263);
  w.Put(1, 0);  // 97 zero lengths
  w.Put(9, 97 - 20);
  for (int i = 0; i < 3 + k.extraLiteral; ++i) w.Put(1, 1);
  w.Put(1, 0);  // zeros up to symbol 262 (a match of 9)
  w.Put(9, k.secondRun - k.extraLiteral);
  w.Put(1, 1);
  w.Put(k.distanceBits, 0);  // a distance code of one symbol, in no bits
  w.Put(k.distanceBits, static_cast<uint32_t>(k.distanceSymbol));
  w.Put(2, 0);
  w.Put(2, 1);
  w.Put(2, 2);
  w.Put(2, 3);
  w.Put(1, 0);
  return w.Finish();
}

TEST(LzhPlugin, DecodesAHandMadeBlockAndRejectsEachWayOfBreakingIt) {
  REQUIRE_PLUGIN();
  const std::string plain = "abcabcabcabc";
  struct Case {
    const char *what;
    const char *method;
    std::function<void(Knobs &)> change;
    uint32_t origSize;
    int rc;
  } cases[] = {
      {"valid -lh5-", "-lh5-", [](Knobs &) {}, 12, 0},
      {"valid -lh6-", "-lh6-", [](Knobs &k) { k.distanceBits = 5; }, 12, 0},
      {"valid -lh7-", "-lh7-", [](Knobs &k) { k.distanceBits = 5; }, 12, 0},
      {"valid -lh4-", "-lh4-", [](Knobs &) {}, 12, 0},
      {"valid -lhx-", "-lhx-", [](Knobs &k) { k.distanceBits = 5; }, 12, 0},
      {"incomplete code-length code", "-lh5-",
       [](Knobs &k) {
         k.codeLengthLens = {0, 0, 1, 0, 2};
       },
       12, 3},
      {"code length above 16", "-lh5-",
       [](Knobs &k) {
         k.codeLengthLens = {0, 0, 17, 0, 1};
       },
       12, 3},
      {"more code-length codes than exist", "-lh5-",
       [](Knobs &k) { k.codeLengthLens.resize(20, 0), k.codeLengthLens[19] = 1; }, 12, 3},
      {"over-full literal code", "-lh5-", [](Knobs &k) { k.extraLiteral = 2; }, 12, 3},
      {"zero run past the literal table", "-lh5-", [](Knobs &k) { k.secondRun = 511; }, 12, 3},
      {"distance symbol outside the window", "-lh5-", [](Knobs &k) { k.distanceSymbol = 14; }, 12,
       3},
      {"distance symbol outside -lh7-'s window", "-lh7-",
       [](Knobs &k) { k.distanceBits = 5, k.distanceSymbol = 17; }, 12, 3},
      {"distance symbol outside -lhx-'s window", "-lhx-",
       [](Knobs &k) { k.distanceBits = 5, k.distanceSymbol = 21; }, 12, 3},
      {"empty block", "-lh5-", [](Knobs &k) { k.symbols = 0; }, 12, 3},
      {"data ends before the member does", "-lh5-", [](Knobs &k) { k.symbols = 40; }, 40, 3},
      {"match runs past the declared size", "-lh5-", [](Knobs &) {}, 8, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Knobs k;
    c.change(k);
    TempDir sandbox;
    std::string archive = sandbox.Path() + "\\s.lzh";
    std::string expected = plain.substr(0, c.origSize);
    EXPECT_TRUE(WriteFileBytes(
        archive, Level0Member(c.method, "s.txt", Stream(k), c.origSize, Crc16(expected)) +
                     std::string(1, '\0')));
    std::string dest = sandbox.Folder("out");
    EXPECT_EQ(ExtractToDir(archive, 0, dest), c.rc);
    std::string mem;
    EXPECT_EQ(ExtractToMemory(archive, 0, &mem), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(ReadFileBytes(dest + "\\s.txt"), plain);
      EXPECT_EQ(mem.substr(0, plain.size()), plain);
    } else {
      EXPECT_TRUE(ListDir(dest).empty());
    }
  }
}

TEST(LzhPlugin, AStreamThatExpandsPastTheDeclaredSizeStopsThere) {
  REQUIRE_PLUGIN();
  // Every table holds one symbol coded in no bits: 65535 matches of 256
  // bytes from a handful of input bytes.
  BitWriter w;
  w.Put(16, 65535);
  w.Put(5, 0), w.Put(5, 0);
  w.Put(9, 0), w.Put(9, 509);
  w.Put(4, 0), w.Put(4, 0);
  std::string bomb = w.Finish();
  TempDir sandbox;
  for (uint32_t declared : {1000u, 0x7FFFFFF0u}) {
    SCOPED_TRACE(declared);
    std::string archive = sandbox.Path() + "\\bomb.lzh";
    EXPECT_TRUE(WriteFileBytes(
        archive, Level0Member("-lh5-", "b.txt", bomb, declared, 0) + std::string(1, '\0')));
    std::string dest = sandbox.Folder("out");
    EXPECT_NE(ExtractToDir(archive, 0, dest), 0);
    EXPECT_TRUE(ListDir(dest).empty());
    std::string mem;
    EXPECT_NE(ExtractToMemory(archive, 0, &mem), 0);
  }
}

TEST(LzhPlugin, AMemberLargerThanTheFirstMemoryBlockStillComesOutWhole) {
  REQUIRE_PLUGIN();
  // Two blocks of 65535 matches of 256 bytes at distance 1, from the
  // spaces the window starts with: 32 MiB from 13 bytes, past the 16 MiB
  // the plug-in takes at first.
  BitWriter w;
  for (int b = 0; b < 2; ++b) {
    w.Put(16, 65535);
    w.Put(5, 0), w.Put(5, 0);
    w.Put(9, 0), w.Put(9, 509);
    w.Put(4, 0), w.Put(4, 0);
  }
  const std::string expected(2u * 65535u * 256u, ' ');
  TempDir sandbox;
  std::string archive = sandbox.Path() + "\\spaces.lzh";
  EXPECT_TRUE(WriteFileBytes(archive,
                             Level0Member("-lh5-", "spaces.txt", w.Finish(),
                                          static_cast<uint32_t>(expected.size()), Crc16(expected)) +
                                 std::string(1, '\0')));
  std::string mem;
  ASSERT_EQ(ExtractToMemory(archive, 0, &mem), 0);
  EXPECT_TRUE(mem == expected);
}

// Blocks whose three tables hold one symbol each, every symbol then coded in
// no bits: the decoder produces each such block as one run.
struct RunBlock {
  uint32_t count;   // symbols in the block
  uint32_t symbol;  // a literal (below 256) or a match of symbol - 253 bytes
  uint32_t dist;    // distance symbol 0 or 1: one or two bytes back
};

std::string RunStream(const std::vector<RunBlock> &blocks, int pbits) {
  BitWriter w;
  for (const RunBlock &b : blocks) {
    w.Put(16, b.count);
    w.Put(5, 0), w.Put(5, 0);
    w.Put(9, 0), w.Put(9, b.symbol);
    w.Put(pbits, 0), w.Put(pbits, b.dist);
  }
  return w.Finish();
}

// What those blocks decode to, symbol by symbol; the window starts as spaces.
std::string RunReference(const std::vector<RunBlock> &blocks) {
  std::string out;
  for (const RunBlock &b : blocks) {
    for (uint32_t k = 0; k < b.count; ++k) {
      if (b.symbol < 256) {
        out += static_cast<char>(b.symbol);
        continue;
      }
      const size_t back = b.dist + 1;
      for (uint32_t n = 0; n < b.symbol - 253; ++n)
        out += out.size() >= back ? out[out.size() - back] : ' ';
    }
  }
  return out;
}

TEST(LzhPlugin, OneSymbolBlocksComeOutAsRunsOfTheRightBytes) {
  REQUIRE_PLUGIN();
  const std::vector<RunBlock> blocks = {
      {3, 'a', 0},  {1, 'b', 0},    {1000, 509, 1}, {2, 'c', 0},
      {70, 300, 0}, {5000, 256, 1}, {1, 'z', 0},    {2, 260, 1},
  };
  const std::string expected = RunReference(blocks);
  for (const char *method : {"-lh4-", "-lh5-", "-lh6-", "-lh7-", "-lhx-"}) {
    SCOPED_TRACE(method);
    const int pbits = std::string(method) <= "-lh5-" ? 4 : 5;
    TempDir sandbox;
    std::string archive = sandbox.Path() + "\\runs.lzh";
    EXPECT_TRUE(WriteFileBytes(
        archive, Level0Member(method, "runs.txt", RunStream(blocks, pbits),
                              static_cast<uint32_t>(expected.size()), Crc16(expected)) +
                     std::string(1, '\0')));
    std::string mem;
    ASSERT_EQ(ExtractToMemory(archive, 0, &mem), 0);
    EXPECT_TRUE(mem == expected);
    // Declared one byte short: the last match does not fit.
    const std::string shorter = expected.substr(0, expected.size() - 1);
    EXPECT_TRUE(WriteFileBytes(archive,
                               Level0Member(method, "runs.txt", RunStream(blocks, pbits),
                                            static_cast<uint32_t>(shorter.size()), Crc16(shorter)) +
                                   std::string(1, '\0')));
    EXPECT_EQ(ExtractToMemory(archive, 0, &mem), 3);
  }
}

TEST(LzhPlugin, ADeclaredSizeThePackedDataCannotReachIsRefusedBeforeDecoding) {
  REQUIRE_PLUGIN();
  // 300 blocks of 65535 matches of 256 spaces: 2 KiB of data that really
  // decode to 5 GB, under a 64-bit size (extended header 0x42) of 1 TiB,
  // which the 2 KiB could never reach (a block takes 52 bits at least and
  // gives 16,776,960 bytes at most). Refused before a byte is decoded or a
  // block of that size is asked for, to memory and to a folder.
  const std::vector<RunBlock> blocks(300, RunBlock{65535, 509, 0});
  const std::string data = RunStream(blocks, 4);
  std::string sizes;
  Put32(sizes, static_cast<uint32_t>(data.size())), Put32(sizes, 0);
  Put32(sizes, 0), Put32(sizes, 256);  // 1 TiB
  TempDir sandbox;
  std::string archive = sandbox.Path() + "\\bomb.lzh";
  EXPECT_TRUE(
      WriteFileBytes(archive, ExtendedMember(2, "", {{0x01, "bomb.bin"}, {0x42, sizes}}, data,
                                             static_cast<uint32_t>(data.size()), true, "-lh5-") +
                                  std::string(1, '\0')));
  std::vector<spi::FileInfo> recs;
  ASSERT_EQ(List(archive, &recs), 0);
  ASSERT_EQ(recs.size(), 1u);
  std::string mem;
  EXPECT_EQ(ExtractToMemory(archive, recs[0].position, &mem), 3);
  std::string dest = sandbox.Folder("out");
  EXPECT_EQ(ExtractToDir(archive, recs[0].position, dest), 3);
  EXPECT_TRUE(ListDir(dest).empty());

  // The most one block can give, declared for one block: it comes out.
  const std::vector<RunBlock> one(1, RunBlock{65535, 509, 0});
  const std::string spaces(65535u * 256u, ' ');
  EXPECT_TRUE(
      WriteFileBytes(archive, Level0Member("-lh5-", "one.bin", RunStream(one, 4),
                                           static_cast<uint32_t>(spaces.size()), Crc16(spaces)) +
                                  std::string(1, '\0')));
  ASSERT_EQ(ExtractToMemory(archive, 0, &mem), 0);
  EXPECT_TRUE(mem == spaces);
  // One byte more than 7 bytes of data can give.
  EXPECT_TRUE(WriteFileBytes(
      archive, Level0Member("-lh5-", "one.bin", RunStream(one, 4),
                            static_cast<uint32_t>(spaces.size() + 1), Crc16(spaces + " ")) +
                   std::string(1, '\0')));
  EXPECT_EQ(ExtractToMemory(archive, 0, &mem), 3);
}

// --- Older methods and header level 3 (tests/data/lzh/make_old.sh): archives
// jLHA, the library under jlha, wrote, and hand-made streams that reach what
// encoders seldom do. jlha extracts every member to the bytes of src/ (the
// script checks that), but for the spaces_ archives, whose matches reach
// before the first byte, where jLHA's window holds zeros and the window of
// LHarc, LArc and LHa spaces.
struct OldMember {
  const char *method;
  const char *source;  // under src/, also the member's name
};
struct OldSample {
  const char *file;
  int level;
  std::vector<OldMember> members;
};
const std::vector<OldSample> &OldSamples() {
  static const std::vector<OldSample> v = {
      {"old_lh1.lzh", 1, {{"-lh1-", "runs.bin"}, {"-lh1-", "deep.txt"}}},
      {"hand_lh1.lzh", 0, {{"-lh1-", "hand_lh1.bin"}}},  // its tree rebuilt three times
      {"spaces_lh1.lzh", 0, {{"-lh1-", "spaces_lh1.bin"}}},
      {"old_lh2.lzh", 2, {{"-lh2-", "runs.bin"}, {"-lh2-", "deep.txt"}}},
      {"old_lh3.lzh", 2, {{"-lh3-", "runs.bin"}, {"-lh3-", "deep.txt"}}},
      {"old_lh4.lzh", 1, {{"-lh4-", "runs.bin"}, {"-lh4-", "deep.txt"}}},
      {"h3_lh5.lzh", 3, {{"-lh5-", "runs.bin"}, {"-lh5-", "deep.txt"}}},
      {"old_lzs.lzh", 0, {{"-lzs-", "runs.bin"}, {"-lzs-", "deep.txt"}}},
      {"hand_lzs.lzh", 0, {{"-lzs-", "hand_lzs.bin"}}},
      {"spaces_lzs.lzh", 0, {{"-lzs-", "spaces_lzs.bin"}}},
      {"old_lz5.lzh", 0, {{"-lz5-", "runs.bin"}, {"-lz5-", "deep.txt"}}},
      {"hand_lz5.lzh", 0, {{"-lz5-", "hand_lz5.bin"}}},  // every part of the preset ring
  };
  return v;
}

const std::string &Source(const char *name) {
  static std::map<std::string, std::string> cache;
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, ReadFileBytes(kData + "src\\" + name)).first;
  return it->second;
}

TEST(LzhPlugin, ReadsTheOlderMethodsAndLevel3AsJlhaExtractsThem) {
  REQUIRE_PLUGIN();
  for (const OldSample &s : OldSamples()) {
    SCOPED_TRACE(s.file);
    const std::string archive = kData + s.file;
    std::string head = ReadFileBytes(archive);
    head.resize(2048);
    EXPECT_NE(spi.isSupported(archive.c_str(), reinterpret_cast<ULONG_PTR>(head.data())), 0);
    std::vector<spi::FileInfo> recs;
    ASSERT_EQ(List(archive, &recs), 0);
    ASSERT_EQ(recs.size(), s.members.size());
    for (size_t i = 0; i < recs.size(); ++i) {
      const OldMember &m = s.members[i];
      const std::string &want = Source(m.source);
      SCOPED_TRACE(m.source);
      ASSERT_FALSE(want.empty());
      EXPECT_EQ(NameOf(recs[i]), m.source);
      EXPECT_EQ(Method(recs[i]), m.method);
      EXPECT_EQ(recs[i].filesize, want.size());
      EXPECT_EQ(recs[i].crc, Crc16(want));
      if (s.level >= 2) {
        EXPECT_EQ(recs[i].timestamp, 1614834368u);
      }
      std::string mem;
      ASSERT_EQ(ExtractToMemory(archive, recs[i].position, &mem), 0);
      EXPECT_TRUE(mem == want)
          << "differs from byte "
          << std::distance(want.begin(),
                           std::mismatch(want.begin(), want.end(), mem.begin(), mem.end()).first);
      TempDir dest;
      ASSERT_EQ(ExtractToDir(archive, recs[i].position, dest.Path()), 0);
      EXPECT_EQ(ListDir(dest.Path()), std::vector<std::string>{m.source});
      EXPECT_TRUE(ReadFileBytes(dest.Path() + "\\" + m.source) == want);
    }
  }
}

TEST(LzhPlugin, TheMostTheLArcMethodsCanGiveComesOutAndOneByteMoreIsRefused) {
  REQUIRE_PLUGIN();
  // -lz5-: a flag byte and eight matches of 18 bytes from the preset ring's
  // zeros (position 3840): 144 bytes from 17. -lzs-: one match of 17 of the
  // spaces before the start, in 16 bits. -lz4- is stored.
  std::string lz5(1, '\0');
  for (int i = 0; i < 8; ++i) lz5 += std::string("\x00\xff", 2);
  const std::string lzs("\x00\x0f", 2);
  struct Case {
    const char *method;
    std::string packed;
    std::string plain;
  } cases[] = {
      {"-lz5-", lz5, std::string(144, '\0')},
      {"-lzs-", lzs, std::string(17, ' ')},
      {"-lz4-", "hello", "hello"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.method);
    TempDir sandbox;
    const std::string archive = sandbox.Path() + "\\max.lzh";
    EXPECT_TRUE(WriteFileBytes(
        archive, Level0Member(c.method, "m.bin", c.packed, static_cast<uint32_t>(c.plain.size()),
                              Crc16(c.plain)) +
                     std::string(1, '\0')));
    std::string mem;
    ASSERT_EQ(ExtractToMemory(archive, 0, &mem), 0);
    EXPECT_EQ(mem, c.plain);
    const std::string more = c.plain + c.plain.substr(0, 1);
    EXPECT_TRUE(WriteFileBytes(
        archive,
        Level0Member(c.method, "m.bin", c.packed, static_cast<uint32_t>(more.size()), Crc16(more)) +
            std::string(1, '\0')));
    EXPECT_EQ(ExtractToMemory(archive, 0, &mem), 3);
    std::string dest = sandbox.Folder("out");
    EXPECT_EQ(ExtractToDir(archive, 0, dest), 3);
    EXPECT_TRUE(ListDir(dest).empty());
  }
}

// A MacLHA member as MacBinary: the 128-byte header, the data fork, the
// resource fork, each padded with zeros to a multiple of 128 (or the forks
// back to back and only the end padded).
std::string MacBinary(const std::string &name, const std::string &dataFork,
                      const std::string &resourceFork, bool padEachFork = true) {
  auto be32 = [](std::string &h, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  std::string h(128, '\0');
  h[1] = static_cast<char>(name.size());
  h.replace(2, name.size(), name);
  h.replace(0x41, 8, "TEXTttxt");
  be32(h, 0x53, static_cast<uint32_t>(dataFork.size()));
  be32(h, 0x57, static_cast<uint32_t>(resourceFork.size()));
  be32(h, 0x5B, 3700000000u);
  be32(h, 0x5F, 3700000000u);
  auto padded = [](std::string s) { return s + std::string((128 - s.size() % 128) % 128, '\0'); };
  if (!padEachFork) return padded(h + dataFork + resourceFork);
  return h + padded(dataFork) + padded(resourceFork);
}

// -lz5- of nothing but literals: a flag byte of ones before each eight.
std::string Lz5Literals(const std::string &plain) {
  std::string out;
  for (size_t i = 0; i < plain.size(); i += 8) out += '\xff' + plain.substr(i, 8);
  return out;
}

TEST(LzhPlugin, AMacLhaMemberIsItsDataForkOnlyWhenItsMacBinaryHeaderIsMacLhas) {
  REQUIRE_PLUGIN();
  const std::string data = "The data fork of a Mac file\r";
  const std::string rsrc(300, 'R');
  const std::string mac = MacBinary("mac.txt", data, rsrc);
  std::string macII = mac;
  macII[0x7A] = '\x81';  // a MacBinary II field: not what MacLHA writes
  std::string oddName = mac;
  oddName[2 + 7 + 3] = 'x';  // a byte in the name's field after the name
  struct Case {
    const char *what;
    char os;
    const char *method;
    std::string plain;  // the member's bytes
    std::string file;   // what the member's file holds
    bool goodCrc;
  } cases[] = {
      {"MacLHA's data fork", 'm', "-lh0-", mac, data, true},
      {"MacLHA's data fork, compressed", 'm', "-lz5-", mac, data, true},
      {"the forks back to back", 'm', "-lh0-", MacBinary("mac.txt", data, rsrc, false), data, true},
      {"no data fork: the resource fork", 'm', "-lh0-", MacBinary("mac.txt", "", rsrc), rsrc, true},
      {"an empty file", 'm', "-lh0-", MacBinary("mac.txt", "", ""), "", true},
      {"another system", 'M', "-lh0-", mac, mac, true},
      {"another name", 'm', "-lh0-", MacBinary("other.txt", data, rsrc),
       MacBinary("other.txt", data, rsrc), true},
      {"a name with bytes after it", 'm', "-lh0-", oddName, oddName, true},
      {"a MacBinary II header", 'm', "-lh0-", macII, macII, true},
      {"forks that do not fill the member", 'm', "-lh0-", mac + std::string(128, '\0'),
       mac + std::string(128, '\0'), true},
      {"shorter than a MacBinary header", 'm', "-lh0-", mac.substr(0, 100), mac.substr(0, 100),
       true},
      {"a CRC that does not match", 'm', "-lh0-", mac, "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string packed = std::string(c.method) == "-lz5-" ? Lz5Literals(c.plain) : c.plain;
    const int crc = Crc16(c.plain) ^ (c.goodCrc ? 0 : 0x4000);
    TempDir sandbox;
    const std::string archive = sandbox.Path() + "\\mac.lzh";
    EXPECT_TRUE(WriteFileBytes(
        archive, ExtendedMember(1, "mac.txt", {}, packed, static_cast<uint32_t>(c.plain.size()),
                                true, c.method, c.os, 0, crc) +
                     StoredArchive("after.txt", "after")));
    std::vector<spi::FileInfo> recs;
    ASSERT_EQ(List(archive, &recs), 0);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(NameOf(recs[0]), "mac.txt");
    EXPECT_EQ(NameOf(recs[1]), "after.txt");
    spi::FileInfo info;
    ASSERT_EQ(spi.getFileInfo(archive.c_str(), 0, "mac.txt", 0, &info), 0);
    EXPECT_EQ(info.filesize, recs[0].filesize);
    std::string mem;
    std::string dest = sandbox.Folder("out");
    if (!c.goodCrc) {
      EXPECT_EQ(ExtractToMemory(archive, recs[0].position, &mem), 3);
      EXPECT_EQ(ExtractToDir(archive, recs[0].position, dest), 3);
      EXPECT_TRUE(ListDir(dest).empty());
      continue;
    }
    EXPECT_EQ(recs[0].filesize, c.file.size());
    ASSERT_EQ(ExtractToMemory(archive, recs[0].position, &mem), 0);
    EXPECT_EQ(mem.substr(0, c.file.size()), c.file);
    EXPECT_EQ(mem.size(), std::max<size_t>(c.file.size(), 1));
    ASSERT_EQ(ExtractToDir(archive, recs[0].position, dest), 0);
    EXPECT_EQ(ReadFileBytes(dest + "\\mac.txt"), c.file);
  }
}

// The name in a MacBinary header is the member's whole last component: a
// second byte 0x5C is no separator. "表x" (95 5C 78) is no file named "x" in
// a folder, so a header naming "x" is not its own and the member is its
// bytes; "x" in the folder 表 is that file, and is its data fork.
TEST(LzhPlugin, AMacBinaryHeaderNamesTheWholeLastComponent) {
  REQUIRE_PLUGIN();
  const std::string data = "The data fork\r";
  const std::string mac = MacBinary("x", data, std::string(200, 'R'));
  const struct {
    const char *what;
    std::string stored, path, name, file;
  } cases[] = {
      {"a name ending in x after a 5C second byte", "\x95\x5Cx", "", "\x95\x5Cx", mac},
      {"x in a folder ending in a 5C second byte", "\x95\x5C\\x", "\x95\x5C", "x", data},
      {"x in a folder, 0xFF its separator", "\x83\x5C\xFFx", "\x83\x5C", "x", data},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir sandbox;
    const std::string archive = sandbox.Path() + "\\mac.lzh";
    ASSERT_TRUE(WriteFileBytes(
        archive, ExtendedMember(1, c.stored, {}, mac, static_cast<uint32_t>(mac.size()), true,
                                "-lh0-", 'm') +
                     StoredArchive("after.txt", "after")));
    std::vector<spi::FileInfo> recs;
    ASSERT_EQ(List(archive, &recs), 0);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(PathOf(recs[0]), c.path);
    EXPECT_EQ(NameOf(recs[0]), c.name);
    EXPECT_EQ(recs[0].filesize, c.file.size());
    std::string mem;
    ASSERT_EQ(ExtractToMemory(archive, recs[0].position, &mem), 0);
    EXPECT_EQ(mem, c.file);
    const std::string dest = sandbox.Folder("out");
    ASSERT_EQ(ExtractToDir(archive, recs[0].position, dest), 0);
    EXPECT_EQ(ReadFileBytes(dest + "\\" + c.name), c.file);
  }
}

// Each damaged copy gives an error or exactly the original members; never
// a crash, a hang, different bytes or a file outside the target directory.
struct DamageSample {
  const char *file;
  int level;
  std::vector<const std::string *> contents;  // each member's, in order
};

std::vector<DamageSample> JlhaDamageSamples() {
  std::vector<DamageSample> out;
  for (const Sample &s : kSamples) {
    DamageSample d{s.file, s.level, {}};
    for (const ExpectedMember &m : kMembers) d.contents.push_back(&Content(m));
    out.push_back(d);
  }
  return out;
}

std::vector<DamageSample> OldDamageSamples() {
  std::vector<DamageSample> out;
  for (const OldSample &s : OldSamples()) {
    DamageSample d{s.file, s.level, {}};
    for (const OldMember &m : s.members) d.contents.push_back(&Source(m.source));
    out.push_back(d);
  }
  return out;
}

class Damage : public ::testing::TestWithParam<DamageSample> {};

struct Outcome {
  bool anyError = false;
  std::vector<spi::FileInfo> recs;
};

// Lists the damaged archive and extracts the member whose stretch (from
// its header to the next member's) holds the damaged byte: the others read
// bytes that are as they were.
Outcome TryDamaged(const std::string &archive, const std::string &sandbox, bool toFiles,
                   uint64_t damagedAt, const std::vector<const std::string *> &contents) {
  Outcome o;
  if (List(archive, &o.recs) != 0) {
    o.anyError = true;
    return o;
  }
  for (size_t i = 0; i < o.recs.size(); ++i) {
    bool last = i + 1 == o.recs.size();
    if (damagedAt < o.recs[i].position || (!last && damagedAt >= o.recs[i + 1].position)) continue;
    bool ok = false;
    if (toFiles) {
      std::string dest = sandbox + "\\out";
      CreateDirectoryA(dest.c_str(), nullptr);
      ok = ExtractToDir(archive, o.recs[i].position, dest) == 0;
      std::vector<std::string> files = ListDir(dest);
      if (ok) {
        EXPECT_EQ(files.size(), 1u);
        if (i < contents.size() && files.size() == 1) {
          EXPECT_TRUE(ReadFileBytes(dest + "\\" + files[0]) == *contents[i]);
        }
      } else {
        EXPECT_TRUE(files.empty()) << "a failed extraction left a file";
      }
      for (const std::string &f : files) DeleteFileA((dest + "\\" + f).c_str());
    } else {
      std::string mem;
      ok = ExtractToMemory(archive, o.recs[i].position, &mem) == 0;
      if (ok && i < contents.size()) {
        const std::string &want = *contents[i];
        EXPECT_EQ(mem.size(), std::max<size_t>(want.size(), 1));
        EXPECT_EQ(mem.substr(0, want.size()), want);
      }
    }
    if (!ok) o.anyError = true;
  }
  std::vector<std::string> top = ListDir(sandbox);
  for (const std::string &n : top)
    EXPECT_TRUE(n == "out" || n == "damaged.lzh") << "unexpected " << n;
  return o;
}

TEST_P(Damage, TruncatedCopiesFailOrKeepOnlyWholeMembers) {
  REQUIRE_PLUGIN();
  const std::string original = ReadFileBytes(kData + GetParam().file);
  std::vector<spi::FileInfo> full;
  ASSERT_EQ(List(kData + GetParam().file, &full), 0);
  TempDir sandbox;
  const std::string archive = sandbox.Path() + "\\damaged.lzh";
  std::set<size_t> lengths;
  for (size_t n = 0; n < original.size(); n += 127) lengths.insert(n);
  for (const spi::FileInfo &r : full)
    for (size_t d = 0; d < 40; ++d) lengths.insert(r.position + d);
  lengths.insert(original.size() - 1);
  for (size_t n : lengths) {
    if (n >= original.size()) continue;
    SCOPED_TRACE(n);
    EXPECT_TRUE(WriteFileBytes(archive, original.substr(0, n)));
    Outcome o = TryDamaged(archive, sandbox.Path(), n % 3 == 0, n, GetParam().contents);
    if (o.anyError) continue;
    // No error: the cut fell between members, and what is listed is the
    // archive's first members, unchanged.
    ASSERT_LE(o.recs.size(), full.size());
    for (size_t i = 0; i < o.recs.size(); ++i) EXPECT_EQ(Describe(o.recs[i]), Describe(full[i]));
    // A member cut inside its header or its data is never delivered.
    for (size_t i = 0; i < full.size(); ++i) {
      if (n >= full[i].position && n < full[i].position + 22 + full[i].compsize) {
        EXPECT_LE(o.recs.size(), i) << "member " << i << " was cut";
      }
    }
  }
}

TEST_P(Damage, BitFlippedCopiesFailOrGiveTheOriginalBytes) {
  REQUIRE_PLUGIN();
  const std::string original = ReadFileBytes(kData + GetParam().file);
  std::vector<spi::FileInfo> full;
  ASSERT_EQ(List(kData + GetParam().file, &full), 0);
  TempDir sandbox;
  const std::string archive = sandbox.Path() + "\\damaged.lzh";
  std::set<size_t> bits;
  // Every bit of the first 40 bytes of each header, and bits spread over the rest.
  for (const spi::FileInfo &r : full)
    for (size_t b = 0; b < 40 * 8; b += 3) bits.insert(r.position * 8 + b);
  for (size_t b = 5; b < original.size() * 8; b += 8 * 197 + 1) bits.insert(b);
  bits.insert(original.size() * 8 - 1);
  int silent = 0;
  for (size_t bit : bits) {
    if (bit >= original.size() * 8) continue;
    SCOPED_TRACE(bit);
    std::string copy = original;
    copy[bit / 8] = static_cast<char>(copy[bit / 8] ^ (1 << (bit % 8)));
    EXPECT_TRUE(WriteFileBytes(archive, copy));
    Outcome o = TryDamaged(archive, sandbox.Path(), bit % 4 == 0, bit / 8, GetParam().contents);
    if (o.anyError) continue;
    // No error: the bit was one nothing reads (padding after a stream's
    // last code), so the data is as in the original. Levels 1 and 2 keep
    // their header CRC in an optional extended header: a flip of that
    // header's type byte turns the CRC into a name or directory nobody
    // checks, so there the names may change; the rest may not.
    ++silent;
    ASSERT_EQ(o.recs.size(), full.size());
    const bool namesProtected = GetParam().level == 0;
    for (size_t i = 0; i < full.size(); ++i)
      EXPECT_EQ(Describe(o.recs[i], namesProtected), Describe(full[i], namesProtected));
  }
  RecordProperty("silent_flips", silent);
}

std::string DamageName(const ::testing::TestParamInfo<DamageSample> &p) {
  std::string n = p.param.file;
  return n.substr(0, n.find('.'));
}
INSTANTIATE_TEST_SUITE_P(Samples, Damage, ::testing::ValuesIn(JlhaDamageSamples()), DamageName);
INSTANTIATE_TEST_SUITE_P(Older, Damage, ::testing::ValuesIn(OldDamageSamples()), DamageName);

}  // namespace
