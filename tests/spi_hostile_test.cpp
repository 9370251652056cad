// What our three archive plug-ins (ZIP, TAR, LZH) hold alike against hostile
// archives: one rule for the names they report and write, no memory handed
// back on a failure, a name lookup that does not slow down with the name's
// length, and no declared size believed beyond what the data can hold. The
// archives are made here, one small writer per format.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spi/common/spi_api.h"
#include "tests/test_bytes.h"
#include "tests/test_files.h"
#include "tests/test_plugin.h"

namespace {

using Bytes = std::string;

using Plugin = TestPlugin;

using Member = ArchiveEntry;

Bytes MakeTar(const std::vector<Member> &members) {
  Bytes out;
  for (const Member &m : members) {
    out += TarHeader(m.name, m.data.size()) + TarPadded(m.data);
  }
  return out + Bytes(1024, '\0');
}

// gzip of stored deflate blocks: valid, and as long as what it holds.
Bytes Gzip(const Bytes &data) {
  Bytes out("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
  size_t at = 0;
  do {
    size_t n = data.size() - at < 65535 ? data.size() - at : 65535;
    out += static_cast<char>(at + n == data.size() ? 1 : 0);
    Put16(out, static_cast<uint32_t>(n));
    Put16(out, static_cast<uint32_t>(~n & 0xFFFF));
    out += data.substr(at, n);
    at += n;
  } while (at < data.size());
  Put32(out, Crc32(data));
  Put32(out, static_cast<uint32_t>(data.size()));
  return out;
}

// Level 0 headers, stored (-lh0-) data.
Bytes MakeLzh(const std::vector<Member> &members) {
  Bytes out;
  for (const Member &m : members) {
    Bytes h(2, '\0');
    h += "-lh0-";
    Put32(h, static_cast<uint32_t>(m.data.size()));
    Put32(h, static_cast<uint32_t>(m.data.size()));
    Put32(h, 0x52642800);
    h += '\x20';
    h += '\0';
    h += static_cast<char>(m.name.size());
    h += m.name;
    Put16(h, Crc16(m.data));
    h[0] = static_cast<char>(h.size() - 2);
    unsigned sum = 0;
    for (size_t i = 2; i < h.size(); ++i) sum += static_cast<unsigned char>(h[i]);
    h[1] = static_cast<char>(sum);
    out += h + m.data;
  }
  return out + Bytes(1, '\0');
}

struct Format {
  const char *plugin;
  const char *ext;
  Bytes (*make)(const std::vector<Member> &);
};

const Format kFormats[] = {
    {"axalzip.spi", ".zip", ZipOf},
    {"axaltar.spi", ".tar", MakeTar},
    {"axallzh.spi", ".lzh", MakeLzh},
};

using Rec = ListedMember;

int List(const Plugin &p, const std::string &archive, std::vector<Rec> *out) {
  HLOCAL h = nullptr;
  int rc = p.Get<spi::GetArchiveInfoFn>("GetArchiveInfo")(archive.c_str(), 0, 0, &h);
  out->clear();
  if (rc == 0) *out = TakeListing(h);
  return rc;
}

int GetToDir(const Plugin &p, const std::string &archive, uint32_t position,
             const std::string &dest) {
  std::string d = dest;
  return p.Get<spi::GetFileFn>("GetFile")(archive.c_str(), static_cast<LONG_PTR>(position), &d[0],
                                          0, nullptr, 0);
}

// --- Names ---------------------------------------------------------------

TEST(PluginNames, OneRuleForWhatIsReportedAndWhatIsWritten) {
  // Any host of the convention may join a reported path to its target: no
  // "..", no drive, no device, nothing Windows would change when it makes
  // the file. The same stored name gives the same path and name in every
  // format, and the file written is the name reported.
  struct Case {
    std::string stored, path, name;
  } cases[] = {
      // Names every step leaves as they are, up to the edges of each rule.
      {"a/b/c.txt", "a\\b", "c.txt"},
      {"CONSOLE.txt", "", "CONSOLE.txt"},
      {"com0/lpt10.c", "com0", "lpt10.c"},
      {"a b/ c", "a b", " c"},
      {"x/.hidden", "x", ".hidden"},
      {"d/" + std::string(199, 'n'), "d", std::string(199, 'n')},
      {"x/com9.h", "x", "_com9.h"},
      {"../../evil.txt", "", "evil.txt"},
      {"a/../b/./c.txt", "a\\b", "c.txt"},
      {"a\\b.txt", "a", "b.txt"},
      {"/abs/x.txt", "abs", "x.txt"},
      {"C:/CON", "", "_CON"},
      {"c:..", "", "c_"},
      {"D:x.txt", "", "D_x.txt"},
      {"dir./x.txt ", "dir", "x.txt"},
      {"nul.txt", "", "_nul.txt"},
      {"com1/CONIN$", "_com1", "_CONIN$"},
      {"aux./conout$.log", "_aux", "_conout$.log"},
      {"q?*<>|\".txt", "", "q______.txt"},
      {"sub/lead\x82", "sub", "lead_"},
      {"\x82/x.txt", "_", "x.txt"},
      {"\x95\x5c/x.txt", "\x95\x5c", "x.txt"},
      {"...", "", "_"},
  };
  for (const Format &f : kFormats) {
    Plugin p(f.plugin);
    ASSERT_TRUE(p.loaded()) << f.plugin;
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(f.plugin) + " " + c.stored);
      if (c.stored.size() > 100 && std::string(f.plugin) == "axaltar.spi")
        continue;  // a ustar name holds 100
      TempDir box;
      const std::string archive = box / (std::string("n") + f.ext);
      ASSERT_TRUE(WriteFileBytes(archive, f.make({{c.stored, "hello"}})));
      std::vector<Rec> recs;
      ASSERT_EQ(List(p, archive, &recs), 0);
      ASSERT_EQ(recs.size(), 1u);
      EXPECT_EQ(recs[0].path, c.path);
      EXPECT_EQ(recs[0].name, c.name);
      const std::string dest = box / "out";
      CreateDirectoryA(dest.c_str(), nullptr);
      EXPECT_EQ(GetToDir(p, archive, recs[0].position, dest), 0);
      EXPECT_EQ(ListDir(dest), std::vector<std::string>{c.name});
      EXPECT_EQ(ReadFileBytes(dest + "\\" + c.name), "hello");
      EXPECT_EQ(ListDir(box.Path()), (std::vector<std::string>{std::string("n") + f.ext, "out"}));
    }
  }
}

TEST(PluginNames, ALongNameIsCutAsTheRecordHoldsItAndWrittenSo) {
  // 220 bytes of name: the record holds 199. The file written, and the name
  // GetFileInfo finds, are the name reported (found by the fuzzer: the
  // listing showed one name, GetFile wrote another or none).
  const std::string leaf = std::string(218, 'n') + ".t";
  const std::string cut(199, 'n');
  for (const Format &f : kFormats) {
    if (std::string(f.plugin) == "axaltar.spi") continue;  // a ustar name holds 100 bytes
    SCOPED_TRACE(f.plugin);
    Plugin p(f.plugin);
    TempDir box;
    const std::string archive = box / (std::string("l") + f.ext);
    ASSERT_TRUE(WriteFileBytes(archive, f.make({{"d/" + leaf, "hello"}})));
    std::vector<Rec> recs;
    ASSERT_EQ(List(p, archive, &recs), 0);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].name, cut);
    spi::FileInfo info = {};
    EXPECT_EQ(p.Get<spi::GetFileInfoFn>("GetFileInfo")(archive.c_str(), 0, ("d\\" + cut).c_str(), 0,
                                                       &info),
              0);
    const std::string dest = box / "out";
    CreateDirectoryA(dest.c_str(), nullptr);
    EXPECT_EQ(GetToDir(p, archive, recs[0].position, dest), 0);
    EXPECT_EQ(ListDir(dest), std::vector<std::string>{cut});
  }
}

TEST(PluginNames, ADeepPathIsCutAsTheRecordHoldsItAndFoundSo) {
  // Folders that come to more than the record's 199 bytes, and a 199-byte
  // device name that its "_" would make 200: what is reported fits the
  // record, and GetFileInfo finds the member by the name reported.
  const std::string f50(50, 'f');  // an LZH level-0 header takes names up to 233 bytes
  const std::string con = "CON." + std::string(195, 'x');
  struct Case {
    std::string stored, path, name;
  } cases[] = {
      {f50 + "/" + f50 + "/" + f50 + "/" + f50 + "/x.txt",
       f50 + "\\" + f50 + "\\" + f50 + "\\" + f50.substr(0, 46), "x.txt"},
      {std::string(199, 'a') + "/b/c.txt", std::string(199, 'a'), "c.txt"},
      {std::string(195, 'a') + "/con/c.txt", std::string(195, 'a') + "\\_co", "c.txt"},
      {"d/" + con, "d", "_CON." + std::string(194, 'x')},
  };
  for (const Format &f : kFormats) {
    if (std::string(f.plugin) == "axaltar.spi") continue;  // a ustar name holds 100 bytes
    Plugin p(f.plugin);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(f.plugin) + " " + c.stored.substr(0, 20));
      TempDir box;
      const std::string archive = box / (std::string("p") + f.ext);
      ASSERT_TRUE(WriteFileBytes(archive, f.make({{c.stored, "hello"}})));
      std::vector<Rec> recs;
      ASSERT_EQ(List(p, archive, &recs), 0);
      ASSERT_EQ(recs.size(), 1u);
      EXPECT_EQ(recs[0].path, c.path);
      EXPECT_EQ(recs[0].name, c.name);
      spi::FileInfo info = {};
      EXPECT_EQ(p.Get<spi::GetFileInfoFn>("GetFileInfo")(
                    archive.c_str(), 0, (c.path + "\\" + c.name).c_str(), 0, &info),
                0);
      const std::string dest = box / "out";
      CreateDirectoryA(dest.c_str(), nullptr);
      EXPECT_EQ(GetToDir(p, archive, recs[0].position, dest), 0);
      EXPECT_EQ(ListDir(dest), std::vector<std::string>{c.name});
    }
  }
}

TEST(PluginNames, AFolderAndNamePastMaxPathAreAnErrorNotAnotherName) {
  // A 199-byte name into a folder whose path leaves it 259 characters in
  // all is written; one character more is no path for the ANSI calls, and
  // the call fails with nothing written (Wine would otherwise cut the path
  // and write the file under a shorter name, reported as a success).
  const std::string leaf(199, 'n');
  for (const Format &f : kFormats) {
    if (std::string(f.plugin) == "axaltar.spi") continue;  // a ustar name holds 100 bytes
    Plugin p(f.plugin);
    for (size_t total : {259u, 260u}) {
      SCOPED_TRACE(std::string(f.plugin) + " " + std::to_string(total));
      TempDir box;
      const std::string archive = box / (std::string("m") + f.ext);
      ASSERT_TRUE(WriteFileBytes(archive, f.make({{leaf, "hello"}})));
      std::vector<Rec> recs;
      ASSERT_EQ(List(p, archive, &recs), 0);
      ASSERT_EQ(recs.size(), 1u);
      const size_t pad = total - leaf.size() - 1 - box.Path().size() - 1;
      ASSERT_GT(pad, 0u);
      const std::string dest = box / std::string(pad, 'd');
      ASSERT_TRUE(CreateDirectoryA(dest.c_str(), nullptr));
      const int rc = GetToDir(p, archive, recs[0].position, dest);
      if (total < 260) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(ListDir(dest), std::vector<std::string>{leaf});
      } else {
        EXPECT_NE(rc, 0);
        EXPECT_TRUE(ListDir(dest).empty());
      }
    }
  }
}

TEST(PluginNames, EveryByteOfANameComesOutAsTheFileReported) {
  // Names of every byte value beyond ASCII, alone and before each kind of
  // second byte: what Windows would turn into another character when it
  // makes the file (bytes that are no character of the code page) is
  // reported as "_", so the file written has the name reported. (Found by
  // the fuzzer: a long name of random bytes came out as another file name.)
  std::vector<std::string> names;
  for (int hi = 0x80; hi <= 0xFF; hi += 8) {
    std::string n;
    for (int b = hi; b < hi + 8; ++b)
      for (int second : {0x20, 0x40, 0x5C, 0x7F, 0x80, 0xA0, 0xFC, 0xFD, 0xFF})
        n += std::string(1, static_cast<char>(b)) + static_cast<char>(second) + "a";
    names.push_back(n.substr(0, 90));
    names.push_back(n.substr(90, 90));
  }
  for (const Format &f : kFormats) {
    Plugin p(f.plugin);
    for (const std::string &stored : names) {
      SCOPED_TRACE(std::string(f.plugin) + " " + stored);
      TempDir box;
      const std::string archive = box / (std::string("b") + f.ext);
      ASSERT_TRUE(WriteFileBytes(archive, f.make({{stored, "hello"}})));
      std::vector<Rec> recs;
      ASSERT_EQ(List(p, archive, &recs), 0);
      ASSERT_EQ(recs.size(), 1u);
      const std::string dest = box / "out";
      CreateDirectoryA(dest.c_str(), nullptr);
      EXPECT_EQ(GetToDir(p, archive, recs[0].position, dest), 0);
      EXPECT_EQ(ListDir(dest), std::vector<std::string>{recs[0].name});
      EXPECT_EQ(ListDir(box.Path()).size(), 2u);
    }
  }
}

TEST(PluginNames, ANameOfAFolderIsNeitherListedNorWritten) {
  for (const Format &f : kFormats) {
    Plugin p(f.plugin);
    for (const char *stored : {"a/..", "sub/.", "..", "dir/", "dir\\"}) {
      SCOPED_TRACE(std::string(f.plugin) + " " + stored);
      TempDir box;
      const std::string archive = box / (std::string("n") + f.ext);
      ASSERT_TRUE(WriteFileBytes(archive, f.make({{stored, "hello"}})));
      std::vector<Rec> recs;
      ASSERT_EQ(List(p, archive, &recs), 0);
      EXPECT_TRUE(recs.empty());
      const std::string dest = box / "out";
      CreateDirectoryA(dest.c_str(), nullptr);
      EXPECT_NE(GetToDir(p, archive, 0, dest), 0);
      EXPECT_TRUE(ListDir(dest).empty());
    }
  }
}

// --- GetFile to memory ---------------------------------------------------

TEST(PluginMemoryOutput, AFailureHandsBackNoMemory) {
  // The host's variable is cleared whatever the failure: a host that frees
  // what it finds there must not free a stale handle.
  for (const Format &f : kFormats) {
    SCOPED_TRACE(f.plugin);
    Plugin p(f.plugin);
    TempDir box;
    const std::string archive = box / (std::string("m") + f.ext);
    ASSERT_TRUE(WriteFileBytes(archive, f.make({{"a.txt", "hello"}})));
    for (uint32_t position : {3u, 7u, 100000u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(position);
      HLOCAL h = reinterpret_cast<HLOCAL>(static_cast<ULONG_PTR>(0xBAD0));
      int rc = p.Get<spi::GetFileFn>("GetFile")(archive.c_str(), static_cast<LONG_PTR>(position),
                                                reinterpret_cast<LPSTR>(&h), 0x100, nullptr, 0);
      EXPECT_NE(rc, 0);
      EXPECT_EQ(h, nullptr);
    }
    HLOCAL h = reinterpret_cast<HLOCAL>(static_cast<ULONG_PTR>(0xBAD0));
    const std::string missing = box / "missing.bin";
    EXPECT_NE(p.Get<spi::GetFileFn>("GetFile")(missing.c_str(), 0, reinterpret_cast<LPSTR>(&h),
                                               0x100, nullptr, 0),
              0);
    EXPECT_EQ(h, nullptr);
  }
}

// --- The entry points' frame -----------------------------------------------

TEST(PluginEntryPoints, OneAnswerToArgumentsTheyDoNotTake) {
  // Every plug-in of ours answers a call it cannot serve with the same code
  // (8: an argument missing; -1: an input or output kind not offered), and
  // IsSupported given a handle it cannot read says "not ours".
  for (const Format &f : kFormats) {
    SCOPED_TRACE(f.plugin);
    Plugin p(f.plugin);
    TempDir box;
    const std::string archive = box / (std::string("e") + f.ext);
    ASSERT_TRUE(WriteFileBytes(archive, f.make({{"a.txt", "hello"}})));
    auto gai = p.Get<spi::GetArchiveInfoFn>("GetArchiveInfo");
    auto gfi = p.Get<spi::GetFileInfoFn>("GetFileInfo");
    auto gf = p.Get<spi::GetFileFn>("GetFile");
    HLOCAL h = nullptr;
    spi::FileInfo info;
    std::string dest = box.Path();
    const char *src = archive.c_str();
    struct {
      const char *call;
      int got, want;
    } cases[] = {
        {"GetArchiveInfo, no handle variable", gai(src, 0, 0, nullptr), 8},
        {"GetArchiveInfo, no archive", gai(nullptr, 0, 0, &h), 8},
        {"GetArchiveInfo, input kind 2", gai(src, 0, 2, &h), -1},
        {"GetFileInfo, no name", gfi(src, 0, nullptr, 0, &info), 8},
        {"GetFileInfo, no record", gfi(src, 0, "a.txt", 0, nullptr), 8},
        {"GetFileInfo, input kind 2", gfi(src, 0, "a.txt", 2, &info), -1},
        {"GetFile, memory input", gf(src, 0, &dest[0], 1, nullptr, 0), -1},
        {"GetFile, output kind 2", gf(src, 0, &dest[0], 0x200, nullptr, 0), -1},
        {"GetFile, no archive", gf(nullptr, 0, &dest[0], 0, nullptr, 0), 8},
        {"GetFile, no folder", gf(src, 0, nullptr, 0, nullptr, 0), 8},
        {"IsSupported, a handle that reads nothing",
         p.Get<spi::IsSupportedFn>("IsSupported")(src, 0), 0},
    };
    for (const auto &c : cases) EXPECT_EQ(c.got, c.want) << c.call;
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(ListDir(box.Path()), std::vector<std::string>{std::string("e") + f.ext});
  }
}

// --- GetFileInfo ---------------------------------------------------------

TEST(PluginGetFileInfo, ALongNameAgainstManyMembersIsAnsweredAtOnce) {
  // A name of 70,000 bytes against 20,000 members: no member can match, and
  // no locale comparison of every member is needed to see that. The members
  // that do match are still found, in any case of their letters.
  std::vector<Member> members;
  for (int i = 0; i < 20000; ++i)
    members.push_back({"d" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".txt", "x"});
  const std::string longName(70000, 'a');
  for (const Format &f : kFormats) {
    SCOPED_TRACE(f.plugin);
    Plugin p(f.plugin);
    TempDir box;
    const std::string archive = box / (std::string("many") + f.ext);
    ASSERT_TRUE(WriteFileBytes(archive, f.make(members)));
    auto info = p.Get<spi::GetFileInfoFn>("GetFileInfo");
    spi::FileInfo rec = {};
    for (unsigned flag : {0u, 0x80u}) {
      EXPECT_NE(info(archive.c_str(), 0, longName.c_str(), flag, &rec), 0);
      EXPECT_NE(info(archive.c_str(), 0, ("d1\\" + longName).c_str(), flag, &rec), 0);
    }
    ASSERT_EQ(info(archive.c_str(), 0, "D49\\F19999.TXT", 0x80, &rec), 0);
    EXPECT_STREQ(rec.filename, "f19999.txt");
    EXPECT_NE(info(archive.c_str(), 0, "D49\\F19999.TXT", 0, &rec), 0);
  }
}

TEST(PluginGetFileInfo, OneRuleForWhichMemberAnswers) {
  // The first member by full path, else the first by bare name, and a bare
  // name only for a request that names no folder; "/" reads as "\\".
  const std::vector<Member> members = {
      {"x/a.txt", "1"}, {"a.txt", "22"}, {"y/b.txt", "333"}, {"z/b.txt", "4444"}};
  const struct {
    const char *want;
    unsigned flag;
    int size;  // the member's size tells which one answered; 0: none
  } cases[] = {
      {"a.txt", 0, 2}, {"A.TXT", 0x80, 2}, {"x\\a.txt", 0, 1}, {"x/a.txt", 0, 1},
      {"b.txt", 0, 3}, {"z\\b.txt", 0, 4}, {"q\\a.txt", 0, 0}, {"A.TXT", 0, 0},
  };
  for (const Format &f : kFormats) {
    SCOPED_TRACE(f.plugin);
    Plugin p(f.plugin);
    TempDir box;
    const std::string archive = box / (std::string("order") + f.ext);
    ASSERT_TRUE(WriteFileBytes(archive, f.make(members)));
    auto info = p.Get<spi::GetFileInfoFn>("GetFileInfo");
    for (const auto &c : cases) {
      SCOPED_TRACE(c.want);
      spi::FileInfo rec = {};
      const int r = info(archive.c_str(), 0, c.want, c.flag, &rec);
      if (c.size == 0) {
        EXPECT_NE(r, 0);
      } else {
        ASSERT_EQ(r, 0);
        EXPECT_EQ(static_cast<int>(rec.filesize), c.size);
      }
    }
  }
}

// --- Declared sizes ------------------------------------------------------

TEST(PluginDeclaredSizes, ASizeTheDataCannotHoldIsBrokenDataBeforeAnyByte) {
  // A plain tar keeps its data in the file; deflate gives at most 1032
  // bytes a byte. 8 GiB declared in a few KiB is refused at once, to memory
  // and to a folder, before a block of that size is asked for.
  const Bytes tar = TarHeader("big.bin", (8ull << 30) - 1) + Bytes(4096, 'z') + Bytes(1024, '\0');
  Plugin p("axaltar.spi");
  for (bool gz : {false, true}) {
    SCOPED_TRACE(gz ? "tar.gz" : "tar");
    TempDir box;
    const std::string archive = box / (gz ? "s.tgz" : "s.tar");
    ASSERT_TRUE(WriteFileBytes(archive, gz ? Gzip(tar) : tar));
    HLOCAL h = nullptr;
    EXPECT_EQ(p.Get<spi::GetFileFn>("GetFile")(archive.c_str(), 0, reinterpret_cast<LPSTR>(&h),
                                               0x100, nullptr, 0),
              3);
    EXPECT_EQ(h, nullptr);
    const std::string dest = box / "out";
    CreateDirectoryA(dest.c_str(), nullptr);
    EXPECT_EQ(GetToDir(p, archive, 0, dest), 3);
    EXPECT_TRUE(ListDir(dest).empty());
  }
}

}  // namespace
