// The 7-Zip plug-in (axal7z.spi), loaded with LoadLibraryA and called
// through its exports as the host calls it, over archives made by real tools
// (tests/data/sevenz/make.sh writes them, manifest.txt says what each is and
// expect.txt what 7zz extracts from it).
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spi/common/spi_api.h"
#include "tests/test_bytes.h"
#include "tests/test_files.h"
#include "tests/test_plugin.h"

namespace {

std::string DataPath(const std::string &rel) {
  std::string s = std::string(SEVENZ_DATA) + "\\" + rel;
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

struct Plugin : TestPlugin {
  Plugin() : TestPlugin("axal7z.spi") {}
};

int List(const std::string &archive, std::vector<ListedMember> *out) {
  Plugin p;
  HLOCAL h = nullptr;
  const int rc = p.archive()(archive.c_str(), 0, 0, &h);
  out->clear();
  if (rc != 0) {
    EXPECT_EQ(h, nullptr);
    return rc;
  }
  *out = TakeListing(h);
  return rc;
}

int GetToMemory(const Plugin &p, const std::string &archive, uint32_t position,
                std::string *bytes) {
  HLOCAL h = nullptr;
  const int rc = p.file()(archive.c_str(), static_cast<LONG_PTR>(position),
                          reinterpret_cast<LPSTR>(&h), 0x100, nullptr, 0);
  bytes->clear();
  if (rc != 0) {
    EXPECT_EQ(h, nullptr);
    return rc;
  }
  if (!h) return -1000;
  bytes->assign(static_cast<const char *>(LocalLock(h)), LocalSize(h));
  LocalUnlock(h);
  LocalFree(h);
  return rc;
}

int GetToMemory(const std::string &archive, uint32_t position, std::string *bytes) {
  Plugin p;
  return GetToMemory(p, archive, position, bytes);
}

int GetToFile(const std::string &archive, uint32_t position, const std::string &dest) {
  Plugin p;
  return p.file()(archive.c_str(), static_cast<LONG_PTR>(position),
                  const_cast<char *>(dest.c_str()), 0, nullptr, 0);
}

struct Entry {
  std::string archive, kind, original;
};

std::vector<Entry> Manifest(const std::string &kind) {
  std::vector<Entry> out;
  std::ifstream in(DataPath("manifest.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Entry e;
    std::getline(fields, e.archive, '\t');
    std::getline(fields, e.kind, '\t');
    std::getline(fields, e.original, '\t');
    if (e.kind == kind) out.push_back(e);
  }
  return out;
}

struct Expected {
  uint64_t size;
  uint32_t crc;
};

// What 7zz extracts from the archive: path to size and CRC-32.
std::map<std::string, Expected> ExpectedOf(const std::string &archive) {
  std::map<std::string, Expected> out;
  std::ifstream in(DataPath("expect.txt"), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, path, size, crc;
    std::getline(fields, name, '\t');
    std::getline(fields, path, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, crc, '\t');
    if (name == archive)
      out[path] = {std::stoull(size), static_cast<uint32_t>(std::stoul(crc, nullptr, 16))};
  }
  return out;
}

std::string Printable(const std::string &s) {
  std::string out;
  for (unsigned char c : s) out += c < 0x80 ? std::string(1, static_cast<char>(c)) : "?";
  return out;
}

class Trees : public testing::TestWithParam<Entry> {};

// Every file 7zz extracts is listed once under its path, with its size,
// and comes to memory byte for byte; nothing else is listed.
TEST_P(Trees, EveryMemberAsSevenZipExtractsIt) {
  const Entry &e = GetParam();
  const std::map<std::string, Expected> want = ExpectedOf(e.archive);
  ASSERT_FALSE(want.empty()) << e.archive;
  std::vector<ListedMember> listed;
  ASSERT_EQ(List(DataPath(e.archive), &listed), 0) << e.archive;
  std::map<std::string, uint32_t> seen;
  for (const ListedMember &m : listed) {
    SCOPED_TRACE(e.archive + ": " + Printable(m.full()));
    ASSERT_EQ(seen.count(m.full()), 0u);
    seen[m.full()] = m.position;
    auto it = want.find(m.full());
    ASSERT_NE(it, want.end());
    EXPECT_EQ(m.filesize, it->second.size);
    std::string bytes;
    ASSERT_EQ(GetToMemory(DataPath(e.archive), m.position, &bytes), 0);
    // An empty member comes in a block of one byte.
    if (it->second.size == 0) bytes.clear();
    EXPECT_EQ(bytes.size(), it->second.size);
    EXPECT_EQ(Crc32(bytes), it->second.crc);
  }
  EXPECT_EQ(seen.size(), want.size()) << e.archive;
}

std::vector<Entry> TreeArchives() { return Manifest("tree"); }

INSTANTIATE_TEST_SUITE_P(Archives, Trees, testing::ValuesIn(TreeArchives()),
                         [](const testing::TestParamInfo<Entry> &param) {
                           std::string n;
                           for (char c : param.param.archive)
                             n += isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

// Extracting to a folder writes the listed name (the file name alone, in
// the host's folder), and a solid block's members in archive order (each
// decoded from the block's start) all come whole.
TEST(SevenZip, MembersToFolderUnderTheirListedNames) {
  for (const char *archive :
       {"m_LZMA2.7z", "filter_BCJ2.7z", "vol.7z.001", "bridge.udf", "m4.arj"}) {
    SCOPED_TRACE(archive);
    const std::map<std::string, Expected> want = ExpectedOf(archive);
    std::vector<ListedMember> listed;
    ASSERT_EQ(List(DataPath(archive), &listed), 0);
    TempDir dir;
    for (const ListedMember &m : listed) {
      ASSERT_EQ(GetToFile(DataPath(archive), m.position, dir.Path()), 0) << Printable(m.full());
      const std::string bytes = ReadFileBytes(dir / m.name);
      DeleteFileA((dir / m.name).c_str());
      EXPECT_EQ(bytes.size(), want.at(m.full()).size) << Printable(m.full());
      EXPECT_EQ(Crc32(bytes), want.at(m.full()).crc) << Printable(m.full());
    }
  }
}

// One load of the plug-in for many GetFile calls, as a Save holds it: the
// members of solid blocks asked for in order, backwards, every other one,
// and across two archives in turn all come whole (the decoding a call
// leaves off is taken up by the next one only where it can give the member).
TEST(SevenZip, SolidBlocksInAnyOrderWithinOneLoad) {
  const char *archives[] = {"m_LZMA2.7z", "filter_BCJ2.7z", "m_PPMd.7z", "vol.7z.001"};
  std::map<std::string, std::vector<ListedMember>> listed;
  for (const char *a : archives) ASSERT_EQ(List(DataPath(a), &listed[a]), 0) << a;
  Plugin p;
  auto check = [&](const char *archive, const ListedMember &m) {
    HLOCAL h = nullptr;
    ASSERT_EQ(p.file()(DataPath(archive).c_str(), static_cast<LONG_PTR>(m.position),
                       reinterpret_cast<LPSTR>(&h), 0x100, nullptr, 0),
              0)
        << archive << " " << Printable(m.full());
    std::string bytes(static_cast<const char *>(LocalLock(h)), LocalSize(h));
    LocalUnlock(h);
    LocalFree(h);
    const Expected &want = ExpectedOf(archive).at(m.full());
    if (want.size == 0) bytes.clear();
    EXPECT_EQ(bytes.size(), want.size) << archive << " " << Printable(m.full());
    EXPECT_EQ(Crc32(bytes), want.crc) << archive << " " << Printable(m.full());
  };
  for (const char *a : archives) {
    const std::vector<ListedMember> &ms = listed[a];
    for (const ListedMember &m : ms) check(a, m);
    for (auto it = ms.rbegin(); it != ms.rend(); ++it) check(a, *it);
    for (size_t i = 0; i < ms.size(); i += 2) check(a, ms[i]);
  }
  // Two archives in turn, each in order.
  const std::vector<ListedMember> &x = listed["m_LZMA2.7z"], &y = listed["m_PPMd.7z"];
  for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    if (i < x.size()) check("m_LZMA2.7z", x[i]);
    if (i < y.size()) check("m_PPMd.7z", y[i]);
  }
}

// A host whose progress callback asks for another member while a GetFile
// is under way gets it whole, and the outer GetFile and the ones after it
// still come whole.
struct Nested {
  const Plugin *plugin = nullptr;
  std::string archive;
  uint32_t position = 0;
  int calls = 0, rc = -1;
  std::string bytes;
};
Nested *g_nested = nullptr;

int __stdcall AskAgain(int, int, LONG_PTR) {
  Nested &n = *g_nested;
  if (n.calls++ == 0) n.rc = GetToMemory(*n.plugin, n.archive, n.position, &n.bytes);
  return 0;
}

TEST(SevenZip, GetFileFromTheProgressCallback) {
  const char *archive = "m_LZMA2.7z";
  const std::map<std::string, Expected> want = ExpectedOf(archive);
  std::vector<ListedMember> listed;
  ASSERT_EQ(List(DataPath(archive), &listed), 0);
  ASSERT_GE(listed.size(), 3u);
  Plugin p;
  Nested n;
  n.plugin = &p;
  n.archive = DataPath(archive);
  n.position = listed.back().position;
  g_nested = &n;
  auto full = [&](const ListedMember &m, const std::string &bytes) {
    const Expected &e = want.at(m.full());
    EXPECT_EQ(e.size == 0 ? 0 : bytes.size(), e.size) << Printable(m.full());
    EXPECT_EQ(Crc32(e.size == 0 ? std::string() : bytes), e.crc) << Printable(m.full());
  };
  for (const ListedMember &m : listed) {
    n.calls = 0;
    HLOCAL h = nullptr;
    ASSERT_EQ(
        p.file()(n.archive.c_str(), static_cast<LONG_PTR>(m.position), reinterpret_cast<LPSTR>(&h),
                 0x100, reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&AskAgain)), 0),
        0)
        << Printable(m.full());
    full(m, std::string(static_cast<const char *>(LocalLock(h)), LocalSize(h)));
    LocalUnlock(h);
    LocalFree(h);
    ASSERT_GT(n.calls, 0);
    EXPECT_EQ(n.rc, 0);
    full(listed.back(), n.bytes);
  }
  g_nested = nullptr;
}

// A member whose data was damaged fails with 3 and leaves no file and no
// memory; the members around it still come whole.
TEST(SevenZip, DamagedMemberFailsAndLeavesNothing) {
  for (const Entry &e : Manifest("crc")) {
    std::vector<ListedMember> listed;
    ASSERT_EQ(List(DataPath(e.archive), &listed), 0);
    bool found = false;
    for (const ListedMember &m : listed) {
      std::string bytes;
      TempDir dir;
      if (m.full() == "data.bin") {
        found = true;
        EXPECT_EQ(GetToMemory(DataPath(e.archive), m.position, &bytes), 3);
        EXPECT_EQ(GetToFile(DataPath(e.archive), m.position, dir.Path()), 3);
        EXPECT_TRUE(ListDir(dir.Path()).empty());
      } else {
        EXPECT_EQ(GetToMemory(DataPath(e.archive), m.position, &bytes), 0) << m.full();
      }
    }
    EXPECT_TRUE(found);
  }
}

// Archives cut short or damaged and numbered sets that lack a volume: the
// listing may fail, or list; a member then either fails or comes exactly as
// 7zz extracts it from the whole archive, never short or with other bytes,
// whether each call loads the plug-in or one load serves them all.
TEST(SevenZip, BrokenArchivesNeverGiveWrongBytes) {
  for (const Entry &e : Manifest("broken")) {
    for (bool oneLoad : {false, true}) {
      SCOPED_TRACE(e.archive + (oneLoad ? " (one load)" : ""));
      const std::map<std::string, Expected> want = ExpectedOf(e.original);
      ASSERT_FALSE(want.empty());
      std::vector<ListedMember> listed;
      if (List(DataPath(e.archive), &listed) != 0) continue;
      Plugin held;
      for (const ListedMember &m : listed) {
        std::string bytes;
        const int rc = oneLoad ? GetToMemory(held, DataPath(e.archive), m.position, &bytes)
                               : GetToMemory(DataPath(e.archive), m.position, &bytes);
        if (rc != 0) {
          EXPECT_TRUE(rc == 2 || rc == 3 || rc == 6) << rc << " " << Printable(m.full());
          continue;
        }
        auto it = want.find(m.full());
        ASSERT_NE(it, want.end()) << Printable(m.full());
        if (it->second.size == 0) bytes.clear();
        EXPECT_EQ(bytes.size(), it->second.size) << Printable(m.full());
        EXPECT_EQ(Crc32(bytes), it->second.crc) << Printable(m.full());
      }
    }
  }
}

// The set without its second volume must not extract the members that
// lay in it.
TEST(SevenZip, MissingVolumeIsAnError) {
  std::vector<ListedMember> listed;
  const int rc = List(DataPath("gap/vol.7z.001"), &listed);
  if (rc != 0) return;
  int failed = 0;
  for (const ListedMember &m : listed) {
    std::string bytes;
    if (GetToMemory(DataPath("gap/vol.7z.001"), m.position, &bytes) != 0) ++failed;
  }
  EXPECT_GT(failed, 0);
}

// Encrypted members are listed and refused with 2, leaving nothing; an
// archive whose headers are encrypted is not listed.
TEST(SevenZip, EncryptedMembersAreRefused) {
  for (const Entry &e : Manifest("encrypted")) {
    std::vector<ListedMember> listed;
    ASSERT_EQ(List(DataPath(e.archive), &listed), 0);
    ASSERT_FALSE(listed.empty());
    for (const ListedMember &m : listed) {
      if (m.filesize == 0) continue;
      TempDir dir;
      std::string bytes;
      EXPECT_EQ(GetToMemory(DataPath(e.archive), m.position, &bytes), 2) << m.full();
      EXPECT_EQ(GetToFile(DataPath(e.archive), m.position, dir.Path()), 2) << m.full();
      EXPECT_TRUE(ListDir(dir.Path()).empty());
    }
  }
  for (const Entry &e : Manifest("headerenc")) {
    std::vector<ListedMember> listed;
    EXPECT_NE(List(DataPath(e.archive), &listed), 0);
  }
}

// IsSupported takes each format by its head, through the host's handle.
TEST(SevenZip, DetectsEveryFormatByItsHead) {
  for (const char *archive :
       {"m_LZMA2.7z", "vol.7z.001", "mszip.cab", "joliet.iso", "bridge.udf", "m1.arj"}) {
    HANDLE f = CreateFileA(DataPath(archive).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << archive;
    Plugin p;
    EXPECT_EQ(p.supported()(DataPath(archive).c_str(), reinterpret_cast<ULONG_PTR>(f)), 1)
        << archive;
    CloseHandle(f);
  }
  Plugin p;
  std::string text(2048, 'x');
  EXPECT_EQ(p.supported()("a.txt", reinterpret_cast<ULONG_PTR>(text.data())), 0);
}

}  // namespace
