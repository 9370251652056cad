// The TAR / TAR.GZ plug-in, loaded with LoadLibraryA and called through its
// exports as the host calls it, over samples made by GNU tar and gzip
// (tests/data/tar/make.sh; manifest.txt holds what each listing must show).
#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spi/common/spi_api.h"
#include "tests/test_bytes.h"
#include "tests/test_deflate.h"
#include "tests/test_files.h"
#include "tests/test_plugin.h"

namespace {

const uint32_t kMtime = 1612325106;  // make.sh: 2021-02-03 04:05:06Z

std::string DataPath(const std::string &name) {
  return std::string(ARCLUME_TESTDATA) + "\\tar\\" + name;
}

// The plug-in, loaded for the life of one object, as the host loads it for
// one call.
struct Plugin : TestPlugin {
  Plugin() : TestPlugin("axaltar.spi") {}
};

using Rec = ListedMember;

int List(const std::string &archive, std::vector<Rec> *out, LONG_PTR offset = 0) {
  Plugin p;
  auto gai = p.Get<spi::GetArchiveInfoFn>("GetArchiveInfo");
  HLOCAL h = nullptr;
  int rc = gai(archive.c_str(), offset, 0, &h);
  out->clear();
  if (rc == 0) {
    EXPECT_NE(h, nullptr);
    if (!h) return -1000;
    *out = TakeListing(h);
  } else {
    EXPECT_EQ(h, nullptr);
  }
  return rc;
}

int ListMemory(const std::string &bytes, std::vector<Rec> *out) {
  Plugin p;
  HLOCAL h = nullptr;
  int rc = p.Get<spi::GetArchiveInfoFn>("GetArchiveInfo")(
      bytes.data(), static_cast<LONG_PTR>(bytes.size()), 1, &h);
  out->clear();
  if (rc == 0) *out = TakeListing(h);
  return rc;
}

int GetToFile(const std::string &archive, uint32_t position, const std::string &dest,
              spi::ProgressCallback progress = nullptr, LONG_PTR data = 0) {
  Plugin p;
  return p.Get<spi::GetFileFn>("GetFile")(
      archive.c_str(), static_cast<LONG_PTR>(position), const_cast<char *>(dest.c_str()), 0,
      reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(progress)), data);
}

int GetToMemory(const std::string &archive, uint32_t position, std::string *bytes) {
  Plugin p;
  HLOCAL h = nullptr;
  int rc = p.Get<spi::GetFileFn>("GetFile")(archive.c_str(), static_cast<LONG_PTR>(position),
                                            reinterpret_cast<LPSTR>(&h), 0x100, nullptr, 0);
  bytes->clear();
  if (rc == 0) {
    EXPECT_NE(h, nullptr);
    if (!h) return -1000;
    const char *p2 = static_cast<const char *>(LocalLock(h));
    bytes->assign(p2, LocalSize(h));
    LocalUnlock(h);
    LocalFree(h);
  } else {
    EXPECT_EQ(h, nullptr);
  }
  return rc;
}

uint32_t Crc(const std::string &s) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef *>(s.data()), static_cast<uInt>(s.size())));
}

// The plug-in keeps the random-access indexes of .tar.gz archives in the
// temporary folder, as arclume-tgz-*.idx (what its about box tells the
// user). This program gives the plug-in a temporary folder of its own (TMP
// and TEMP point there while it runs), so that the indexes found there are
// the ones these tests made, and none is left behind.
class OwnTemporaryFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    for (const char *var : {"TMP", "TEMP"}) {
      char value[MAX_PATH * 2];
      const DWORD n = GetEnvironmentVariableA(var, value, sizeof value);
      saved_.push_back(n > 0 && n < sizeof value ? value : "");
    }
    folder_ = std::string(base) + "arclume-tar-test-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder_.c_str(), nullptr);
    SetEnvironmentVariableA("TMP", folder_.c_str());
    SetEnvironmentVariableA("TEMP", folder_.c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableA("TMP", saved_[0].empty() ? nullptr : saved_[0].c_str());
    SetEnvironmentVariableA("TEMP", saved_[1].empty() ? nullptr : saved_[1].c_str());
    RemoveTree(folder_);
  }

 private:
  std::string folder_;
  std::vector<std::string> saved_;
};
::testing::Environment *const kOwnTemp =
    ::testing::AddGlobalTestEnvironment(new OwnTemporaryFolder);

std::string TemporaryFolder() {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  return temp;
}

// The indexes in the temporary folder, by full path.
std::vector<std::string> Indexes() {
  std::vector<std::string> out;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((TemporaryFolder() + "arclume-tgz-*.idx").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      out.push_back(TemporaryFolder() + fd.cFileName);
  while (FindNextFileA(h, &fd));
  FindClose(h);
  return out;
}

// No index of any archive is left: the next extraction or listing of a
// large .tar.gz starts without one.
void RemoveIndexes() {
  for (const std::string &p : Indexes()) DeleteFileA(p.c_str());
}

// The index that is there now and was not in `before` (after RemoveIndexes
// and the listing of one archive: that archive's), or "" when there is none
// or more than one.
std::string NewIndex(const std::vector<std::string> &before = {}) {
  std::vector<std::string> fresh;
  for (const std::string &p : Indexes())
    if (std::find(before.begin(), before.end(), p) == before.end()) fresh.push_back(p);
  return fresh.size() == 1 ? fresh[0] : "";
}

struct Expect {
  std::string name;  // path\name as listed, code page 932
  uint64_t size;
  uint32_t crc;
};

std::map<std::string, std::vector<Expect>> Manifest() {
  std::map<std::string, std::vector<Expect>> m;
  std::string text = ReadFileBytes(DataPath("manifest.txt"));
  size_t i = 0;
  while (i < text.size()) {
    size_t e = text.find('\n', i);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(i, e - i);
    i = e + 1;
    size_t a = line.find('|'), b = line.find('|', a + 1), c = line.find('|', b + 1);
    if (c == std::string::npos) continue;
    std::string hex = line.substr(a + 1, b - a - 1), name;
    for (size_t k = 0; k + 1 < hex.size(); k += 2)
      name += static_cast<char>(std::stoul(hex.substr(k, 2), nullptr, 16));
    m[line.substr(0, a)].push_back(
        {name, std::stoull(line.substr(b + 1, c - b - 1)),
         static_cast<uint32_t>(std::stoul(line.substr(c + 1), nullptr, 16))});
  }
  return m;
}

// The host's extraction order: a folder's own members in listed order, then
// its sub-folders depth first, in the order they were first met.
std::vector<size_t> FolderWalk(const std::vector<Rec> &recs) {
  struct Node {
    std::vector<size_t> members;
    std::vector<std::string> kidsOrder;
    std::map<std::string, Node> kids;
    void Walk(std::vector<size_t> *out) {
      out->insert(out->end(), members.begin(), members.end());
      for (const std::string &k : kidsOrder) kids[k].Walk(out);
    }
  };
  Node root;
  for (size_t i = 0; i < recs.size(); ++i) {
    Node *n = &root;
    std::string p = recs[i].path;
    for (size_t s = 0; !p.empty() && s <= p.size();) {
      size_t e = std::min(p.find('\\', s), p.size());
      std::string part = p.substr(s, e - s);
      if (!n->kids.count(part)) n->kidsOrder.push_back(part);
      n = &n->kids[part];
      s = e + 1;
    }
    n->members.push_back(i);
  }
  std::vector<size_t> out;
  root.Walk(&out);
  return out;
}

// Offset just past the end-of-archive block of a plain tar.
size_t EndOfArchive(const std::string &tar) {
  size_t p = 0;
  while (p + 512 <= tar.size()) {
    const char *h = tar.data() + p;
    if (std::all_of(h, h + 512, [](char c) { return c == 0; })) return p + 512;
    uint64_t size = std::strtoull(std::string(h + 124, 12).c_str(), nullptr, 8);
    if (h[156] >= '1' && h[156] <= '6') size = 0;
    p += 512 + static_cast<size_t>((size + 511) / 512 * 512);
  }
  return tar.size();
}

// Offsets where a member's first header starts in a plain tar ('L', 'K' and
// 'x' headers belong to the member after them), and where its end block is.
std::set<size_t> MemberStarts(const std::string &tar) {
  std::set<size_t> out;
  size_t p = 0;
  bool chained = false;
  while (p + 512 <= tar.size()) {
    const char *h = tar.data() + p;
    if (!chained) out.insert(p);
    if (std::all_of(h, h + 512, [](char c) { return c == 0; })) break;
    uint64_t size = std::strtoull(std::string(h + 124, 12).c_str(), nullptr, 8);
    if (h[156] >= '1' && h[156] <= '6') size = 0;
    chained = h[156] == 'L' || h[156] == 'K' || h[156] == 'x';
    p += 512 + static_cast<size_t>((size + 511) / 512 * 512);
  }
  return out;
}

const Rec *Find(const std::vector<Rec> &recs, const std::string &full) {
  for (const Rec &r : recs)
    if (r.full() == full) return &r;
  return nullptr;
}

// --- Plug-in information and format detection ----------------------------

TEST(TarPluginInfo, ReportsVersionAndPatterns) {
  Plugin p;
  ASSERT_TRUE(p.loaded());
  auto info = p.Get<spi::GetPluginInfoFn>("GetPluginInfo");
  char buf[256];
  struct {
    int n;
    const char *want;
  } cases[] = {{0, "00AM"}, {2, "*.tar"}, {4, "*.tgz;*.gz"}};
  for (auto &c : cases) {
    EXPECT_EQ(info(c.n, buf, sizeof buf), static_cast<int>(strlen(c.want)));
    EXPECT_STREQ(buf, c.want);
  }
  EXPECT_GT(info(1, buf, sizeof buf), 0);
  EXPECT_GT(info(3, buf, sizeof buf), 0);
  EXPECT_GT(info(5, buf, sizeof buf), 0);
  EXPECT_EQ(info(6, buf, sizeof buf), 0);
  EXPECT_EQ(info(0, buf, 3), 2);  // cut to the buffer, NUL kept
  EXPECT_STREQ(buf, "00");
  for (const char *name :
       {"IsSupported", "GetArchiveInfo", "GetFileInfo", "GetFile", "ConfigurationDlg"})
    EXPECT_NE(p.Get<FARPROC>(name), nullptr) << name;
}

TEST(TarIsSupported, TellsTarFromOtherFilesInBothForms) {
  struct {
    const char *file;
    bool want;
  } cases[] = {{"ustar.tar", true},     {"v7.tar", true},     {"gnu.tar", true},
               {"pax.tar", true},       {"gnu.tar.gz", true}, {"pax.tgz", true},
               {"multi.tar.gz", true},  {"big.tgz", true},    {"notar.gz", true},
               {"notes.txt.gz", true},  {"lone2.gz", true},   {"empty.gz", true},
               {"manifest.txt", false}, {"make.sh", false}};
  Plugin p;
  auto is = p.Get<spi::IsSupportedFn>("IsSupported");
  for (auto &c : cases) {
    std::string path = DataPath(c.file);
    // The host's form: its own handle, opened with no sharing.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.file;
    LARGE_INTEGER at, now;
    at.QuadPart = 7;
    SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
    EXPECT_EQ(is(path.c_str(), reinterpret_cast<ULONG_PTR>(h)) != 0, c.want)
        << c.file << " (handle)";
    LARGE_INTEGER zero = {};
    SetFilePointerEx(h, zero, &now, FILE_CURRENT);
    EXPECT_EQ(now.QuadPart, 7) << c.file << ": the caller's file pointer moved";
    CloseHandle(h);
    // The buffer form: the first 2 KiB.
    std::string head = ReadFileBytes(path);
    head.resize(2048, '\0');
    EXPECT_EQ(is(path.c_str(), reinterpret_cast<ULONG_PTR>(head.data())) != 0, c.want)
        << c.file << " (buffer)";
  }
}

// --- Listing --------------------------------------------------------------

TEST(TarListing, MatchesTheManifestForEverySample) {
  for (auto &kv : Manifest()) {
    SCOPED_TRACE(kv.first);
    std::vector<Rec> recs;
    ASSERT_EQ(List(DataPath(kv.first), &recs), 0);
    ASSERT_EQ(recs.size(), kv.second.size());
    uint32_t prev = 0;
    for (size_t i = 0; i < recs.size(); ++i) {
      EXPECT_EQ(recs[i].full(), kv.second[i].name);
      EXPECT_EQ(recs[i].filesize, kv.second[i].size) << kv.second[i].name;
      EXPECT_EQ(recs[i].position % 512, 0u);
      if (i) {
        EXPECT_GT(recs[i].position, prev);
      }
      prev = recs[i].position;
      EXPECT_GT(recs[i].compsize, 0u);
    }
  }
}

TEST(TarListing, HeaderFormatsNamesAndTimes) {
  std::vector<Rec> recs;
  // ustar: a path over 100 bytes is split into the prefix field.
  ASSERT_EQ(List(DataPath("ustar.tar"), &recs), 0);
  const Rec *r = Find(recs, "dir1\\" + std::string(60, 'd') + "\\" + std::string(50, 'n') + ".txt");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->method, "ustar");
  EXPECT_EQ(r->timestamp, kMtime);
  // Symbolic links, directories: no members. hello.txt was archived as a
  // hard link to hardlink.txt (sorted first), which holds the data: it is
  // listed as a file of its own, as the tools extract it.
  EXPECT_EQ(Find(recs, "dir1\\link-to-hello"), nullptr);
  EXPECT_EQ(Find(recs, "dir1"), nullptr);
  ASSERT_NE(Find(recs, "dir1\\hardlink.txt"), nullptr);
  ASSERT_NE(Find(recs, "hello.txt"), nullptr);
  EXPECT_EQ(Find(recs, "hello.txt")->filesize, 12u);
  EXPECT_EQ(Find(recs, "hello.txt")->method, "ustar");

  // GNU: a name over 100 bytes ('L'), a long link target ('K', skipped).
  ASSERT_EQ(List(DataPath("gnu.tar"), &recs), 0);
  r = Find(recs, std::string(120, 'L') + ".txt");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->method, "gnu");
  EXPECT_EQ(Find(recs, "dir1\\long-link"), nullptr);

  ASSERT_EQ(List(DataPath("gnu.tar.gz"), &recs), 0);
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs[0].method, "gnu.gz");

  ASSERT_EQ(List(DataPath("v7.tar"), &recs), 0);
  ASSERT_NE(Find(recs, "dir1\\nested\\deep.bin"), nullptr);
  EXPECT_EQ(Find(recs, "dir1\\nested\\deep.bin")->method, "v7");

  // pax: UTF-8 paths in code page 932; é has no place there and becomes "_".
  for (const char *arc : {"pax.tar", "pax.tgz"}) {
    ASSERT_EQ(List(DataPath(arc), &recs), 0) << arc;
    r = Find(recs, "\x93\xfa\x96\x7b\x8c\xea\\\x83\x74\x83\x40\x83\x43\x83\x8b.txt");
    ASSERT_NE(r, nullptr) << arc;
    EXPECT_EQ(r->path, "\x93\xfa\x96\x7b\x8c\xea");
    EXPECT_EQ(r->method, std::string(arc) == "pax.tar" ? "pax" : "pax.gz");
    EXPECT_NE(Find(recs, "caf_.txt"), nullptr) << arc;
  }

  // Shift-JIS bytes kept: 表 and ソ end in 0x5C, which is no separator there.
  ASSERT_EQ(List(DataPath("sjis.tar"), &recs), 0);
  r = Find(recs, "\x95\x5c\\\x83\x5c.txt");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->path, "\x95\x5c");
  EXPECT_EQ(r->name, "\x83\x5c.txt");
  EXPECT_NE(Find(recs, "\xc3\xbd\xc4.txt"), nullptr);  // half-width katakana: single bytes

  // UTF-8 names of a GNU header (tar on Linux) come in code page 932, and
  // the file is written under that name.
  ASSERT_EQ(List(DataPath("utf8.tar"), &recs), 0);
  r = Find(recs,
           "\x93\xfa\x96{\x8c\xea\\\x83"
           "e\x83X\x83g.txt");  // 日本語\テスト.txt
  ASSERT_NE(r, nullptr);
  {
    TempDir box;
    std::string dest = box.Folder("out");
    ASSERT_EQ(GetToFile(DataPath("utf8.tar"), r->position, dest), 0);
    EXPECT_EQ(ReadFileBytes(dest + "\\\x83"
                                   "e\x83X\x83g.txt"),
              "nihongo\n");
  }

  // A pax size= record rules over a header size of 0; the member after it
  // is found, so the data was skipped by that size.
  ASSERT_EQ(List(DataPath("pax_size.tar"), &recs), 0);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[1].name, "sized.txt");
  EXPECT_EQ(recs[1].filesize, 25u);
  EXPECT_EQ(recs[2].name, "after.txt");

  // pax names that are no UTF-8 are the archive's bytes, as ustar names
  // are: 表示.txt under hdrcharset=BINARY, ソ表.txt without it.
  ASSERT_EQ(List(DataPath("paxbin.tar"), &recs), 0);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].full(), "\x95\x5c\x8e\xa6.txt");
  EXPECT_EQ(recs[1].full(), "\x83\x5c\x95\x5c.txt");

  // The names of sparse files are their own, not GNU tar's
  // GNUSparseFile.NNNN folder.
  for (const char *arc : {"sparse_gnu.tar", "sparse_pax0.0.tar", "sparse_pax0.1.tar",
                          "sparse_pax1.0.tar", "sparse_pax1.0.tar.gz"}) {
    ASSERT_EQ(List(DataPath(arc), &recs), 0) << arc;
    ASSERT_EQ(recs.size(), 3u) << arc;
    for (const Rec &m : recs) EXPECT_EQ(m.path, "") << arc << " " << m.full();
    EXPECT_EQ(recs[2].name, "sparse.bin") << arc;
    EXPECT_EQ(recs[2].filesize, 1048587u) << arc;
  }
}

TEST(TarListing, MemoryInputGivesTheSameRecords) {
  for (const char *arc : {"gnu.tar", "gnu.tar.gz", "multi.tar.gz"}) {
    std::vector<Rec> fromFile, fromMemory;
    ASSERT_EQ(List(DataPath(arc), &fromFile), 0);
    ASSERT_EQ(ListMemory(ReadFileBytes(DataPath(arc)), &fromMemory), 0) << arc;
    ASSERT_EQ(fromMemory.size(), fromFile.size()) << arc;
    for (size_t i = 0; i < fromFile.size(); ++i) {
      EXPECT_EQ(fromMemory[i].full(), fromFile[i].full());
      EXPECT_EQ(fromMemory[i].position, fromFile[i].position);
    }
  }
}

TEST(TarListing, RefusesWhatItCannotRead) {
  std::vector<Rec> recs;
  EXPECT_EQ(List(DataPath("manifest.txt"), &recs), 2);
  EXPECT_EQ(List(DataPath("no-such-file.tar"), &recs), 6);
  EXPECT_EQ(List(DataPath("ustar.tar"), &recs, 512), -1);  // archives at an offset: not handled
}

// --- Extraction -----------------------------------------------------------

TEST(TarExtract, EveryMemberToFileAndToMemoryMatchesTheManifest) {
  TempDir box;
  for (auto &kv : Manifest()) {
    SCOPED_TRACE(kv.first);
    std::vector<Rec> recs;
    ASSERT_EQ(List(DataPath(kv.first), &recs), 0);
    ASSERT_EQ(recs.size(), kv.second.size());
    for (size_t i = 0; i < recs.size(); ++i) {
      const Expect &want = kv.second[i];
      std::string dest = box.Folder("out");
      ASSERT_EQ(GetToFile(DataPath(kv.first), recs[i].position, dest), 0) << want.name;
      EXPECT_EQ(ListDir(dest), std::vector<std::string>{recs[i].name}) << want.name;
      std::string bytes = ReadFileBytes(dest + "\\" + recs[i].name);
      EXPECT_EQ(bytes.size(), want.size) << want.name;
      EXPECT_EQ(Crc(bytes), want.crc) << want.name;
      ASSERT_EQ(GetToMemory(DataPath(kv.first), recs[i].position, &bytes), 0) << want.name;
      EXPECT_EQ(bytes.size(), want.size ? want.size : 1)
          << want.name;  // an empty member gets 1 byte
      if (want.size) {
        EXPECT_EQ(Crc(bytes), want.crc) << want.name;
      }
    }
  }
}

TEST(TarExtract, GivesTheFileItsModificationTime) {
  TempDir box;
  std::vector<Rec> recs;
  ASSERT_EQ(List(DataPath("ustar.tar"), &recs), 0);
  const Rec *r = Find(recs, "dir1\\nested\\deep.bin");
  ASSERT_NE(r, nullptr);
  std::string dest = box.Folder("out");
  ASSERT_EQ(GetToFile(DataPath("ustar.tar"), r->position, dest), 0);
  WIN32_FILE_ATTRIBUTE_DATA a;
  ASSERT_TRUE(GetFileAttributesExA((dest + "\\deep.bin").c_str(), GetFileExInfoStandard, &a));
  uint64_t ft = (static_cast<uint64_t>(a.ftLastWriteTime.dwHighDateTime) << 32) |
                a.ftLastWriteTime.dwLowDateTime;
  EXPECT_EQ((ft - 116444736000000000ull) / 10000000u, kMtime);
}

TEST(TarExtract, RefusesPositionsThatHoldNoMember) {
  TempDir box;
  for (const char *arc : {"ustar.tar", "gnu.tar.gz"}) {
    SCOPED_TRACE(arc);
    std::vector<Rec> recs;
    ASSERT_EQ(List(DataPath(arc), &recs), 0);
    const Rec *hello = Find(recs, "dir1\\block513.txt");
    ASSERT_NE(hello, nullptr);
    // Its data block, a directory's header (offset 0 is "./"), an odd
    // number, past the end, and the value kept for unreachable members.
    for (uint32_t pos : {hello->position + 512, 0u, 1000u, 0x7fff0000u, 0xffffffffu}) {
      std::string dest = box.Folder("out");
      EXPECT_NE(GetToFile(DataPath(arc), pos, dest), 0) << pos;
      EXPECT_TRUE(ListDir(dest).empty()) << pos;
    }
  }
  // Archives in memory are listed but not extracted from.
  std::string bytes = ReadFileBytes(DataPath("ustar.tar"));
  Plugin p;
  HLOCAL h = nullptr;
  EXPECT_EQ(p.Get<spi::GetFileFn>("GetFile")(bytes.data(), 0, reinterpret_cast<LPSTR>(&h), 0x101,
                                             nullptr, 0),
            -1);
}

TEST(TarExtract, AnUnusableDestinationGivesAWriteError) {
  TempDir box;
  for (const char *arc : {"ustar.tar", "big.tgz"}) {
    std::vector<Rec> recs;
    ASSERT_EQ(List(DataPath(arc), &recs), 0);
    EXPECT_EQ(GetToFile(DataPath(arc), recs.back().position, (box / "no-such-folder")), 9) << arc;
    EXPECT_EQ(ListDir(box.Path()), std::vector<std::string>{}) << arc;
  }
}

struct ProgressLog {
  int calls = 0;
  int abortAt = -1;  // the call that answers "abort"
  int lastNum = -1, lastDenom = -1;
};

int __stdcall Progress(int num, int denom, LONG_PTR data) {
  auto *log = reinterpret_cast<ProgressLog *>(data);
  log->lastNum = num;
  log->lastDenom = denom;
  return log->calls++ == log->abortAt ? 1 : 0;
}

TEST(TarExtract, ProgressIsReportedAndAnAbortLeavesNoFile) {
  TempDir box;
  // The largest member of the sparse archives is sparse.bin, 1 MB mostly
  // holes: the holes count for the progress too.
  for (const char *arc : {"ustar.tar", "big.tgz", "sparse_gnu.tar", "sparse_pax1.0.tar.gz"}) {
    SCOPED_TRACE(arc);
    std::vector<Rec> recs;
    ASSERT_EQ(List(DataPath(arc), &recs), 0);
    // The largest member: its data comes in several pieces.
    const Rec *big = &*std::max_element(recs.begin(), recs.end(), [](const Rec &a, const Rec &b) {
      return a.filesize < b.filesize;
    });
    ProgressLog full;
    std::string dest = box.Folder("out");
    ASSERT_EQ(
        GetToFile(DataPath(arc), big->position, dest, Progress, reinterpret_cast<LONG_PTR>(&full)),
        0);
    EXPECT_GE(full.calls, 2);
    EXPECT_EQ(full.lastNum, full.lastDenom);
    EXPECT_EQ(full.lastDenom, static_cast<int>(big->filesize));
    for (int at = 0; at < full.calls; ++at) {
      ProgressLog log;
      log.abortAt = at;
      dest = box.Folder("out");
      EXPECT_EQ(
          GetToFile(DataPath(arc), big->position, dest, Progress, reinterpret_cast<LONG_PTR>(&log)),
          1)
          << "abort at call " << at;
      EXPECT_TRUE(ListDir(dest).empty()) << "abort at call " << at;
    }
  }
}

TEST(TarExtract, HostileNamesStayInsideTheDestination) {
  // Stored name -> the file written in dest ("" = not listed and refused:
  // a last component of "." or ".." names no file).
  std::map<std::string, std::string> want = {{"../evil.txt", "evil.txt"},
                                             {"/abs/root.txt", "root.txt"},
                                             {"a/../../up.txt", "up.txt"},
                                             {"..\\..\\back.txt", "back.txt"},
                                             {"C:\\drive.txt", "drive.txt"},
                                             {"x:stream.txt", "x_stream.txt"},
                                             {"con.txt", "_con.txt"},
                                             {"a/..", ""},
                                             {"sub/.", ""},
                                             {"dots...", "dots"}};
  TempDir box;
  std::vector<Rec> recs;
  ASSERT_EQ(List(DataPath("evil.tar"), &recs), 0);
  std::string tar = ReadFileBytes(DataPath("evil.tar"));
  size_t refused = 0;
  for (const auto &w : want) {
    if (!w.second.empty()) continue;
    ++refused;
    // Not listed; its header's position is refused all the same.
    bool seen = false;
    for (size_t at = 0; at + 512 <= tar.size(); at += 512) {
      if (FieldText(tar.data() + at, 100) != w.first || tar.compare(at + 257, 5, "ustar") != 0)
        continue;
      seen = true;
      for (const Rec &r : recs) EXPECT_NE(r.position, at) << w.first;
      std::string dest = box.Folder("dest");
      EXPECT_NE(GetToFile(DataPath("evil.tar"), static_cast<uint32_t>(at), dest), 0) << w.first;
      EXPECT_TRUE(ListDir(dest).empty()) << w.first;
    }
    EXPECT_TRUE(seen) << w.first;
  }
  ASSERT_EQ(recs.size(), want.size() - refused);
  for (const Rec &r : recs) {
    std::string stored = FieldText(tar.data() + r.position, 100);
    ASSERT_TRUE(want.count(stored)) << stored;
    std::string dest = box.Folder("dest");
    int rc = GetToFile(DataPath("evil.tar"), r.position, dest);
    EXPECT_EQ(ListDir(box.Path()), std::vector<std::string>{"dest"}) << stored;
    if (want[stored].empty()) {
      EXPECT_NE(rc, 0) << stored;
      EXPECT_TRUE(ListDir(dest).empty()) << stored;
    } else {
      EXPECT_EQ(rc, 0) << stored;
      EXPECT_EQ(ListDir(dest), std::vector<std::string>{want[stored]}) << stored;
      EXPECT_EQ(ReadFileBytes(dest + "\\" + want[stored]), "payload of " + stored + "\n");
    }
  }
}

TEST(TarGetFileInfo, FindsByPathOrNameWithOptionalCase) {
  Plugin p;
  auto gfi = p.Get<spi::GetFileInfoFn>("GetFileInfo");
  for (const char *arc : {"gnu.tar", "gnu.tar.gz"}) {
    std::string path = DataPath(arc);
    struct {
      const char *name;
      unsigned flag;
      bool found;
    } cases[] = {{"dir1\\nested\\deep.bin", 0, true},
                 {"dir1/nested/deep.bin", 0, true},
                 {"deep.bin", 0, true},
                 {"DIR1\\NESTED\\DEEP.BIN", 0x80, true},
                 {"DIR1\\NESTED\\DEEP.BIN", 0, false},
                 {"nested\\deep.bin", 0, false},
                 {"missing.txt", 0, false}};
    for (auto &c : cases) {
      spi::FileInfo info = {};
      int rc = gfi(path.c_str(), 0, c.name, c.flag, &info);
      EXPECT_EQ(rc == 0, c.found) << arc << " " << c.name << " rc " << rc;
      if (c.found && rc == 0) {
        EXPECT_STREQ(info.filename, "deep.bin");
        EXPECT_STREQ(info.path, "dir1\\nested");
        EXPECT_EQ(info.filesize, 1000u);
      }
    }
  }
}

// Names ending in a double-byte character whose second byte is 0x5C (一覧表,
// x十, ソ\能, ソ\予; make.sh's end5c samples, as Shift-JIS and as UTF-8,
// each pair one file and its hard link): listed as the files GNU tar
// extracts (the manifest), found by GetFileInfo under their names, and
// written into their folders as a host saves them, each with its bytes.
TEST(TarListing, NamesEndingInASecondByte5CAreFilesWithTheirLinks) {
  const std::string hyo = "\x95\x5C", so = "\x83\x5C";
  const std::string ichiran = "\x88\xEA\x97\x97" + hyo, ju = "x\x8F\x5C";
  const std::string noh = so + "\\\x94\x5C", yo = so + "\\\x97\x5C";
  const std::map<std::string, std::string> files = {{ichiran, "ichiran\n"},
                                                    {ju, "ichiran\n"},
                                                    {noh, "noh\n"},
                                                    {yo, "noh\n"},
                                                    {hyo + "\x8E\xA6.txt", "hyouji\n"}};
  Plugin p;
  auto gfi = p.Get<spi::GetFileInfoFn>("GetFileInfo");
  TempDir box;
  for (const char *arc : {"end5c_sjis.tar", "end5c_sjis_pax.tar", "end5c_utf8.tar",
                          "end5c_utf8_pax.tar", "end5c_utf8.tar.gz"}) {
    SCOPED_TRACE(arc);
    const std::string path = DataPath(arc);
    std::vector<Rec> recs;
    ASSERT_EQ(List(path, &recs), 0);
    std::set<std::string> listed;
    for (const Rec &r : recs) listed.insert(r.full());
    std::set<std::string> want;
    for (const auto &f : files) want.insert(f.first);
    EXPECT_EQ(listed, want);
    const std::string dest = box.Folder("out");
    for (const Rec &r : recs) {
      SCOPED_TRACE(r.full());
      spi::FileInfo info = {};
      ASSERT_EQ(gfi(path.c_str(), 0, r.full().c_str(), 0, &info), 0);
      EXPECT_EQ(info.position, r.position);
      EXPECT_EQ(FieldText(info.filename, sizeof info.filename), r.name);
      std::string folder = dest;
      if (!r.path.empty()) {
        folder += "\\" + r.path;
        CreateDirectoryA(folder.c_str(), nullptr);
      }
      EXPECT_EQ(GetToFile(path, r.position, folder), 0);
    }
    EXPECT_EQ(FileTree(dest), files);
  }
}

// Empty archives list as GNU tar lists them: end blocks only (GNU tar's
// archive of nothing) is an archive with no member; so is any file of whole
// zero blocks. An empty file, or zeros that are no whole block, is no tar
// (GNU tar: "This does not look like a tar archive"); nor is a file whose
// zeros lead to other data (an ISO 9660 image's 32 KiB, then its volume
// descriptor). v7nul.tar, a v7 archive with NUL fields and no end blocks, is
// in the manifest.
TEST(TarEmpty, EndBlocksAloneAreAnArchiveWithNoMember) {
  TempDir box;
  const std::string iso = std::string(32768, '\0') +
                          "\x01"
                          "CD001\x01" +
                          std::string(2041, '\0');
  const struct {
    const char *what;
    std::string path;
    bool archive;
  } cases[] = {
      {"GNU tar's archive of nothing", DataPath("empty.tar"), true},
      {"a v7 archive with NUL fields", DataPath("v7nul.tar"), true},
      {"one zero block", box / "one.tar", true},
      {"an empty file", box / "none.tar", false},
      {"100 zero bytes", box / "short.tar", false},
      {"zeros, then an ISO 9660 volume descriptor", box / "image.tar", false},
  };
  ASSERT_TRUE(WriteFileBytes(box / "one.tar", std::string(512, '\0')));
  ASSERT_TRUE(WriteFileBytes(box / "none.tar", ""));
  ASSERT_TRUE(WriteFileBytes(box / "short.tar", std::string(100, '\0')));
  ASSERT_TRUE(WriteFileBytes(box / "image.tar", iso));
  Plugin p;
  auto is = p.Get<spi::IsSupportedFn>("IsSupported");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE h = CreateFileA(c.path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(is(c.path.c_str(), reinterpret_cast<ULONG_PTR>(h)) != 0, c.archive) << "handle";
    CloseHandle(h);
    std::string head = ReadFileBytes(c.path);
    head.resize(2048, '\0');
    EXPECT_EQ(is(c.path.c_str(), reinterpret_cast<ULONG_PTR>(head.data())) != 0, c.archive)
        << "buffer";
    std::vector<Rec> recs;
    const int rc = List(c.path, &recs);
    if (c.archive) {
      EXPECT_EQ(rc, 0);
    }
    if (c.path == DataPath("v7nul.tar")) continue;
    EXPECT_TRUE(recs.empty());
    if (!c.archive && c.path != box / "image.tar") {
      EXPECT_EQ(rc, 2);
    }
  }
  // Nothing at any place of the archive of nothing.
  const std::string dest = box.Folder("out");
  for (uint32_t at : {0u, 512u, 1024u}) EXPECT_NE(GetToFile(DataPath("empty.tar"), at, dest), 0);
  EXPECT_TRUE(ListDir(dest).empty());
}

// --- Damaged archives -----------------------------------------------------

// Lists a damaged copy and extracts everything it lists into dest. No crash,
// error codes of the convention, nothing written outside dest. Returns the
// listing's code; *wrong counts members extracted with content other than
// the manifest's.
int TryDamaged(const TempDir &box, const std::string &copy, const std::vector<Expect> &want,
               int *wrong) {
  std::vector<Rec> recs;
  int rc = List(copy, &recs);
  EXPECT_TRUE(rc == 0 || rc == 2 || rc == 3) << rc;
  *wrong = 0;
  std::string dest = box.Folder("dest");
  for (const Rec &r : recs) {
    int g = GetToFile(copy, r.position, dest);
    EXPECT_TRUE(g == 0 || g == 3 || g == 8) << g;
    auto it =
        std::find_if(want.begin(), want.end(), [&](const Expect &e) { return e.name == r.full(); });
    std::string got = ReadFileBytes(dest + "\\" + r.name);
    if (g == 0 && (it == want.end() || Crc(got) != it->crc || got.size() != it->size)) ++*wrong;
    RemoveTree(dest);
    CreateDirectoryA(dest.c_str(), nullptr);
  }
  std::vector<std::string> left = ListDir(box.Path());
  EXPECT_EQ(left.size(), 2u) << "something was written beside dest";
  RemoveIndexes();
  return rc;
}

TEST(TarDamage, TruncatedCopiesGiveErrors) {
  TempDir box;
  auto manifest = Manifest();
  for (const char *arc : {"ustar.tar", "gnu.tar", "v7.tar", "pax.tar", "sjis.tar", "gnu.tar.gz",
                          "pax.tgz", "multi.tar.gz", "same_a.tar.gz"}) {
    SCOPED_TRACE(arc);
    std::string bytes = ReadFileBytes(DataPath(arc));
    std::vector<Rec> recs;
    ASSERT_EQ(List(DataPath(arc), &recs), 0);
    bool gz = bytes[0] == '\x1f';
    // A plain tar cut after its end-of-archive block is whole; the padding
    // after that is not needed. Cut where a member's headers start, it holds
    // the members before (GNU tar and bsdtar list them too). A .tar.gz needs
    // its gzip trailer.
    size_t end = gz ? bytes.size() : EndOfArchive(bytes);
    std::set<size_t> starts;
    if (!gz) starts = MemberStarts(bytes);
    size_t step = std::max<size_t>(1, bytes.size() / 60);
    std::vector<size_t> cuts;
    for (size_t len = 0; len < bytes.size(); len += (len < 1100 ? 97 : step)) cuts.push_back(len);
    cuts.insert(cuts.end(), starts.begin(), starts.end());
    for (size_t len : cuts) {
      std::string copy = box / ("t" + std::to_string(len) + (gz ? ".tgz" : ".tar"));
      EXPECT_TRUE(WriteFileBytes(copy, bytes.substr(0, len)));
      int wrong;
      int rc = TryDamaged(box, copy, manifest[arc], &wrong);
      if (len > 0 && starts.count(len)) {
        EXPECT_EQ(rc, 0) << "cut at " << len;
        std::vector<Rec> cut;
        List(copy, &cut);
        size_t before = 0;
        for (const Rec &r : recs) before += r.position < len;
        EXPECT_EQ(cut.size(), before) << "cut at " << len;
      } else if (gz || len < end) {
        EXPECT_NE(rc, 0) << "cut at " << len;
      }
      EXPECT_EQ(wrong, 0) << "cut at " << len;
      DeleteFileA(copy.c_str());
    }
  }
}

TEST(TarDamage, BitFlippedCopiesGiveErrorsOrTheRightData) {
  TempDir box;
  auto manifest = Manifest();
  for (const char *arc : {"ustar.tar", "gnu.tar", "pax.tar", "sjis.tar", "gnu.tar.gz", "pax.tgz",
                          "multi.tar.gz", "big.tgz"}) {
    SCOPED_TRACE(arc);
    std::string bytes = ReadFileBytes(DataPath(arc));
    bool gz = bytes[0] == '\x1f';
    std::mt19937 rng(11);
    size_t step = std::max<size_t>(1, bytes.size() / 150);
    for (size_t pos = 0; pos < bytes.size(); pos += 1 + rng() % (2 * step)) {
      std::string copy = bytes;
      copy[pos] = static_cast<char>(copy[pos] ^ (1 << (rng() % 8)));
      std::string path = box / ("f" + std::to_string(pos) + (gz ? ".tgz" : ".tar"));
      EXPECT_TRUE(WriteFileBytes(path, copy));
      int wrong;
      TryDamaged(box, path, manifest[arc], &wrong);
      // gzip's CRC-32 covers all of a .tar.gz's data: a flip there is found,
      // or it fell on a field nothing depends on. A plain tar has no check
      // over its data.
      if (gz) {
        EXPECT_EQ(wrong, 0) << "flip at " << pos;
      }
      DeleteFileA(path.c_str());
    }
  }
}

// The listing of an intact copy gives the positions; a damaged copy then
// takes its place, at the same path with the same time stamp, as happens
// when a file is replaced or damaged on disk after it was listed. Every
// member GetFile reports as extracted must have the listed bytes: decoding
// from a resume point has no gzip CRC, and the index's member CRCs stand in.
TEST(TarDamage, AFlippedBitNeverComesOutAsSuccessAfterTheListing) {
  TempDir box;
  auto manifest = Manifest();
  for (const char *arc : {"gnu.tar.gz", "pax.tgz", "big.tgz"}) {
    SCOPED_TRACE(arc);
    const std::string bytes = ReadFileBytes(DataPath(arc));
    const std::string path = box / "flip.tgz";
    std::vector<Rec> recs;
    std::mt19937 rng(29);
    const bool big = std::string(arc) == "big.tgz";
    int changed = 0;
    for (int round = 0; round < (big ? 24 : 60); ++round) {
      const FILETIME t = {0x12345678u, 0x01d70000u};
      auto writeWithTime = [&](const std::string &content) {
        EXPECT_TRUE(WriteFileBytes(path, content));
        HANDLE f =
            CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        SetFileTime(f, nullptr, nullptr, &t);
        CloseHandle(f);
      };
      writeWithTime(bytes);
      ASSERT_EQ(List(path, &recs), 0);
      // Members in order first: the next one follows on from the state kept.
      std::string got;
      ASSERT_EQ(GetToMemory(path, recs[0].position, &got), 0);
      // A flip in the deflate data, past the gzip header, before the trailer.
      std::string copy = bytes;
      size_t pos = 10 + rng() % (copy.size() - 18);
      copy[pos] = static_cast<char>(copy[pos] ^ (1 << (rng() % 8)));
      writeWithTime(copy);
      const auto &want = manifest[arc];
      for (size_t i = 1; i < recs.size(); i += big ? 1 + rng() % 40 : 1) {
        int rc = GetToMemory(path, recs[i].position, &got);
        EXPECT_TRUE(rc == 0 || rc == 3) << rc;
        if (rc != 0) continue;
        auto it = std::find_if(want.begin(), want.end(),
                               [&](const Expect &e) { return e.name == recs[i].full(); });
        ASSERT_NE(it, want.end());
        EXPECT_EQ(got.size(), std::max<uint64_t>(it->size, 1))
            << "flip at " << pos << ", " << it->name;
        if (it->size) {
          EXPECT_EQ(Crc(got), it->crc) << "flip at " << pos << ", " << it->name;
        }
        if (it->size && Crc(got) != it->crc) ++changed;
      }
      RemoveIndexes();
    }
    EXPECT_EQ(changed, 0);
    DeleteFileA(path.c_str());
  }
}

TEST(TarDamage, ADamagedTarGzIsBrokenDataNotAnotherFormat) {
  // A flip anywhere in the deflate data of a small .tar.gz: the listing
  // fails with 3, or the flip fell where nothing depends on it; never 2,
  // and never a lone gzip file (a flip that spoils the first header spoils
  // the gzip CRC too).
  TempDir box;
  for (const char *arc : {"gnu.tar.gz", "pax.tgz"}) {
    SCOPED_TRACE(arc);
    const std::string bytes = ReadFileBytes(DataPath(arc));
    ASSERT_LT(bytes.size(), 64u * 1024);
    std::vector<Rec> recs;
    for (size_t pos = 10; pos + 8 < bytes.size(); pos += 1 + pos % 7) {
      std::string copy = bytes;
      copy[pos] = static_cast<char>(copy[pos] ^ (1 << (pos % 8)));
      const std::string path = box / "d.tgz";
      EXPECT_TRUE(WriteFileBytes(path, copy));
      int rc = List(path, &recs);
      EXPECT_TRUE(rc == 0 || rc == 3) << "flip at " << pos << ": " << rc;
      if (rc == 0) {
        EXPECT_NE(recs.at(0).method, "gzip") << "flip at " << pos;
      }
    }
  }
}

// --- A gzip file that holds no tar ------------------------------------------

// gzip's own output (make.sh) of what the samples hold.
std::string NotesText() {
  std::string s;
  for (int i = 1; i <= 600; ++i) s += "note line " + std::to_string(i) + "\n";
  return s;
}

uint64_t WriteSeconds(const std::string &path) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a)) return 0;
  uint64_t ft = (static_cast<uint64_t>(a.ftLastWriteTime.dwHighDateTime) << 32) |
                a.ftLastWriteTime.dwLowDateTime;
  return (ft - 116444736000000000ull) / 10000000u;
}

TEST(TarLoneGzip, OneMemberNamedAfterTheFileWithItsBytes) {
  // The sample, the name it is copied to, the member's name and content,
  // and the time gzip kept (0: none).
  struct {
    const char *sample, *copy, *name;
    std::string content;
    uint32_t time;
  } cases[] = {
      {"notes.txt.gz", "notes.txt.gz", "notes.txt", NotesText(), kMtime},
      {"notes.txt.gz", "NOTES.GZ", "NOTES", NotesText(), kMtime},
      // No ".gz": the name gzip kept in the header.
      {"notes.txt.gz", "saved.bin", "notes.txt", NotesText(), kMtime},
      // Neither: the archive's name, told apart from it.
      {"notar.gz", "plain.dat", "plain.dat_", "just some text, no tar\n", 0},
      // What is left is made a name Windows keeps.
      {"notar.gz", "trail. .gz", "trail", "just some text, no tar\n", 0},
      {"notar.gz", "x.gz.gz", "x.gz", "just some text, no tar\n", 0},
      {"lone2.gz", "lone2.gz", "lone2", "first gzip member\nsecond gzip member\n", 0},
      {"empty.gz", "empty.gz", "empty", "", 0},
      // Zero blocks first are no empty tar.
      {"image.gz", "image.gz", "image", std::string(8192, '\0') + "file system data\n", 0},
  };
  TempDir box;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.sample) + " as " + c.copy);
    const std::string bytes = ReadFileBytes(DataPath(c.sample));
    const std::string path = box / c.copy;
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    std::vector<Rec> recs;
    ASSERT_EQ(List(path, &recs), 0);
    ASSERT_EQ(recs.size(), 1u);
    const Rec &r = recs[0];
    EXPECT_EQ(r.method, "gzip");
    EXPECT_EQ(r.path, "");
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.position, 0u);
    EXPECT_EQ(r.filesize, c.content.size());
    EXPECT_EQ(r.compsize, bytes.size());
    EXPECT_EQ(r.timestamp, c.time);

    std::string got;
    ASSERT_EQ(GetToMemory(path, r.position, &got), 0);
    // An empty member comes as a block of one byte.
    EXPECT_EQ(got.size(), std::max<size_t>(c.content.size(), 1));
    if (!c.content.empty()) {
      EXPECT_EQ(got, c.content);
    }
    const std::string dest = box.Folder("out");
    ASSERT_EQ(GetToFile(path, r.position, dest), 0);
    EXPECT_EQ(ListDir(dest), std::vector<std::string>{c.name});
    EXPECT_EQ(ReadFileBytes(dest + "\\" + c.name), c.content);
    if (c.time) {
      EXPECT_EQ(WriteSeconds(dest + "\\" + c.name), c.time);
    }
    RemoveTree(dest);

    Plugin p;
    spi::FileInfo info = {};
    EXPECT_EQ(p.Get<spi::GetFileInfoFn>("GetFileInfo")(path.c_str(), 0, c.name, 0, &info), 0);
    EXPECT_EQ(ToListedMember(info).name, c.name);
    EXPECT_EQ(info.filesize, c.content.size());
    // The only position there is.
    EXPECT_EQ(GetToMemory(path, 512, &got), 3);
    DeleteFileA(path.c_str());
  }
  // From memory there is no archive name: the header's name, else "_".
  std::vector<Rec> recs;
  ASSERT_EQ(ListMemory(ReadFileBytes(DataPath("notes.txt.gz")), &recs), 0);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].name, "notes.txt");
  EXPECT_EQ(recs[0].filesize, NotesText().size());
  ASSERT_EQ(ListMemory(ReadFileBytes(DataPath("notar.gz")), &recs), 0);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].name, "_");
}

// A larger file, made here: the memory block outgrows its first size, the
// file is written in many pieces with progress, and an abort or a bad byte
// leaves nothing.
TEST(TarLoneGzip, ALargeFileStreamsWithProgress) {
  std::string data;
  std::mt19937 rng(5);
  while (data.size() < (3u << 20)) {
    data += "record " + std::to_string(data.size()) + " ";
    for (int i = 0; i < 40; ++i) data += static_cast<char>('a' + rng() % 26);
    data += '\n';
  }
  TempDir box;
  const std::string path = box / "large.log.gz";
  const std::string gz = Deflated(data, 31);
  EXPECT_TRUE(WriteFileBytes(path, gz));
  std::vector<Rec> recs;
  ASSERT_EQ(List(path, &recs), 0);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].filesize, data.size());
  std::string got;
  ASSERT_EQ(GetToMemory(path, 0, &got), 0);
  EXPECT_TRUE(got == data);
  ProgressLog full;
  std::string dest = box.Folder("out");
  ASSERT_EQ(GetToFile(path, 0, dest, Progress, reinterpret_cast<LONG_PTR>(&full)), 0);
  EXPECT_TRUE(ReadFileBytes(dest + "\\large.log") == data);
  EXPECT_GE(full.calls, 3);
  EXPECT_EQ(full.lastNum, full.lastDenom);
  for (int at : {0, full.calls / 2, full.calls - 1}) {
    ProgressLog log;
    log.abortAt = at;
    dest = box.Folder("out");
    EXPECT_EQ(GetToFile(path, 0, dest, Progress, reinterpret_cast<LONG_PTR>(&log)), 1)
        << "abort at call " << at;
    EXPECT_TRUE(ListDir(dest).empty()) << "abort at call " << at;
  }
  // A flip in the deflate data near the end: found only by the CRC, after
  // megabytes were written.
  std::string bad = gz;
  bad[bad.size() - 100] = static_cast<char>(bad[bad.size() - 100] ^ 0x10);
  EXPECT_TRUE(WriteFileBytes(path, bad));
  EXPECT_EQ(List(path, &recs), 3);
  dest = box.Folder("out");
  EXPECT_EQ(GetToFile(path, 0, dest), 3);
  EXPECT_TRUE(ListDir(dest).empty());
  EXPECT_EQ(GetToMemory(path, 0, &got), 3);
}

TEST(TarLoneGzip, DamageIsAnErrorAndLeavesNoFile) {
  TempDir box;
  const std::string notes = ReadFileBytes(DataPath("notes.txt.gz"));
  const std::string two = ReadFileBytes(DataPath("lone2.gz"));
  const size_t second = two.find("\x1f\x8b", 10);
  ASSERT_NE(second, std::string::npos);
  auto flipped = [](std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };
  auto set = [](std::string s, size_t at, char c) {
    s[at] = c;
    return s;
  };
  auto cut = [](const std::string &s, size_t n) { return s.substr(0, n); };
  struct {
    const char *what;
    std::string bytes;
    int want;  // the listing's code
  } cases[] = {
      {"CRC-32 flipped", flipped(notes, notes.size() - 8), 3},
      {"ISIZE flipped", flipped(notes, notes.size() - 4), 3},
      {"ISIZE's high byte flipped", flipped(notes, notes.size() - 1), 3},
      {"deflate data flipped", flipped(notes, notes.size() / 2), 3},
      {"flags with a reserved bit", set(notes, 3, '\x28'), 3},
      {"cut in the trailer", cut(notes, notes.size() - 3), 3},
      {"cut in the data", cut(notes, notes.size() / 2), 3},
      {"cut in the header", cut(notes, 12), 3},
      {"second member's CRC-32 flipped", flipped(two, two.size() - 8), 3},
      {"second member cut", cut(two, two.size() - 10), 3},
      {"second member's deflate data flipped", flipped(two, second + 12), 3},
      {"first member's ISIZE flipped", flipped(two, second - 4), 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = box / "notes.txt.gz";
    EXPECT_TRUE(WriteFileBytes(path, c.bytes));
    std::vector<Rec> recs;
    EXPECT_EQ(List(path, &recs), c.want);
    std::string got;
    EXPECT_EQ(GetToMemory(path, 0, &got), 3);
    const std::string dest = box.Folder("out");
    EXPECT_EQ(GetToFile(path, 0, dest), 3);
    EXPECT_TRUE(ListDir(dest).empty());
    RemoveTree(dest);
    DeleteFileA(path.c_str());
  }
  // Every byte flipped in turn: an error, or the very bytes (a flip in the
  // header's time, OS byte or kept name changes no data).
  for (size_t pos = 0; pos < notes.size(); pos += 1 + pos % 13) {
    const std::string path = box / "notes.txt.gz";
    EXPECT_TRUE(WriteFileBytes(path, flipped(notes, pos)));
    std::vector<Rec> recs;
    int rc = List(path, &recs);
    EXPECT_TRUE(rc == 0 || rc == 2 || rc == 3) << "flip at " << pos << ": " << rc;
    std::string got;
    rc = GetToMemory(path, 0, &got);
    EXPECT_TRUE(rc == 3 || rc == 2 || (rc == 0 && got == NotesText()))
        << "flip at " << pos << ": " << rc;
    DeleteFileA(path.c_str());
  }
}

// --- The random-access index of .tar.gz ----------------------------------

// The plug-in keeps the decoder's state after the last member of a .tar.gz
// it extracted, and the member right after it follows on from there. One
// member of another archive of index size takes that state's place, so the
// next extraction goes through the index file.
void ForgetLastMember() {
  static std::vector<Rec> other;
  const std::string path = DataPath("same_a.tar.gz");
  if (other.empty()) {
    ASSERT_EQ(List(path, &other), 0);
  }
  std::string bytes;
  ASSERT_EQ(GetToMemory(path, other[0].position, &bytes), 0);
}

// Extracts members in the given order, each by a fresh load of the plug-in,
// and compares with the manifest. With `indexOnly`, no member follows on
// from the one before.
void ExtractInOrder(const std::string &archive, const std::vector<Rec> &recs,
                    const std::vector<size_t> &order, const std::vector<Expect> &want,
                    const char *what, bool indexOnly = false) {
  SCOPED_TRACE(what);
  std::string bytes;
  for (size_t i : order) {
    if (indexOnly) ForgetLastMember();
    ASSERT_EQ(GetToMemory(archive, recs[i].position, &bytes), 0) << want[i].name;
    if (want[i].size) {
      EXPECT_EQ(Crc(bytes), want[i].crc) << want[i].name;
    }
    EXPECT_EQ(bytes.size(), std::max<uint64_t>(want[i].size, 1)) << want[i].name;
  }
}

std::vector<size_t> Reversed(size_t n) {
  std::vector<size_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = n - 1 - i;
  return v;
}

TEST(TgzIndex, OutOfOrderExtractionGivesTheRightData) {
  TempDir box;
  auto want = Manifest()["big.tgz"];
  std::string arc = box / "big.tgz";
  EXPECT_TRUE(WriteFileBytes(arc, ReadFileBytes(DataPath("big.tgz"))));
  RemoveIndexes();
  std::vector<Rec> recs;
  ASSERT_EQ(List(arc, &recs), 0);
  ASSERT_NE(NewIndex(), "") << "listing a .tar.gz of this size leaves an index";
  ASSERT_EQ(recs.size(), want.size());

  ExtractInOrder(arc, recs, Reversed(recs.size()), want, "reversed");
  std::vector<size_t> order(recs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  ExtractInOrder(arc, recs, order, want, "shuffled");
  ExtractInOrder(arc, recs, FolderWalk(recs), want, "folder by folder, as the host walks its tree");
  RemoveIndexes();
}

// An archive's index is found again under any name the host gives the
// archive (another case, a relative path, "." and ".." in it), and two
// archives never share one, even with the same bytes. Indexes live in the
// temporary folder, never beside the archive.
TEST(TgzIndex, EachArchiveHasOneIndexUnderAnyOfItsNames) {
  TempDir box;
  auto want = Manifest()["big.tgz"];
  const std::string bytes = ReadFileBytes(DataPath("big.tgz"));
  const std::string a = box / "a.tgz", b = box / "b.tgz";
  ASSERT_TRUE(WriteFileBytes(a, bytes));
  ASSERT_TRUE(WriteFileBytes(b, bytes));
  RemoveIndexes();
  std::vector<Rec> recs, recsB;
  ASSERT_EQ(List(a, &recs), 0);
  const std::string indexA = NewIndex();
  ASSERT_NE(indexA, "");
  ASSERT_EQ(List(b, &recsB), 0);
  EXPECT_NE(NewIndex({indexA}), "") << "the copy is listed with the index of the first";
  ExtractInOrder(b, recsB, Reversed(recsB.size()), want, "b.tgz, through its own index");

  char cwd[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, cwd), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA(box.Path().c_str()));
  std::string upper = a;
  CharUpperBuffA(&upper[0], static_cast<DWORD>(upper.size()));
  for (const std::string &name : {upper, std::string("a.tgz"), box / ".\\sub\\..\\a.tgz"}) {
    // Without its index, each of these would list the archive again and
    // leave an index more.
    ExtractInOrder(name, recs, {recs.size() - 1, 0, recs.size() / 2}, want, name.c_str());
    EXPECT_EQ(Indexes().size(), 2u) << name;
  }
  SetCurrentDirectoryA(cwd);
  EXPECT_EQ(ListDir(box.Path()), (std::vector<std::string>{"a.tgz", "b.tgz"}));
  RemoveIndexes();
}

TEST(TgzIndex, ExtractsInOrderWithoutAListingFirst) {
  TempDir box;
  auto want = Manifest()["big.tgz"];
  std::vector<Rec> recs;
  ASSERT_EQ(List(DataPath("big.tgz"), &recs), 0);
  std::string arc = box / "fresh.tgz";
  EXPECT_TRUE(WriteFileBytes(arc, ReadFileBytes(DataPath("big.tgz"))));
  RemoveIndexes();
  std::vector<size_t> order;
  for (size_t i = 0; i < recs.size(); i += 3) order.push_back(i);
  ExtractInOrder(arc, recs, order, want, "every third, no listing");
  EXPECT_NE(NewIndex(), "");
  ExtractInOrder(arc, recs, Reversed(recs.size()), want, "then reversed");
  RemoveIndexes();
}

// Members taken in order within one load of the plug-in (a host's Save
// holds one) follow on from the one before: the index file is neither read
// for them nor written. Once the plug-in is freed that state is gone: the
// next load goes through the index again.
TEST(TgzIndex, MembersInOrderFollowOnWithoutTheIndexFile) {
  TempDir box;
  auto want = Manifest()["big.tgz"];
  std::string arc = box / "big.tgz";
  EXPECT_TRUE(WriteFileBytes(arc, ReadFileBytes(DataPath("big.tgz"))));
  RemoveIndexes();
  std::vector<Rec> recs;
  ASSERT_EQ(List(arc, &recs), 0);
  const std::string cache = NewIndex();
  ASSERT_NE(cache, "");
  ExtractInOrder(arc, recs, {0}, want, "the first, through the index");
  const std::string index = ReadFileBytes(cache);
  ASSERT_FALSE(index.empty());
  // Noise in the index's place: an extraction through the index would find
  // it unusable and write a new one.
  std::string noise(index.size(), '\0');
  std::mt19937 rng(11);
  for (char &c : noise) c = static_cast<char>(rng());
  EXPECT_TRUE(WriteFileBytes(cache, noise));
  std::vector<size_t> rest;
  for (size_t i = 1; i < recs.size(); ++i) rest.push_back(i);
  {
    Plugin held;
    ExtractInOrder(arc, recs, {0}, want, "the first again, through the index");
    EXPECT_TRUE(WriteFileBytes(cache, noise));
    ExtractInOrder(arc, recs, rest, want, "the others in order, within one load");
    EXPECT_EQ(ReadFileBytes(cache), noise);
  }
  ExtractInOrder(arc, recs, {1}, want, "the second by a load of its own");
  EXPECT_NE(ReadFileBytes(cache), noise) << "what the plug-in kept outlived its unload";
  RemoveIndexes();
}

void SetWriteTime(const std::string &path, const FILETIME &t) {
  HANDLE f =
      CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  SetFileTime(f, nullptr, nullptr, &t);
  CloseHandle(f);
}

FILETIME WriteTime(const std::string &path) {
  WIN32_FILE_ATTRIBUTE_DATA a = {};
  GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a);
  return a.ftLastWriteTime;
}

TEST(TgzIndex, AnOlderVersionsIndexIsNotUsed) {
  // same_a and same_b: equal size, equal first 4 KiB, members at the same
  // places; two bytes of m80.bin are swapped in b, and m81.bin repeats
  // m80.bin, coded as matches back into it: resumed with a's window right
  // after m80.bin, b's m81.bin would come out as a's.
  TempDir box;
  auto manifest = Manifest();
  std::string a = ReadFileBytes(DataPath("same_a.tar.gz")),
              b = ReadFileBytes(DataPath("same_b.tar.gz"));
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.compare(0, 4096, b, 0, 4096), 0);
  std::string arc = box / "same.tgz";
  EXPECT_TRUE(WriteFileBytes(arc, a));
  RemoveIndexes();
  std::vector<Rec> recs;
  ASSERT_EQ(List(arc, &recs), 0);
  std::vector<size_t> all(recs.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  ExtractInOrder(arc, recs, all, manifest["same_a.tar.gz"], "version a");
  // m80.bin once more: its end, where m81.bin starts, is kept with a's window.
  size_t m80 = 0;
  while (m80 < recs.size() && recs[m80].name != "m80.bin") ++m80;
  ASSERT_LT(m80 + 1, recs.size());
  ASSERT_EQ(recs[m80 + 1].name, "m81.bin");
  ExtractInOrder(arc, recs, {m80}, manifest["same_a.tar.gz"], "version a, m80.bin");
  ASSERT_NE(NewIndex(), "");

  // The new version at the same path with the same time stamp.
  FILETIME t = WriteTime(arc);
  EXPECT_TRUE(WriteFileBytes(arc, b));
  SetWriteTime(arc, t);
  ExtractInOrder(arc, recs, {m80 + 1}, manifest["same_b.tar.gz"], "version b, m81.bin");
  ExtractInOrder(arc, recs, Reversed(recs.size()), manifest["same_b.tar.gz"],
                 "version b, old index");
  std::vector<Rec> again;
  ASSERT_EQ(List(arc, &again), 0);
  ExtractInOrder(arc, again, all, manifest["same_b.tar.gz"], "version b listed again");
  RemoveIndexes();
}

TEST(TgzIndex, AnArchiveEndingInTheSamePaddingIsNotTakenForTheOldOne) {
  // As above, but both versions end in the same zero padding after the gzip
  // data, so that their last bytes agree too: the index must know the old
  // archive by its gzip trailer, and a member's bytes by its CRC.
  TempDir box;
  auto manifest = Manifest();
  const std::string pad(512, '\0');
  std::string a = ReadFileBytes(DataPath("same_a.tar.gz")) + pad,
              b = ReadFileBytes(DataPath("same_b.tar.gz")) + pad;
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.compare(0, 4096, b, 0, 4096), 0);
  std::string arc = box / "padded.tgz";
  EXPECT_TRUE(WriteFileBytes(arc, a));
  RemoveIndexes();
  std::vector<Rec> recs;
  ASSERT_EQ(List(arc, &recs), 0);
  size_t m80 = 0;
  while (m80 < recs.size() && recs[m80].name != "m80.bin") ++m80;
  ASSERT_LT(m80 + 1, recs.size());
  std::vector<size_t> upTo;
  for (size_t i = 0; i <= m80; ++i) upTo.push_back(i);
  ExtractInOrder(arc, recs, upTo, manifest["same_a.tar.gz"], "version a up to m80.bin");
  ExtractInOrder(arc, recs, {m80 + 1, m80}, manifest["same_a.tar.gz"],
                 "version a, m81.bin, m80.bin");

  FILETIME t = WriteTime(arc);
  EXPECT_TRUE(WriteFileBytes(arc, b));
  SetWriteTime(arc, t);
  // Following on from a's state after m80.bin, then through a's index.
  ExtractInOrder(arc, recs, {m80 + 1}, manifest["same_b.tar.gz"], "version b, m81.bin in order");
  ExtractInOrder(arc, recs, Reversed(recs.size()), manifest["same_b.tar.gz"],
                 "version b, reversed");
  RemoveIndexes();
}

TEST(TgzIndex, IndexesInTheTemporaryFolderStayUnderTheirCap) {
  // 80 indexes of 1 MiB from earlier days and a build cut off long ago; a
  // new index takes the place of the oldest ones, and never more than 64 MiB
  // of them stay.
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::vector<std::string> old;
  const std::string mib(1 << 20, 'i');
  for (int i = 0; i < 80; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "arclume-tgz-00000000000000%02d.idx", i);
    old.push_back(std::string(temp) + name);
    EXPECT_TRUE(WriteFileBytes(old.back(), mib));
    // Day i of 2020: the lower the number, the older.
    ULARGE_INTEGER u;
    u.QuadPart = 132223104000000000ull + static_cast<uint64_t>(i) * 864000000000ull;
    SetWriteTime(old.back(), FILETIME{u.LowPart, u.HighPart});
  }
  const std::string stale = std::string(temp) + "arclume-tgz-0000000000000099.idx.1-2.tmp";
  EXPECT_TRUE(WriteFileBytes(stale, "cut off"));
  SetWriteTime(stale, FILETIME{0, 0x01d00000u});

  TempDir box;
  std::string arc = box / "big.tgz";
  EXPECT_TRUE(WriteFileBytes(arc, ReadFileBytes(DataPath("big.tgz"))));
  std::vector<Rec> recs;
  const std::vector<std::string> before = Indexes();
  ASSERT_EQ(List(arc, &recs), 0);
  ASSERT_NE(NewIndex(before), "");
  EXPECT_FALSE(PathExists(stale));

  uint64_t total = 0;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((std::string(temp) + "arclume-tgz-*.idx").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  do total += (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
  while (FindNextFileA(h, &fd));
  FindClose(h);
  EXPECT_LE(total, 64ull << 20);
  // Oldest first: what is left of the old ones is the newest.
  EXPECT_FALSE(PathExists(old.front()));
  EXPECT_TRUE(PathExists(old.back()));
  for (const std::string &p : old) DeleteFileA(p.c_str());
  DeleteFileA(stale.c_str());
  RemoveIndexes();
}

TEST(TgzIndex, ADamagedOrForeignIndexIsIgnored) {
  TempDir box;
  auto manifest = Manifest();
  auto want = manifest["big.tgz"];
  std::string arc = box / "big.tgz";
  EXPECT_TRUE(WriteFileBytes(arc, ReadFileBytes(DataPath("big.tgz"))));
  RemoveIndexes();
  std::vector<Rec> recs;
  ASSERT_EQ(List(arc, &recs), 0);
  const std::string cache = NewIndex();
  ASSERT_NE(cache, "");
  // Fill a few slots too: extract a run of members in order.
  std::vector<size_t> run;
  for (size_t i = 100; i < 140; ++i) run.push_back(i);
  ExtractInOrder(arc, recs, run, want, "filling slots", true);
  std::string good = ReadFileBytes(cache);
  ASSERT_GT(good.size(), 1024u);
  // The index of another archive.
  std::string other = box / "other.tgz";
  EXPECT_TRUE(WriteFileBytes(other, ReadFileBytes(DataPath("same_a.tar.gz"))));
  std::vector<Rec> otherRecs;
  const std::vector<std::string> before = Indexes();
  ASSERT_EQ(List(other, &otherRecs), 0);
  const std::string otherIndex = NewIndex(before);
  ASSERT_NE(otherIndex, "");
  std::string foreign = ReadFileBytes(otherIndex);
  DeleteFileA(otherIndex.c_str());

  // 140 starts where the run left its slot.
  std::vector<size_t> probe = {140, 141, recs.size() - 1, 0, 250, 120, 57};
  std::mt19937 rng(3);
  std::vector<std::pair<std::string, std::string>> variants = {
      {"empty", ""},
      {"half", good.substr(0, good.size() / 2)},
      {"header only", good.substr(0, 512)},
      {"foreign", foreign},
  };
  std::string noise(good.size(), '\0');
  for (char &c : noise) c = static_cast<char>(rng());
  variants.push_back({"noise", noise});
  // Past the header, a bit flipped every so many bytes: every record, its
  // resume state and its window, newest bytes included.
  {
    std::string v = good;
    for (size_t i = v.size() - 300; i < v.size(); ++i) v[i] = static_cast<char>(~v[i]);
    variants.push_back({"last 300 inverted", v});
  }
  for (size_t stride : {509, 997, 4099}) {
    std::string v = good;
    for (size_t pos = 1536 + stride / 2; pos < v.size(); pos += stride)
      v[pos] = static_cast<char>(v[pos] ^ 0x10);
    variants.push_back({"a flip every " + std::to_string(stride) + " bytes", v});
  }
  for (int k = 0; k < 80; ++k) {
    // The header and tables; the slot written last, at the end, whose
    // window's newest bytes the next member refers to most; anywhere.
    size_t pos = k < 20   ? rng() % 1536
                 : k < 40 ? good.size() - 1 - rng() % 600
                 : k < 60 ? good.size() - 1 - rng() % 33000
                          : rng() % good.size();
    std::string v = good;
    v[pos] = static_cast<char>(v[pos] ^ (1 << (rng() % 8)));
    variants.push_back({"flip at " + std::to_string(pos), v});
  }
  for (auto &v : variants) {
    EXPECT_TRUE(WriteFileBytes(cache, v.second));
    ExtractInOrder(arc, recs, probe, want, v.first.c_str(), true);
  }
  // A folder where the index should be: no index, still right.
  DeleteFileA(cache.c_str());
  CreateDirectoryA(cache.c_str(), nullptr);
  ExtractInOrder(arc, recs, probe, want, "a folder in the index's place", true);
  RemoveDirectoryA(cache.c_str());
  DeleteFileA(cache.c_str());
}

// A .tar.gz whose stream is over 4 GiB: small.txt, 4 GiB + 4 KiB of zeros
// in huge.bin, then after.txt. Made here with zlib: deflate's output for a
// MiB of zeros after a full flush is the same every time, so it is made
// once and repeated.
TEST(TgzIndex, MembersBeyondFourGiBOfStream) {
  const uint64_t hugeSize = (4ull << 30) + 4096;
  std::string head = TarHeader("small.txt", 6, '0', true) + TarPadded("small\n") +
                     TarHeader("huge.bin", hugeSize, '0', true);
  std::string afterData = "after the 4 GiB\n";
  std::string tail = std::string(4096, '\0') + TarHeader("after.txt", afterData.size(), '0', true) +
                     TarPadded(afterData) + std::string(1024, '\0');
  const std::string mib(1 << 20, '\0');

  z_stream z = {};
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<unsigned char> buf(4 << 20);
  auto pack = [&](const std::string &in, int flush) {
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = buf.data();
    z.avail_out = static_cast<uInt>(buf.size());
    EXPECT_NE(deflate(&z, flush), Z_STREAM_ERROR);
    EXPECT_EQ(z.avail_in, 0u);
    return std::string(reinterpret_cast<char *>(buf.data()), buf.size() - z.avail_out);
  };
  std::string gz("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
  gz += pack(head, Z_FULL_FLUSH);
  std::string zeros = pack(mib, Z_FULL_FLUSH);
  ASSERT_EQ(pack(mib, Z_FULL_FLUSH), zeros);
  for (int i = 0; i < 4096 - 2; ++i) gz += zeros;
  gz += pack(mib, Z_FULL_FLUSH);  // the third of the two made above
  gz += zeros;
  gz += pack(tail, Z_FINISH);
  deflateEnd(&z);
  uLong crc =
      crc32(0, reinterpret_cast<const Bytef *>(head.data()), static_cast<uInt>(head.size()));
  uLong crcMib =
      crc32(0, reinterpret_cast<const Bytef *>(mib.data()), static_cast<uInt>(mib.size()));
  for (int i = 0; i < 4096; ++i) crc = crc32_combine(crc, crcMib, static_cast<z_off_t>(mib.size()));
  crc = crc32_combine(
      crc, crc32(0, reinterpret_cast<const Bytef *>(tail.data()), static_cast<uInt>(tail.size())),
      static_cast<z_off_t>(tail.size()));
  uint64_t total = head.size() + (4096ull << 20) + tail.size();
  for (uint32_t v : {static_cast<uint32_t>(crc), static_cast<uint32_t>(total)})
    for (int i = 0; i < 4; ++i) gz += static_cast<char>(v >> (8 * i));

  TempDir box;
  std::string arc = box / "huge.tar.gz";
  EXPECT_TRUE(WriteFileBytes(arc, gz));
  RemoveIndexes();
  std::vector<Rec> recs;
  ASSERT_EQ(List(arc, &recs), 0);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[1].name, "huge.bin");
  EXPECT_EQ(recs[1].filesize, 0xffffffffu);  // does not fit: the most a record holds
  uint64_t afterOffset = head.size() + hugeSize;
  EXPECT_EQ(recs[2].position, static_cast<uint32_t>(afterOffset / 512 * 2 + 1));
  std::string bytes;
  ASSERT_EQ(GetToMemory(arc, recs[2].position, &bytes), 0);
  EXPECT_EQ(bytes, afterData);
  ASSERT_EQ(GetToMemory(arc, recs[0].position, &bytes), 0);
  EXPECT_EQ(bytes, "small\n");
  RemoveIndexes();
}

// --- Packed sizes of .tar.gz members -----------------------------------------

// A .tar.gz does not tell what each member's bytes take in it: the archive's
// size is spread over the members by their sizes, and no member gets more
// than its headers and data at the archive's compression. A 7-byte member
// showed 6,600 % in the program's ratio column when it got its 1,024 bytes
// of header and padding at the archive's compression instead.
TEST(TarListing, PackedSizesOfTarGzMembersFollowTheirSizes) {
  for (const char *arc : {"gnu.tar.gz", "pax.tgz", "multi.tar.gz", "big.tgz", "noend.tar.gz",
                          "links.tar.gz", "sparse_pax0.1.tar.gz"}) {
    SCOPED_TRACE(arc);
    const std::string bytes = ReadFileBytes(DataPath(arc));
    // The size of the tar stream, from the last gzip trailer (all are small).
    const uint64_t stream = static_cast<uint8_t>(bytes[bytes.size() - 4]) |
                            static_cast<uint8_t>(bytes[bytes.size() - 3]) << 8 |
                            static_cast<uint8_t>(bytes[bytes.size() - 2]) << 16 |
                            static_cast<uint64_t>(static_cast<uint8_t>(bytes[bytes.size() - 1]))
                                << 24;
    std::vector<Rec> recs;
    ASSERT_EQ(List(DataPath(arc), &recs), 0);
    double sizes = 0;
    for (const Rec &r : recs) sizes += r.filesize;
    uint64_t packed = 0;
    for (const Rec &r : recs) {
      packed += r.compsize;
      EXPECT_GE(r.compsize, 1u) << r.full();
      // Its share of the archive by size...
      EXPECT_LE(r.compsize, r.filesize / sizes * static_cast<double>(bytes.size()) + 1) << r.full();
      // ...and never more than its headers (three blocks at most here) and
      // data, padded, at the archive's compression.
      const uint64_t span = 1536 + (uint64_t{r.filesize} + 511) / 512 * 512;
      if (std::string(arc) != "sparse_pax0.1.tar.gz") {
        EXPECT_LE(r.compsize, span * bytes.size() / stream + 1) << r.full();
      }
    }
    EXPECT_LE(packed, bytes.size() + recs.size());
  }
  // In gnu.tar.gz, whose members take 79 % of their sizes together, the
  // 12-byte hello.txt (a hard link: a header alone) and the 10-byte
  // LLL...L.txt take no more than that.
  std::vector<Rec> recs;
  ASSERT_EQ(List(DataPath("gnu.tar.gz"), &recs), 0);
  for (const Rec &r : recs)
    if (r.filesize) {
      EXPECT_LE(r.compsize * 100, r.filesize * 80u) << r.full();
    }
}

// --- Sparse files -----------------------------------------------------------

// "<len> key=value\n", len counting the whole record.
std::string PaxRecord(const std::string &key, const std::string &value) {
  const size_t body = key.size() + value.size() + 3;
  size_t len = body + 1;
  while (std::to_string(len).size() + body != len) ++len;
  return std::to_string(len) + " " + key + "=" + value + "\n";
}

std::string PaxMember(const std::string &records) {
  return TarHeader("PaxHeaders/sparse", records.size(), 'x') + TarPadded(records);
}

typedef std::vector<std::pair<uint64_t, uint64_t>> Map;

// One sparse file, sparse.bin, in one of GNU tar's forms ('S' old GNU, '0'
// pax 0.0, '1' pax 0.1, 'M' pax 1.0), then after.txt and the end blocks.
// Its stored data is each extent's bytes, plus `extra` bytes (or fewer,
// when negative). mapText replaces the 1.0 map GNU tar would write.
struct SparseCase {
  const char *what;
  char form;
  Map map;
  uint64_t realSize;
  int extra;
  std::string mapText;
  bool valid;
};

// (An extent too long to store is stored cut: its map is refused anyway.)
std::string ExtentBytes(const Map &map) {
  std::string data;
  for (size_t k = 0; k < map.size(); ++k)
    data += std::string(static_cast<size_t>(std::min<uint64_t>(map[k].second, 1 << 20)),
                        static_cast<char>('a' + k));
  return data;
}

std::string SparseTar(const SparseCase &c) {
  std::string data = ExtentBytes(c.map);
  if (c.extra >= 0)
    data += std::string(static_cast<size_t>(c.extra), 'z');
  else
    data.resize(data.size() - static_cast<size_t>(-c.extra));
  std::string out;
  const std::string real = std::to_string(c.realSize);
  if (c.form == 'S') {
    out = TarHeader("sparse.bin", data.size(), 'S', true, "", [&](std::string &h) {
      for (size_t k = 0; k < c.map.size() && k < 4; ++k) {
        std::snprintf(&h[386 + 24 * k], 12, "%011llo",
                      static_cast<unsigned long long>(c.map[k].first));
        std::snprintf(&h[398 + 24 * k], 12, "%011llo",
                      static_cast<unsigned long long>(c.map[k].second));
      }
      h[482] = c.map.size() > 4;
      std::snprintf(&h[483], 12, "%011llo", static_cast<unsigned long long>(c.realSize));
    });
    for (size_t k = 4; k < c.map.size(); k += 21) {
      std::string ext(512, '\0');
      for (size_t j = 0; j < 21 && k + j < c.map.size(); ++j) {
        std::snprintf(&ext[24 * j], 12, "%011llo",
                      static_cast<unsigned long long>(c.map[k + j].first));
        std::snprintf(&ext[24 * j + 12], 12, "%011llo",
                      static_cast<unsigned long long>(c.map[k + j].second));
      }
      ext[504] = k + 21 < c.map.size();
      out += ext;
    }
    out += TarPadded(data);
  } else if (c.form == '0') {
    std::string recs = PaxRecord("GNU.sparse.size", real) +
                       PaxRecord("GNU.sparse.numblocks", std::to_string(c.map.size()));
    for (auto &x : c.map)
      recs += PaxRecord("GNU.sparse.offset", std::to_string(x.first)) +
              PaxRecord("GNU.sparse.numbytes", std::to_string(x.second));
    out = PaxMember(recs) + TarHeader("sparse.bin", data.size()) + TarPadded(data);
  } else if (c.form == '1') {
    std::string map;
    for (auto &x : c.map)
      map += (map.empty() ? "" : ",") + std::to_string(x.first) + "," + std::to_string(x.second);
    out = PaxMember(PaxRecord("GNU.sparse.size", real) +
                    PaxRecord("GNU.sparse.numblocks", std::to_string(c.map.size())) +
                    PaxRecord("GNU.sparse.name", "sparse.bin") + PaxRecord("GNU.sparse.map", map)) +
          TarHeader("GNUSparseFile.1/sparse.bin", data.size()) + TarPadded(data);
  } else {
    std::string text = c.mapText;
    if (text.empty()) {
      text = std::to_string(c.map.size()) + "\n";
      for (auto &x : c.map)
        text += std::to_string(x.first) + "\n" + std::to_string(x.second) + "\n";
    }
    const std::string body = TarPadded(text) + data;
    out = PaxMember(PaxRecord("GNU.sparse.major", "1") + PaxRecord("GNU.sparse.minor", "0") +
                    PaxRecord("GNU.sparse.name", "sparse.bin") +
                    PaxRecord("GNU.sparse.realsize", real)) +
          TarHeader("GNUSparseFile.1/sparse.bin", body.size()) + TarPadded(body);
  }
  return out + TarHeader("after.txt", 6) + TarPadded("after\n") + std::string(1024, '\0');
}

// What the file holds: zeros, and the extents' bytes where they lie. It ends
// where the map ends (an extent of no bytes marking a final hole), as GNU tar
// writes it, whatever the real size field says beyond.
uint64_t MapEnd(const Map &map) { return map.empty() ? 0 : map.back().first + map.back().second; }

std::string SparseContent(const SparseCase &c) {
  std::string s(static_cast<size_t>(MapEnd(c.map)), '\0');
  for (size_t k = 0; k < c.map.size(); ++k)
    s.replace(static_cast<size_t>(c.map[k].first), static_cast<size_t>(c.map[k].second),
              std::string(static_cast<size_t>(c.map[k].second), static_cast<char>('a' + k)));
  return s;
}

TEST(TarSparse, MapsThatDoNotFitTheirMemberAreBrokenData) {
  const Map good = {{0, 3}, {100, 5}, {4096, 600}, {10000, 0}};
  const Map inData = {{0, 3}, {100, 5}, {4096, 600}};
  const Map six = {{0, 1}, {10, 2}, {20, 3}, {30, 4}, {40, 5}, {60000, 6}, {70000, 0}};
  std::vector<SparseCase> cases;
  for (char form : {'S', '0', '1', 'M'}) {
    // Sound maps, ending in a hole (an extent of no bytes at the end, as
    // GNU tar writes it) and in data; seven extents need an extension block
    // in the old GNU form.
    cases.push_back({"sound", form, good, 10000, 0, "", true});
    cases.push_back({"ends in data", form, inData, 4696, 0, "", true});
    cases.push_back({"six extents", form, six, 70000, 0, "", true});
    cases.push_back({"no data at all", form, {{3000, 0}}, 3000, 0, "", true});
    // The file is what the map describes, as GNU tar writes it: a real
    // size beyond the map's end, up to 4 GiB and more, is not the file's.
    cases.push_back({"a real size beyond the map", form, inData, 10000, 0, "", true});
    cases.push_back({"a real size of 4 GiB", form, inData, 4ull << 30, 0, "", true});
    cases.push_back({"out of order", form, {{100, 5}, {0, 3}}, 10000, 0, "", false});
    cases.push_back({"overlapping", form, {{0, 10}, {5, 10}}, 10000, 0, "", false});
    cases.push_back({"beyond the real size", form, {{0, 3}, {9998, 5}}, 10000, 0, "", false});
    cases.push_back({"an extent of 2^62", form, {{0, 3}, {10, 1ull << 62}}, 10000, 0, "", false});
    cases.push_back({"more data than the map", form, good, 10000, 1, "", false});
    cases.push_back({"less data than the map", form, good, 10000, -1, "", false});
  }
  // The 1.0 map in the data: counts, numbers and lines that are no map.
  for (const char *text :
       {"99999999999999\n0\n3\n", "2\n0\n3\n", "1\n0000000000000000000000003\n5\n", "1\n0\nx\n",
        "1\n0 3\n", "", "1\n-0\n3\n"}) {
    if (!*text) continue;
    cases.push_back({text, 'M', {{0, 3}}, 10000, 0, text, false});
  }
  // A 1.0 map longer than its member's data.
  cases.push_back({"map past the member",
                   'M',
                   {{0, 3}},
                   10000,
                   0,
                   "1\n0\n3\n" + std::string(600, '\n'),
                   false});

  TempDir box;
  for (const SparseCase &c : cases) {
    SCOPED_TRACE(std::string(1, c.form) + ": " + c.what);
    const std::string arc = box / "s.tar";
    ASSERT_TRUE(WriteFileBytes(arc, SparseTar(c)));
    std::vector<Rec> recs;
    const int rc = List(arc, &recs);
    std::string dest = box.Folder("out");
    const int got = GetToFile(arc, 0, dest);
    if (!c.valid) {
      EXPECT_EQ(rc, 3);
      EXPECT_EQ(got, 3);
      EXPECT_TRUE(ListDir(dest).empty());
      continue;
    }
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].full(), "sparse.bin");
    EXPECT_EQ(recs[0].filesize, MapEnd(c.map));
    EXPECT_EQ(recs[1].full(), "after.txt");
    ASSERT_EQ(got, 0);
    const std::string want = SparseContent(c);
    EXPECT_TRUE(ReadFileBytes(dest + "\\sparse.bin") == want);
    std::string bytes;
    ASSERT_EQ(GetToMemory(arc, 0, &bytes), 0);
    EXPECT_TRUE(bytes == (want.empty() ? std::string(1, '\0') : want) ||
                (want.empty() && bytes.size() == 1));
    ASSERT_EQ(GetToMemory(arc, recs[1].position, &bytes), 0);
    EXPECT_EQ(bytes, "after\n");
  }
}

// A hole is not written byte by byte to a file: a member of 5 GiB that
// stores 20 bytes comes out at once, its bytes where the map puts them.
TEST(TarSparse, AHugeHoleIsNotWrittenOut) {
  const uint64_t four = 4ull << 30;
  SparseCase c = {"5 GiB", 'M', {{10, 10}, {four + 7, 10}, {5ull << 30, 0}}, 5ull << 30, 0,
                  "",      true};
  TempDir box;
  const std::string arc = box / "huge.tar";
  ASSERT_TRUE(WriteFileBytes(arc, SparseTar(c)));
  std::vector<Rec> recs;
  ASSERT_EQ(List(arc, &recs), 0);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].filesize, 0xffffffffu);  // does not fit: the most a record holds
  std::string dest = box.Folder("out");
  ProgressLog log;
  ASSERT_EQ(GetToFile(arc, 0, dest, Progress, reinterpret_cast<LONG_PTR>(&log)), 0);
  EXPECT_EQ(log.lastNum, log.lastDenom);
  const std::string out = dest + "\\sparse.bin";
  HANDLE f =
      CreateFileA(out.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(f, &size));
  EXPECT_EQ(static_cast<uint64_t>(size.QuadPart), c.realSize);
  for (auto at : std::vector<std::pair<uint64_t, std::string>>{
           {0, std::string(10, '\0') + std::string(10, 'a') + std::string(12, '\0')},
           {four, std::string(7, '\0') + std::string(10, 'b') + std::string(15, '\0')},
           {c.realSize - 32, std::string(32, '\0')}}) {
    LARGE_INTEGER pos;
    pos.QuadPart = static_cast<LONGLONG>(at.first);
    ASSERT_TRUE(SetFilePointerEx(f, pos, nullptr, FILE_BEGIN));
    char buf[32];
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(f, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), at.second) << at.first;
  }
  CloseHandle(f);
}

// A sparse member of a .tar.gz large enough for the index, reached through
// it: its stored data checked by the CRC the listing recorded, its holes
// zeros, in the old GNU form (map in the headers) and in 1.0 (map in the
// data, before the bytes the CRC covers).
TEST(TarSparse, ThroughTheIndexOfALargeTarGz) {
  std::string filler;
  for (int i = 0; filler.size() < 1500000; ++i)
    filler += "filler " + std::to_string(i * 7919 % 10007) + "\n";
  TempDir box;
  for (char form : {'S', 'M'}) {
    SCOPED_TRACE(std::string(1, form));
    const SparseCase c = {"indexed", form, {{0, 3}, {100, 5}, {70000, 600}, {100000, 0}}, 100000, 0,
                          "",        true};
    const std::string tar =
        TarHeader("filler.txt", filler.size()) + TarPadded(filler) + SparseTar(c);
    const std::string arc = box / "sparse.tgz";
    ASSERT_TRUE(WriteFileBytes(arc, Deflated(tar, 31)));
    RemoveIndexes();
    std::vector<Rec> recs;
    ASSERT_EQ(List(arc, &recs), 0);
    ASSERT_NE(NewIndex(), "");
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[1].filesize, c.realSize);
    const std::string want = SparseContent(c);
    std::string bytes;
    ForgetLastMember();
    ASSERT_EQ(GetToMemory(arc, recs[1].position, &bytes), 0);
    EXPECT_TRUE(bytes == want);
    ASSERT_EQ(GetToMemory(arc, recs[2].position, &bytes), 0);
    EXPECT_EQ(bytes, "after\n");
    ForgetLastMember();
    const std::string dest = box.Folder("out");
    ASSERT_EQ(GetToFile(arc, recs[1].position, dest), 0);
    EXPECT_TRUE(ReadFileBytes(dest + "\\sparse.bin") == want);
    RemoveIndexes();
  }
}

// --- Hard links ---------------------------------------------------------------

// links.tar (make.sh): the links that name no earlier file are not listed,
// and their headers' positions are refused.
TEST(TarLinks, LinksThatNameNoEarlierFileAreNotListed) {
  const std::string tar = ReadFileBytes(DataPath("links.tar"));
  TempDir box;
  for (const char *arc : {"links.tar", "links.tar.gz"}) {
    SCOPED_TRACE(arc);
    std::vector<Rec> recs;
    ASSERT_EQ(List(DataPath(arc), &recs), 0);
    for (const char *name : {"ln_missing", "ln_self", "ln_later", "ln_dir"}) {
      EXPECT_EQ(Find(recs, name), nullptr) << name;
      size_t at = 0;
      while (at < tar.size() && FieldText(tar.data() + at, 100) != name) at += 512;
      ASSERT_LT(at, tar.size()) << name;
      const std::string dest = box.Folder("out");
      EXPECT_EQ(GetToFile(DataPath(arc), static_cast<uint32_t>(at), dest), 3) << name;
      EXPECT_TRUE(ListDir(dest).empty()) << name;
    }
  }
}

// A .tar.gz large enough for the index: a link near its end to a file at its
// start, reached through the index (the decoder taken up near the link for
// its name, then near the file for the data), in order and out of it.
TEST(TarLinks, ALinkInAnIndexedTarGzGivesItsTargetsBytes) {
  std::string text;
  for (int i = 0; text.size() < 200000; ++i)
    text += "line " + std::to_string(i * 7919 % 10007) + "\n";
  std::string tar = TarHeader("first.txt", text.size()) + TarPadded(text);
  for (int k = 0; k < 12; ++k) {
    std::string filler;
    for (int i = 0; filler.size() < 150000; ++i)
      filler += std::to_string(k) + " filler " + std::to_string(i * 31337 % 65521) + "\n";
    tar += TarHeader("fill" + std::to_string(k) + ".txt", filler.size()) + TarPadded(filler);
  }
  tar += TarHeader("copy.txt", 0, '1', false, "first.txt") + TarHeader("last.txt", 5) +
         TarPadded("last\n") + std::string(1024, '\0');
  TempDir box;
  const std::string arc = box / "links.tgz";
  ASSERT_TRUE(WriteFileBytes(arc, Deflated(tar, 31)));
  RemoveIndexes();
  std::vector<Rec> recs;
  ASSERT_EQ(List(arc, &recs), 0);
  ASSERT_NE(NewIndex(), "");
  ASSERT_EQ(recs.size(), 15u);
  ASSERT_EQ(recs[13].name, "copy.txt");
  EXPECT_EQ(recs[13].filesize, text.size());
  std::string bytes;
  for (int round = 0; round < 2; ++round) {
    ForgetLastMember();
    ASSERT_EQ(GetToMemory(arc, recs[13].position, &bytes), 0);
    EXPECT_TRUE(bytes == text);
    ASSERT_EQ(GetToMemory(arc, recs[14].position, &bytes), 0);
    EXPECT_EQ(bytes, "last\n");
    const std::string dest = box.Folder("out");
    ASSERT_EQ(GetToFile(arc, recs[13].position, dest), 0);
    EXPECT_EQ(ListDir(dest), std::vector<std::string>{"copy.txt"});
    EXPECT_TRUE(ReadFileBytes(dest + "\\copy.txt") == text);
    // Once more with the index made anew by the extraction.
    RemoveIndexes();
  }
}

}  // namespace
