// The libarchive plug-in (axalarc.spi), loaded with LoadLibraryA and called
// through its exports as the host calls it, over archives made by real tools
// (tests/data/arc/make.sh writes them and manifest.txt, which says what each
// must hold) and libarchive's own RAR samples.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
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
  std::string s = std::string(ARC_DATA) + "\\" + rel;
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// The plug-in, loaded for the life of one object, as the host loads it for
// one call.
struct Plugin : TestPlugin {
  Plugin() : TestPlugin("axalarc.spi") {}
};

using Rec = ListedMember;

int List(const std::string &archive, std::vector<Rec> *out) {
  Plugin p;
  HLOCAL h = nullptr;
  int rc = p.Get<spi::GetArchiveInfoFn>("GetArchiveInfo")(archive.c_str(), 0, 0, &h);
  out->clear();
  if (rc != 0) {
    EXPECT_EQ(h, nullptr);
    return rc;
  }
  EXPECT_NE(h, nullptr);
  if (!h) return -1000;
  *out = TakeListing(h);
  return rc;
}

int GetToFile(const std::string &archive, uint32_t position, const std::string &dest) {
  Plugin p;
  return p.Get<spi::GetFileFn>("GetFile")(archive.c_str(), static_cast<LONG_PTR>(position),
                                          const_cast<char *>(dest.c_str()), 0, nullptr, 0);
}

// The member in a block of local memory; `size` is the size the listing
// gave (an empty member comes in a block of one byte).
int GetToMemory(const std::string &archive, uint32_t position, uint32_t size, std::string *bytes) {
  Plugin p;
  HLOCAL h = nullptr;
  int rc = p.Get<spi::GetFileFn>("GetFile")(archive.c_str(), static_cast<LONG_PTR>(position),
                                            reinterpret_cast<LPSTR>(&h), 0x100, nullptr, 0);
  bytes->clear();
  if (rc != 0) {
    EXPECT_EQ(h, nullptr);
    return rc;
  }
  EXPECT_NE(h, nullptr);
  if (!h) return -1000;
  const char *q = static_cast<const char *>(LocalLock(h));
  EXPECT_EQ(LocalSize(h), size ? size : 1u);
  bytes->assign(q, std::min<size_t>(LocalSize(h), size));
  LocalUnlock(h);
  LocalFree(h);
  return rc;
}

// GetFile to memory with no assumption on the block's size.
int GetBlock(const std::string &archive, uint32_t position, std::string *bytes) {
  Plugin p;
  HLOCAL h = nullptr;
  int rc = p.Get<spi::GetFileFn>("GetFile")(archive.c_str(), static_cast<LONG_PTR>(position),
                                            reinterpret_cast<LPSTR>(&h), 0x100, nullptr, 0);
  bytes->clear();
  if (rc != 0) {
    EXPECT_EQ(h, nullptr);
    return rc;
  }
  if (!h) return -1000;
  const char *q = static_cast<const char *>(LocalLock(h));
  bytes->assign(q, LocalSize(h));
  LocalUnlock(h);
  LocalFree(h);
  return rc;
}

int IsSupportedFile(const std::string &path) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(f, INVALID_HANDLE_VALUE) << path;
  Plugin p;
  int rc = p.Get<spi::IsSupportedFn>("IsSupported")(path.c_str(), reinterpret_cast<ULONG_PTR>(f));
  CloseHandle(f);
  return rc;
}

// The regular files of a folder of the test data: relative path ("\\"
// separated) to bytes.
std::map<std::string, std::string> Tree(const std::string &rel) { return FileTree(DataPath(rel)); }

struct Entry {
  std::string archive, kind, expected;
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
    std::getline(fields, e.expected, '\t');
    if (e.kind == kind) out.push_back(e);
  }
  return out;
}

std::set<std::string> Names(const std::vector<Rec> &recs) {
  std::set<std::string> s;
  for (const Rec &r : recs) s.insert(r.full());
  return s;
}

std::set<std::string> Keys(const std::map<std::string, std::string> &m) {
  std::set<std::string> s;
  for (const auto &kv : m) s.insert(kv.first);
  return s;
}

std::string Join(const std::string &dir, const std::string &name) { return dir + "\\" + name; }

std::string Flip(std::string s, size_t at) {
  if (at < s.size()) s[at] = static_cast<char>(s[at] ^ 0x5A);
  return s;
}

TEST(ArcPlugin, TheManifestNamesArchivesOfEveryKind) {
  // Without it every table below would be empty and pass.
  EXPECT_GE(Manifest("tree").size(), 20u);
  EXPECT_FALSE(Manifest("encrypted").empty());
  EXPECT_FALSE(Manifest("headerenc").empty());
  EXPECT_FALSE(Manifest("volume").empty());
}

// Every archive lists exactly the regular files of its source tree, and
// every member, to a file and to memory, has the bytes of its source. The
// members are taken one call each in listed order, as the host does.
TEST(ArcPlugin, EveryMemberOfEveryArchiveMatchesItsSource) {
  for (const Entry &e : Manifest("tree")) {
    SCOPED_TRACE(e.archive);
    const std::string archive = DataPath(e.archive);
    EXPECT_NE(IsSupportedFile(archive), 0);
    std::vector<Rec> recs;
    ASSERT_EQ(List(archive, &recs), 0);
    const auto expected = Tree(e.expected);
    EXPECT_EQ(Names(recs), Keys(expected));
    TempDir dest;
    for (const Rec &r : recs) {
      SCOPED_TRACE(r.full());
      auto it = expected.find(r.full());
      if (it == expected.end()) continue;
      EXPECT_FALSE(r.method.empty());
      // bzip2 records no size: the listing shows 0 rather than decode it.
      EXPECT_EQ(r.filesize, r.method == "bz2" ? 0u : it->second.size());
      std::string bytes;
      EXPECT_EQ(GetToMemory(archive, r.position, static_cast<uint32_t>(it->second.size()), &bytes),
                0);
      EXPECT_TRUE(bytes == it->second);
    }
    for (const Rec &r : recs) {
      SCOPED_TRACE(r.full());
      auto it = expected.find(r.full());
      if (it == expected.end()) continue;
      ASSERT_EQ(GetToFile(archive, r.position, dest.Path()), 0);
      // Only the name's last component, right inside dest.
      EXPECT_EQ(ListDir(dest.Path()), std::vector<std::string>{r.name});
      EXPECT_TRUE(ReadFileBytes(dest / r.name) == it->second);
      DeleteFileA((dest / r.name).c_str());
    }
  }
}

// The reader kept between calls reads on for a later member and starts
// again for an earlier one or the same one: any order gives the same bytes.
TEST(ArcPlugin, MembersInAnyOrderHaveTheirBytes) {
  for (const char *name : {"solid_lzma2.7z", "ppmd.7z", "t.tar.xz", "t.tar.zst", "mszip.cab",
                           "rar/test_read_format_rar5_solid.rar"}) {
    SCOPED_TRACE(name);
    const std::string archive = DataPath(name);
    std::vector<Rec> recs;
    ASSERT_EQ(List(archive, &recs), 0);
    ASSERT_GE(recs.size(), 3u);
    std::vector<std::string> first(recs.size());
    for (size_t i = 0; i < recs.size(); ++i)
      ASSERT_EQ(GetToMemory(archive, recs[i].position, recs[i].filesize, &first[i]), 0);
    std::vector<size_t> order;
    for (size_t i = recs.size(); i-- > 0;) order.push_back(i);  // backwards
    order.push_back(1);                                         // the same one twice
    order.push_back(1);
    std::mt19937 rng(16);
    for (int k = 0; k < 12; ++k) order.push_back(rng() % recs.size());
    for (size_t i : order) {
      std::string bytes;
      ASSERT_EQ(GetToMemory(archive, recs[i].position, recs[i].filesize, &bytes), 0)
          << recs[i].full();
      EXPECT_TRUE(bytes == first[i]) << recs[i].full();
    }
  }
}

// An archive replaced between two calls is read anew, not from the reader
// left on the old one.
TEST(ArcPlugin, AnArchiveReplacedBetweenCallsIsReadAnew) {
  TempDir dir;
  const std::string archive = dir / "a.7z";
  ASSERT_TRUE(CopyFileA(DataPath("solid_lzma2.7z").c_str(), archive.c_str(), FALSE));
  std::vector<Rec> recs;
  ASSERT_EQ(List(archive, &recs), 0);
  std::string bytes;
  ASSERT_EQ(GetToMemory(archive, recs.front().position, recs.front().filesize, &bytes), 0);
  ASSERT_TRUE(CopyFileA(DataPath("alt_solid.7z").c_str(), archive.c_str(), FALSE));
  std::vector<Rec> alt;
  ASSERT_EQ(List(archive, &alt), 0);
  const auto expected = Tree("alt");
  for (const Rec &r : alt) {
    if (r.position <= recs.front().position) continue;
    ASSERT_EQ(GetToMemory(archive, r.position, r.filesize, &bytes), 0) << r.full();
    EXPECT_TRUE(bytes == expected.at(r.full())) << r.full();
  }
}

// Names in the ANSI code page: Unicode names converted with "_" for what
// it lacks, Shift-JIS bytes kept (a second byte 0x5C is no separator), a
// name that climbs out of the target cut to what lies inside it.
TEST(ArcPlugin, NamesAreAnsiAndStayInside) {
  struct Case {
    const char *archive, *path, *name, *bytes;
  } cases[] = {
      {"unmappable.7z", "", "caf__.txt", "unmappable\n"},
      {"sjis.tar.xz", "\x95\x5c", "\x83\x5c\x83\x74\x83\x67.txt", "shift-jis name\n"},
      {"escape.tar.xz", "", "escape.txt", nullptr},
      {"solid_lzma2.7z", "日本語フォルダ", "メモ.txt", nullptr},
      {"joliet.iso", "日本語フォルダ", "メモ.txt", nullptr},
      {"mszip.cab", "日本語フォルダ", "メモ.txt", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.archive);
    std::vector<Rec> recs;
    ASSERT_EQ(List(DataPath(c.archive), &recs), 0);
    auto it =
        std::find_if(recs.begin(), recs.end(), [&](const Rec &r) { return r.name == c.name; });
    ASSERT_NE(it, recs.end());
    EXPECT_EQ(it->path, c.path);
    TempDir root;
    CreateDirectoryA((root / "dest").c_str(), nullptr);
    ASSERT_EQ(GetToFile(DataPath(c.archive), it->position, root / "dest"), 0);
    EXPECT_EQ(ListDir(root.Path()), std::vector<std::string>{"dest"});
    EXPECT_EQ(ListDir(root / "dest"), std::vector<std::string>{c.name});
    if (c.bytes) {
      EXPECT_EQ(ReadFileBytes(Join(root / "dest", c.name)), c.bytes);
    }
  }
}

TEST(ArcPlugin, SizesPastFourGiBAreReportedAsTheLargest) {
  std::vector<Rec> recs;
  ASSERT_EQ(List(DataPath("huge.tar.xz"), &recs), 0);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].filesize, 0xFFFFFFFFu);
}

// By content: a renamed archive is ours, a ZIP or a text file is not.
TEST(ArcPlugin, IsSupportedLooksAtTheContent) {
  TempDir dir;
  ASSERT_TRUE(CopyFileA(DataPath("ppmd.7z").c_str(), (dir / "renamed.dat").c_str(), FALSE));
  EXPECT_NE(IsSupportedFile(dir / "renamed.dat"), 0);
  ASSERT_TRUE(WriteFileBytes(dir / "text.7z", "just some text, no archive\n"));
  EXPECT_EQ(IsSupportedFile(dir / "text.7z"), 0);
  ASSERT_TRUE(WriteFileBytes(dir / "empty.7z", ""));
  EXPECT_EQ(IsSupportedFile(dir / "empty.7z"), 0);
  // Near misses of the formats known by more than a magic number: an LZMA
  // header whose range coder does not start with 0 or whose dictionary no
  // tool writes, a zstd skippable frame before no zstd frame.
  const std::string lzma("\x5D\x00\x00\x80\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00\x12\x34", 16);
  const std::string skip(std::string("\x5A\x2A\x4D\x18\x04\x00\x00\x00", 8) + "abcd");
  struct Near {
    const char *name;
    std::string bytes;
    bool ours;
  } misses[] = {
      {"a.tlz", lzma, true},
      {"b.tlz", Flip(lzma, 13), false},
      {"c.tlz", Flip(lzma, 3), false},
      {"d.zst", skip + "\x28\xB5\x2F\xFD", true},
      {"e.zst", skip + "PK\x03\x04", false},
  };
  for (const Near &n : misses) {
    ASSERT_TRUE(WriteFileBytes(dir / n.name, n.bytes + std::string(64, 'x')));
    EXPECT_EQ(IsSupportedFile(dir / n.name) != 0, n.ours) << n.name;
  }
  ASSERT_TRUE(CopyFileA((std::string(ARCLUME_TESTDATA) + "\\zip\\stored.zip").c_str(),
                        (dir / "z.rar").c_str(), FALSE));
  EXPECT_EQ(IsSupportedFile(dir / "z.rar"), 0);
  // Listing what is none of our formats fails too, the text not taken as a
  // single "raw" member.
  std::vector<Rec> recs;
  EXPECT_NE(List(dir / "text.7z", &recs), 0);
  EXPECT_NE(List(dir / "z.rar", &recs), 0);
  EXPECT_NE(List(dir / "missing.7z", &recs), 0);
}

// Encrypted members fail at once with an error; nothing is written.
TEST(ArcPlugin, EncryptedMembersAreAnError) {
  for (const Entry &e : Manifest("encrypted")) {
    SCOPED_TRACE(e.archive);
    std::vector<Rec> recs;
    // Names are not encrypted: the members are listed.
    ASSERT_EQ(List(DataPath(e.archive), &recs), 0);
    ASSERT_FALSE(recs.empty());
    TempDir dest;
    size_t failed = 0;
    for (const Rec &r : recs) {
      SCOPED_TRACE(r.full());
      // The listing marks an encrypted member's method with "+"; the others
      // (of a partly encrypted archive) extract, also right after one that
      // failed.
      const bool encrypted = r.method.back() == '+';
      int rc = GetToFile(DataPath(e.archive), r.position, dest.Path());
      EXPECT_EQ(rc != 0, encrypted) << rc;
      if (rc != 0) {
        ++failed;
        EXPECT_TRUE(ListDir(dest.Path()).empty());
      }
      for (const std::string &n : ListDir(dest.Path())) DeleteFileA((dest / n).c_str());
    }
    EXPECT_GT(failed, 0u);
  }
  for (const Entry &e : Manifest("headerenc")) {
    SCOPED_TRACE(e.archive);
    std::vector<Rec> recs;
    EXPECT_NE(List(DataPath(e.archive), &recs), 0);
  }
}

// The first volume of a multi-volume archive: what it holds may be listed,
// a member that goes on in the next volume is an error, nothing crashes.
TEST(ArcPlugin, FirstVolumesListWhatTheyCan) {
  for (const Entry &e : Manifest("volume")) {
    SCOPED_TRACE(e.archive);
    std::vector<Rec> recs;
    const int rc = List(DataPath(e.archive), &recs);
    // A 7-Zip archive keeps its list at the end, in the last volume: its
    // first volume lists nothing. A RAR volume lists what it holds.
    if (e.archive.find(".rar") == std::string::npos) {
      EXPECT_NE(rc, 0);
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_FALSE(recs.empty());
    TempDir dest;
    size_t failed = 0;
    for (const Rec &r : recs) {
      std::string bytes;
      if (GetToMemory(DataPath(e.archive), r.position, r.filesize, &bytes) != 0) ++failed;
      if (GetToFile(DataPath(e.archive), r.position, dest.Path()) != 0) {
        EXPECT_TRUE(ListDir(dest.Path()).empty());
      }
      for (const std::string &n : ListDir(dest.Path())) DeleteFileA((dest / n).c_str());
    }
    EXPECT_GT(failed, 0u);
  }
}

// Damaged copies, cut short or with bytes flipped: an error code or the
// right bytes, never other bytes, no file outside dest and no partial file.
TEST(ArcPlugin, DamagedArchivesFailCleanly) {
  for (const char *name :
       {"solid_lzma2.7z", "nonsolid.7z", "ppmd.7z", "bcj.7z", "mszip.cab", "stored.cab",
        "joliet.iso", "t.tar.bz2", "t.tar.xz", "t.tar.zst", "t.tar.lz", "notes.txt.xz",
        "notes.txt.bz2", "rar/test_read_format_rar.rar",
        "rar/test_read_format_rar5_multiple_files_solid.rar"}) {
    SCOPED_TRACE(name);
    const std::string original = ReadFileBytes(DataPath(name));
    ASSERT_GT(original.size(), 200u);
    std::vector<Rec> good;
    ASSERT_EQ(List(DataPath(name), &good), 0);
    std::map<std::string, std::string> goodBytes;
    for (const Rec &r : good) {
      std::string &bytes = goodBytes[r.full()];
      ASSERT_EQ(GetBlock(DataPath(name), r.position, &bytes), 0);
      if (r.filesize == 0 && bytes.size() == 1) bytes.clear();
    }
    // ISO 9660 has no checksum: a flipped data byte comes out as it is.
    const bool checked = std::strstr(name, ".iso") == nullptr;
    const size_t n = original.size();
    std::vector<std::string> copies = {original.substr(0, n / 2), original.substr(0, n - 1),
                                       original.substr(0, n - 100)};
    for (size_t at : {size_t{3}, size_t{40}, n / 3, n / 2, n * 3 / 4, n - 30, n - 5})
      copies.push_back(Flip(original, at));
    for (size_t k = 0; k < copies.size(); ++k) {
      SCOPED_TRACE(k);
      TempDir root;
      const std::string archive = root / "damaged.bin";
      ASSERT_TRUE(WriteFileBytes(archive, copies[k]));
      CreateDirectoryA((root / "dest").c_str(), nullptr);
      std::vector<Rec> recs;
      if (List(archive, &recs) != 0) continue;
      for (const Rec &r : recs) {
        std::string bytes;
        int rc = GetBlock(archive, r.position, &bytes);
        // The block is as long as the listing said, where it knew the size.
        if (rc == 0 && r.filesize != 0) {
          EXPECT_EQ(bytes.size(), r.filesize) << r.full();
        }
        // An empty member comes in a block of one byte.
        if (rc == 0 && r.filesize == 0 && bytes.size() == 1) bytes.clear();
        auto it = goodBytes.find(r.full());
        if (rc == 0 && checked && it != goodBytes.end()) {
          EXPECT_TRUE(bytes == it->second) << r.full();
        }
        rc = GetToFile(archive, r.position, root / "dest");
        const auto there = ListDir(root / "dest");
        if (rc != 0) {
          EXPECT_TRUE(there.empty()) << r.full();
        } else if (checked && it != goodBytes.end()) {
          EXPECT_TRUE(ReadFileBytes(Join(root / "dest", r.name)) == it->second) << r.full();
        }
        for (const std::string &f : there) DeleteFileA(Join(root / "dest", f).c_str());
      }
      std::vector<std::string> top = ListDir(root.Path());
      EXPECT_EQ(top, (std::vector<std::string>{"damaged.bin", "dest"}));
    }
  }
}

// A member that fails does not touch a file of the same name already in
// dest; one that succeeds replaces it whole.
TEST(ArcPlugin, AnExistingFileIsReplacedOnlyByAWholeMember) {
  TempDir root;
  const std::string original = ReadFileBytes(DataPath("t.tar.xz"));
  const std::string archive = root / "cut.tar.xz";
  ASSERT_TRUE(WriteFileBytes(archive, original.substr(0, original.size() - 60)));
  std::vector<Rec> recs;
  ASSERT_EQ(List(DataPath("t.tar.xz"), &recs), 0);
  const Rec &last = recs.back();
  CreateDirectoryA((root / "dest").c_str(), nullptr);
  ASSERT_TRUE(WriteFileBytes(Join(root / "dest", last.name), "the user's own file"));
  EXPECT_NE(GetToFile(archive, last.position, root / "dest"), 0);
  EXPECT_EQ(ReadFileBytes(Join(root / "dest", last.name)), "the user's own file");
  EXPECT_EQ(ListDir(root / "dest"), std::vector<std::string>{last.name});
  ASSERT_EQ(GetToFile(DataPath("t.tar.xz"), last.position, root / "dest"), 0);
  EXPECT_TRUE(ReadFileBytes(Join(root / "dest", last.name)) == Tree("src").at(last.full()));
}

TEST(ArcPlugin, GetFileInfoFindsAMemberByName) {
  Plugin p;
  auto gfi = p.Get<spi::GetFileInfoFn>("GetFileInfo");
  spi::FileInfo info;
  const std::string archive = DataPath("nonsolid.7z");
  ASSERT_EQ(gfi(archive.c_str(), 0, "sub\\deep\\words.txt", 0, &info), 0);
  EXPECT_EQ(FieldText(info.filename, sizeof info.filename), "words.txt");
  EXPECT_EQ(info.filesize, Tree("src").at("sub\\deep\\words.txt").size());
  EXPECT_EQ(gfi(archive.c_str(), 0, "SUB/DEEP/WORDS.TXT", spi::SPI_IGNORE_CASE, &info), 0);
  EXPECT_NE(gfi(archive.c_str(), 0, "SUB/DEEP/WORDS.TXT", 0, &info), 0);
  EXPECT_NE(gfi(archive.c_str(), 0, "nothing.txt", 0, &info), 0);
}

TEST(ArcPlugin, PluginInfoNamesPatternsOursDoNotClaim) {
  Plugin p;
  auto info = p.Get<spi::GetPluginInfoFn>("GetPluginInfo");
  char buf[512];
  std::string patterns;
  for (int i = 2; info(i, buf, sizeof buf) > 0; i += 2) patterns += std::string(buf) + ";";
  for (const char *ext :
       {"*.7z;", "*.rar;", "*.cab;", "*.iso;", "*.txz;", "*.tzst;", "*.xz;", "*.bz2;"})
    EXPECT_NE(patterns.find(ext), std::string::npos) << ext;
  for (const char *ext : {"*.zip;", "*.lzh;", "*.tar;", "*.tgz;", "*.gz;"})
    EXPECT_EQ(patterns.find(ext), std::string::npos) << ext;
}

// One member as expect.txt gives it: the name the listing must give, the
// size it must show, and the size and CRC-32 of what the real tool extracted.
struct Expected {
  std::string full;
  uint32_t listed, size, crc;
};

// archive -> its members, from expect.txt (tests/data/arc/make.sh).
std::map<std::string, std::vector<Expected>> ExpectedMembers() {
  std::map<std::string, std::vector<Expected>> out;
  std::ifstream in(DataPath("expect.txt"), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    if (f.size() != 6) continue;
    Expected e;
    e.full = f[1].empty() ? f[2] : f[1] + "\\" + f[2];
    e.listed = static_cast<uint32_t>(std::stoul(f[3]));
    e.size = static_cast<uint32_t>(std::stoul(f[4]));
    e.crc = static_cast<uint32_t>(std::stoul(f[5], nullptr, 16));
    out[f[0]].push_back(e);
  }
  return out;
}

// Hard links (ISO 9660 with Rock Ridge, with and without Joliet names; GNU
// tar under xz; libarchive's RAR 5 sample) as files with their target's
// bytes, 7-Zip entries made from
// a pipe, CAB names in the code page with a 0x5C second byte, single
// compressed files (sizes from the formats' records, data opening with zero
// blocks that is no tar), a small member after 64 MiB of zeros in one solid
// 7z block: every member listed under the expected name and size, with the
// bytes the real tool extracted, to memory in listed order and to a folder
// backwards (a hard link before its target, the small member first).
TEST(ArcPlugin, MembersMatchWhatTheRealToolsExtract) {
  const auto table = ExpectedMembers();
  EXPECT_FALSE(table.empty());
  for (const auto &kv : table) {
    SCOPED_TRACE(kv.first);
    const std::string archive = DataPath(kv.first);
    EXPECT_NE(IsSupportedFile(archive), 0);
    std::vector<Rec> recs;
    ASSERT_EQ(List(archive, &recs), 0);
    std::map<std::string, Expected> want;
    for (const Expected &e : kv.second) want[e.full] = e;
    std::set<std::string> wantNames;
    for (const auto &w : want) wantNames.insert(w.first);
    EXPECT_EQ(Names(recs), wantNames);
    for (const Rec &r : recs) {
      SCOPED_TRACE(r.full());
      auto it = want.find(r.full());
      if (it == want.end()) continue;
      EXPECT_EQ(r.filesize, it->second.listed);
      std::string bytes;
      ASSERT_EQ(GetBlock(archive, r.position, &bytes), 0);
      // An empty member comes in a block of one byte.
      if (it->second.size == 0) bytes.clear();
      EXPECT_EQ(bytes.size(), it->second.size);
      EXPECT_EQ(Crc32(bytes), it->second.crc);
    }
    TempDir dest;
    for (size_t i = recs.size(); i-- > 0;) {
      const Rec &r = recs[i];
      SCOPED_TRACE(r.full());
      auto it = want.find(r.full());
      if (it == want.end()) continue;
      ASSERT_EQ(GetToFile(archive, r.position, dest.Path()), 0);
      EXPECT_EQ(ListDir(dest.Path()), std::vector<std::string>{r.name});
      const std::string bytes = ReadFileBytes(dest / r.name);
      EXPECT_EQ(bytes.size(), it->second.size);
      EXPECT_EQ(Crc32(bytes), it->second.crc);
      DeleteFileA((dest / r.name).c_str());
    }
  }
}

// Data whose size no record tells grows a memory block only so far (1,032
// bytes per packed byte, 1 MiB at least): 256 MiB of zeros in a bzip2 file
// of a few hundred bytes is refused to memory at once (error 4) and written
// whole to a folder. A size declared beyond what the system can give is
// refused to memory at once, and the data that falls short of it writes
// nothing.
TEST(ArcPlugin, MemoryIsBoundedByTheDeclaredSizeOrThePackedSize) {
  std::ifstream in(DataPath("bombs.txt"));
  std::string line;
  int seen = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, listed, size;
    std::getline(fields, name, '\t');
    std::getline(fields, listed, '\t');
    std::getline(fields, size, '\t');
    SCOPED_TRACE(name);
    ++seen;
    const std::string archive = DataPath(name);
    std::vector<Rec> recs;
    ASSERT_EQ(List(archive, &recs), 0);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].filesize, std::stoul(listed));
    std::string bytes;
    EXPECT_EQ(GetBlock(archive, recs[0].position, &bytes), spi::SPI_NO_MEMORY);
    TempDir dest;
    const int rc = GetToFile(archive, recs[0].position, dest.Path());
    if (std::stoull(size) == std::stoull(listed) || listed == "0") {
      ASSERT_EQ(rc, 0);
      WIN32_FILE_ATTRIBUTE_DATA a;
      ASSERT_TRUE(GetFileAttributesExA((dest / recs[0].name).c_str(), GetFileExInfoStandard, &a));
      EXPECT_EQ((uint64_t{a.nFileSizeHigh} << 32) | a.nFileSizeLow, std::stoull(size));
    } else {
      EXPECT_NE(rc, 0);
      EXPECT_TRUE(ListDir(dest.Path()).empty());
    }
  }
  EXPECT_EQ(seen, 2);
}

// A single compressed file is listed from its format's records, without
// decoding it: a flipped byte in the data leaves the listing (and its exact
// size) as it was, and then fails the extraction, which writes nothing.
TEST(ArcPlugin, SingleFilesListFromTheirRecordsAndCheckTheirData) {
  struct Case {
    const char *name;
    size_t back;  // the byte flipped, counted from the end
  } cases[] = {{"twice.bin.xz", 3000}, {"twice.bin.lz", 3000}};
  for (const Case &c : cases) {
    const char *name = c.name;
    SCOPED_TRACE(name);
    std::vector<Rec> good;
    ASSERT_EQ(List(DataPath(name), &good), 0);
    ASSERT_EQ(good.size(), 1u);
    const std::string original = ReadFileBytes(DataPath(name));
    TempDir root;
    const std::string archive = root / name;
    // Inside the data of the second stream or member (libarchive decodes
    // the start of the first when it opens the file).
    ASSERT_TRUE(WriteFileBytes(archive, Flip(original, original.size() - c.back)));
    std::vector<Rec> recs;
    ASSERT_EQ(List(archive, &recs), 0);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].filesize, good[0].filesize);
    std::string bytes;
    EXPECT_NE(GetBlock(archive, recs[0].position, &bytes), 0);
    CreateDirectoryA((root / "dest").c_str(), nullptr);
    EXPECT_NE(GetToFile(archive, recs[0].position, root / "dest"), 0);
    EXPECT_TRUE(ListDir(root / "dest").empty());
  }
}

// An archive with no file in it is an empty archive, not an error: 7-Zip's
// with no entry at all, and with one empty folder.
TEST(ArcPlugin, EmptyArchivesListNothing) {
  for (const char *name : {"empty/none.7z", "empty/folder.7z"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(IsSupportedFile(DataPath(name)), 0);
    std::vector<Rec> recs;
    EXPECT_EQ(List(DataPath(name), &recs), 0);
    EXPECT_TRUE(recs.empty());
  }
}

// CAB names the name rule makes meet (U+0080 flagged UTF-8 and a lone 0x80
// byte) are numbered, not one file; bytes that are no character of the code
// page (a lead byte alone, 0xFF, Latin-1 letters) never reach a name raw.
// Each member keeps its own bytes ("#k" for the k-th stored name).
TEST(ArcPlugin, CabNamesThatMeetStayApartAndValid) {
  const std::string archive = DataPath("names_meet.cab");
  std::vector<Rec> recs;
  ASSERT_EQ(List(archive, &recs), 0);
  ASSERT_EQ(recs.size(), 5u);
  std::set<std::string> upper;
  TempDir dest;
  for (const Rec &r : recs) {
    SCOPED_TRACE(r.full());
    std::string u = r.full();
    CharUpperBuffA(&u[0], static_cast<DWORD>(u.size()));
    EXPECT_TRUE(upper.insert(u).second);
    const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, r.name.data(),
                                      static_cast<int>(r.name.size()), nullptr, 0);
    EXPECT_GT(n, 0);
    const std::string want = "#" + std::to_string(r.position) + "\n";
    std::string bytes;
    ASSERT_EQ(GetToMemory(archive, r.position, r.filesize, &bytes), 0);
    EXPECT_EQ(bytes, want);
    ASSERT_EQ(GetToFile(archive, r.position, dest.Path()), 0);
    EXPECT_EQ(ReadFileBytes(dest / r.name), want);
  }
  EXPECT_EQ(ListDir(dest.Path()).size(), 5u);
}

// Members some of which must be refused, from outcomes.txt (make.sh): what
// unar lists of RAR archives with encrypted members (error 2, whatever the
// method: a stored one must not come out as its ciphertext), RAR 5 file
// copies (the bytes of the member they name; one naming no member is
// broken, error 3), RAR 5 names beyond Latin-1, a solid RAR 4 archive (every
// member listed; libarchive reads only the first, the others error 2), a
// RAR 2.0 member (error 2); lzip files with trailing data or a version-0
// member (the size from the trailer, the bytes xz extracts) or a second
// member cut short (error 3, as lzip -t says); empty data under xz and zstd
// (one empty file). Every member is listed under the name and size given,
// and GetFile, to memory in listed order and to a folder backwards, gives
// the reference tool's bytes or the error with no file left.
TEST(ArcPlugin, MembersAreListedAndRefusedAsTheReferenceToolsSay) {
  struct Outcome {
    std::string full;
    uint32_t listed;
    int rc;
    uint32_t size, crc;
  };
  std::map<std::string, std::vector<Outcome>> table;
  std::ifstream in(DataPath("outcomes.txt"), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    ASSERT_EQ(f.size(), 7u) << line;
    table[f[0]].push_back({f[1].empty() ? f[2] : f[1] + "\\" + f[2],
                           static_cast<uint32_t>(std::stoul(f[3])), std::stoi(f[4]),
                           static_cast<uint32_t>(std::stoul(f[5])),
                           static_cast<uint32_t>(std::stoul(f[6], nullptr, 16))});
  }
  // Without the archives every case below would pass unseen.
  for (const char *a : {"rar/rar5_encrypted.rar", "rar/rar5_copies.rar", "rar/rar5_unicode.rar",
                        "rar/rar4_solid.rar", "rar/rar4_v20.rar", "lz/trailing.txt.lz",
                        "lz/version0.txt.lz", "lz/cut.txt.lz", "empty/nothing.xz"})
    EXPECT_EQ(table.count(a), 1u) << a;
  for (const auto &kv : table) {
    SCOPED_TRACE(kv.first);
    const std::string archive = DataPath(kv.first);
    EXPECT_NE(IsSupportedFile(archive), 0);
    std::vector<Rec> recs;
    ASSERT_EQ(List(archive, &recs), 0);
    std::map<std::string, Outcome> want;
    std::set<std::string> wantNames;
    for (const Outcome &o : kv.second) {
      want[o.full] = o;
      wantNames.insert(o.full);
    }
    EXPECT_EQ(Names(recs), wantNames);
    for (const Rec &r : recs) {
      SCOPED_TRACE(r.full());
      auto it = want.find(r.full());
      if (it == want.end()) continue;
      EXPECT_EQ(r.filesize, it->second.listed);
      // The listing marks an encrypted member's method with "+".
      if (kv.first == "rar/rar5_encrypted.rar") {
        EXPECT_EQ(r.method.back() == '+', it->second.rc != 0) << r.method;
      }
      std::string bytes;
      ASSERT_EQ(GetBlock(archive, r.position, &bytes), it->second.rc);
      if (it->second.rc != 0) continue;
      if (it->second.size == 0) bytes.clear();
      EXPECT_EQ(bytes.size(), it->second.size);
      EXPECT_EQ(Crc32(bytes), it->second.crc);
    }
    TempDir dest;
    for (size_t i = recs.size(); i-- > 0;) {
      const Rec &r = recs[i];
      SCOPED_TRACE(r.full());
      auto it = want.find(r.full());
      if (it == want.end()) continue;
      ASSERT_EQ(GetToFile(archive, r.position, dest.Path()), it->second.rc);
      if (it->second.rc != 0) {
        EXPECT_TRUE(ListDir(dest.Path()).empty());
        continue;
      }
      EXPECT_EQ(ListDir(dest.Path()), std::vector<std::string>{r.name});
      const std::string bytes = ReadFileBytes(dest / r.name);
      EXPECT_EQ(bytes.size(), it->second.size);
      EXPECT_EQ(Crc32(bytes), it->second.crc);
      DeleteFileA((dest / r.name).c_str());
    }
  }
}

}  // namespace
