// The catalogue as plain data, read without a window: the folders made from
// the members' paths, each folder's members, the end of the plug-in's list;
// the key that tells folders apart; the archive's path for the ANSI calls;
// the words of an open that read nothing.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "browse/ArchivePath.h"
#include "browse/Catalogue.h"
#include "browse/SortKey.h"
#include "tests/fixture_archive.h"
#include "tests/test_files.h"

using namespace vcl;

namespace {

// Archives of the fixture plug-in, read through the registry's tables as
// the open reads them.
class CatalogueData : public testing::Test {
 protected:
  CatalogueData() {
    TStringList lines;
    lines.Add("*.fxa,\"Fixture\",\"" + TestBinDir() + "axfixture.spi\"");
    BuildSpiTables(lines, &exts, &files);
  }
  TCatalogueRead Read(const FixtureArchive &a, TCatalogue *c, const std::string &name = "a.fxa") {
    const std::string path = dir / name;
    EXPECT_TRUE(a.Write(path));
    return ReadCatalogue(path, exts, files, c);
  }
  static std::vector<std::string> Names(const TCatalogueFolder &folder) {
    std::vector<std::string> out;
    for (const auto &child : folder.Children) out.push_back(child->Name);
    return out;
  }
  static std::vector<std::string> Entries(const TCatalogueFolder &folder) {
    std::vector<std::string> out;
    if (const TArcList *l = folder.Entries.get())
      for (int i = 0; i < l->Count(); ++i) out.push_back(l->Items(i)->FileName);
    return out;
  }
  TempDir dir;
  TSpiStrings exts;
  TStringList files;
};

}  // namespace

// Each folder's list is made at its final size, so the catalogue keeps no
// room it does not use (a list grown member by member keeps up to half of
// its room empty, a quarter on average): members of one folder apart in the
// archive, a folder met again under another case, one of a single member,
// one of many. The records stay in archive order with their fields.
TEST_F(CatalogueData, EachFolderListIsMadeAtItsFinalSize) {
  FixtureArchive a;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    a.AddMember("M" + std::to_string(i % 7), {}, i, i + 1, i % 3 == 0 ? "many" : "Many\\", n);
    if (i % 50 == 0) a.AddMember("S", {}, 1, 1, i % 100 ? "Other" : "other", "o" + n);
  }
  a.AddMember("S", {}, 2, 2, "", "single");
  TCatalogue c;
  ASSERT_TRUE(Read(a, &c).Read);
  EXPECT_EQ(Names(c.Root), (std::vector<std::string>{"many", "other"}));
  const struct {
    const TCatalogueFolder *folder;
    size_t count;
  } folders[] = {{&c.Root, 1}, {c.Root.Child("many"), 300}, {c.Root.Child("other"), 6}};
  for (const auto &folder : folders) {
    ASSERT_NE(folder.folder, nullptr);
    const TArcList *entries = folder.folder->Entries.get();
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(static_cast<size_t>(entries->Count()), folder.count) << folder.folder->Name;
    EXPECT_EQ(entries->Capacity(), folder.count) << folder.folder->Name;
  }
  const TArcList *many = c.Root.Child("many")->Entries.get();
  for (int i = 0; i < many->Count(); ++i) {
    const ArcFileList *e = many->Items(i);
    EXPECT_EQ(e->FileName, std::to_string(i));
    EXPECT_EQ(e->Method, "M" + std::to_string(i % 7));
    EXPECT_EQ(e->PackedSize, static_cast<uint32_t>(i));
    EXPECT_EQ(e->FileSize, static_cast<uint32_t>(i + 1));
  }
  EXPECT_EQ(Entries(*c.Root.Child("other")),
            (std::vector<std::string>{"o0", "o50", "o100", "o150", "o200", "o250"}));
  EXPECT_EQ(Entries(c.Root), std::vector<std::string>{"single"});
  EXPECT_EQ(c.Count, 307);
  EXPECT_EQ(c.PackedSize, 44858);
}

TEST_F(CatalogueData, AListWithoutItsEndMarkerStopsAtTheEndOfTheBlock) {
  FixtureArchive a;
  a.AddMember("M", {}, 5, 5, "d", "x").AddMember("M", {}, 6, 6, "", "y").AddDirective("!noend");
  TCatalogue c;
  ASSERT_TRUE(Read(a, &c).Read);
  EXPECT_EQ(c.Count, 2);
  EXPECT_EQ(c.PackedSize, 11);
  // A method of 8 bytes has no NUL and is kept whole; an empty method ends
  // the list there.
  FixtureArchive b;
  b.AddMember("12345678", {}, 1, 1, "", "m")
      .AddMember("", {}, 1, 1, "", "after-end")
      .AddMember("M", {}, 1, 1, "", "z");
  TCatalogue d;
  ASSERT_TRUE(Read(b, &d, "b.fxa").Read);
  EXPECT_EQ(d.Count, 1);
  EXPECT_EQ(d.PackedSize, 1);
  EXPECT_EQ(d.Root.Entries->Items(0)->Method, "12345678");
}

TEST(ArcList, AnIndexOutsideTheListRaisesTheListError) {
  TArcList l;
  spi::FileInfo rec = {};
  rec.method[0] = 'M';
  std::memcpy(rec.filename, "n", 2);
  l.Add(&rec);
  EXPECT_EQ(l.Items(0)->FileName, "n");
  EXPECT_THROW(l.Items(1), EListError);
  EXPECT_THROW(l.Items(-1), EListError);
}

// One key serves the folder tree (folders whose names share a key are one)
// and the name sort: for every pair here the keys compare as the locale's
// comparison ignoring case does, so they are equal exactly when it holds the
// names equal (case of Latin, full-width, Greek and Cyrillic letters, width,
// kana with and without voicing marks, hyphens, digits, extensions, second
// bytes 0x5C, broken bytes, the empty name).
TEST(NameSortKey, KeysCompareAsTheLocaleComparisonIgnoringCase) {
  const std::vector<std::string> names = {
      "",         "docs",     "Docs",     "DOCS",     "docs ",
      "doc",      "a-b",      "ab",       "a'b",      "co-op",
      "coop",     "\x82\x81", "\x82\x60", "a",        "A",
      "\x83\x9F", "\x83\xBF", "\x84\x46", "\x84\x77", "\xB1",
      "\x83\x41", "\x83\x68", "\xC4\xDE", "\x83\x67", "\x95\x5C",
      "\x83\x5C", "\x81",     "\x82",     "\x81\x40", " ",
      "Img",      "IMG",      "img1",     "img01",    "\x8E\xA6",
      "\x8E\xA7", "b",        "B.txt",    "a.txt",    "a_b",
      "10",       "9",        "\x82\xA0", "z",        "\x95\x5C\x8E\xA6"};
  std::vector<std::string> keys;
  for (const std::string &n : names) keys.push_back(NameSortKey(n));
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = 0; j < names.size(); ++j) {
      const int byKey = keys[i].compare(keys[j]);
      const int byLocale = AnsiCompareText(names[i], names[j]);
      EXPECT_EQ((byKey > 0) - (byKey < 0), (byLocale > 0) - (byLocale < 0))
          << "\"" << names[i] << "\" against \"" << names[j] << "\"";
    }
}

// What the messages say, in plain Japanese: the archive first, then which of
// the two failures it was, with the plug-in and its error in words.
TEST(OpenFailureMessage, SaysWhichFailureAndThePluginsErrorInWords) {
  struct Case {
    TOpenFailure why;
    int code;
    std::string text;
  } cases[] = {
      {TOpenFailure::NoFile, 0, "C:\\a.zip\r\n\r\nファイルが見つかりません。"},
      {TOpenFailure::NoPlugin, 0,
       "C:\\a.zip\r\n\r\nこのファイルを読めるプラグインがありません。\r\n"
       "(名前に合う有効なプラグインが登録されていません)"},
      {TOpenFailure::PluginNotLoaded, 0,
       "C:\\a.zip\r\n\r\nこのファイルを読めるプラグインがありません。\r\n"
       "(プラグイン ax.spi を読み込めません)"},
      {TOpenFailure::NotSupported, 0,
       "C:\\a.zip\r\n\r\nこのファイルを読めるプラグインがありません。\r\n"
       "(プラグイン ax.spi はこのファイルを扱えません)"},
      {TOpenFailure::ReadFailed, 3,
       "C:\\a.zip\r\n\r\n書庫を読めませんでした。\r\n"
       "プラグイン ax.spi のエラー: データが壊れています (3)"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(OpenFailureText(c.why, "C:\\a.zip", "ax.spi", c.code), c.text);
  // Every code of the convention has words of its own; others are unknown.
  const std::string unknown = PluginErrorText(12345);
  std::vector<std::string> seen;
  for (int code : {-1, 1, 2, 3, 4, 5, 6, 7, 8}) {
    const std::string words = PluginErrorText(code);
    EXPECT_NE(words, unknown) << code;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), words), 0) << code << ": " << words;
    seen.push_back(words);
  }
  EXPECT_EQ(PluginErrorText(0), unknown);
  // A path the code page cannot write names the code page.
  EXPECT_NE(
      OpenFailureText(TOpenFailure::NoAnsiPath, "C:\\?.zip", "", 0).find(std::to_string(GetACP())),
      std::string::npos);
}

namespace {

// A file made and removed through the wide calls (the ANSI ones cannot name
// it), holding `bytes`.
struct WideFile {
  std::wstring path;
  WideFile(const std::wstring &p, const std::string &bytes) : path(p) {
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    CloseHandle(h);
  }
  ~WideFile() { DeleteFileW(path.c_str()); }
};

}  // namespace

// The chosen path itself when the code page writes it exactly; else the
// file's short path, which names the same file; else none. The shown name is
// the chosen one with "?" for what the code page cannot write, never a
// look-alike.
TEST(ArchivePath, ThePathItselfOrItsShortFormOrNone) {
  TempDir dir;
  const std::wstring base = AnsiToWide(dir.Path()) + L"\\";
  CreateDirectoryW((base + L"폴더").c_str(), nullptr);
  enum Kind { Itself, Short, None };
  struct Case {
    std::wstring name;
    bool exists;
    Kind kind;
    std::string shown;
  } cases[] = {
      {L"a.zip", true, Itself, "a.zip"},
      {L"日本語 表.zip", true, Itself, "日本語 表.zip"},
      {L"한글아카이브.zip", true, Short, "??????.zip"},
      {L"café.zip", true, Short, "caf?.zip"},  // not "cafe.zip", another file's name
      {L"폴더\\a.zip", true, Short, "??\\a.zip"},
      {L"日本語.zip", false, Itself, "日本語.zip"},  // no file: the open says so
      {L"한글.zip", false, None, "??.zip"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(WideToAnsi(c.name));
    const std::string bytes = "content of " + WideToAnsi(c.name);
    std::unique_ptr<WideFile> file;
    if (c.exists) file = std::make_unique<WideFile>(base + c.name, bytes);
    const TArchivePath p = ArchivePathFor(base + c.name);
    EXPECT_EQ(p.Shown, dir.Path() + "\\" + c.shown);
    switch (c.kind) {
      case Itself:
        EXPECT_EQ(p.Path, p.Shown);
        break;
      case Short:
        ASSERT_FALSE(p.Path.empty());
        EXPECT_NE(p.Path, p.Shown);
        // The ANSI calls reach the very file through it.
        EXPECT_EQ(ReadFileBytes(p.Path), bytes);
        break;
      case None:
        EXPECT_EQ(p.Path, "");
        break;
    }
  }
  RemoveDirectoryW((base + L"폴더").c_str());
}
