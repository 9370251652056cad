// The registry: comma-text fields, the plug-in tables and the open dialog's
// filter, the extension lookup, and the registry file's line format.
#include <gtest/gtest.h>

#include "tests/app_harness.h"

using namespace vcl;

TEST(CommaText, SplitsLikeTheRegistryReaderExpects) {
  struct Case {
    std::string line;
    std::vector<std::string> fields;
  } cases[] = {
      {"*.lzh,*.lha,\"LZH\",\"axlzh.spi\"", {"*.lzh", "*.lha", "LZH", "axlzh.spi"}},
      {"*.zip,\"ZIP\",\"C:\\a b\\axzip.spi\",x", {"*.zip", "ZIP", "C:\\a b\\axzip.spi", "x"}},
      {"", {}},
      {"   \t ", {}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {",\"D\",\"L\"", {"", "D", "L"}},
      {"a b  c", {"a", "b", "c"}},
      {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
      {"\"ab\"cd", {"ab", "cd"}},
      {"  lead", {"lead"}},
      {"\"open", {"open"}},
      // A Shift-JIS character whose second byte is "," (0x2C is no trail
      // byte) or 0x5C stays whole; "ソ" is 0x83 0x5C.
      {"\x83\x5C\x83\x74\x83\x67,\"\x95\x5C\"", {"\x83\x5C\x83\x74\x83\x67", "\x95\x5C"}},
  };
  for (auto &c : cases) EXPECT_EQ(SplitCommaText(c.line), c.fields) << c.line;
}

TEST(IndexOfFile, MatchesTheFirstPatternOfTheLowerCasedName) {
  TSpiStrings s;
  for (const char *p :
       {"*.lzh", "*.gz", "*.tar.gz", "readme.txt", "*.", "*zip", "*.zip", "*.zip", "*.\x83\x5C"})
    s.Add(p);
  struct Case {
    const char *file;
    int index;
  } cases[] = {
      {"C:\\a\\ARC.LZH", 0},
      {"a.tar.gz", 1},       // only the text after the last dot counts
      {"x\\README.TXT", 3},  // whole-name pattern, any folder
      {"readme.txt.bak", -1},
      {"name.", 4},  // "*." matches a name ending in "."
      {"a.zip", 6},  // "*zip" matches nothing; the first "*.zip" wins
      {"noext", -1},
      {"C:\\dir.zip\\noext", -1},  // a dot in the folder is no extension
      {"a:b.lzh", 0},
      {"\x83\x5C.\x83\x5C", 8},  // Shift-JIS extension
      {"\x83\x5Czip", -1},       // 0x5C of a double-byte character is no separator
      {"", -1},
  };
  for (auto &c : cases) EXPECT_EQ(s.IndexOfFile(c.file), c.index) << c.file;
}

TEST(IndexOfFile, LowerCasesTheNameWithTheLocaleAndPatternsAsGiven) {
  TSpiStrings s;
  s.Add("*.\x82\x81");  // full-width "ａ" (lower case)
  // Full-width "Ａ" lower-cases to "ａ" under the Japanese locale.
  EXPECT_EQ(s.IndexOfFile("x.\x82\x60"), 0);
  TSpiStrings upper;
  upper.Add("*.LZH");  // patterns are lower-cased when the tables are built
  EXPECT_EQ(upper.IndexOfFile("a.LZH"), -1);
}

TEST(OpenDialogFilter, SplitsOnlyAtBarsThatAreCharactersOfTheirOwn) {
  // ポ and － end in 0x7C, the byte of "|"; 表 and ソ end in 0x5C.
  const std::string po = "\x83\x7C", minus = "\x81\x7C", hyou = "\x95\x5C", so = "\x83\x5C";
  struct Case {
    std::string filter;
    std::vector<std::string> pieces;
  } cases[] = {
      {"ZIP" + po + "|*.zip|LZH|*.lzh", {"ZIP" + po, "*.zip", "LZH", "*.lzh"}},
      {po + minus + "|*.a;*.b|" + hyou + so + "|*.c", {po + minus, "*.a;*.b", hyou + so, "*.c"}},
      {"アーカイブ|", {"アーカイブ", ""}},
      {"a||b", {"a", "", "b"}},
      {"plain", {"plain"}},
      {"end" + std::string("\x83"), {"end\x83"}},  // a lead byte at the very end
  };
  for (auto &c : cases) {
    std::string expected;
    for (auto &p : c.pieces) expected += p + '\0';
    expected += '\0';
    EXPECT_EQ(DialogFilter(c.filter), expected) << c.filter;
  }
}

class RegistryFile : public testing::Test {
 protected:
  void TearDown() override {
    RemoveSpiList();
    RemoveSettings();
  }
};

TEST_F(RegistryFile, LinesEndAtCrLfLoneCrLoneLfAndNul) {
  TempDir dir;
  WriteFileBytes(dir / "r.dat", std::string("a\r\nb\rc\nd\r\n\r\ne\0f\r\ng", 21));
  TStringList l;
  l.LoadFromFile(dir / "r.dat");
  std::vector<std::string> got;
  for (int i = 0; i < l.Count(); ++i) got.push_back(l.Strings(i));
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d", "", "e"}));

  WriteFileBytes(dir / "s.dat", "one\r\ntwo");
  l.LoadFromFile(dir / "s.dat");
  ASSERT_EQ(l.Count(), 2);
  EXPECT_EQ(l.Strings(1), "two");
  l.SaveToFile(dir / "t.dat");
  EXPECT_EQ(ReadFileBytes(dir / "t.dat"), "one\r\ntwo\r\n");
}

TEST_F(RegistryFile, LoadAndSaveErrorsNameTheFile) {
  TempDir dir;
  TStringList l;
  try {
    l.LoadFromFile(dir / "missing.dat");
    FAIL();
  } catch (const Exception &e) {
    EXPECT_EQ(e.Message, "ファイル " + (dir / "missing.dat") + " は開けません");
  }
  try {
    l.SaveToFile(dir / "no\\such\\dir.dat");
    FAIL();
  } catch (const Exception &e) {
    EXPECT_EQ(e.Message, "ファイル " + (dir / "no\\such\\dir.dat") + " を作成できません");
  }
}

TEST_F(RegistryFile, TablesAndFilterFollowTheEnabledLines) {
  MainWindow w({
      "*.LZH,*.lha,\"LZH archive\",\"axlzh.spi\"",
      "*.zip,\"ZIP\",\"axzip.spi\",x",
      "",
      "only,two",
      "*.cab,\"CAB\",\"X\"",
      ",\"Empty\",\"axempty.spi\"",
      "*.zip,\"ZIP 2\",\"axzip2.spi\"",
  });
  TForm1 &f = w.Form();
  std::vector<std::string> exts;
  std::vector<intptr_t> numbers;
  for (int i = 0; i < f.FSpiExts->Count(); ++i) {
    exts.push_back(f.FSpiExts->Strings(i));
    numbers.push_back(f.FSpiExts->Objects(i));
  }
  EXPECT_EQ(exts, (std::vector<std::string>{"*.lzh", "*.lha", "*.cab", "", "*.zip"}));
  EXPECT_EQ(numbers, (std::vector<intptr_t>{0, 0, 1, 2, 3}));
  ASSERT_EQ(f.FSpiFiles->Count(), 4);
  EXPECT_EQ(f.FSpiFiles->Strings(1), "X");  // a capital X is a location, not the mark
  EXPECT_EQ(f.FSpiFiles->Strings(3), "axzip2.spi");
  EXPECT_EQ(w.OpenDialog()->Filter,
            "アーカイブ|*.LZH;*.lha;*.cab;;*.zip"
            "|LZH archive|*.LZH;*.lha|CAB|*.cab|Empty||ZIP 2|*.zip");
  EXPECT_EQ(f.FSpiList->Count(), 7);  // unusable lines are kept
  EXPECT_FALSE(f.FSpiChanged);
}

TEST_F(RegistryFile, NoRegistryMeansNoPluginAndTheBareFilter) {
  RemoveSettings();
  RemoveSpiList();
  TForm1 f;
  EXPECT_EQ(f.OpenDialog1->Filter, "アーカイブ|");
  EXPECT_EQ(f.FSpiList->Count(), 0);
  EXPECT_EQ(f.FSpiExts->Count(), 0);
}

TEST_F(RegistryFile, AnUnreadableRegistryIsReportedAndLeavesTheTablesEmpty) {
  RemoveSettings();
  WriteSpiList({"*.fxa,\"F\",\"axfixture.spi\""});
  // Held open without sharing by someone else.
  HANDLE h =
      CreateFileA(SpiListPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  TakeExceptions();
  {
    TForm1 f;
    EXPECT_EQ(TakeExceptions(),
              std::vector<std::string>{"ファイル " + SpiListPath() + " は開けません"});
    EXPECT_EQ(f.FSpiExts->Count(), 0);
    EXPECT_EQ(f.OpenDialog1->Filter, "");  // BuildSpiTables never ran
  }
  CloseHandle(h);
}

TEST_F(RegistryFile, WrittenAtCloseOnlyAfterAChange) {
  RemoveSettings();
  WriteFileBytes(SpiListPath(), "a,\"b\",\"c\"\njunk");
  {
    TForm1 f;
    f.FormClose();
  }
  EXPECT_EQ(ReadFileBytes(SpiListPath()), "a,\"b\",\"c\"\njunk");  // untouched
  {
    TForm1 f;
    f.FSpiList->Clear();
    f.FSpiList->Add("*.zip,\"Z\",\"axz.spi\"");
    f.FSpiChanged = true;
    f.FormClose();
  }
  EXPECT_EQ(ReadFileBytes(SpiListPath()), "*.zip,\"Z\",\"axz.spi\"\r\n");
}

TEST_F(RegistryFile, ASaveThatCannotCompleteLeavesTheOldFileWhole) {
  TempDir dir;
  const std::string path = dir / "r.dat";
  const std::string old = "*.lzh,\"LZH\",\"axlzh.spi\"\r\n*.zip,\"ZIP\",\"axzip.spi\"\r\n";
  WriteFileBytes(path, old);
  TStringList l;
  l.Add("*.new,\"New\",\"axnew.spi\"");
  {
    // Another program reads the file and lets others write it, but not
    // replace it: a rewrite in place would go through and could be cut off;
    // the whole-or-nothing save fails before the old file is touched.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    try {
      l.SaveToFile(path);
      ADD_FAILURE() << "saved over a file held open";
    } catch (const Exception &e) {
      EXPECT_EQ(e.Message, "ファイル " + path + " を作成できません");
    }
    CloseHandle(h);
  }
  EXPECT_EQ(ReadFileBytes(path), old);
  EXPECT_EQ(ListDir(dir.Path()),
            std::vector<std::string>{"r.dat"});  // no half-written file beside it
  // Once the file is free, the new lines replace the old ones.
  l.SaveToFile(path);
  EXPECT_EQ(ReadFileBytes(path), "*.new,\"New\",\"axnew.spi\"\r\n");
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"r.dat"});
}
