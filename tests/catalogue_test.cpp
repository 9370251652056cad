// Opening an archive: the folder tree, the summary, the caption, the Save
// button, and every way an open can fail, through the real fixture plug-in.
#include <cstring>

#include <gtest/gtest.h>

#include "tests/app_harness.h"

using namespace vcl;

namespace {

const std::string kFx = "*.fxa";

class Catalogue : public testing::Test {
 protected:
  TempDir dir;
  std::string Write(const FixtureArchive &a, const std::string &name = "a.fxa") {
    std::string path = dir / name;
    EXPECT_TRUE(a.Write(path));
    return path;
  }
  static std::vector<std::string> Entries(TTreeNode *node) {
    std::vector<std::string> out;
    if (auto *l = NodeEntries(node))
      for (int i = 0; i < l->Count(); ++i) out.push_back(l->Items(i)->FileName);
    return out;
  }
  static TTreeNode *Child(TTreeNode *node, const std::string &text) {
    for (TTreeNode *c = node->getFirstChild(); c; c = node->GetNextChild(c))
      if (c->Text() == text) return c;
    return nullptr;
  }
};

}  // namespace

TEST_F(Catalogue, PathsBecomeFoldersAsTheMembersArrive) {
  MainWindow w({SpiLine(kFx, "axfixture.spi")});
  FixtureArchive a;
  a.AddMember("M", {}, 1, 1, "docs\\", "a.txt")
      .AddMember("M", {}, 1, 1, "docs", "b.txt")
      .AddMember("M", {}, 1, 1, "docs/", "c.txt")
      .AddMember("M", {}, 1, 1, "Docs\\Img\\", "p.png")
      .AddMember("M", {}, 1, 1, "DOCS\\IMG", "q.png")
      .AddMember("M", {}, 1, 1, "", "sub/x.txt")
      .AddMember("M", {}, 1, 1, "", "top.txt")
      .AddMember("M", {}, 1, 1, "\\lead", "l.txt")
      .AddMember("M", {}, 1, 1, "two\\\\sep", "t.txt")
      .AddMember("M", {}, 1, 1, "..\\", "up.txt")
      .AddMember("M", {}, 1, 1, ".", "dot.txt")
      .AddMember("M", {}, 1, 1, "\x95\x5C", "sj.txt")      // "表": second byte 0x5C
      .AddMember("M", {}, 1, 1, "\x95\x5C\\\x83\x5C", "")  // "表\ソ", empty name
      .AddMember("M", {}, 1, 1, "only\\deeper", "d.txt");
  w.Open(Write(a));
  TForm1 &f = w.Form();
  EXPECT_EQ(TreeLines(f),
            (std::vector<std::string>{"a.fxa", "  docs", "    Img", "  sub", "  ", "    lead",
                                      "  two", "    ", "      sep", "  ..", "  .", "  \x95\x5C",
                                      "    \x83\x5C", "  only", "    deeper"}));
  TTreeNode *root = f.TreeView1->Items()->GetFirstNode();
  EXPECT_EQ(Entries(root), (std::vector<std::string>{"top.txt"}));
  TTreeNode *docs = Child(root, "docs");
  EXPECT_EQ(Entries(docs), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(Entries(Child(docs, "Img")), (std::vector<std::string>{"p.png", "q.png"}));
  EXPECT_EQ(Entries(Child(root, "sub")), (std::vector<std::string>{"sub/x.txt"}));
  EXPECT_EQ(Entries(Child(root, "..")), (std::vector<std::string>{"up.txt"}));
  EXPECT_EQ(Entries(Child(root, "\x95\x5C")), (std::vector<std::string>{"sj.txt"}));
  EXPECT_EQ(Entries(Child(Child(root, "\x95\x5C"), "\x83\x5C")), (std::vector<std::string>{""}));
  EXPECT_EQ(NodeEntries(Child(root, "only")), nullptr);  // holds only a sub-folder
  EXPECT_EQ(root->ImageIndex(), 0);
  EXPECT_EQ(docs->ImageIndex(), 1);
  EXPECT_EQ(docs->SelectedIndex(), 2);
  EXPECT_TRUE(docs->Expanded());
  EXPECT_TRUE(NodeEntries(Child(docs, "Img")) != nullptr);
  EXPECT_EQ(PanelText(f, 0), "14 Files (14 Byte)");
  EXPECT_EQ(SelectedNodeText(f), "a.fxa");
  EXPECT_TRUE(TakeExceptions().empty());
}

TEST_F(Catalogue, SummaryCaptionTitleAndSaveButton) {
  MainWindow w({SpiLine(kFx, "axfixture.spi")});
  TForm1 &f = w.Form();
  FixtureArchive a;
  a.AddMember("-lh5-", {}, 1000, 5000, "", "a")
      .AddMember("-lh5-", {}, 2000, 1, "", "b")
      .AddMember("-lh5-", {}, 234, 9, "", "c");
  std::string path = Write(a, "three.fxa");
  w.Open(path);
  EXPECT_EQ(PanelText(f, 0), "3 Files (3,234 Byte)");
  EXPECT_EQ(f.Text(), "three.fxa (" + dir.Path() + ") - Arclume");
  EXPECT_EQ(Application->Title(), "three.fxa - Arclume");
  EXPECT_EQ(f.FArcFile, path);
  EXPECT_TRUE(ButtonEnabled(f, f.SaveBtn));
  EXPECT_FALSE(ButtonEnabled(f, f.DirUpBtn));
  EXPECT_EQ(w.OpenDialog()->SeenInitialDir, "");

  // Sizes are summed in 64 bits; packed sizes of 0 leave Save disabled.
  FixtureArchive big;
  big.AddMember("M", {}, 4294967295u, 1, "", "x").AddMember("M", {}, 4294967295u, 1, "", "y");
  w.Open(Write(big, "big.fxa"));
  EXPECT_EQ(w.OpenDialog()->SeenInitialDir, dir.Path());
  EXPECT_EQ(f.FArcSize, 8589934590LL);
  EXPECT_EQ(PanelText(f, 0), "2 Files (8,589,934,590 Byte)");
  FixtureArchive zero;
  zero.AddMember("M", {}, 0, 10, "", "x").AddMember("M", {}, 0, 10, "d", "y");
  w.Open(Write(zero, "zero.fxa"));
  EXPECT_EQ(PanelText(f, 0), "2 Files (0 Byte)");
  EXPECT_FALSE(ButtonEnabled(f, f.SaveBtn));
  EXPECT_EQ(TreeLines(f).size(), 2u);
}

TEST_F(Catalogue, CancellingTheOpenDialogChangesNothing) {
  MainWindow w({SpiLine(kFx, "axfixture.spi")});
  TForm1 &f = w.Form();
  FixtureArchive a;
  a.AddMember("M", {}, 5, 5, "d", "x");
  std::string path = Write(a);
  w.Open(path);
  auto tree = TreeLines(f);
  w.OpenDialog()->Confirm = false;
  w.Open(dir / "other.fxa");
  EXPECT_EQ(f.FArcFile, path);
  EXPECT_EQ(TreeLines(f), tree);
  EXPECT_TRUE(ButtonEnabled(f, f.SaveBtn));
  EXPECT_EQ(w.OpenDialog()->SeenInitialDir, dir.Path());
}

TEST_F(Catalogue, ASecondOpenReplacesTheFirstCatalogue) {
  MainWindow w({SpiLine(kFx, "axfixture.spi")});
  TForm1 &f = w.Form();
  FixtureArchive a, b;
  a.AddMember("M", {}, 5, 5, "old", "x");
  b.AddMember("M", {}, 5, 5, "new", "y");
  w.Open(Write(a, "a.fxa"));
  EXPECT_TRUE(SelectFolder(f, {"old"}));
  w.Open(Write(b, "b.fxa"));
  EXPECT_EQ(TreeLines(f), (std::vector<std::string>{"b.fxa", "  new"}));
  EXPECT_EQ(SelectedNodeText(f), "b.fxa");
  EXPECT_EQ(RowCaptions(f), std::vector<std::string>{"new"});
}

// Folders are told apart by a key: two names share it exactly when the
// locale's comparison ignoring case holds them equal, for every pair here
// (case of Latin, full-width, Greek and Cyrillic letters, width, kana with
// and without voicing marks, hyphens, second bytes 0x5C, broken bytes).
TEST(FolderNameKey, EqualExactlyWhenTheComparisonIgnoringCaseIsEqual) {
  const std::vector<std::string> names = {
      "",         "docs",     "Docs",     "DOCS",     "docs ",    "doc",
      "a-b",      "ab",       "a'b",      "co-op",    "coop",     "\x82\x81",
      "\x82\x60", "a",        "A",        "\x83\x9F", "\x83\xBF", "\x84\x46",
      "\x84\x77", "\xB1",     "\x83\x41", "\x83\x68", "\xC4\xDE", "\x83\x67",
      "\x95\x5C", "\x83\x5C", "\x81",     "\x82",     "\x81\x40", " ",
      "Img",      "IMG",      "img1",     "img01",    "\x8E\xA6", "\x8E\xA7"};
  std::vector<std::string> keys;
  for (const std::string &n : names) keys.push_back(FolderNameKey(n));
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = 0; j < names.size(); ++j)
      EXPECT_EQ(keys[i] == keys[j], AnsiCompareText(names[i], names[j]) == 0)
          << "\"" << names[i] << "\" against \"" << names[j] << "\"";
}

// Every way an open can fail shows the bare root named after the archive,
// "0 Files (0 Byte)", the root's summary, and a disabled Save button.
TEST_F(Catalogue, FailuresLeaveTheBareRootSilently) {
  FixtureArchive good;
  good.AddMember("M", {}, 5, 5, "d", "x");
  FixtureArchive failing = good;
  failing.AddDirective("!fail 3");
  FixtureArchive unsupported = good;
  unsupported.AddDirective("!unsupported");
  struct Case {
    const char *what;
    std::string registry;
    std::string file;
    const FixtureArchive *archive;
  } cases[] = {
      {"file missing", SpiLine(kFx, "axfixture.spi"), "missing.fxa", nullptr},
      {"no pattern matches", SpiLine("*.zzz", "axfixture.spi"), "a.fxa", &good},
      {"plug-in not loadable", SpiLine(kFx, "axnothere.spi"), "a.fxa", &good},
      {"no IsSupported", SpiLine(kFx, "axfxnois.spi"), "a.fxa", &good},
      {"IsSupported says no", SpiLine(kFx, "axfxunsup.spi"), "a.fxa", &good},
      {"IsSupported says no for this file", SpiLine(kFx, "axfixture.spi"), "a.fxa", &unsupported},
      {"no GetArchiveInfo", SpiLine(kFx, "axfxnoai.spi"), "a.fxa", &good},
      {"GetArchiveInfo fails", SpiLine(kFx, "axfxfail.spi"), "a.fxa", &good},
      {"GetArchiveInfo fails for this file", SpiLine(kFx, "axfixture.spi"), "a.fxa", &failing},
      {"a directory of that name", SpiLine(kFx, "axfixture.spi"), "dir.fxa", nullptr},
  };
  CreateDirectoryA((dir / "dir.fxa").c_str(), nullptr);
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    MainWindow w({c.registry});
    TForm1 &f = w.Form();
    if (c.archive) Write(*c.archive, c.file);
    w.Open(dir / c.file);
    EXPECT_EQ(TreeLines(f), std::vector<std::string>{c.file});
    EXPECT_EQ(PanelText(f, 0), "0 Files (0 Byte)");
    EXPECT_EQ(PanelText(f, 1), " [0 Files (0 Byte)]");
    EXPECT_EQ(f.Text(), c.file + " (" + dir.Path() + ") - Arclume");
    EXPECT_FALSE(ButtonEnabled(f, f.SaveBtn));
    EXPECT_EQ(SelectedNodeText(f), c.file);
    EXPECT_TRUE(TakeExceptions().empty());
  }
}

TEST_F(Catalogue, AnArchiveHeldOpenByAnotherProgramIsReportedAfterTheBareRoot) {
  MainWindow w({SpiLine(kFx, "axfixture.spi")});
  TForm1 &f = w.Form();
  FixtureArchive a;
  a.AddMember("M", {}, 5, 5, "d", "x");
  std::string path = Write(a);
  w.Open(path);
  EXPECT_TRUE(ButtonEnabled(f, f.SaveBtn));
  HANDLE h =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  w.Open(path);
  CloseHandle(h);
  EXPECT_EQ(TakeExceptions(), std::vector<std::string>{"ファイル " + path + " は開けません"});
  EXPECT_EQ(TreeLines(f), std::vector<std::string>{"a.fxa"});
  EXPECT_EQ(PanelText(f, 0), "0 Files (0 Byte)");
  EXPECT_FALSE(ButtonEnabled(f, f.SaveBtn));
}

TEST_F(Catalogue, AListWithoutItsEndMarkerStopsAtTheEndOfTheBlock) {
  MainWindow w({SpiLine(kFx, "axfixture.spi")});
  TForm1 &f = w.Form();
  FixtureArchive a;
  a.AddMember("M", {}, 5, 5, "d", "x").AddMember("M", {}, 6, 6, "", "y").AddDirective("!noend");
  w.Open(Write(a));
  EXPECT_EQ(PanelText(f, 0), "2 Files (11 Byte)");
  // A method of 8 bytes has no NUL and is kept whole; an empty method ends
  // the list there.
  FixtureArchive b;
  b.AddMember("12345678", {}, 1, 1, "", "m")
      .AddMember("", {}, 1, 1, "", "after-end")
      .AddMember("M", {}, 1, 1, "", "z");
  w.Open(Write(b, "b.fxa"));
  EXPECT_EQ(PanelText(f, 0), "1 Files (1 Byte)");
  TTreeNode *root = f.TreeView1->Items()->GetFirstNode();
  EXPECT_EQ(NodeEntries(root)->Items(0)->Method, "12345678");
}

TEST_F(Catalogue, ThePluginIsLoadedForTheOpenOnlyAndCalledAsTheConventionSays) {
  MainWindow w({SpiLine(kFx, "axfixture.spi")});
  std::string log = dir / "calls.log";
  SetEnvironmentVariableA("ARCLUME_FIXTURE_LOG", log.c_str());
  FixtureArchive a;
  a.AddMember("M", {}, 5, 5, "d", "x");
  std::string path = Write(a);
  w.Open(path);
  SetEnvironmentVariableA("ARCLUME_FIXTURE_LOG", nullptr);
  std::string text = ReadFixtureLog(log);
  EXPECT_EQ(text,
            "axfixture.spi attach\r\n"
            "axfixture.spi IsSupported " +
                path +
                " handle\r\n"
                "axfixture.spi GetArchiveInfo " +
                path +
                " 0 0\r\n"
                "axfixture.spi detach\r\n");
  EXPECT_EQ(GetModuleHandleA("axfixture.spi"), nullptr);
}

TEST_F(Catalogue, ArcListIndexOutsideTheListRaisesTheListError) {
  TArcList l;
  spi::FileInfo rec = {};
  rec.method[0] = 'M';
  std::memcpy(rec.filename, "n", 2);
  l.Add(&rec);
  EXPECT_EQ(l.Items(0)->FileName, "n");
  EXPECT_THROW(l.Items(1), EListError);
  EXPECT_THROW(l.Items(-1), EListError);
}
