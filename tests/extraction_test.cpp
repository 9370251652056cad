// Extraction through the Save button: what the focused pane selects, the
// target directories, and the plug-in's GetFile writing the files on disk.
#include <gtest/gtest.h>

#include "tests/app_harness.h"
#include "tests/test_wait.h"

using namespace vcl;

namespace {

class Extraction : public testing::Test {
 protected:
  TempDir dir;  // the archive
  TempDir out;  // the chosen directory
  std::unique_ptr<MainWindow> w =
      std::make_unique<MainWindow>(std::vector<std::string>{SpiLine("*.fxa", "axfixture.spi")});
  TForm1 &f = w->Form();

  void Open(const FixtureArchive &a, const std::string &name = "a.fxa") {
    std::string path = dir / name;
    ASSERT_TRUE(a.Write(path));
    w->Open(path);
  }
  // a.txt and b.txt at the root; a\x.txt; a\b\y.txt; a\b\c\z.txt; e.txt in an
  // empty-named folder under a.
  void OpenTree() {
    FixtureArchive a;
    a.AddMember("M", {}, 1, 1, "", "a.txt", "A")
        .AddMember("M", {}, 1, 1, "a", "x.txt", "X")
        .AddMember("M", {}, 1, 1, "a\\b", "y.txt", "Y")
        .AddMember("M", {}, 1, 1, "a\\b\\c", "z.txt", "Z")
        .AddMember("M", {}, 1, 1, "", "b.txt", "B");
    Open(a);
  }
  // Message boxes the Saves showed, in order.
  std::vector<SeenBox> boxes;
  void Save(const std::string &target) {
    w->FolderDialog()->Answer = target;
    for (SeenBox &b : WithMessageBoxes([&] { w->Press(f.SaveBtn); })) boxes.push_back(b);
  }
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> texts;
    for (SeenBox &b : boxes) texts.push_back(b.text);
    boxes.clear();
    return texts;
  }
  // Every file below `root` as "relative\path=content", sorted.
  static std::vector<std::string> Files(const std::string &root, const std::string &prefix = "") {
    std::vector<std::string> out;
    for (const std::string &name : ListDir(root)) {
      std::string full = root + "\\" + name;
      if (DirectoryExists(full)) {
        out.push_back(prefix + name + "\\");
        for (auto &s : Files(full, prefix + name + "\\")) out.push_back(s);
      } else {
        out.push_back(prefix + name + "=" + ReadFileBytes(full));
      }
    }
    return out;
  }
};

}  // namespace

// The hourglass of a walk stays the system's cursor through each entry's
// own hourglass, and the arrow comes back once the walk is over.
TEST_F(Extraction, TheHourglassStaysUpThroughTheEntriesAndTheArrowComesBackAfter) {
  OpenTree();
  const HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
  const HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  {
    THourGlass walk;
    EXPECT_EQ(::GetCursor(), wait);
    for (int entry = 0; entry < 2; ++entry) {
      THourGlass one;
      EXPECT_EQ(::GetCursor(), wait);
    }
    EXPECT_EQ(::GetCursor(), wait);
    EXPECT_EQ(Screen->Cursor(), crHourGlass);
  }
  EXPECT_EQ(::GetCursor(), arrow);
  f.TreeView1->SetFocus();
  Save(out.Path());
  EXPECT_EQ(Files(out.Path()).size(), 8u);
  EXPECT_EQ(::GetCursor(), arrow);
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

TEST_F(Extraction, TheRootFromTheTreeGoesStraightIntoTheChosenDirectory) {
  OpenTree();
  f.TreeView1->SetFocus();
  Save(out.Path());
  EXPECT_EQ(w->FolderDialog()->Captions,
            std::vector<std::string>{"フォルダ保存先を選択してください"});
  EXPECT_EQ(Files(out.Path()),
            (std::vector<std::string>{"a\\", "a\\b\\", "a\\b\\c\\", "a\\b\\c\\z.txt=Z",
                                      "a\\b\\y.txt=Y", "a\\x.txt=X", "a.txt=A", "b.txt=B"}));
}

TEST_F(Extraction, AFolderFromTheTreeBecomesADirectoryOfItsOwnName) {
  OpenTree();
  EXPECT_TRUE(SelectFolder(f, {"a", "b"}));
  f.TreeView1->SetFocus();
  Save(out.Path());
  EXPECT_EQ(Files(out.Path()),
            (std::vector<std::string>{"b\\", "b\\c\\", "b\\c\\z.txt=Z", "b\\y.txt=Y"}));
}

// Whatever order the rows are shown in, the entries are written in archive
// order (by Position), the folder rows' subtrees among them: a solid archive
// is then decoded once. The Save loads the plug-in once, from before the
// first entry to after the last, so the plug-in is attached once and freed
// once.
TEST_F(Extraction, SelectedRowsInArchiveOrderWithinOneLoad) {
  FixtureArchive a;
  a.AddMember("M", {}, 1, 1, "d", "k.txt", "K")
      .AddMember("M", {}, 1, 1, "d\\sub", "s.txt", "S")
      .AddMember("M", {}, 1, 1, "d", "j.txt", "J")
      .AddMember("M", {}, 1, 1, "d\\other", "o.txt", "O")
      .AddMember("M", {}, 1, 1, "d\\sub", "t.txt", "T");
  Open(a);
  const std::string log = dir / "calls.log";
  const std::string arc = dir / "a.fxa";
  auto getFile = [&](int position, const std::string &to) {
    return "axfixture.spi GetFile " + arc + " " + std::to_string(position) + " " + to +
           " 0 null 0\r\n";
  };
  EXPECT_TRUE(SelectFolder(f, {"d"}));
  const std::vector<std::string> wanted = {"j.txt", "k.txt", "sub"};
  std::vector<std::vector<std::string>> shown;
  // As filled, then sorted by name ascending and descending.
  for (int clicks : {0, 1, 1}) {
    for (int i = 0; i < clicks; ++i) ClickColumn(f, 0);
    const std::vector<std::string> rows = RowCaptions(f);
    SCOPED_TRACE(testing::PrintToString(rows));
    shown.push_back(rows);
    std::vector<int> selected;
    for (size_t i = 0; i < rows.size(); ++i)
      if (std::find(wanted.begin(), wanted.end(), rows[i]) != wanted.end())
        selected.push_back(static_cast<int>(i));
    TempDir to;
    f.ListView1->SetFocus();
    SelectRows(f, selected);
    SetEnvironmentVariableA("ARCLUME_FIXTURE_LOG", log.c_str());
    DeleteFileA(log.c_str());
    Save(to.Path());
    SetEnvironmentVariableA("ARCLUME_FIXTURE_LOG", nullptr);
    EXPECT_EQ(Files(to.Path()), (std::vector<std::string>{"j.txt=J", "k.txt=K", "sub\\",
                                                          "sub\\s.txt=S", "sub\\t.txt=T"}));
    EXPECT_EQ(ReadFixtureLog(log), "axfixture.spi attach\r\n" + getFile(0, to.Path()) +
                                       getFile(1, to.Path() + "\\sub") + getFile(2, to.Path()) +
                                       getFile(4, to.Path() + "\\sub") +
                                       "axfixture.spi detach\r\n");
    EXPECT_EQ(GetModuleHandleA("axfixture.spi"), nullptr)
        << "a plug-in stayed loaded after the Save";
  }
  EXPECT_NE(shown[1], shown[2]) << "the sort changed nothing";
  EXPECT_EQ(w->FolderDialog()->Captions,
            std::vector<std::string>(3, "ファイル保存先を選択してください"));
}

TEST_F(Extraction, NothingSelectedOrCancelledOrNothingPackedDoesNothing) {
  OpenTree();
  f.ListView1->SetFocus();
  SelectRows(f, {});
  Save(out.Path());
  EXPECT_EQ(w->FolderDialog()->Calls, 0);
  SelectRows(f, {2});
  w->FolderDialog()->Confirm = false;
  Save(out.Path());
  EXPECT_EQ(w->FolderDialog()->Calls, 1);
  EXPECT_TRUE(ListDir(out.Path()).empty());

  FixtureArchive zero;
  zero.AddMember("M", {}, 0, 5, "", "z.txt", "Z");
  Open(zero, "zero.fxa");
  f.TreeView1->SetFocus();
  w->FolderDialog()->Confirm = true;
  f.SaveBtnClick(nullptr);  // the button is disabled; the handler checks too
  EXPECT_EQ(w->FolderDialog()->Calls, 1);
  EXPECT_TRUE(ListDir(out.Path()).empty());
}

TEST_F(Extraction, TargetsEndingInSeparatorsOrDoubleByteCharacters) {
  OpenTree();
  EXPECT_TRUE(SelectFolder(f, {"a", "b"}));
  f.TreeView1->SetFocus();
  // A chosen directory ending in "\" gets no second one.
  Save(out.Path() + "\\");
  EXPECT_TRUE(FileExists(out / "b\\y.txt"));
  // "表" ends in 0x5C: a separator is still put before the folder's name.
  std::string sj = out / "\x95\x5C";
  ASSERT_TRUE(CreateDirectoryA(sj.c_str(), nullptr));
  Save(sj);
  EXPECT_TRUE(FileExists(sj + "\\b\\y.txt"));
}

TEST_F(Extraction, ADriveRootTargetHasNoDoubledSeparator) {
  // T: is the runner's scratch drive (a folder of the Wine prefix).
  const std::string root = "T:\\";
  if (!DirectoryExists(root)) GTEST_SKIP() << "no scratch drive T:";
  RemoveTree("T:\\b");
  OpenTree();
  EXPECT_TRUE(SelectFolder(f, {"a", "b"}));
  f.TreeView1->SetFocus();
  std::string log = dir / "calls.log";
  SetEnvironmentVariableA("ARCLUME_FIXTURE_LOG", log.c_str());
  Save(root);
  SetEnvironmentVariableA("ARCLUME_FIXTURE_LOG", nullptr);
  EXPECT_EQ(ReadFileBytes("T:\\b\\y.txt"), "Y");
  EXPECT_NE(ReadFixtureLog(log).find(" T:\\b 0 null 0"), std::string::npos) << ReadFixtureLog(log);
  RemoveTree("T:\\b");
}

TEST_F(Extraction, EmptyNamedAndDotDotFolders) {
  FixtureArchive a;
  a.AddMember("M", {}, 1, 1, "a\\\\deep", "e.txt", "E")  // a, "", deep
      .AddMember("M", {}, 1, 1, "a\\", "f.txt", "F")
      .AddMember("M", {}, 1, 1, "..", "evil.txt", "!")
      .AddMember("M", {}, 1, 1, "a\\..\\..", "evil2.txt", "!");
  Open(a);
  TempDir outer;
  std::string chosen = outer / "chosen";
  CreateDirectoryA(chosen.c_str(), nullptr);
  f.TreeView1->SetFocus();
  Save(chosen);
  // The empty-named folder names its parent's directory again.
  EXPECT_EQ(Files(outer.Path()),
            (std::vector<std::string>{"chosen\\", "chosen\\a\\", "chosen\\a\\deep\\",
                                      "chosen\\a\\deep\\e.txt=E", "chosen\\a\\f.txt=F"}));
}

TEST_F(Extraction, AFolderWhoseTargetIsAFileIsPassedOver) {
  OpenTree();
  WriteFileBytes(out / "a", "a file");
  f.TreeView1->SetFocus();
  Save(out.Path());
  EXPECT_EQ(Files(out.Path()), (std::vector<std::string>{"a=a file", "a.txt=A", "b.txt=B"}));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                            "3 個のファイルを展開できませんでした。\r\n\r\n" + (out / "a\\x.txt") +
                            "\r\n" + (out / "a\\b\\y.txt") + "\r\n" + (out / "a\\b\\c\\z.txt")});
}

TEST_F(Extraction, ARegistryChangedAfterTheOpen) {
  OpenTree();
  f.TreeView1->SetFocus();
  // No pattern matches any more: the walk runs through and writes nothing
  // but the folders.
  f.FSpiList->Clear();
  f.FSpiList->Add(SpiLine("*.other", "axfixture.spi"));
  f.BuildSpiTables();
  Save(out.Path());
  EXPECT_EQ(Files(out.Path()), (std::vector<std::string>{"a\\", "a\\b\\", "a\\b\\c\\"}));
  const std::string allFive = "5 個のファイルを展開できませんでした。\r\n\r\n";
  EXPECT_EQ(BoxTexts(),
            std::vector<std::string>{allFive + (out / "a.txt") + "\r\n" + (out / "a\\x.txt") +
                                     "\r\n" + (out / "a\\b\\y.txt") + "\r\n" +
                                     (out / "a\\b\\c\\z.txt") + "\r\n" + (out / "b.txt")});
  // Another plug-in matches now: it gets the positions the first one listed.
  f.FSpiList->Clear();
  f.FSpiList->Add(SpiLine("*.fxa", "axfxnois.spi"));
  f.BuildSpiTables();
  TempDir out2;
  std::string log = dir / "calls.log";
  SetEnvironmentVariableA("ARCLUME_FIXTURE_LOG", log.c_str());
  Save(out2.Path());
  SetEnvironmentVariableA("ARCLUME_FIXTURE_LOG", nullptr);
  EXPECT_TRUE(FileExists(out2 / "a\\b\\c\\z.txt"));
  EXPECT_NE(
      ReadFixtureLog(log).find("axfxnois.spi GetFile " + (dir / "a.fxa") + " 0 " + out2.Path()),
      std::string::npos);
  // A plug-in without GetFile: every entry is passed over.
  f.FSpiList->Clear();
  f.FSpiList->Add(SpiLine("*.fxa", "axfxnogf.spi"));
  f.BuildSpiTables();
  TempDir out3;
  Save(out3.Path());
  EXPECT_EQ(Files(out3.Path()), (std::vector<std::string>{"a\\", "a\\b\\", "a\\b\\c\\"}));
  EXPECT_EQ(Screen->Cursor(), crDefault);
  // One message for the first Save (the second extracted everything) and
  // one for the third.
  auto texts = BoxTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind(allFive + out3.Path() + "\\a.txt\r\n", 0), 0u) << texts[0];
}

TEST_F(Extraction, TheArchiveGoneAfterTheOpen) {
  OpenTree();
  DeleteFileA((dir / "a.fxa").c_str());
  f.TreeView1->SetFocus();
  Save(out.Path());
  EXPECT_EQ(Files(out.Path()), (std::vector<std::string>{"a\\", "a\\b\\", "a\\b\\c\\"}));
  auto texts = BoxTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("5 個のファイルを展開できませんでした。", 0), 0u) << texts[0];
}

TEST_F(Extraction, WhatWasNotExtractedIsToldOnceWhenTheWalkIsOver) {
  FixtureArchive a;
  a.AddMember("M", {}, 1, 1, "", "1.txt", "1")
      .AddMember("M", {}, 1, 1, "", "2.txt", "2")  // a folder of that name is in the way
      .AddMember("M", {}, 1, 1, "", "3.txt", "3")
      .AddMember("M", {}, 1, 1, "blocked", "4.txt", "4")  // its folder cannot be made
      .AddMember("M", {}, 1, 1, "blocked\\deep", "5.txt", "5")
      .AddMember("M", {}, 1, 1, "..", "6.txt", "!")  // left out for safety, silently
      .AddMember("M", {}, 1, 1, "ok", "7.txt", "7");
  Open(a);
  CreateDirectoryA((out / "2.txt").c_str(), nullptr);
  WriteFileBytes(out / "blocked", "a file");
  f.TreeView1->SetFocus();
  std::string log = dir / "calls.log";
  SetEnvironmentVariableA("ARCLUME_FIXTURE_LOG", log.c_str());
  Save(out.Path());
  SetEnvironmentVariableA("ARCLUME_FIXTURE_LOG", nullptr);
  // Every other entry was extracted, each with its own call, as before.
  EXPECT_EQ(Files(out.Path()), (std::vector<std::string>{"1.txt=1", "2.txt\\", "3.txt=3",
                                                         "blocked=a file", "ok\\", "ok\\7.txt=7"}));
  const std::string calls = ReadFixtureLog(log);
  size_t getFiles = 0;
  for (size_t at = 0; (at = calls.find(" GetFile ", at)) != std::string::npos; ++at) ++getFiles;
  EXPECT_EQ(getFiles, 4u) << calls;
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "3 個のファイルを展開できませんでした。\r\n\r\n" + (out / "2.txt") +
                               "\r\n" + (out / "blocked\\4.txt") + "\r\n" +
                               (out / "blocked\\deep\\5.txt"));
  EXPECT_EQ(boxes[0].owner, f.Handle());
  EXPECT_TRUE(boxes[0].errorIcon);
  EXPECT_EQ(boxes[0].caption, "Arclume");
}

TEST_F(Extraction, TheMessageNamesTheFirstFivePathsAndCountsTheRest) {
  FixtureArchive a;
  for (int i = 1; i <= 8; ++i) a.AddMember("M", {}, 1, 1, "", std::to_string(i) + ".txt", "x");
  Open(a);
  DeleteFileA((dir / "a.fxa").c_str());
  f.TreeView1->SetFocus();
  Save(out.Path());
  std::string expected = "8 個のファイルを展開できませんでした。\r\n";
  for (int i = 1; i <= 5; ++i) expected += "\r\n" + (out / (std::to_string(i) + ".txt"));
  expected += "\r\nほか 3 個";
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{expected});
}

TEST(FolderChooser, OptionsFlagsAndPreselection) {
  EXPECT_EQ(TSBDialog(nullptr).Options.Value(), 16);
  EXPECT_EQ(TSBDialog(nullptr).Flags(), 0x01u);
  TSBDialog d(nullptr);
  d.Options = {};
  EXPECT_EQ(d.Flags(), 0u);
  d.Options = {biReturnOnlyFSDirs, biNewStyle};
  EXPECT_EQ(d.Flags(), 0x41u);
  d.Options = {biBrowseForComputer, biBrowseForPrinter, biDontGoBelowDomain, biReturnFSAncestors,
               biReturnOnlyFSDirs,  biStatusText,       biNewStyle,          biEditBox};
  EXPECT_EQ(d.Flags(), 0x305Fu);
  EXPECT_EQ(d.Options.Value(), 0xFF);
  struct Case {
    const char *dir, *sent;
  } cases[] = {
      {"C:\\", "C:\\"},
      {"D:\\Work\\", "D:\\Work"},
      {"D:\\Work", "D:\\Work"},
      {"D:\\\x95\x5C", "D:\\\x95\x5C"},  // "表": its 0x5C is no separator
      {"D:\\\x95\x5C\\", "D:\\\x95\x5C"},
  };
  for (auto &c : cases) EXPECT_EQ(TSBDialog::SelectionPath(c.dir), c.sent) << c.dir;
}

namespace {

// Presses a button of the shell's folder browser once it is up.
class BrowserPresser {
 public:
  // Presses `button` once the browser is up and, when `selected` is given,
  // once its folder tree shows that folder selected.
  BrowserPresser(int button, const std::string &selected = "")
      : button_(button), selected_(selected) {
    thread_ = CreateThread(nullptr, 0, &BrowserPresser::Run, this, 0, nullptr);
  }
  ~BrowserPresser() {
    WaitForSingleObject(thread_, 120000);
    CloseHandle(thread_);
  }

 private:
  static BOOL CALLBACK FindBrowser(HWND hwnd, LPARAM out) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    char cls[64] = {};
    GetClassNameA(hwnd, cls, sizeof cls);
    if (pid == GetCurrentProcessId() && std::string(cls) == "#32770" && IsWindowVisible(hwnd)) {
      *reinterpret_cast<HWND *>(out) = hwnd;
      return FALSE;
    }
    return TRUE;
  }
  static BOOL CALLBACK FindTree(HWND hwnd, LPARAM out) {
    char cls[64] = {};
    GetClassNameA(hwnd, cls, sizeof cls);
    if (std::string(cls) != WC_TREEVIEWA) return TRUE;
    *reinterpret_cast<HWND *>(out) = hwnd;
    return FALSE;
  }
  static std::string SelectedFolder(HWND browser) {
    HWND tree = nullptr;
    EnumChildWindows(browser, FindTree, reinterpret_cast<LPARAM>(&tree));
    if (!tree) return std::string();
    auto item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    char text[MAX_PATH] = {};
    TVITEMA it = {};
    it.mask = TVIF_TEXT | TVIF_HANDLE;
    it.hItem = item;
    it.pszText = text;
    it.cchTextMax = sizeof text;
    if (item) SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
    return text;
  }
  static DWORD WINAPI Run(void *param) {
    auto *self = static_cast<BrowserPresser *>(param);
    HWND found = nullptr;
    WaitUntil(
        [&] {
          EnumWindows(FindBrowser, reinterpret_cast<LPARAM>(&found));
          return found != nullptr;
        },
        60000);
    if (!found) return 1;
    // The preselection arrives after the browser shows; wait for it.
    if (!self->selected_.empty())
      WaitUntil([&] { return SelectedFolder(found) == self->selected_; }, 60000);
    WaitUntil([&] { return IsWindowEnabled(GetDlgItem(found, self->button_)) != FALSE; });
    WaitIdle(found);
    PostMessageA(found, WM_COMMAND, MAKEWPARAM(self->button_, BN_CLICKED), 0);
    return 0;
  }
  int button_;
  std::string selected_;
  HANDLE thread_;
};

}  // namespace

TEST(FolderChooser, TheRealBrowserReturnsThePreselectedFolder) {
  // On the runner's scratch drive when there is one: Wine's browser now and
  // then fails to open a path down through the user's profile folders.
  TempDir out;
  std::string target = DirectoryExists("T:\\") ? "T:\\pick" : out / "pick";
  RemoveTree(target);
  CreateDirectoryA(target.c_str(), nullptr);
  TForm owner;
  TSBDialog d(owner.Handle());
  d.Options = {biReturnOnlyFSDirs, biNewStyle};
  d.Caption = "choose";
  d.Directory = target + "\\";  // sent without its final separator
  {
    BrowserPresser press(IDOK, "pick");
    EXPECT_TRUE(d.Execute());
  }
  EXPECT_EQ(AnsiLowerCase(d.Directory), AnsiLowerCase(target));
  d.Directory = target;
  {
    BrowserPresser press(IDCANCEL);
    EXPECT_FALSE(d.Execute());
  }
  EXPECT_EQ(d.Directory, target);
  if (target.rfind("T:", 0) == 0) RemoveTree(target);
}

// --- Files that are there already ------------------------------------------

namespace {

struct BundledSample {
  const char *dll;
  const char *patterns;
  std::string file;
};

std::string DataPath(const char *file) { return std::string(ARCLUME_TESTDATA) + "\\" + file; }

// The first two entries of the catalogue in walk order, each with the path
// below the chosen directory where a Save of the root puts it.
void FirstEntries(TForm1 &f, TTreeNode *node, std::vector<std::pair<std::string, uint32_t>> *out) {
  if (const TArcList *l = NodeEntries(node)) {
    for (int i = 0; i < l->Count() && out->size() < 2; ++i)
      out->push_back({f.GetNodePath(node) + l->Items(i)->FileName, l->Items(i)->FileSize});
  }
  for (TTreeNode *c = node->getFirstChild(); c && out->size() < 2; c = node->GetNextChild(c))
    FirstEntries(f, c, out);
}

}  // namespace

// Each of our plug-ins keeps a read-only file of the member's name: the
// member fails, the file keeps its bytes and its attribute, and the message
// after the Save names it. An ordinary file is replaced.
TEST(ExistingFiles, OurPluginsReplaceOrdinaryFilesButNeverReadOnlyOnes) {
  std::vector<BundledSample> samples = {
      {"axalzip.spi", "*.zip", DataPath("zip\\deflate.zip")},
      {"axaltar.spi", "*.tar,*.tgz,*.gz", DataPath("tar\\gnu.tar.gz")},
      {"axaltar.spi", "*.tar,*.tgz,*.gz", DataPath("tar\\ustar.tar")},
      {"axallzh.spi", "*.lzh", DataPath("lzh\\h2_lh5.lzh")},
  };
#ifdef ARC_DATA
  samples.push_back({"axalarc.spi", "*.7z", std::string(ARC_DATA) + "\\solid_lzma2.7z"});
#endif
  for (const BundledSample &s : samples) {
    SCOPED_TRACE(s.file);
    if (!FileExists(BinDir() + "\\" + s.dll)) {
      ADD_FAILURE() << s.dll << " not built";
      continue;
    }
    MainWindow w({SpiLine(s.patterns, s.dll, "Bundled")});
    TForm1 &f = w.Form();
    w.Open(s.file);
    std::vector<std::pair<std::string, uint32_t>> entries;
    FirstEntries(f, f.TreeView1->Items()->GetFirstNode(), &entries);
    ASSERT_EQ(entries.size(), 2u);
    TempDir out;
    const std::string readOnly = out / entries[0].first;
    const std::string ordinary = out / entries[1].first;
    ForceDirectories(ExtractFileDir(readOnly));
    ForceDirectories(ExtractFileDir(ordinary));
    WriteFileBytes(readOnly, "kept");
    WriteFileBytes(ordinary, "replaced");
    ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));

    f.TreeView1->SetFocus();
    w.FolderDialog()->Answer = out.Path();
    const std::vector<SeenBox> boxes = WithMessageBoxes([&] { w.Press(f.SaveBtn); });

    EXPECT_EQ(ReadFileBytes(readOnly), "kept");
    EXPECT_NE(GetFileAttributesA(readOnly.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(ReadFileBytes(ordinary).size(), entries[1].second);
    EXPECT_EQ(GetFileAttributesA(ordinary.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, ExtractionFailureText({readOnly}));
    // No temporary file of the attempt stays beside it.
    for (const std::string &name : ListDir(ExtractFileDir(readOnly)))
      EXPECT_NE(name.rfind("~spi", 0), 0u) << name;
    SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}
