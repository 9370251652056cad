// The folder view: rows of the selected folder, the status texts, sorting by
// name, double-click and the Up button, through the real window's messages.
#include <gtest/gtest.h>

#include "tests/app_harness.h"

using namespace vcl;

namespace {

class FolderView : public testing::Test {
 protected:
  TempDir dir;
  MainWindow w{{SpiLine("*.fxa", "axfixture.spi")}};
  TForm1 &f = w.Form();

  void Open(const FixtureArchive &a) {
    std::string path = dir / "a.fxa";
    ASSERT_TRUE(a.Write(path));
    w.Open(path);
  }
  // docs: two sub-folders and three entries of 1000, 2000 and 500 bytes;
  // the root holds only folders.
  void OpenDocs() {
    FixtureArchive a;
    a.AddMember("-lh5-", {}, 500, 1000, "docs", "a.txt")
        .AddMember("-lh5-", {}, 2000, 2000, "docs", "b.txt")
        .AddMember("-lh0-", {}, 1000, 500, "docs", "c.txt")
        .AddMember("-lh5-", {}, 10, 20, "docs\\img", "p.png")
        .AddMember("-lh5-", {}, 10, 20, "docs\\css", "s.css")
        .AddMember("-lh5-", {}, 10, 20, "src", "m.c")
        .AddMember("-lh5-", {}, 10, 20, "lib", "l.a");
    Open(a);
  }
};

}  // namespace

TEST_F(FolderView, TheRootOfAnArchiveOfFoldersListsThemInTreeOrder) {
  OpenDocs();
  EXPECT_EQ(RowCaptions(f), (std::vector<std::string>{"docs", "src", "lib"}));
  EXPECT_EQ(RowText(f, 0), "docs|||-dir-");
  EXPECT_EQ(RowImage(f, 0), 1);
  EXPECT_EQ(PanelText(f, 1), " [3 Files (0 Byte)]");
  EXPECT_FALSE(ButtonEnabled(f, f.DirUpBtn));
}

TEST_F(FolderView, FolderAndSelectionSummaries) {
  OpenDocs();
  EXPECT_TRUE(SelectFolder(f, {"docs"}));
  EXPECT_EQ(RowCaptions(f), (std::vector<std::string>{"img", "css", "a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(RowText(f, 2), "a.txt|1,000|50.0%|-lh5-");
  EXPECT_EQ(RowText(f, 4), "c.txt|500|200.0%|-lh0-");
  EXPECT_EQ(RowImage(f, 2), -1);
  EXPECT_EQ(PanelText(f, 1), "docs\\ [5 Files (3,500 Byte)]");
  EXPECT_TRUE(ButtonEnabled(f, f.DirUpBtn));

  SelectRows(f, {2});
  EXPECT_EQ(PanelText(f, 1), "docs\\a.txt [1,000 Byte]");
  SelectRows(f, {0});
  EXPECT_EQ(PanelText(f, 1), "docs\\img");
  SelectRows(f, {2, 3, 1});
  EXPECT_EQ(PanelText(f, 1), "docs\\ [3/5 Files (3,000 Byte)]");
  SelectRows(f, {});
  EXPECT_EQ(PanelText(f, 1), "docs\\ [0/5 Files (0 Byte)]");

  // The tree taking the focus puts the folder summary back.
  f.ListView1->SetFocus();
  SelectRows(f, {2});
  f.TreeView1->SetFocus();
  Pump();
  EXPECT_EQ(PanelText(f, 1), "docs\\ [5 Files (3,500 Byte)]");
}

TEST_F(FolderView, SelectingRowsOfAFolderOfFoldersLeavesItsSummary) {
  OpenDocs();
  SelectRows(f, {0, 1});
  EXPECT_EQ(PanelText(f, 1), " [3 Files (0 Byte)]");
}

TEST_F(FolderView, SortingByNameAlternatesAndKeepsFoldersTogether) {
  FixtureArchive a;
  a.AddMember("M", {}, 1, 1, "d", "b.txt")
      .AddMember("M", {}, 1, 1, "d\\Zeta", "z")
      .AddMember("M", {}, 1, 1, "d", "A.txt")
      .AddMember("M", {}, 1, 1, "d", "c.txt")
      .AddMember("M", {}, 1, 1, "d\\alpha", "x")
      .AddMember("M", {}, 2, 2, "d", "a.TXT");  // equal to A.txt ignoring case
  Open(a);
  EXPECT_TRUE(SelectFolder(f, {"d"}));
  EXPECT_EQ(RowCaptions(f),
            (std::vector<std::string>{"Zeta", "alpha", "b.txt", "A.txt", "c.txt", "a.TXT"}));
  SelectRows(f, {2});
  ClickColumn(f, 1);  // other columns do nothing
  ClickColumn(f, 3);
  EXPECT_EQ(RowCaptions(f)[0], "Zeta");
  ClickColumn(f, 0);
  EXPECT_EQ(RowCaptions(f),
            (std::vector<std::string>{"alpha", "Zeta", "A.txt", "a.TXT", "b.txt", "c.txt"}));
  ClickColumn(f, 0);
  EXPECT_EQ(RowCaptions(f),
            (std::vector<std::string>{"c.txt", "b.txt", "A.txt", "a.TXT", "Zeta", "alpha"}));
  // The selection stays with its row, and data indexes stay valid.
  EXPECT_TRUE(f.ListView1->Item(1)->Selected());
  SelectRows(f, {3});
  EXPECT_EQ(PanelText(f, 1), "d\\a.TXT [2 Byte]");
  ClickColumn(f, 0);
  EXPECT_EQ(RowCaptions(f)[0], "alpha");

  // A folder holding only folders keeps the direction; one with entries
  // starts ascending again.
  EXPECT_TRUE(f.FSortDesc);
  EXPECT_TRUE(SelectFolder(f, {}));
  EXPECT_TRUE(f.FSortDesc);
  ClickColumn(f, 0);
  EXPECT_TRUE(SelectFolder(f, {"d"}));
  EXPECT_FALSE(f.FSortDesc);
}

TEST_F(FolderView, DoubleClickOpensAFolderRowAndUpGoesBack) {
  OpenDocs();
  EXPECT_TRUE(SelectFolder(f, {"docs"}));
  SelectRows(f, {3});
  DoubleClickList(f);
  EXPECT_EQ(SelectedNodeText(f), "docs");  // a file row does nothing
  SelectRows(f, {0});
  DoubleClickList(f);
  EXPECT_EQ(SelectedNodeText(f), "img");
  EXPECT_EQ(PanelText(f, 1), "docs\\img\\ [1 Files (20 Byte)]");
  EXPECT_TRUE(ButtonEnabled(f, f.DirUpBtn));
  w.Press(f.DirUpBtn);
  EXPECT_EQ(SelectedNodeText(f), "docs");
  w.Press(f.DirUpBtn);
  EXPECT_EQ(SelectedNodeText(f), "a.fxa");
  EXPECT_FALSE(ButtonEnabled(f, f.DirUpBtn));
}

TEST_F(FolderView, DoubleClickMatchesTheCaptionExactly) {
  FixtureArchive a;
  a.AddMember("M", {}, 1, 1, "Dir\\x", "1").AddMember("M", {}, 1, 1, "dir\\y", "2");
  Open(a);
  // Both paths share the node of the form met first.
  EXPECT_EQ(RowCaptions(f), std::vector<std::string>{"Dir"});
  SelectRows(f, {0});
  DoubleClickList(f);
  EXPECT_EQ(SelectedNodeText(f), "Dir");
}

TEST_F(FolderView, EntriesOfSizeZeroHaveNoRatioAndTheListingGoesOn) {
  FixtureArchive a;
  a.AddMember("M", {}, 0, 0, "", "empty")
      .AddMember("M", {}, 7, 0, "", "odd")
      .AddMember("M", {}, 512, 1024, "", "half");
  Open(a);
  EXPECT_EQ(RowText(f, 0), "empty|0||M");
  EXPECT_EQ(RowText(f, 1), "odd|0||M");
  EXPECT_EQ(RowText(f, 2), "half|1,024|50.0%|M");
  EXPECT_EQ(PanelText(f, 1), " [3 Files (1,024 Byte)]");
}

TEST_F(FolderView, ShiftJisNamesShowInRowsAndStatus) {
  // "表示" folder (second byte of "表" is 0x5C) and "ソフト.txt".
  const std::string folder = "\x95\x5C\x8E\xA6";
  const std::string file = "\x83\x5C\x83\x74\x83\x67.txt";
  FixtureArchive a;
  a.AddMember("M", {}, 10, 1234, folder, file).AddMember("M", {}, 1, 1, folder + "\\\x83\x5C", "x");
  Open(a);
  EXPECT_EQ(RowCaptions(f), std::vector<std::string>{folder});
  EXPECT_TRUE(SelectFolder(f, {folder}));
  EXPECT_EQ(RowCaptions(f), (std::vector<std::string>{"\x83\x5C", file}));
  EXPECT_EQ(PanelText(f, 1), folder + "\\ [2 Files (1,234 Byte)]");
  SelectRows(f, {1});
  EXPECT_EQ(PanelText(f, 1), folder + "\\" + file + " [1,234 Byte]");
}

TEST_F(FolderView, ALargeFolderIsListedAndSorted) {
  FixtureArchive a;
  for (int i = 0; i < 20000; ++i) {
    char name[32];
    snprintf(name, sizeof name, "f%05d.txt", (i * 7919) % 20000);
    a.AddMember("M", {}, 1, 3, "big", name);
  }
  Open(a);
  EXPECT_TRUE(SelectFolder(f, {"big"}));
  ASSERT_EQ(f.ListView1->Count(), 20000);
  EXPECT_EQ(PanelText(f, 1), "big\\ [20000 Files (60,000 Byte)]");
  ClickColumn(f, 0);
  std::vector<std::string> rows = RowCaptions(f);
  EXPECT_EQ(rows.front(), "f00000.txt");
  EXPECT_EQ(rows.back(), "f19999.txt");
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
}

TEST_F(FolderView, RatiosExactlyHalfwayRoundAwayFromZero) {
  struct Case {
    uint32_t packed, size;
    const char *ratio;
  } cases[] = {
      {25, 400, "6.3%"},  // 6.25: a tie goes up, as the platform's Format does
      {1, 8, "12.5%"},    // no rounding
      {3, 40, "7.5%"},        {1, 16, "6.3%"},  // 6.25
      {3, 16, "18.8%"},                         // 18.75
      {399, 400, "99.8%"},                      // 99.75
      {1999, 2000, "100.0%"},                   // 99.95 is a little above the tie: up
      {1, 3, "33.3%"},        {2, 3, "66.7%"}, {1, 2000000, "0.0%"}, {0, 5, "0.0%"},
  };
  FixtureArchive a;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    a.AddMember("M", {}, cases[i].packed, cases[i].size, "", "f" + std::to_string(i));
  Open(a);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const std::string row = RowText(f, static_cast<int>(i));
    EXPECT_EQ(SplitSingleByte(row, '|').at(2), cases[i].ratio)
        << cases[i].packed << "/" << cases[i].size;
  }
}

// --- Keys and focus ---------------------------------------------------------

namespace {

// Handles what is queued as the program's own message loop does: keys meet
// the dialog-key handling first (Tab, Enter) before they reach a control.
void PumpAsTheProgram() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    if (msg.message == WM_QUIT) break;
    Application->HandleMessage();
  }
}

// A key pressed and released while `target` has the focus.
void Key(HWND target, WORD key) {
  PostMessageA(target, WM_KEYDOWN, key, 1);
  PostMessageA(target, WM_KEYUP, key, 0xC0000001);
  PumpAsTheProgram();
}

int FocusedRow(TForm1 &f) {
  return static_cast<int>(
      SendMessageA(f.ListView1->Handle(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
}

}  // namespace

// Enter opens a folder row as a double-click does and does nothing on a file
// row; Backspace goes up as the Up button does, and nowhere from the root.
TEST_F(FolderView, EnterOpensAFolderRowAndBackspaceGoesUp) {
  OpenDocs();
  HWND list = f.ListView1->Handle();
  f.ListView1->SetFocus();
  SelectRows(f, {0});
  Key(list, VK_RETURN);
  EXPECT_EQ(SelectedNodeText(f), "docs");
  EXPECT_EQ(GetFocus(), list);
  SelectRows(f, {2});  // a.txt
  Key(list, VK_RETURN);
  EXPECT_EQ(SelectedNodeText(f), "docs");
  EXPECT_EQ(PanelText(f, 1), "docs\\a.txt [1,000 Byte]");
  SelectRows(f, {1});  // css
  Key(list, VK_RETURN);
  EXPECT_EQ(SelectedNodeText(f), "css");
  Key(list, VK_BACK);
  EXPECT_EQ(SelectedNodeText(f), "docs");
  Key(list, VK_BACK);
  EXPECT_EQ(SelectedNodeText(f), "a.fxa");
  EXPECT_FALSE(ButtonEnabled(f, f.DirUpBtn));
  Key(list, VK_BACK);
  EXPECT_EQ(SelectedNodeText(f), "a.fxa");
  EXPECT_EQ(GetFocus(), list);
  EXPECT_TRUE(TakeExceptions().empty());
}

// Tab from the tree into a list with no row selected puts the focus mark on
// the first row, selecting nothing and leaving the folder summary; a row the
// user has marked keeps the mark.
TEST_F(FolderView, TabIntoTheListMarksTheFirstRow) {
  OpenDocs();
  EXPECT_TRUE(SelectFolder(f, {"docs"}));
  f.TreeView1->SetFocus();
  Pump();
  ASSERT_EQ(FocusedRow(f), -1);
  Key(f.TreeView1->Handle(), VK_TAB);
  ASSERT_EQ(GetFocus(), f.ListView1->Handle());
  EXPECT_EQ(FocusedRow(f), 0);
  EXPECT_EQ(f.ListView1->SelCount(), 0);
  EXPECT_EQ(PanelText(f, 1), "docs\\ [5 Files (3,500 Byte)]");
  // Down moves on from the mark, as from any focused row.
  Key(f.ListView1->Handle(), VK_DOWN);
  EXPECT_EQ(FocusedRow(f), 1);

  SelectRows(f, {3});
  Key(f.ListView1->Handle(), VK_TAB);  // back to the tree
  ASSERT_EQ(GetFocus(), f.TreeView1->Handle());
  Key(f.TreeView1->Handle(), VK_TAB);
  EXPECT_EQ(GetFocus(), f.ListView1->Handle());
  EXPECT_TRUE(f.ListView1->Item(3)->Selected());
  EXPECT_EQ(f.ListView1->SelCount(), 1);
}

// The focus the tree gets before any archive is open writes nothing: both
// panels start empty, and stay so until an archive is shown.
TEST(StartFocus, BothPanelsStayEmptyUntilAnArchiveIsOpen) {
  MainWindow w({SpiLine("*.fxa", "axfixture.spi")});
  TForm1 &f = w.Form();
  EXPECT_EQ(GetFocus(), f.TreeView1->Handle());
  EXPECT_EQ(PanelText(f, 0), "");
  EXPECT_EQ(PanelText(f, 1), "");
  f.ListView1->SetFocus();
  f.TreeView1->SetFocus();
  Pump();
  EXPECT_EQ(PanelText(f, 1), "");
}
