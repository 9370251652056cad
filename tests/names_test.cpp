// Every member its own file: archives whose names the name rule changes into
// names that meet (characters code page 932 lacks, device names, reserved
// characters, trailing dots, names cut at 199 bytes, names alike but for
// case), made by real tools (tests/data/names/make.sh) and read by all four
// plug-ins as a host reads them; and the shared table that gives the names
// (spi/common/spi_names.h), called directly.
#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spi/common/spi_api.h"
#include "spi/common/spi_common.h"
#include "spi/common/spi_names.h"
#include "tests/test_bytes.h"
#include "tests/test_files.h"
#include "tests/test_plugin.h"

namespace {

using Rec = ListedMember;

std::string SamplePath(const std::string &file) {
  return std::string(ARCLUME_TESTDATA) + "\\names\\" + file;
}

std::string Gunzip(const std::string &gz) {
  z_stream z = {};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::string();
  std::string out;
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  int rc;
  do {
    char buf[65536];
    z.next_out = reinterpret_cast<Bytef *>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

std::string Upper(std::string s) {
  if (!s.empty()) CharUpperBuffA(&s[0], static_cast<DWORD>(s.size()));
  return s;
}

int List(const TestPlugin &p, const std::string &archive, std::vector<Rec> *out) {
  HLOCAL h = nullptr;
  const int rc = p.archive()(archive.c_str(), 0, 0, &h);
  out->clear();
  if (rc == 0) *out = TakeListing(h);
  return rc;
}

std::string GetToMemory(const TestPlugin &p, const std::string &archive, uint32_t position) {
  HLOCAL h = nullptr;
  if (p.file()(archive.c_str(), static_cast<LONG_PTR>(position), reinterpret_cast<LPSTR>(&h), 0x100,
               nullptr, 0) != 0 ||
      !h)
    return "<failed>";
  std::string data(static_cast<const char *>(LocalLock(h)), LocalSize(h));
  LocalUnlock(h);
  LocalFree(h);
  return data;
}

// What a host does to extract a member: its folders made under dest, then
// GetFile into the member's folder.
int GetToTree(const TestPlugin &p, const std::string &archive, const Rec &r,
              const std::string &dest) {
  std::string dir = dest;
  size_t start = 0;
  // Every single-byte "\\" ends a folder, the path's end the last one.
  for (spi::CharCursor at(r.path);; at.Next()) {
    if (at.More() && at.Single() != '\\') continue;
    if (at.At() > start || at.More()) {
      dir += "\\" + r.path.substr(start, at.At() - start);
      CreateDirectoryA(dir.c_str(), nullptr);
    }
    if (!at.More()) break;
    start = at.At() + 1;
  }
  return p.file()(archive.c_str(), static_cast<LONG_PTR>(r.position), &dir[0], 0, nullptr, 0);
}

// A member's data is "#<n>\n": n names it in the lists below.
int NumberOf(const std::string &data) {
  if (data.size() < 3 || data[0] != '#' || data.back() != '\n') return -1;
  return std::atoi(data.c_str() + 1);
}

// Members whose names meet, and the names they are reported by: the one
// listed first takes the first name. `under`: a member whose folder the
// names go below (a member of a renamed folder).
struct Group {
  std::vector<int> members;
  std::vector<std::string> names;
  int under = -1;
};

const std::string kL199(199, 'L');

// tests/data/names/make.sh's first list. Literals are code page 932.
const std::vector<Group> kMain = {
    {{0, 1}, {"a_.txt", "a_ (2).txt"}},
    {{2, 3}, {"_.txt", "_ (2).txt"}},
    {{4, 5}, {"dir_\\x.txt", "dir_ (2)\\x.txt"}},
    {{6}, {"sub\\y.txt"}, 5},
    // A name the rule kept is never taken by one it changed.
    {{7}, {"_CON (2).txt"}},
    {{8}, {"_CON.txt"}},
    {{9}, {"x_y (2).txt"}},
    {{10}, {"x_y.txt"}},
    {{11}, {"trail (2)"}},
    {{12}, {"trail"}},
    {{13, 14}, {kL199, std::string(195, 'L') + " (2)"}},
    // Alike but for case: the later one is numbered.
    {{15, 16}, {"A.txt", "a (2).txt"}},
    // Decomposed (macOS): composed before conversion.
    {{17}, {"データ.txt"}},
    {{18}, {"nfd\\が.txt"}},
    {{19}, {"nfd\\ぱ.txt"}},
    {{20}, {"nfd\\ガ.txt"}},
    {{21}, {"nfd\\パ.txt"}},
    {{22}, {"nfd\\ヴ.txt"}},
    {{23}, {"nfd\\caf_.txt"}},
    {{24}, {"_con (2)\\x.txt"}},
    {{25}, {"_con\\x.txt"}},
    // The same stored name twice is one name: the later member is what
    // extracting both leaves.
    {{26}, {"dup.txt"}},
    {{27}, {"dup.txt"}},
};

// make.sh's byte-by-byte list.
const std::vector<Group> kRaw = {
    {{0, 1}, {"a_.txt", "a_ (2).txt"}},
    {{2, 3}, {"d_\\x.txt", "d_ (2)\\x.txt"}},
    {{4}, {"データ.txt"}},
    {{5}, {"がぱガパヴ.txt"}},
    {{6}, {"caf_.txt"}},
};

// The reported path\name of each member number present in the listing.
std::map<int, std::string> Expected(const std::vector<Group> &groups,
                                    const std::map<int, size_t> &order) {
  std::map<int, std::string> out;
  for (const Group &g : groups) {
    std::vector<int> present;
    for (int n : g.members)
      if (order.count(n)) present.push_back(n);
    std::sort(present.begin(), present.end(),
              [&](int a, int b) { return order.at(a) < order.at(b); });
    for (size_t i = 0; i < present.size(); ++i) {
      std::string name = g.names[i];
      if (g.under >= 0) {
        const std::string &above = out[g.under];
        name = above.substr(0, above.rfind('\\')) + "\\" + name;
      }
      out[present[i]] = name;
    }
  }
  return out;
}

struct Sample {
  const char *file;
  const char *plugin;
  const std::vector<Group> *groups;
  bool gunzip;  // read as the plain tar inside it
  size_t members;
};

TEST(Names, EveryMemberOfArchivesMadeByRealToolsIsItsOwnFile) {
  const Sample samples[] = {
      {"names.zip", "axalzip.spi", &kMain, false, 28},
      {"names_raw.zip", "axalzip.spi", &kRaw, false, 7},
      {"names.tar.gz", "axaltar.spi", &kMain, false, 28},
      {"names.tar.gz", "axaltar.spi", &kMain, true, 28},
      {"names_pax.tar.gz", "axaltar.spi", &kMain, false, 28},
      {"names_pax.tar.gz", "axaltar.spi", &kMain, true, 28},
      {"names.lzh", "axallzh.spi", &kMain, false, 12},
      {"names_sjis.lzh", "axallzh.spi", &kRaw, false, 4},
      {"names.7z", "axalarc.spi", &kMain, false, 26},
      {"names.tar.bz2", "axalarc.spi", &kMain, false, 28},
  };
  for (const Sample &s : samples) {
    SCOPED_TRACE(std::string(s.file) + (s.gunzip ? " (gunzipped)" : "") + " " + s.plugin);
    auto held = std::make_unique<TestPlugin>(s.plugin);
    TestPlugin &p = *held;
    ASSERT_TRUE(p.loaded());
    TempDir box;
    const std::string archive = box / (s.gunzip ? std::string("names.tar") : std::string(s.file));
    const std::string bytes = ReadFileBytes(SamplePath(s.file));
    ASSERT_TRUE(WriteFileBytes(archive, s.gunzip ? Gunzip(bytes) : bytes));

    std::vector<Rec> recs;
    ASSERT_EQ(List(p, archive, &recs), 0);
    ASSERT_EQ(recs.size(), s.members);
    std::map<int, size_t> order;  // member number -> place in the listing
    for (size_t i = 0; i < recs.size(); ++i) {
      const int n = NumberOf(GetToMemory(p, archive, recs[i].position));
      ASSERT_GE(n, 0) << recs[i].full();
      ASSERT_TRUE(order.emplace(n, i).second) << n;
    }
    const std::map<int, std::string> expected = Expected(*s.groups, order);
    ASSERT_EQ(expected.size(), recs.size());
    std::map<std::string, std::string> tree;  // what extracting all must leave
    for (const auto &e : expected) {
      SCOPED_TRACE(e.first);
      EXPECT_EQ(recs[order.at(e.first)].full(), e.second);
      tree[e.second] = "#" + std::to_string(e.first) + "\n";  // the later of a name twice
    }

    // Different names stay different as Windows compares them.
    std::map<std::string, std::set<std::string>> byUpper;
    for (const Rec &r : recs) byUpper[Upper(r.full())].insert(r.full());
    for (const auto &u : byUpper) EXPECT_EQ(u.second.size(), 1u) << u.first;

    // One file per name, with its member's bytes.
    const std::string dest = box.Folder("out");
    for (const Rec &r : recs) EXPECT_EQ(GetToTree(p, archive, r, dest), 0) << r.full();
    EXPECT_EQ(FileTree(dest), tree);

    // GetFileInfo finds each by its name, in any case when asked so.
    for (size_t i = 0; i < recs.size(); ++i) {
      const Rec &r = recs[i];
      const size_t first =
          static_cast<size_t>(std::find_if(recs.begin(), recs.end(),
                                           [&](const Rec &o) { return o.full() == r.full(); }) -
                              recs.begin());
      for (unsigned flag : {0u, 0x80u}) {
        SCOPED_TRACE(r.full() + (flag ? " (case ignored)" : ""));
        const std::string want = flag ? Upper(r.full()) : r.full();
        spi::FileInfo info = {};
        ASSERT_EQ(p.fileinfo()(archive.c_str(), 0, want.c_str(), flag, &info), 0);
        EXPECT_EQ(info.position, recs[first].position);
        EXPECT_EQ(FieldText(info.filename, sizeof info.filename), r.name);
        EXPECT_EQ(FieldText(info.path, sizeof info.path), r.path);
      }
    }

    // A load that has not listed the archive (a host's Save, the open's
    // load freed) writes every file under the same name.
    held.reset();
    TestPlugin fresh(s.plugin);
    const std::string again = box.Folder("fresh");
    for (const Rec &r : recs) EXPECT_EQ(GetToTree(fresh, archive, r, again), 0) << r.full();
    EXPECT_EQ(FileTree(again), tree);
  }
}

// Two UTF-8 names of equal length whose characters code page 932 lacks:
// each its own name, b_ for b.
std::string TwoMembers(bool swapped) {
  std::vector<ArchiveEntry> m = {{"a\xF0\x9F\x98\x80.txt", "#0\n"},
                                 {"b\xF0\x9F\x98\x80.txt", "#1\n"}};
  if (swapped) std::swap(m[0].name, m[1].name);
  return ZipOf(m);
}

TEST(Names, GetFileNamesAMemberAsTheArchiveAsItIsNowLists) {
  // GetFile takes the name from the table of the archive listed last: after
  // another archive was listed it is made again, and an archive rewritten
  // in place (same size, another time) is listed again.
  TestPlugin p("axalzip.spi");
  TempDir box;
  const std::string a = box / "a.zip", other = box / "other.zip";
  ASSERT_TRUE(WriteFileBytes(a, TwoMembers(false)));
  ASSERT_TRUE(WriteFileBytes(other, ReadFileBytes(SamplePath("names_raw.zip"))));
  std::vector<Rec> recs, otherRecs;
  ASSERT_EQ(List(p, a, &recs), 0);
  ASSERT_EQ(recs.size(), 2u);
  ASSERT_EQ(List(p, other, &otherRecs), 0);
  std::string dest = box.Folder("first");
  for (const Rec &r : recs) EXPECT_EQ(GetToTree(p, a, r, dest), 0);
  EXPECT_EQ(FileTree(dest),
            (std::map<std::string, std::string>{{"a_.txt", "#0\n"}, {"b_.txt", "#1\n"}}));

  ASSERT_TRUE(WriteFileBytes(a, TwoMembers(true)));
  HANDLE h = CreateFileA(a.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME ft = {0x12345678u, 0x01D00000u};  // 2014, unlike the time just written
  SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
  // The same positions, the names swapped: no listing in between.
  dest = box.Folder("second");
  for (const Rec &r : recs) EXPECT_EQ(GetToTree(p, a, r, dest), 0);
  EXPECT_EQ(FileTree(dest),
            (std::map<std::string, std::string>{{"b_.txt", "#0\n"}, {"a_.txt", "#1\n"}}));
}

// --- The table itself ----------------------------------------------------

// A member named by its stored name: UTF-8 when `utf8`, else code page 932.
spi::Member Named(const std::string &stored, bool utf8, uint32_t position) {
  spi::Member m;
  m.method = "Store";
  m.position = position;
  if (utf8) {
    m.utf8 = stored;
    m.stored = spi::Utf8ToAnsi(stored);
  } else {
    m.stored = stored;
  }
  spi::SplitMemberPath(m.stored, &m.path, &m.name);
  return m;
}

// The reported names, from GetFileInfo's table; GetArchiveInfo's (which
// keeps only the names the rule alone would not give, and for the names
// of plain ASCII looks no further when none meet) must agree, and so must
// what GetFile is told after it is shrunk.
std::vector<std::string> Names(const std::vector<std::string> &stored, bool utf8) {
  std::vector<spi::Member> members;
  for (size_t i = 0; i < stored.size(); ++i)
    members.push_back(Named(stored[i], utf8, static_cast<uint32_t>(i)));
  std::shared_ptr<spi::NameTable> t = spi::TableOf(members, true);
  std::shared_ptr<spi::NameTable> listing = spi::TableOf(members, false);
  std::vector<std::string> out;
  for (size_t i = 0; i < t->Count(); ++i) {
    out.push_back(spi::JoinPath(t->Path(i), t->Name(i)));
    const bool renamed = listing->Renamed(i);
    EXPECT_EQ(renamed ? spi::JoinPath(listing->Path(i), listing->Name(i))
                      : spi::JoinPath(members[i].path, members[i].name),
              out.back());
  }
  listing->Shrink();
  for (size_t i = 0; i < members.size(); ++i) {
    std::string leaf = members[i].name;
    listing->RenamedAt(static_cast<uint32_t>(i), &leaf);
    EXPECT_EQ(leaf, t->Name(i)) << i;
  }
  return out;
}

TEST(NameTable, NamesThatMeetAreTold_Apart_TheRuleKeptNamesFirst) {
  const std::string f194(194, 'F');
  const struct {
    const char *what;
    std::vector<std::string> stored;
    std::vector<std::string> reported;
  } cases[] = {
      {"a changed name before the kept one it meets",
       {"a?.txt", "a_.txt"},
       {"a_ (2).txt", "a_.txt"}},
      {"numbers the archive holds already are passed over",
       {"a?.txt", "a*.txt", "a_ (2).txt"},
       {"a_.txt", "a_ (3).txt", "a_ (2).txt"}},
      {"names that do not meet",
       {"a/b.txt", "a/c.txt", "b/a", "b.txt"},
       {"a\\b.txt", "a\\c.txt", "b\\a", "b.txt"}},
      {"a file and a folder of one name", {"a", "a/b"}, {"a", "a (2)\\b"}},
      {"a folder and a file of one name", {"a/b", "A"}, {"a\\b", "A (2)"}},
      {"folders alike but for case are one folder", {"Dir/x", "dir/y"}, {"Dir\\x", "Dir\\y"}},
      {"and their files alike but for case two", {"Dir/x", "dir/X"}, {"Dir\\x", "Dir\\X (2)"}},
      {"full-width letters alike but for case", {"ａ.txt", "Ａ.txt"}, {"ａ.txt", "Ａ (2).txt"}},
      {"\".\" names nothing: the same name", {"./x.txt", "x.txt"}, {"x.txt", "x.txt"}},
      {"\"..\" left out is a change", {"../x.txt", "x.txt"}, {"x (2).txt", "x.txt"}},
      {"members below a folder the rule cut share it",
       {std::string(199, 'f') + "/a/x", std::string(199, 'f') + "/b/x"},
       {std::string(199, 'f') + "\\x", std::string(199, 'f') + "\\x (2)"}},
      {"a folder's number leaves its members' path within 199 bytes",
       {f194 + "/c?/x", f194 + "/c*/x"},
       {f194 + "\\c_\\x", f194 + "\\(2)\\x"}},
      {"a name without a stem", {".a?", ".a*"}, {".a_", ".a_ (2)"}},
      // x十 (78 8F 5C), ソ (83 5C), 一覧表 (.. 95 5C): names ending in a second
      // byte 0x5C, numbered after their last character.
      {"names ending in a second byte 0x5C alike but for case",
       {"x\x8F\x5C", "X\x8F\x5C", "\x83\x5C/a", "\x83\x5C/b"},
       {"x\x8F\x5C", "X\x8F\x5C (2)", "\x83\x5C\\a", "\x83\x5C\\b"}},
      {"a file and a folder ending in 0x5C",
       {"\x83\x5C", "\x83\x5C/x"},
       {"\x83\x5C", "\x83\x5C (2)\\x"}},
      {"a trailing dot after 0x5C",
       {"\x88\xEA\x97\x97\x95\x5C.", "\x88\xEA\x97\x97\x95\x5C"},
       {"\x88\xEA\x97\x97\x95\x5C (2)", "\x88\xEA\x97\x97\x95\x5C"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Names(c.stored, false), c.reported);
  }
}

TEST(NameTable, UnicodeNamesAreComposedAndToldApartByWhatWasStored) {
  const struct {
    const char *what;
    std::vector<std::string> stored;  // UTF-8
    std::vector<std::string> reported;
  } cases[] = {
      {"kana with voiced and semi-voiced marks",
       {"\xE3\x81\x8B\xE3\x82\x99\xE3\x81\xAF\xE3\x82\x9A\xE3\x82\xAB\xE3\x82\x99"
        "\xE3\x83\x8F\xE3\x82\x9A\xE3\x82\xA6\xE3\x82\x99.txt"},
       {"がぱガパヴ.txt"}},
      {"a Latin accent", {"cafe\xCC\x81.txt"}, {"caf_.txt"}},
      {"composed and decomposed are one name",
       {"\xE3\x83\x87.txt", "\xE3\x83\x86\xE3\x82\x99.txt"},
       {"デ.txt", "デ.txt"}},
      {"characters the code page lacks",
       {"\xED\x95\x9C.txt", "\xEA\xB5\xAD.txt", "\xED\x95\x9C.txt"},
       {"_.txt", "_ (2).txt", "_.txt"}},
      {"folders",
       {"d\xF0\x9F\x8D\x8E/x", "d\xF0\x9F\x8D\x8A/x", "d\xF0\x9F\x8D\x8E/y"},
       {"d_\\x", "d_ (2)\\x", "d_\\y"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Names(c.stored, true), c.reported);
  }
}

TEST(NameTable, ManyNamesThatMeetAreNumberedInOrder) {
  std::vector<std::string> stored;
  for (int i = 0; i < 3000; ++i) stored.push_back("x/" + std::string(1, "?*:"[i % 3]) + ".txt");
  const std::vector<std::string> names = Names(stored, false);
  ASSERT_EQ(names.size(), 3000u);
  // "?", "*" and ":" are three stored names, each told apart once.
  EXPECT_EQ(names[0], "x\\_.txt");
  EXPECT_EQ(names[1], "x\\_ (2).txt");
  EXPECT_EQ(names[2], "x\\_ (3).txt");
  EXPECT_EQ(names[2999], "x\\_ (3).txt");
  std::vector<std::string> distinct;
  for (int i = 0; i < 3000; ++i) distinct.push_back(std::to_string(i) + "\x81\x40?.txt");
  const std::vector<std::string> many = Names(distinct, false);
  std::set<std::string> upper;
  for (const std::string &n : many) upper.insert(Upper(n));
  EXPECT_EQ(upper.size(), 3000u);
}

TEST(NameTable, FindsByPositionAndByNameAsGetFileInfoAsks) {
  std::vector<spi::Member> members = {Named("x/a?.txt", false, 100), Named("a*.txt", false, 50),
                                      Named("y/a_.txt", false, 200), Named("A_.TXT", false, 60)};
  std::shared_ptr<spi::NameTable> t = spi::TableOf(members, true);
  // y\a_.txt and A_.TXT were kept; a*.txt meets A_.TXT in the root.
  ASSERT_EQ(t->Name(1), "a_ (2).txt");
  EXPECT_EQ(t->AtPosition(200), 2u);
  EXPECT_EQ(t->AtPosition(50), 1u);
  EXPECT_EQ(t->AtPosition(51), spi::NameTable::npos);
  const struct {
    const char *want;
    bool ignoreCase;
    size_t found;
  } cases[] = {
      {"x\\a_.txt", false, 0},
      {"x/A_.TXT", true, 0},
      {"X\\A_.TXT", false, spi::NameTable::npos},
      {"a_ (2).txt", false, 1},
      {"A_.TXT", false, 3},
      {"a_.txt", true, 3},
      {"a_.txt", false, 0},  // by bare name: the first whose name is it, with case
      {"z\\a_.txt", false, spi::NameTable::npos},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(t->Find(c.want, c.ignoreCase), c.found);
  }
  spi::FileInfo rec;
  t->Record(1, &rec);
  EXPECT_STREQ(rec.filename, "a_ (2).txt");
  EXPECT_EQ(rec.position, 50u);
  EXPECT_TRUE(t->Renamed(1));
  EXPECT_FALSE(t->Renamed(2));
}

// The plug-ins' own walks over names: a second byte 0x5C ("\\" of 表) is
// never a separator, and a field is never cut inside a character.
TEST(SharedText, JoinsCutsAndSplitsBetweenCharacters) {
  const std::string hyo = "\x95\x5C";
  const struct {
    std::string dir, name, joined;
  } joins[] = {
      {"a", "b", "a\\b"},
      {"a\\", "b", "a\\b"},
      {"a/", "b", "a/b"},
      {"C:", "b", "C:b"},
      {"", "b", "b"},
      {hyo, "b", hyo + "\\b"},
      {"a\\" + hyo, hyo, "a\\" + hyo + "\\" + hyo},
  };
  for (const auto &c : joins) EXPECT_EQ(spi::JoinPath(c.dir, c.name), c.joined) << c.dir;

  const struct {
    std::string text;
    size_t room, kept;
  } cuts[] = {
      {"ab" + hyo, 4, 4}, {"abc" + hyo, 4, 3}, {hyo + hyo, 3, 2}, {"abcdef", 4, 4}, {"", 4, 0},
  };
  for (const auto &c : cuts) {
    EXPECT_EQ(spi::FittingLength(c.text.data(), c.text.size(), c.room), c.kept) << c.text;
    char field[8];
    std::memset(field, 'z', sizeof field);
    spi::SetField(field, c.room + 1, c.text.data(), c.text.size());
    EXPECT_EQ(std::string(field), c.text.substr(0, c.kept));
  }

  // Names that end in a second byte 0x5C are files' names, in folders of
  // such names; only a separator of its own ends a folder's entry.
  const std::string ichiranHyo = "\x88\xEA\x97\x97" + hyo, ju = "x\x8F\x5C";
  const struct {
    std::string stored;
    bool file;
    std::string path, name;
  } splits[] = {
      {ichiranHyo, true, "", ichiranHyo}, {ju, true, "", ju},
      {hyo + "/" + ju, true, hyo, ju},    {hyo + "\\" + ichiranHyo, true, hyo, ichiranHyo},
      {ju + "/", false, "", ""},          {ju + "\\", false, "", ""},
  };
  for (const auto &c : splits) {
    std::string path, name;
    EXPECT_EQ(spi::SplitMemberPath(c.stored, &path, &name), c.file) << c.stored;
    if (!c.file) continue;
    EXPECT_EQ(path, c.path) << c.stored;
    EXPECT_EQ(name, c.name) << c.stored;
  }

  EXPECT_EQ(spi::RequestedName(("a/" + hyo + "/b").c_str()), "a\\" + hyo + "\\b");
  EXPECT_EQ(spi::FindSingle(hyo + "\\", '\\'), 2u);
  EXPECT_EQ(spi::FindSingle(hyo, '\\'), std::string::npos);
  // A request whose only "\\" is a second byte names no folder: it matches
  // by bare name.
  EXPECT_EQ(spi::MatchRequest("d", hyo, hyo, false), 1);
  EXPECT_EQ(spi::MatchRequest("d", hyo, "e\\" + hyo, false), 0);
}

}  // namespace

namespace {

TEST(NameTable, WhatIsKeptIsSmall) {
  // A listing keeps only the names the rule alone would not give (the
  // plug-in keeps it while loaded, beside the host's own records of the
  // members); GetFileInfo's table keeps every name and record compactly.
  std::vector<spi::Member> members;
  size_t nameBytes = 0;
  for (uint32_t i = 0; i < 20000; ++i) {
    members.push_back(
        Named("d" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".txt", false, i * 100));
    nameBytes += members.back().name.size();
  }
  std::shared_ptr<spi::NameTable> listing = spi::TableOf(members, false);
  listing->Shrink();
  EXPECT_LT(listing->Bytes(), 1024u);
  members.push_back(Named("d1/f1?txt", false, 7));  // meets nothing, yet changed
  members.push_back(Named("d1/f1.txt", false, 9));  // the same name again
  listing = spi::TableOf(members, false);
  listing->Shrink();
  EXPECT_LT(listing->Bytes(), 1024u);
  std::string name;
  EXPECT_FALSE(listing->RenamedAt(100, &name));
  EXPECT_FALSE(listing->RenamedAt(7, &name));  // f1_txt: the rule's own name
  EXPECT_FALSE(listing->RenamedAt(9, &name));  // one name, the later member's file
  std::shared_ptr<spi::NameTable> indexed = spi::TableOf(members, true);
  EXPECT_LT(indexed->Bytes(), members.size() * 100 + nameBytes);
  EXPECT_EQ(indexed->Find("d49\\f19999.txt", false), 19999u);
}

}  // namespace

// The rule keeps a name of plain ASCII as it is and changes every name with
// a byte Windows refuses: each byte below 0x80 in the middle of a name, the
// reserved ones and the control bytes changed, the others kept; the plain
// names (the listing's quick way) are exactly the kept ones but DEL, which
// goes the long way.
TEST(Names, TheRuleKeepsPrintableAsciiAndChangesEveryReservedByte) {
  const std::string reserved = ":*?\"<>|";
  for (int b = 1; b < 0x80; ++b) {
    const char c = static_cast<char>(b);
    if (c == '/' || c == '\\') continue;  // separators: the folder part
    const std::string stored = std::string("dir/a") + c + "b.txt";
    std::string path, name;
    ASSERT_TRUE(spi::SplitMemberPath(stored, &path, &name)) << b;
    const bool kept = b >= 0x20 && reserved.find(c) == std::string::npos;
    EXPECT_EQ(path, "dir") << b;
    EXPECT_EQ(name == stored.substr(4), kept) << "byte " << b << " gave " << name;
    EXPECT_EQ(spi::IsPlainName(stored), kept && b != 0x7F) << b;
  }
}
