// The settings file beside the executable: defaults, number forms, and every
// value surviving a close and a new start.
#include <gtest/gtest.h>

#include "tests/app_harness.h"

using namespace vcl;

namespace {

// Swaps the executable's extension for .ini, so raw reads and writes in these tests hit the same
// file the forms load and save.
std::string IniPath() { return ChangeFileExt(ApplicationExeName(), ".ini"); }

class Settings : public testing::Test {
 protected:
  // Both files go before each test, since a form reads them as it is constructed and leftovers
  // would pass for defaults.
  void SetUp() override {
    RemoveSettings();
    RemoveSpiList();
  }
  void TearDown() override {
    // Windows refuses to delete a read-only file, so the attributes are reset before the removal.
    SetFileAttributesA(IniPath().c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveSettings();
  }
};

}  // namespace

TEST(SettingsNumbers, DecimalHexAndEverythingElse) {
  // The fallback passed in is 99, which no valid row yields, so 99 means the text was rejected.
  // Hex wraps at 32 bits ($FFFFFFFF gives -1), while the decimal 2147483648, one past the largest
  // int, is refused, as are a leading blank and trailing letters.
  struct Case {
    const char *text;
    int value;
  } cases[] = {
      {"32", 32},         {"0x20", 32},      {"0X20", 32},
      {"$100", 256},      {"-5", -5},        {"+7", 7},
      {"-$10", -16},      {"abc", 99},       {"", 99},
      {"0x", 99},         {"12a", 99},       {" 5", 99},
      {"$", 99},          {"$FFFFFFFF", -1}, {"2147483647", 2147483647},
      {"2147483648", 99}, {"0", 0},
  };
  for (auto &c : cases) EXPECT_EQ(ParseSettingsInt(c.text, 99), c.value) << c.text;
}

TEST_F(Settings, AFirstStartUsesTheDefaults) {
  TForm1 f;
  EXPECT_EQ(f.Left(), WorkArea.left);
  EXPECT_EQ(f.Top(), WorkArea.top);
  EXPECT_EQ(f.Width(), 560);
  EXPECT_EQ(f.Height(), 380);
  EXPECT_EQ(f.TreeView1->Width(), 169);
  EXPECT_EQ(f.ListView1->ColumnWidth(0), 150);
  EXPECT_EQ(f.ListView1->ColumnWidth(1), 100);
  EXPECT_EQ(f.ListView1->ColumnWidth(2), 52);
  EXPECT_EQ(f.ListView1->ColumnWidth(3), 50);
  EXPECT_EQ(f.FArcFile, "");
  EXPECT_EQ(f.SBDialog1->Directory, "");
}

TEST_F(Settings, StoredNumbersInEveryForm) {
  // Each line tries one rule: 0x20 gives 32, $100 gives 256, 0x50 gives 80, and height=abc falls
  // back to 380. Size is absent, so column 1 keeps its default of 100.
  WriteFileBytes(IniPath(),
                 "[Pos]\r\ntop=0x20\r\nleft=40\r\nwidth=$100\r\nheight=abc\r\n"
                 "File=C:\\x\\a.lzh\r\n[VIEW]\r\nTREE=0x50\r\nName=77\r\n");
  TForm1 f;
  EXPECT_EQ(f.Top(), 32);
  EXPECT_EQ(f.Left(), 40);
  EXPECT_EQ(f.Width(), 256);
  EXPECT_EQ(f.Height(), 380);
  EXPECT_EQ(f.TreeView1->Width(), 80);  // section and key names ignore case
  EXPECT_EQ(f.ListView1->ColumnWidth(0), 77);
  EXPECT_EQ(f.ListView1->ColumnWidth(1), 100);
  EXPECT_EQ(f.FArcFile, "C:\\x\\a.lzh");
  // The remembered archive is not opened at start.
  EXPECT_EQ(f.TreeView1->Items()->Count(), 0);
}

TEST_F(Settings, EveryValueSurvivesACloseAndANewStart) {
  TempDir dir;
  FixtureArchive a;
  a.AddMember("M", {}, 1, 1, "d", "x.txt", "X");
  // The second byte, 0x5C, equals a backslash, so path handling that went byte by byte would split
  // this name.
  std::string archive = dir / "\x95\x5C.fxa";  // a Shift-JIS name
  ASSERT_TRUE(a.Write(archive));
  std::string ini;
  {
    MainWindow w({SpiLine("*.fxa", "axfixture.spi")});
    TForm1 &f = w.Form();
    f.SetBounds(33, 44, 612, 433);
    f.TreeView1->SetWidth(201);
    // The widths run from 61 to 64, all different, so two columns swapped on saving or loading
    // would show.
    for (int c = 0; c < 4; ++c) f.ListView1->SetColumnWidth(c, 61 + c);
    w.Open(archive);
    f.TreeView1->SetFocus();
    // Stands in for the user's choice of folder; pressing Save then puts it in SBDialog1, which is
    // where the Folder value comes from.
    w.FolderDialog()->Answer = dir.Path();
    w.Press(f.SaveBtn);
    ASSERT_EQ(f.SBDialog1->Directory, dir.Path());
    f.Close();
    Pump();
    ini = ReadFileBytes(IniPath());
  }
  // The harness removes the file with its window: put it back.
  WriteFileBytes(IniPath(), ini);

  // Written in this order, integers as plain decimals.
  EXPECT_EQ(ini, "[Pos]\r\ntop=44\r\nleft=33\r\nwidth=612\r\nheight=433\r\nFile=" + archive +
                     "\r\nFolder=" + dir.Path() +
                     "\r\n[View]\r\nTree=201\r\nName=61\r\nSize=62\r\nRate=63\r\nType=64\r\n");
  TForm1 again;
  EXPECT_EQ(again.Left(), 33);
  EXPECT_EQ(again.Top(), 44);
  EXPECT_EQ(again.Width(), 612);
  EXPECT_EQ(again.Height(), 433);
  EXPECT_EQ(again.TreeView1->Width(), 201);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(again.ListView1->ColumnWidth(c), 61 + c);
  EXPECT_EQ(again.FArcFile, archive);
  EXPECT_EQ(again.SBDialog1->Directory, dir.Path());
}

TEST_F(Settings, AnUnwritableFileAtCloseReportsNothing) {
  WriteFileBytes(IniPath(), "[Pos]\r\ntop=5\r\n");
  // Drops reports left from earlier, so the emptiness check below speaks for this close alone.
  TakeExceptions();
  {
    TForm1 f;
    // Differs from the stored top=5, so a write that got through would change the file.
    f.SetBounds(70, 80, 600, 400);
    // Held open without sharing by another program: every write fails.
    HANDLE h = CreateFileA(IniPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Must run while the handle is held; the handle is closed afterwards because its zero share
    // mode would also block the read below.
    f.FormClose();
    CloseHandle(h);
  }
  EXPECT_TRUE(TakeExceptions().empty());
  EXPECT_EQ(ReadFileBytes(IniPath()), "[Pos]\r\ntop=5\r\n");
}

TEST_F(Settings, ClosingMinimisedWritesTheRestoredBounds) {
  enum State { Normal, Minimised, Maximised };
  struct Case {
    const char *name;
    State state;
  } cases[] = {{"normal", Normal}, {"minimised", Minimised}, {"maximised", Maximised}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a round that wrote nothing could pass on the file of the round before.
    RemoveSettings();
    // Right and bottom are left plus width and top plus height. The minimised case expects these
    // bounds too, although Windows parks a minimised window elsewhere.
    RECT expected = {70, 80, 70 + 600, 80 + 400};
    {
      TForm1 f;
      f.SetBounds(70, 80, 600, 400);
      f.Show();
      Pump();
      // As the caption's buttons do it.
      if (c.state == Minimised) SendMessageA(f.Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
      if (c.state == Maximised) {
        SendMessageA(f.Handle(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        GetWindowRect(f.Handle(), &expected);  // a maximised window writes what it covers
        // Proves the maximise took effect; otherwise this round would only repeat the normal one.
        EXPECT_NE(expected.left, 70);
      }
      Pump();
      f.FormClose();
    }
    const std::string ini = ReadFileBytes(IniPath());
    // Searched as one string, so the order of the keys counts too: top=80, left=70, width=600,
    // height=400 for the normal window.
    EXPECT_NE(ini.find(Format("top=%d\r\nleft=%d\r\nwidth=%d\r\nheight=%d\r\n",
                              static_cast<int>(expected.top), static_cast<int>(expected.left),
                              static_cast<int>(expected.right - expected.left),
                              static_cast<int>(expected.bottom - expected.top))),
              std::string::npos)
        << ini;
  }
}

TEST_F(Settings, TheListKeepsRoomBesideTheTree) {
  // A stored tree wider than the window: the list keeps the splitter's
  // minimum.
  WriteFileBytes(IniPath(), "[Pos]\r\nwidth=552\r\n[View]\r\nTree=994\r\n");
  TForm1 f;
  f.Show();
  Pump();
  EXPECT_EQ(f.ListView1->Width(), f.Splitter1->MinSize);
  // The three widths must fill the client area exactly, so the stored 994 has to be cut down, not
  // pushed out of view.
  EXPECT_EQ(f.TreeView1->Width() + f.Splitter1->Width() + f.ListView1->Width(), f.ClientWidth());

  // The splitter dragged past the right edge, and past the left edge.
  struct Case {
    // The rows share one form and depend on their order: the 50 row expects MinSize + 50 because
    // the row before it left the tree at MinSize.
    int dx;
    int treeWidth;
  } cases[] = {
      {2000, f.ClientWidth() - f.Splitter1->Width() - f.Splitter1->MinSize},
      {-2000, f.Splitter1->MinSize},
      {50, f.Splitter1->MinSize + 50},
  };
  for (const Case &c : cases) {
    RECT r;
    // Read afresh each round, because the previous drag moved the splitter.
    GetWindowRect(f.Splitter1->Handle(), &r);
    POINT grab = {r.left + 1, r.top + 20};
    ASSERT_TRUE(SetCursorPos(grab.x, grab.y));
    SendMessageA(f.Splitter1->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 20));
    SetCursorPos(grab.x + c.dx, grab.y);
    // MAKELPARAM keeps 16 bits per coordinate, so 1 - 2000 = -1999 comes through only when read
    // back as a signed word.
    SendMessageA(f.Splitter1->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(1 + c.dx, 20));
    SendMessageA(f.Splitter1->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(1 + c.dx, 20));
    EXPECT_EQ(f.TreeView1->Width(), c.treeWidth) << c.dx;
    EXPECT_GE(f.ListView1->Width(), f.Splitter1->MinSize) << c.dx;
  }
  f.FormClose();
  // Compares with the tree's width after the last drag, so the file must hold the width in use and
  // no longer the 994 it started with.
  EXPECT_NE(ReadFileBytes(IniPath()).find("Tree=" + std::to_string(f.TreeView1->Width()) + "\r\n"),
            std::string::npos);
}
