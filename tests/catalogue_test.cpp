// Opening an archive: the folder tree, the summary, the caption, the Save
// button, and every way an open can fail, through the real fixture plug-in.

#include <gtest/gtest.h>

#include "tests/app_harness.h"

using namespace vcl;

namespace {

// The pattern each registry line here pairs with a plug-in. Archives must be named to match it, or
// the open ends as NoPlugin before any plug-in is tried, which the "*.zzz" case shows from the
// other side.
const std::string kFx = "*.fxa";

// Each test gets a fresh folder. It belongs to the fixture object, so it outlives every MainWindow
// a test body declares, and the archives stay in place as long as a window may use them.
class Catalogue : public testing::Test {
 protected:
  TempDir dir;
  // A failed write is recorded but does not stop the test, and the path comes back either way. An
  // open that then fails may only be the consequence of that earlier failure.
  std::string Write(const FixtureArchive &a, const std::string &name = "a.fxa") {
    std::string path = dir / name;
    EXPECT_TRUE(a.Write(path));
    return path;
  }
  // Names of the files directly in one folder, without its sub-folders. A node with no list and a
  // node with an empty list both give an empty vector, so a test that must tell them apart asks
  // NodeEntries itself.
  static std::vector<std::string> Entries(TTreeNode *node) {
    std::vector<std::string> out;
    if (auto *l = NodeEntries(node))
      for (int i = 0; i < l->Count(); ++i) out.push_back(l->Items(i)->FileName);
    return out;
  }
  static TTreeNode *Child(TTreeNode *node, const std::string &text) {
    return ChildFolder(node, text);
  }
};

}  // namespace

TEST_F(Catalogue, PathsBecomeFoldersAsTheMembersArrive) {
  MainWindow w({SpiLine(kFx, "axfixture.spi")});
  FixtureArchive a;
  // The first three members spell one folder with a trailing backslash, with none and with a
  // slash, and must meet in a single node. The next two differ in case only, and the spelling that
  // arrived first names the node: "docs" and "Img". "sub/x.txt" has its folder in the file name
  // instead of the path.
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
  // Folders stand in the order they first arrive. Empty parts are kept as folders with an empty
  // name: "\lead" gives "" and then "lead", and a doubled separator puts a "" between "two" and
  // "sep". ".." and "." are ordinary names. A 0x5C that is the second byte of a character must not
  // split it, so the two Japanese names stay whole.
  EXPECT_EQ(TreeLines(f),
            (std::vector<std::string>{"a.fxa", "  docs", "    Img", "  sub", "  ", "    lead",
                                      "  two", "    ", "      sep", "  ..", "  .", "  \x95\x5C",
                                      "    \x83\x5C", "  only", "    deeper"}));
  TTreeNode *root = f.TreeView1->Items()->GetFirstNode();
  EXPECT_EQ(Entries(root), (std::vector<std::string>{"top.txt"}));
  TTreeNode *docs = Child(root, "docs");
  EXPECT_EQ(Entries(docs), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(Entries(Child(docs, "Img")), (std::vector<std::string>{"p.png", "q.png"}));
  // The entry keeps its full stored name even though the folder part has also become a node.
  EXPECT_EQ(Entries(Child(root, "sub")), (std::vector<std::string>{"sub/x.txt"}));
  EXPECT_EQ(Entries(Child(root, "..")), (std::vector<std::string>{"up.txt"}));
  EXPECT_EQ(Entries(Child(root, "\x95\x5C")), (std::vector<std::string>{"sj.txt"}));
  EXPECT_EQ(Entries(Child(Child(root, "\x95\x5C"), "\x83\x5C")), (std::vector<std::string>{""}));
  // Entries would give an empty vector here whether or not a list exists, so the null is checked
  // directly.
  EXPECT_EQ(NodeEntries(Child(root, "only")), nullptr);  // holds only a sub-folder
  EXPECT_EQ(root->ImageIndex(), 0);
  EXPECT_EQ(docs->ImageIndex(), 1);
  EXPECT_EQ(docs->SelectedIndex(), 2);
  EXPECT_TRUE(docs->Expanded());
  EXPECT_TRUE(NodeEntries(Child(docs, "Img")) != nullptr);
  // Fourteen members of size 1. The one with an empty name is counted too.
  EXPECT_EQ(PanelText(f, 0), "14 Files (14 Byte)");
  EXPECT_EQ(SelectedNodeText(f), "a.fxa");
  EXPECT_TRUE(TakeExceptions().empty());
}

TEST_F(Catalogue, SummaryCaptionTitleAndSaveButton) {
  MainWindow w({SpiLine(kFx, "axfixture.spi")});
  TForm1 &f = w.Form();
  FixtureArchive a;
  // The two sizes of each member differ so that the summary shows which is added up: 1000 + 2000 +
  // 234 = 3,234, whereas the other column would give 5,010.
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
  // The dialog has no starting folder before the first open. After it, the dialog starts in the
  // folder of the archive opened last, as the check after the second open shows.
  EXPECT_EQ(w.OpenDialog()->SeenInitialDir, "");

  // Sizes are summed in 64 bits; packed sizes of 0 leave Save disabled.
  FixtureArchive big;
  // Each size is the largest 32-bit value. Their sum is 8,589,934,590, while a 32-bit total would
  // wrap to 4,294,967,294.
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
  // The root and "d" only: files are never nodes of the tree.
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
  // This file is never written, so an open that ignored the cancel would fail and leave a bare
  // root instead of the tree compared below.
  w.Open(dir / "other.fxa");
  EXPECT_EQ(f.FArcFile, path);
  EXPECT_EQ(TreeLines(f), tree);
  EXPECT_TRUE(ButtonEnabled(f, f.SaveBtn));
  // The dialog was still shown, and started in the folder of the open archive; only its answer was
  // dropped.
  EXPECT_EQ(w.OpenDialog()->SeenInitialDir, dir.Path());
}

TEST_F(Catalogue, ASecondOpenReplacesTheFirstCatalogue) {
  MainWindow w({SpiLine(kFx, "axfixture.spi")});
  TForm1 &f = w.Form();
  FixtureArchive a, b;
  a.AddMember("M", {}, 5, 5, "old", "x");
  b.AddMember("M", {}, 5, 5, "new", "y");
  w.Open(Write(a, "a.fxa"));
  // Going into a folder first means the second open has to throw away the very node the window is
  // showing. The selection must then move to the new root, and the list must show the new root's
  // contents.
  EXPECT_TRUE(SelectFolder(f, {"old"}));
  w.Open(Write(b, "b.fxa"));
  EXPECT_EQ(TreeLines(f), (std::vector<std::string>{"b.fxa", "  new"}));
  EXPECT_EQ(SelectedNodeText(f), "b.fxa");
  EXPECT_EQ(RowCaptions(f), std::vector<std::string>{"new"});
}

// Every way an open can fail shows the bare root named after the archive,
// "0 Files (0 Byte)", the root's summary, and a disabled Save button, and
// then one message box over the main window that says why.
TEST_F(Catalogue, FailuresLeaveTheBareRootAndSayWhy) {
  FixtureArchive good;
  good.AddMember("M", {}, 5, 5, "d", "x");
  // Directives go into copies, so `good` stays readable and the cases that use it fail only
  // because of their registry line or plug-in.
  FixtureArchive failing = good;
  failing.AddDirective("!fail 6");
  FixtureArchive unsupported = good;
  unsupported.AddDirective("!unsupported");
  const std::string fixture = BinDir() + "\\axfixture.spi";
  // A null `archive` means nothing is written for the case. `plugin` is empty where the open fails
  // before a plug-in comes into play, and `code` is non-zero only for ReadFailed, where it is the
  // plug-in's own result, such as the 6 asked for by "!fail 6".
  struct Case {
    const char *what;
    std::string registry;
    std::string file;
    const FixtureArchive *archive;
    TOpenFailure why;
    std::string plugin;
    int code;
  } cases[] = {
      {"file missing", SpiLine(kFx, "axfixture.spi"), "missing.fxa", nullptr, TOpenFailure::NoFile,
       "", 0},
      {"no pattern matches", SpiLine("*.zzz", "axfixture.spi"), "a.fxa", &good,
       TOpenFailure::NoPlugin, "", 0},
      {"plug-in not loadable", SpiLine(kFx, "axnothere.spi"), "a.fxa", &good,
       TOpenFailure::PluginNotLoaded, BinDir() + "\\axnothere.spi", 0},
      {"no IsSupported", SpiLine(kFx, "axfxnois.spi"), "a.fxa", &good, TOpenFailure::NotSupported,
       BinDir() + "\\axfxnois.spi", 0},
      {"IsSupported says no", SpiLine(kFx, "axfxunsup.spi"), "a.fxa", &good,
       TOpenFailure::NotSupported, BinDir() + "\\axfxunsup.spi", 0},
      {"IsSupported says no for this file", SpiLine(kFx, "axfixture.spi"), "a.fxa", &unsupported,
       TOpenFailure::NotSupported, fixture, 0},
      {"no GetArchiveInfo", SpiLine(kFx, "axfxnoai.spi"), "a.fxa", &good,
       TOpenFailure::NoArchiveInfo, BinDir() + "\\axfxnoai.spi", 0},
      {"GetArchiveInfo fails", SpiLine(kFx, "axfxfail.spi"), "a.fxa", &good,
       TOpenFailure::ReadFailed, BinDir() + "\\axfxfail.spi", 3},
      {"GetArchiveInfo fails for this file", SpiLine(kFx, "axfixture.spi"), "a.fxa", &failing,
       TOpenFailure::ReadFailed, fixture, 6},
      {"a directory of that name", SpiLine(kFx, "axfixture.spi"), "dir.fxa", nullptr,
       TOpenFailure::NoFile, "", 0},
  };
  // Made once, as all cases share the folder. A directory that matches the pattern must count as
  // no file and never reach the plug-in.
  CreateDirectoryA((dir / "dir.fxa").c_str(), nullptr);
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A new window for each case, because the registry lines are handed over when it is built.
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
    // These failures are told by the message box alone; nothing may be raised as an exception as
    // well.
    EXPECT_TRUE(TakeExceptions().empty());
    const std::vector<SeenBox> boxes = w.TakeOpenBoxes();
    // Guards the boxes[0] reads below. When it fails it leaves the whole test, so the remaining
    // cases do not run.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, OpenFailureText(c.why, dir / c.file, c.plugin, c.code));
    EXPECT_EQ(boxes[0].owner, f.Handle());
    EXPECT_EQ(boxes[0].caption, "Arclume");
    EXPECT_TRUE(boxes[0].errorIcon);
  }
}

// An archive that holds no member was read all the same: no message.
TEST_F(Catalogue, AnEmptyArchiveIsNoFailure) {
  MainWindow w({SpiLine(kFx, "axfixture.spi")});
  w.Open(Write(FixtureArchive()));
  EXPECT_EQ(PanelText(w.Form(), 0), "0 Files (0 Byte)");
  EXPECT_TRUE(w.TakeOpenBoxes().empty());
  EXPECT_TRUE(TakeExceptions().empty());
}

TEST_F(Catalogue, AnArchiveHeldOpenByAnotherProgramIsReportedAfterTheBareRoot) {
  MainWindow w({SpiLine(kFx, "axfixture.spi")});
  TForm1 &f = w.Form();
  FixtureArchive a;
  a.AddMember("M", {}, 5, 5, "d", "x");
  std::string path = Write(a);
  // A good open first, so that the failing one has a tree, a summary and an enabled Save button to
  // clear.
  w.Open(path);
  EXPECT_TRUE(ButtonEnabled(f, f.SaveBtn));
  // While this handle is held, an open that asks to write, or that refuses to share reading, fails
  // with a sharing violation.
  HANDLE h =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  w.Open(path);
  CloseHandle(h);
  // Unlike the cases above, this failure arrives as an exception carrying the path. The window
  // must already be back to the bare root by then.
  EXPECT_EQ(TakeExceptions(), std::vector<std::string>{"ファイル " + path + " は開けません"});
  EXPECT_EQ(TreeLines(f), std::vector<std::string>{"a.fxa"});
  EXPECT_EQ(PanelText(f, 0), "0 Files (0 Byte)");
  EXPECT_FALSE(ButtonEnabled(f, f.SaveBtn));
}

TEST_F(Catalogue, ThePluginIsLoadedForTheOpenOnlyAndCalledAsTheConventionSays) {
  MainWindow w({SpiLine(kFx, "axfixture.spi")});
  std::string log = dir / "calls.log";
  // The variable is set after the window is built and cleared right after the open, so the log
  // covers that one open. It belongs to the whole process, and left set it would carry over into
  // later tests.
  SetEnvironmentVariableA("ARCLUME_FIXTURE_LOG", log.c_str());
  FixtureArchive a;
  a.AddMember("M", {}, 5, 5, "d", "x");
  std::string path = Write(a);
  w.Open(path);
  SetEnvironmentVariableA("ARCLUME_FIXTURE_LOG", nullptr);
  std::string text = ReadFixtureLog(log);
  // The whole log is compared, so an extra load, a repeated call or a different order fails as
  // well: one attach, the support check, one listing from offset 0, one detach.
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

// --- Paths the code page cannot write ------------------------------------

// An archive whose name the code page cannot write opens through its short
// path: the tree and the caption show its name as well as the code page can,
// and Save extracts from it.
TEST_F(Catalogue, AnArchiveNamedOutsideTheCodePageOpensAndSaves) {
  MainWindow w({SpiLine(kFx, "axfixture.spi")});
  TForm1 &f = w.Form();
  FixtureArchive a;
  a.AddMember("M", {}, 3, 3, "d", "x.txt", "XYZ");
  // Written under a plain name and then renamed, since Write takes a narrow path and only the wide
  // call can give the file its Korean name.
  const std::string made = Write(a, "made.fxa");
  const std::wstring chosen = AnsiToWide(dir.Path()) + L"\\한글아카이브.fxa";
  ASSERT_TRUE(MoveFileW(AnsiToWide(made).c_str(), chosen.c_str()));
  w.Open(chosen);
  EXPECT_TRUE(w.TakeOpenBoxes().empty());
  // Each character the code page lacks shows as one question mark: six in this name, two in the
  // missing one below. The short path used for reading must not appear in the tree or the caption.
  EXPECT_EQ(TreeLines(f), (std::vector<std::string>{"??????.fxa", "  d"}));
  EXPECT_EQ(PanelText(f, 0), "1 Files (3 Byte)");
  EXPECT_EQ(f.Text(), "??????.fxa (" + dir.Path() + ") - Arclume");
  EXPECT_TRUE(ButtonEnabled(f, f.SaveBtn));
  TempDir out;
  f.TreeView1->SetFocus();
  w.FolderDialog()->Answer = out.Path();
  w.Press(f.SaveBtn);
  // The file lands under its folder "d", with its contents read through the short path.
  EXPECT_EQ(ReadFileBytes(out / "d\\x.txt"), "XYZ");
  DeleteFileW(chosen.c_str());

  // No file, so no short path either: the bare root, and the message says
  // the path cannot be written in the code page.
  const std::wstring missing = AnsiToWide(dir.Path()) + L"\\없음.fxa";
  w.Open(missing);
  EXPECT_EQ(TreeLines(f), std::vector<std::string>{"??.fxa"});
  EXPECT_FALSE(ButtonEnabled(f, f.SaveBtn));
  const std::vector<SeenBox> boxes = w.TakeOpenBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  // The path in the message carries the question marks too, and no plug-in is named because none
  // was reached.
  EXPECT_EQ(boxes[0].text,
            OpenFailureText(TOpenFailure::NoAnsiPath, dir.Path() + "\\??.fxa", "", 0));
}
