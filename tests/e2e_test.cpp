// The real arclume.exe, started as a user starts it and driven from outside
// by window messages: the single-instance guard, and an archive chosen in
// the real open dialog.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "res/resource.h"
#include "tests/fixture_archive.h"
#include "tests/test_bytes.h"
#include "tests/test_files.h"
#include "tests/test_wait.h"

namespace {

std::string Dir(const std::string &path) { return path.substr(0, path.find_last_of('\\')); }

// One started program; its handles are closed (and the program ended if it
// still runs) with the object, so there is one owner and no copy.
struct Process {
  Process() = default;
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  PROCESS_INFORMATION pi = {};
  // Starts the program in `cwd` (its own folder when empty).
  bool Start(const std::string &exe, const std::string &cwd = "") {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    std::string cmd = "\"" + exe + "\"";
    return CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr,
                          (cwd.empty() ? Dir(exe) : cwd).c_str(), &si, &pi);
  }
  bool WaitExit(DWORD ms) { return WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0; }
  DWORD ExitCode() {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return code;
  }
  ~Process() {
    if (pi.hProcess) {
      if (!WaitExit(0)) TerminateProcess(pi.hProcess, 1);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  }
};

struct FindArgs {
  DWORD pid;
  const char *cls;
  HWND found;
};

BOOL CALLBACK FindTop(HWND hwnd, LPARAM lp) {
  auto *a = reinterpret_cast<FindArgs *>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  char cls[64] = {};
  GetClassNameA(hwnd, cls, sizeof cls);
  if (pid == a->pid && std::string(cls) == a->cls && IsWindowVisible(hwnd)) {
    a->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

// A visible top-level window of this class of the process, once it shows.
HWND WaitWindow(DWORD pid, const char *cls, DWORD timeoutMs = 60000) {
  FindArgs a{pid, cls, nullptr};
  WaitUntil(
      [&] {
        EnumWindows(FindTop, reinterpret_cast<LPARAM>(&a));
        return a.found != nullptr;
      },
      timeoutMs);
  return a.found;
}

std::string WindowText(HWND h) {
  char buf[1024] = {};
  GetWindowTextA(h, buf, sizeof buf);
  return buf;
}

// Memory in the program's process, for the controls' messages that take a
// pointer.
class RemoteBuffer {
 public:
  RemoteBuffer(HANDLE process, size_t size) : process_(process) {
    mem_ = VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE);
  }
  ~RemoteBuffer() { VirtualFreeEx(process_, mem_, 0, MEM_RELEASE); }
  void *Get() const { return mem_; }
  void Write(const void *data, size_t n, size_t at = 0) {
    WriteProcessMemory(process_, static_cast<char *>(mem_) + at, data, n, nullptr);
  }
  std::string ReadString(size_t at, size_t max) {
    std::vector<char> buf(max + 1, '\0');
    ReadProcessMemory(process_, static_cast<char *>(mem_) + at, buf.data(), max, nullptr);
    return buf.data();
  }

 private:
  HANDLE process_;
  void *mem_;
};

HWND Child(HWND parent, const char *cls) { return FindWindowExA(parent, nullptr, cls, nullptr); }

// The text of an item of a tree view of the program's process.
std::string RemoteItemText(HANDLE process, HWND tree, HTREEITEM item) {
  RemoteBuffer buf(process, 2048);
  TVITEMA it = {};
  it.mask = TVIF_TEXT | TVIF_HANDLE;
  it.hItem = item;
  it.pszText = static_cast<char *>(buf.Get()) + 1024;
  it.cchTextMax = 1024;
  buf.Write(&it, sizeof it);
  SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(buf.Get()));
  return buf.ReadString(1024, 1023);
}

std::vector<std::string> RemoteTree(HANDLE process, HWND tree) {
  std::vector<std::string> lines;
  RemoteBuffer buf(process, 4096);
  std::vector<std::pair<HTREEITEM, int>> stack;
  auto root = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
  if (root) stack.push_back({root, 0});
  while (!stack.empty()) {
    auto [item, depth] = stack.back();
    stack.pop_back();
    TVITEMA it = {};
    it.mask = TVIF_TEXT | TVIF_HANDLE | TVIF_STATE;
    it.stateMask = TVIS_EXPANDED | TVIS_SELECTED;
    it.hItem = item;
    it.pszText = static_cast<char *>(buf.Get()) + 1024;
    it.cchTextMax = 1024;
    buf.Write(&it, sizeof it);
    SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(buf.Get()));
    TVITEMA back = {};
    ReadProcessMemory(process, buf.Get(), &back, sizeof back, nullptr);
    std::string flags;
    if (back.state & TVIS_SELECTED) flags += " [selected]";
    lines.push_back(std::string(depth * 2, ' ') + buf.ReadString(1024, 1023) + flags);
    auto next = reinterpret_cast<HTREEITEM>(
        SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)));
    if (next) stack.push_back({next, depth});
    auto child = reinterpret_cast<HTREEITEM>(
        SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)));
    if (child) {
      if (!(back.state & TVIS_EXPANDED)) lines.back() += " [collapsed]";
      stack.push_back({child, depth + 1});
    }
  }
  return lines;
}

std::string RemotePanel(HANDLE process, HWND status, int panel) {
  RemoteBuffer buf(process, 2048);
  SendMessageA(status, SB_GETTEXTA, panel, reinterpret_cast<LPARAM>(buf.Get()));
  return buf.ReadString(0, 2047);
}

BOOL CALLBACK FindTreeChild(HWND hwnd, LPARAM out) {
  char cls[64] = {};
  GetClassNameA(hwnd, cls, sizeof cls);
  if (std::string(cls) != WC_TREEVIEWA) return TRUE;
  *reinterpret_cast<HWND *>(out) = hwnd;
  return FALSE;
}

// The text of the folder the browser shows selected.
std::string BrowserSelection(HANDLE process, HWND browser) {
  HWND tree = nullptr;
  EnumChildWindows(browser, FindTreeChild, reinterpret_cast<LPARAM>(&tree));
  if (!tree) return std::string();
  auto item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
  return item ? RemoteItemText(process, tree, item) : std::string();
}

// Presses Open and chooses `path` in the real open dialog.
void ChooseInOpenDialog(DWORD pid, HWND main, const std::string &path) {
  PostMessageA(main, WM_COMMAND, MAKEWPARAM(ID_OPEN, BN_CLICKED),
               reinterpret_cast<LPARAM>(Child(main, TOOLBARCLASSNAMEA)));
  HWND dlg = WaitWindow(pid, "#32770");
  EXPECT_NE(dlg, nullptr);
  if (!dlg) return;
  // The file-name box of the dialog (a combo box, or an edit in older ones),
  // typed into once the dialog has finished setting itself up.
  HWND name = nullptr;
  WaitUntil([&] {
    name = GetDlgItem(dlg, 0x47C);
    if (!name) name = GetDlgItem(dlg, 0x480);
    return name && IsWindowVisible(name);
  });
  EXPECT_TRUE(WaitIdle(dlg));
  EXPECT_NE(name, nullptr);
  SendMessageA(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

// The program and the fixture plug-in copied into a folder of their own.
class Program : public testing::Test {
 protected:
  TempDir appDir;
  const std::string app = appDir.Path();
  void SetUp() override {
    for (const char *f : {"arclume.exe", "axfixture.spi"})
      ASSERT_TRUE(CopyFileA((TestBinDir() + f).c_str(), (app + "\\" + f).c_str(), FALSE)) << f;
    WriteFileBytes(app + "\\arclume.dat", "*.fxa,\"Fixture\",\"axfixture.spi\"\r\n");
  }
  // A new empty folder `leaf` for Saves, remembered by the settings so that
  // the folder browser opens on it. On the scratch drive when there is one:
  // Wine's browser now and then fails to open a path down through the
  // user's profile folders. The caller removes it.
  std::string SaveFolder(const std::string &leaf) {
    const std::string out = (PathExists("T:\\") ? std::string("T:") : app) + "\\" + leaf;
    RemoveTree(out);
    EXPECT_TRUE(CreateDirectoryA(out.c_str(), nullptr));
    WriteFileBytes(app + "\\arclume.ini", "[Pos]\r\nFolder=" + out + "\r\n");
    return out;
  }
  // A copy of the fixture plug-in named `name` in the new folder `dir`, the
  // registry naming it by that bare name, and an archive of one member for
  // it beside the program: the archive's path.
  std::string BareNamedPlugin(const std::string &dir, const std::string &name) {
    CreateDirectoryA(dir.c_str(), nullptr);
    EXPECT_TRUE(CopyFileA((app + "\\axfixture.spi").c_str(), (dir + "\\" + name).c_str(), FALSE));
    WriteFileBytes(app + "\\arclume.dat", "*.fxa,\"Fixture\",\"" + name + "\"\r\n");
    FixtureArchive a;
    a.AddMember("-lh5-", {}, 3, 3, "docs", "a.txt", "AAA");
    const std::string archive = app + "\\sample.fxa";
    EXPECT_TRUE(a.Write(archive));
    return archive;
  }
};

// Waits for the main window's title to become `expected`, then for the
// program to finish the command that set it (the catalogue is read after
// the title is set).
bool WaitTitle(HWND main, const std::string &expected) {
  const bool shown = WaitUntil([&] { return WindowText(main) == expected; });
  return WaitIdle(main) && shown;
}

// Starts the program; its main window once it shows, nullptr when none did.
HWND StartMain(Process &p, const std::string &exe, const std::string &cwd = "") {
  return p.Start(exe, cwd) ? WaitWindow(p.pi.dwProcessId, "TArclumeForm") : nullptr;
}

// Opens `archive` through the real open dialog: true once the title names it
// and the catalogue has been read.
bool OpenInDialog(const Process &p, HWND main, const std::string &archive) {
  ChooseInOpenDialog(p.pi.dwProcessId, main, archive);
  const size_t slash = archive.find_last_of('\\');
  return WaitTitle(main,
                   archive.substr(slash + 1) + " (" + archive.substr(0, slash) + ") - Arclume");
}

// The text of the message box the program shows over its main window, once
// it shows; the box is then closed with OK.
std::string CloseMessageBox(const Process &p, HWND main) {
  HWND box = WaitWindow(p.pi.dwProcessId, "#32770");
  EXPECT_NE(box, nullptr);
  if (!box) return std::string();
  EXPECT_EQ(GetWindow(box, GW_OWNER), main);
  WaitUntil([&] { return GetDlgItem(box, 0xFFFF) != nullptr; });
  char text[4096] = {};
  GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_TRUE(WaitUntil([&] { return !IsWindow(box); }));
  return text;
}

// Closes the main window as its close box does; true once the program ended.
bool CloseMain(Process &p, HWND main) {
  PostMessageA(main, WM_CLOSE, 0, 0);
  return p.WaitExit(60000);
}

}  // namespace

TEST_F(Program, ASecondStartEndsAtOnceAndShowsNothing) {
  Process first;
  ASSERT_TRUE(first.Start(app + "\\arclume.exe"));
  HWND main = WaitWindow(first.pi.dwProcessId, "TArclumeForm");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(WindowText(main), "Arclume");
  EXPECT_EQ(WindowText(GetWindow(main, GW_OWNER)), "Arclume");  // the taskbar's text
  Process second;
  ASSERT_TRUE(second.Start(app + "\\arclume.exe"));
  ASSERT_TRUE(second.WaitExit(60000));
  EXPECT_EQ(second.ExitCode(), 0u);
  EXPECT_FALSE(first.WaitExit(0));
  PostMessageA(main, WM_CLOSE, 0, 0);
  ASSERT_TRUE(first.WaitExit(60000));
  // The settings were written at close; a start after the end runs normally.
  EXPECT_NE(GetFileAttributesA((app + "\\arclume.ini").c_str()), INVALID_FILE_ATTRIBUTES);
  Process third;
  ASSERT_TRUE(third.Start(app + "\\arclume.exe"));
  HWND again = WaitWindow(third.pi.dwProcessId, "TArclumeForm");
  ASSERT_NE(again, nullptr);
  PostMessageA(again, WM_CLOSE, 0, 0);
  EXPECT_TRUE(third.WaitExit(60000));
}

TEST_F(Program, AnArchiveChosenInTheRealOpenDialogShowsItsFolders) {
  FixtureArchive a;
  a.AddMember("-lh5-", {}, 1000, 2000, "docs", "a.txt")
      .AddMember("-lh5-", {}, 1234, 3000, "docs\\img", "p.png")
      .AddMember("-lh5-", {}, 800, 900, "\x95\x5C\x8E\xA6\\\x83\x5C\x83\x74\x83\x67",
                 "s.txt")  // 表示\ソフト
      .AddMember("-lh5-", {}, 500, 600, "", "readme.txt");
  const std::string archive = app + "\\sample.fxa";
  ASSERT_TRUE(a.Write(archive));

  Process p;
  HWND main = StartMain(p, app + "\\arclume.exe");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(OpenInDialog(p, main, archive)) << WindowText(main);
  HWND tree = Child(main, WC_TREEVIEWA);
  HWND status = Child(main, STATUSCLASSNAMEA);
  EXPECT_EQ(RemoteTree(p.pi.hProcess, tree),
            (std::vector<std::string>{"sample.fxa [selected]", "  docs", "    img",
                                      "  \x95\x5C\x8E\xA6", "    \x83\x5C\x83\x74\x83\x67"}));
  EXPECT_EQ(RemotePanel(p.pi.hProcess, status, 0), "4 Files (3,534 Byte)");
  EXPECT_EQ(RemotePanel(p.pi.hProcess, status, 1), " [3 Files (600 Byte)]");
  // The taskbar shows the application window's title: a visible window of
  // its own that owns the main window (an owned window gets no button).
  HWND taskbarWindow = GetWindow(main, GW_OWNER);
  ASSERT_NE(taskbarWindow, nullptr);
  EXPECT_EQ(WindowText(taskbarWindow), "sample.fxa - Arclume");
  EXPECT_TRUE(IsWindowVisible(taskbarWindow));
  EXPECT_EQ(GetWindow(taskbarWindow, GW_OWNER), nullptr);
  EXPECT_EQ(GetWindowLongA(taskbarWindow, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
  if (GetEnvironmentVariableA("ARCLUME_E2E_PAUSE", nullptr, 0))
    Sleep(20000);  // a person takes a screenshot: nothing to wait for
  EXPECT_TRUE(CloseMain(p, main));
}

TEST_F(Program, SaveExtractsIntoTheFolderChosenInTheRealBrowser) {
  FixtureArchive a;
  a.AddMember("-lh5-", {}, 3, 3, "docs", "a.txt", "AAA")
      .AddMember("-lh5-", {}, 2, 2, "", "r.txt", "RR");
  const std::string archive = app + "\\sample.fxa";
  ASSERT_TRUE(a.Write(archive));
  const std::string out = app + "\\out";
  CreateDirectoryA(out.c_str(), nullptr);
  // The browser opens on the folder the settings remember.
  WriteFileBytes(app + "\\arclume.ini", "[Pos]\r\nFile=" + archive + "\r\nFolder=" + out + "\r\n");

  Process p;
  HWND main = StartMain(p, app + "\\arclume.exe");
  ASSERT_NE(main, nullptr);
  HWND toolbar = Child(main, TOOLBARCLASSNAMEA);
  ASSERT_TRUE(OpenInDialog(p, main, archive)) << WindowText(main);

  // Save with the tree focused: the whole archive.
  SetForegroundWindow(main);
  PostMessageA(main, WM_COMMAND, MAKEWPARAM(ID_SAVE, BN_CLICKED),
               reinterpret_cast<LPARAM>(toolbar));
  HWND browser = WaitWindow(p.pi.dwProcessId, "#32770");
  ASSERT_NE(browser, nullptr);
  // The browser opens on the remembered folder.
  EXPECT_TRUE(WaitUntil([&] { return BrowserSelection(p.pi.hProcess, browser) == "out"; }));
  EXPECT_TRUE(WaitIdle(browser));
  if (GetEnvironmentVariableA("ARCLUME_E2E_PAUSE", nullptr, 0))
    Sleep(20000);  // a person takes a screenshot: nothing to wait for
  PostMessageA(browser, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(browser); }));
  ASSERT_TRUE(WaitIdle(main));  // the extraction has run
  EXPECT_EQ(ReadFileBytes(out + "\\docs\\a.txt"), "AAA");
  EXPECT_TRUE(PathExists(out + "\\r.txt"));
  EXPECT_TRUE(CloseMain(p, main));
}

TEST_F(Program, APluginNamedByBareNameIsNeverTakenFromTheCurrentDirectory) {
  // The registry names a plug-in that lies only in the directory the program
  // is started in, not beside it nor in the system directory.
  const std::string cwd = app + "\\cwd";
  const std::string archive = BareNamedPlugin(cwd, "axcwdonly.spi");
  Process p;
  HWND main = StartMain(p, app + "\\arclume.exe", cwd);
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(OpenInDialog(p, main, archive)) << WindowText(main);
  EXPECT_EQ(RemotePanel(p.pi.hProcess, Child(main, STATUSCLASSNAMEA), 0), "0 Files (0 Byte)");
  // The open says the plug-in did not load.
  EXPECT_NE(CloseMessageBox(p, main).find("axcwdonly.spi"), std::string::npos);
  EXPECT_TRUE(CloseMain(p, main));
}

namespace {

// The window that has the keyboard focus in the program's GUI thread.
HWND FocusOf(const Process &p) {
  GUITHREADINFO gi = {};
  gi.cbSize = sizeof gi;
  if (!GetGUIThreadInfo(p.pi.dwThreadId, &gi)) return nullptr;
  return gi.hwndFocus;
}

// A click of the left button as the mouse gives it, at a point of the screen.
// The caller waits for what the click does.
void ClickAt(POINT screen) {
  SetCursorPos(screen.x, screen.y);
  WaitUntil([&] {
    POINT at;
    return GetCursorPos(&at) && at.x == screen.x && at.y == screen.y;
  });
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, in, sizeof in[0]);
}

POINT Centre(const RECT &r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Clicks at `screen` until `done` holds, at most three times, `done` given
// 10 s after each click. Under Wine with no window manager, a click can be
// lost to an activation still in flight: the X server's focus events for a
// window that was active a moment ago may arrive after the click and take
// the activation back. A user clicks again; so does this. A click that had
// to be given again is said on the test's output.
bool ClickUntil(POINT screen, const std::function<bool()> &done, const char *what,
                const std::function<void()> &between = nullptr) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    ClickAt(screen);
    if (WaitUntil(done, 10000, between)) return true;
    std::fprintf(stderr, "note: %s: click %d did nothing in 10 s\n", what, attempt);
  }
  return false;
}

// A rectangle a control of the program fills in (TB_GETITEMRECT,
// LVM_GETITEMRECT), in screen coordinates.
RECT RemoteItemRect(HANDLE process, HWND control, UINT msg, WPARAM index, LONG left = 0) {
  RemoteBuffer buf(process, sizeof(RECT));
  RECT r = {left, 0, 0, 0};
  buf.Write(&r, sizeof r);
  SendMessageA(control, msg, index, reinterpret_cast<LPARAM>(buf.Get()));
  ReadProcessMemory(process, buf.Get(), &r, sizeof r, nullptr);
  MapWindowPoints(control, nullptr, reinterpret_cast<POINT *>(&r), 2);
  return r;
}

// The screen rectangle of the toolbar button of this command.
RECT ToolButtonRect(const Process &p, HWND main, int command) {
  HWND toolbar = Child(main, TOOLBARCLASSNAMEA);
  const auto index = static_cast<WPARAM>(SendMessageA(toolbar, TB_COMMANDTOINDEX, command, 0));
  return RemoteItemRect(p.pi.hProcess, toolbar, TB_GETITEMRECT, index);
}

// Clicks Save on the toolbar and confirms the real folder browser once it
// shows `folder` selected; false when no browser came.
bool SaveThroughTheBrowser(const Process &p, HWND main, const std::string &folder) {
  // A click reaches the toolbar once no modal window keeps the main window
  // disabled.
  EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(main) != FALSE; }));
  HWND browser = nullptr;
  ClickUntil(
      Centre(ToolButtonRect(p, main, ID_SAVE)),
      [&] { return (browser = WaitWindow(p.pi.dwProcessId, "#32770", 0)) != nullptr; },
      "Save on the tool bar");
  if (!browser) return false;
  EXPECT_TRUE(WaitUntil([&] { return BrowserSelection(p.pi.hProcess, browser) == folder; }));
  EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(GetDlgItem(browser, IDOK)) != FALSE; }));
  EXPECT_TRUE(WaitIdle(browser));
  PostMessageA(browser, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  // Gone, and the extraction that follows has run.
  EXPECT_TRUE(WaitUntil([&] { return !IsWindow(browser); }));
  EXPECT_TRUE(WaitIdle(main));
  return true;
}

std::string Describe(HWND h) {
  char cls[64] = {};
  GetClassNameA(h, cls, sizeof cls);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  return std::string(cls) + " of " + std::to_string(pid) + " \"" + WindowText(h) + "\"";
}

LRESULT CALLBACK PlainWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  return DefWindowProcA(h, m, w, l);
}

}  // namespace

TEST_F(Program, SaveKeepsTakingTheListSelectionAfterDialogsAndOtherWindows) {
  FixtureArchive a;
  a.AddMember("-lh5-", {}, 3, 3, "docs", "a.txt", "AAA")
      .AddMember("-lh5-", {}, 2, 2, "", "r.txt", "RR");
  const std::string archive = app + "\\sample.fxa";
  ASSERT_TRUE(a.Write(archive));
  const std::string leaf = "focus-" + std::to_string(GetCurrentProcessId());
  const std::string out = SaveFolder(leaf);

  Process p;
  HWND main = StartMain(p, app + "\\arclume.exe");
  ASSERT_NE(main, nullptr);
  HWND tree = Child(main, WC_TREEVIEWA);
  HWND list = Child(main, WC_LISTVIEWA);
  // At start the first control in tab order has the focus.
  EXPECT_TRUE(WaitUntil([&] { return FocusOf(p) == tree; }));
  ASSERT_TRUE(OpenInDialog(p, main, archive)) << WindowText(main);
  EXPECT_TRUE(WaitUntil([&] { return FocusOf(p) == tree; }));  // back after the open dialog

  // The user clicks the file row r.txt (the folder row docs comes first).
  ClickAt(Centre(RemoteItemRect(p.pi.hProcess, list, LVM_GETITEMRECT, 1, LVIR_LABEL)));
  ASSERT_TRUE(WaitUntil([&] {
    return FocusOf(p) == list && SendMessageA(list, LVM_GETITEMSTATE, 1, LVIS_SELECTED) != 0;
  }));

  // Each round: what the user did before pressing Save, then Save through
  // the real browser writes that one file, and nothing else.
  HINSTANCE self = GetModuleHandleA(nullptr);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = PlainWindowProc;
  wc.hInstance = self;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = "ArclumeE2eOther";
  RegisterClassA(&wc);
  struct Round {
    const char *what;
    std::function<void()> before;
  } rounds[] = {
      {"first Save", [] {}},
      {"Save again, touching nothing", [] {}},
      {"after the About box",
       [&] {
         ClickAt(Centre(ToolButtonRect(p, main, ID_ABOUT)));
         HWND box = nullptr;
         WaitUntil([&] {
           for (HWND w = FindWindowExA(nullptr, nullptr, "TArclumeForm", nullptr); w && !box;
                w = FindWindowExA(nullptr, w, "TArclumeForm", nullptr)) {
             DWORD pid = 0;
             GetWindowThreadProcessId(w, &pid);
             if (w != main && pid == p.pi.dwProcessId && IsWindowVisible(w)) box = w;
           }
           return box != nullptr;
         });
         ASSERT_NE(box, nullptr);
         RECT r;
         GetClientRect(box, &r);
         MapWindowPoints(box, nullptr, reinterpret_cast<POINT *>(&r), 2);
         ClickAt({r.right - 10, r.top + 10});  // the box's empty area closes it
         EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(box); }));
         EXPECT_TRUE(
             WaitUntil([&] { return GetForegroundWindow() == main && IsWindowEnabled(main); }));
       }},
      {"after another window was active",
       [&] {
         HWND other =
             CreateWindowExA(0, "ArclumeE2eOther", "other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 600,
                             400, 300, 200, nullptr, nullptr, self, nullptr);
         RECT r;
         GetClientRect(other, &r);
         MapWindowPoints(other, nullptr, reinterpret_cast<POINT *>(&r), 2);
         // This thread's window is activated through its own messages.
         const auto pump = [] {
           MSG msg;
           while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
         };
         ClickAt(Centre(r));
         EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == other; }, 30000, pump));
         // Back to the program: a click on its status bar, which takes no
         // focus of its own.
         RECT bar;
         GetWindowRect(Child(main, STATUSCLASSNAMEA), &bar);
         EXPECT_TRUE(ClickUntil(
             {bar.left + 100, (bar.top + bar.bottom) / 2},
             [&] { return GetForegroundWindow() == main; }, "the status bar", pump))
             << Describe(GetForegroundWindow());
         DestroyWindow(other);
       }},
  };
  for (Round &round : rounds) {
    SCOPED_TRACE(round.what);
    round.before();
    ASSERT_TRUE(SaveThroughTheBrowser(p, main, leaf));
    EXPECT_EQ(ListDir(out), std::vector<std::string>{"r.txt"});
    EXPECT_EQ(ReadFileBytes(out + "\\r.txt"), "RR");
    EXPECT_EQ(FocusOf(p), list);
    DeleteFileA((out + "\\r.txt").c_str());
  }
  EXPECT_TRUE(CloseMain(p, main));
  RemoveTree(out);
}

TEST_F(Program, ANameTypedInTheOpenDialogThatDoesNotExistShowsTheBareRoot) {
  Process p;
  HWND main = StartMain(p, app + "\\arclume.exe");
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(OpenInDialog(p, main, app + "\\missing.fxa")) << WindowText(main);
  EXPECT_EQ(RemoteTree(p.pi.hProcess, Child(main, WC_TREEVIEWA)),
            std::vector<std::string>{"missing.fxa [selected]"});
  EXPECT_EQ(RemotePanel(p.pi.hProcess, Child(main, STATUSCLASSNAMEA), 0), "0 Files (0 Byte)");
  EXPECT_EQ(CloseMessageBox(p, main), app + "\\missing.fxa\r\n\r\nファイルが見つかりません。");
  EXPECT_TRUE(CloseMain(p, main));
}

TEST_F(Program, APluginNamedByBareNameIsFoundOnThePath) {
  // Only the current directory leaves the search: a plug-in in a folder on
  // PATH still loads.
  const std::string onPath = app + "\\onpath";
  const std::string archive = BareNamedPlugin(onPath, "axpathonly.spi");
  char oldPath[32768] = {};
  GetEnvironmentVariableA("PATH", oldPath, sizeof oldPath);
  SetEnvironmentVariableA("PATH", (onPath + ";" + oldPath).c_str());
  Process p;
  const bool started = p.Start(app + "\\arclume.exe");
  SetEnvironmentVariableA("PATH", oldPath);
  ASSERT_TRUE(started);
  HWND main = WaitWindow(p.pi.dwProcessId, "TArclumeForm");
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(OpenInDialog(p, main, archive)) << WindowText(main);
  EXPECT_EQ(RemotePanel(p.pi.hProcess, Child(main, STATUSCLASSNAMEA), 0), "1 Files (3 Byte)");
  EXPECT_TRUE(CloseMain(p, main));
}

TEST_F(Program, MinimisedThroughItsTaskbarWindowAndClosedSoItStartsWhereItWas) {
  WriteFileBytes(app + "\\arclume.ini",
                 "[Pos]\r\ntop=50\r\nleft=40\r\nwidth=500\r\nheight=300\r\n");
  Process p;
  HWND main = StartMain(p, app + "\\arclume.exe");
  ASSERT_NE(main, nullptr);
  HWND taskbarWindow = GetWindow(main, GW_OWNER);
  ASSERT_NE(taskbarWindow, nullptr);
  // Started: active, its tree focused.
  EXPECT_TRUE(WaitUntil(
      [&] { return GetForegroundWindow() == main && FocusOf(p) == Child(main, WC_TREEVIEWA); }));
  EXPECT_TRUE(WaitIdle(main));
  // The minimise box: the taskbar button goes down and the window with it.
  PostMessageA(main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  WaitUntil([&] { return !IsWindowVisible(main) && IsIconic(taskbarWindow); });
  EXPECT_FALSE(IsWindowVisible(main));
  EXPECT_TRUE(IsIconic(taskbarWindow));
  // A click on the taskbar button brings both back, the window active with
  // its tree focused.
  PostMessageA(taskbarWindow, WM_SYSCOMMAND, SC_RESTORE, 0);
  WaitUntil([&] {
    return IsWindowVisible(main) && !IsIconic(taskbarWindow) && GetForegroundWindow() == main &&
           FocusOf(p) == Child(main, WC_TREEVIEWA);
  });
  EXPECT_TRUE(IsWindowVisible(main));
  EXPECT_FALSE(IsIconic(taskbarWindow));
  EXPECT_EQ(GetForegroundWindow(), main);
  EXPECT_EQ(FocusOf(p), Child(main, WC_TREEVIEWA));
  // Closed from the taskbar while minimised: the settings keep the bounds it
  // had on the screen.
  PostMessageA(main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(WaitUntil([&] { return IsIconic(taskbarWindow) != FALSE; }));
  PostMessageA(taskbarWindow, WM_CLOSE, 0, 0);
  ASSERT_TRUE(p.WaitExit(60000));
  const std::string ini = ReadFileBytes(app + "\\arclume.ini");
  EXPECT_NE(ini.find("top=50\r\nleft=40\r\nwidth=500\r\nheight=300\r\n"), std::string::npos) << ini;
}

// --- What the window shows as it is used ------------------------------------

namespace {

// The pixels of a rectangle of the screen, top row first, as the X server
// holds them (what a screenshot shows).
std::vector<uint32_t> Grab(const RECT &r) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  std::vector<uint32_t> px(w > 0 && h > 0 ? static_cast<size_t>(w) * h : 0);
  if (px.empty()) return px;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void *bits = nullptr;
  HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  std::memcpy(px.data(), bits, px.size() * sizeof(uint32_t));
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return px;
}

RECT ScreenRect(HWND h) {
  RECT r;
  GetWindowRect(h, &r);
  return r;
}

// How many pixels of a window differ between what it shows now and what it
// shows once it is painted again whole (its children too): 0 when what it
// showed was up to date.
size_t StalePixels(HWND main, HWND h) {
  // What it shows once its paints have settled: the same picture twice in a
  // row, a moment apart (paints come after the messages WaitIdle waits for).
  std::vector<uint32_t> before;
  WaitUntil([&] {
    WaitIdle(main);
    std::vector<uint32_t> now = Grab(ScreenRect(h));
    const bool same = now == before;
    before.swap(now);
    if (!same) Sleep(200);
    return same;
  });
  RedrawWindow(h, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  WaitIdle(main);
  const std::vector<uint32_t> after = Grab(ScreenRect(h));
  if (before.size() != after.size()) return std::max(before.size(), after.size());
  size_t differ = 0;
  for (size_t i = 0; i < before.size(); ++i) differ += before[i] != after[i];
  // ARCLUME_E2E_SHOTS names a folder for the two pictures of a difference.
  char dir[MAX_PATH] = {};
  if (differ && GetEnvironmentVariableA("ARCLUME_E2E_SHOTS", dir, sizeof dir)) {
    static int n = 0;
    const RECT r = ScreenRect(h);
    ++n;
    for (const std::vector<uint32_t> *px : {&std::as_const(before), &after}) {
      std::string ppm = "P6\n" + std::to_string(r.right - r.left) + " " +
                        std::to_string(r.bottom - r.top) + "\n255\n";
      for (uint32_t c : *px) ppm += {char(c >> 16), char(c >> 8), char(c)};
      WriteFileBytes(std::string(dir) + "\\stale" + std::to_string(n) +
                         (px == &before ? "-shown.ppm" : "-repainted.ppm"),
                     ppm);
    }
  }
  return differ;
}

// The screen position of a mouse move for SendInput.
INPUT MouseTo(POINT p, DWORD extra = 0) {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  in.mi.dx = static_cast<LONG>((p.x * 65535 + GetSystemMetrics(SM_CXSCREEN) / 2) /
                               (GetSystemMetrics(SM_CXSCREEN) - 1));
  in.mi.dy = static_cast<LONG>((p.y * 65535 + GetSystemMetrics(SM_CYSCREEN) / 2) /
                               (GetSystemMetrics(SM_CYSCREEN) - 1));
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | extra;
  return in;
}

// A drag with the left button from `from` to `to`, in steps as a hand moves.
void DragMouse(POINT from, POINT to) {
  INPUT down = MouseTo(from, MOUSEEVENTF_LEFTDOWN);
  SetCursorPos(from.x, from.y);
  SendInput(1, &down, sizeof down);
  Sleep(50);
  for (int step = 1; step <= 10; ++step) {
    POINT p = {from.x + (to.x - from.x) * step / 10, from.y + (to.y - from.y) * step / 10};
    INPUT move = MouseTo(p);
    SendInput(1, &move, sizeof move);
    Sleep(30);
  }
  INPUT up = MouseTo(to, MOUSEEVENTF_LEFTUP);
  SendInput(1, &up, sizeof up);
}

// A key pressed and released, as the keyboard gives it to the active window.
void PressKey(WORD vk) {
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = vk;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof in[0]);
}

int RowCount(HWND list) { return static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)); }

std::vector<std::string> RemoteRows(HANDLE process, HWND list) {
  std::vector<std::string> rows;
  RemoteBuffer buf(process, 2048);
  for (int i = 0; i < RowCount(list); ++i) {
    LVITEMA it = {};
    it.pszText = static_cast<char *>(buf.Get()) + 1024;
    it.cchTextMax = 1024;
    buf.Write(&it, sizeof it);
    SendMessageA(list, LVM_GETITEMTEXTA, i, reinterpret_cast<LPARAM>(buf.Get()));
    rows.push_back(buf.ReadString(1024, 1023));
  }
  return rows;
}

std::string CaretText(HANDLE process, HWND tree) {
  auto item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
  return item ? RemoteItemText(process, tree, item) : "<none>";
}

// Folders and files side by side in the root.
FixtureArchive MixedRoot() {
  FixtureArchive a;
  a.AddMember("-lh5-", {}, 3, 3, "docs", "a.txt", "AAA")
      .AddMember("-lh5-", {}, 2, 2, "img", "p.png", "PP")
      .AddMember("-lh5-", {}, 5, 5, "", "\x95\x5C\x8E\xA6.txt", "HELLO")  // 表示.txt
      .AddMember("-lh5-", {}, 6, 6, "", "README.txt", "README");
  return a;
}

bool Uniform(const std::vector<uint32_t> &px) {
  return std::all_of(px.begin(), px.end(), [&](uint32_t p) { return p == px.front(); });
}

}  // namespace

// The name header clicked twice and once more: every row keeps its own
// icon, the folders theirs and the files none.
TEST_F(Program, RowsKeepTheirIconsThroughSorts) {
  const std::string archive = app + "\\mixed.fxa";
  ASSERT_TRUE(MixedRoot().Write(archive));
  Process p;
  HWND main = StartMain(p, app + "\\arclume.exe");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(OpenInDialog(p, main, archive)) << WindowText(main);
  HWND list = Child(main, WC_LISTVIEWA);
  HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
  ASSERT_NE(header, nullptr);
  const std::vector<std::vector<std::string>> orders = {
      {"docs", "img", "README.txt", "\x95\x5C\x8E\xA6.txt"},
      {"\x95\x5C\x8E\xA6.txt", "README.txt", "img", "docs"},
      {"docs", "img", "README.txt", "\x95\x5C\x8E\xA6.txt"},
  };
  for (const auto &order : orders) {
    const std::vector<std::string> was = RemoteRows(p.pi.hProcess, list);
    ClickUntil(
        Centre(RemoteItemRect(p.pi.hProcess, header, HDM_GETITEMRECT, 0)),
        [&] { return RemoteRows(p.pi.hProcess, list) != was; }, "the name header");
    ASSERT_EQ(RemoteRows(p.pi.hProcess, list), order);
    WaitIdle(main);
    for (int row = 0; row < RowCount(list); ++row) {
      SCOPED_TRACE(order[row]);
      const bool folder = order[row].find('.') == std::string::npos;
      const std::vector<uint32_t> icon =
          Grab(RemoteItemRect(p.pi.hProcess, list, LVM_GETITEMRECT, row, LVIR_ICON));
      ASSERT_FALSE(icon.empty());
      EXPECT_NE(Uniform(icon), folder);  // an icon has more than one colour
    }
  }
  EXPECT_EQ(StalePixels(main, list), 0u);
  EXPECT_TRUE(CloseMain(p, main));
}

// The splitter dragged right, and the window made larger: the list with its
// header and the status bar show what a whole repaint shows.
TEST_F(Program, TheListAndTheStatusBarRepaintWholeAfterTheirSizeChanges) {
  const std::string archive = app + "\\mixed.fxa";
  ASSERT_TRUE(MixedRoot().Write(archive));
  Process p;
  HWND main = StartMain(p, app + "\\arclume.exe");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(OpenInDialog(p, main, archive)) << WindowText(main);
  HWND tree = Child(main, WC_TREEVIEWA);
  HWND list = Child(main, WC_LISTVIEWA);
  HWND status = Child(main, STATUSCLASSNAMEA);
  HWND splitter = Child(main, "TArclumeSplitter");
  ASSERT_NE(splitter, nullptr);
  const auto treeWidth = [&] {
    return static_cast<int>(ScreenRect(tree).right - ScreenRect(tree).left);
  };
  const int before = treeWidth();
  // As with a click (ClickUntil), a press can be lost to an activation still
  // in flight: the user drags again.
  bool dragged = false;
  for (int attempt = 1; attempt <= 3 && !dragged; ++attempt) {
    EXPECT_TRUE(WaitIdle(main));
    const POINT grab = Centre(ScreenRect(splitter));
    DragMouse(grab, {grab.x + before + 100 - treeWidth(), grab.y});
    dragged = WaitUntil([&] { return treeWidth() == before + 100; }, 10000);
    if (!dragged)
      std::fprintf(stderr, "note: drag %d of the splitter left the tree %d wide, not %d\n", attempt,
                   treeWidth(), before + 100);
  }
  ASSERT_TRUE(dragged);
  EXPECT_EQ(StalePixels(main, list), 0u);

  // The size grip dragged down and right: the window grows.
  const int width = ScreenRect(main).right - ScreenRect(main).left;
  bool grown = false;
  for (int attempt = 1; attempt <= 3 && !grown; ++attempt) {
    EXPECT_TRUE(WaitIdle(main));
    const RECT bar = ScreenRect(status);
    const POINT grip = {bar.right - 4, bar.bottom - 4};
    DragMouse(grip, {grip.x + width + 150 - (ScreenRect(main).right - ScreenRect(main).left),
                     grip.y + 60});
    grown = WaitUntil([&] { return ScreenRect(main).right - ScreenRect(main).left >= width + 150; },
                      10000);
    if (!grown)
      std::fprintf(stderr, "note: drag %d of the size grip did not grow the window\n", attempt);
  }
  ASSERT_TRUE(grown);
  EXPECT_EQ(StalePixels(main, status), 0u);
  EXPECT_EQ(StalePixels(main, list), 0u);
  if (GetEnvironmentVariableA("ARCLUME_E2E_PAUSE", nullptr, 0)) Sleep(20000);
  EXPECT_TRUE(CloseMain(p, main));
}

// Both panels start empty: the focus the tree gets at start writes nothing.
TEST_F(Program, ThePanelsStartEmpty) {
  Process p;
  HWND main = StartMain(p, app + "\\arclume.exe");
  ASSERT_NE(main, nullptr);
  HWND status = Child(main, STATUSCLASSNAMEA);
  EXPECT_TRUE(WaitUntil([&] { return FocusOf(p) == Child(main, WC_TREEVIEWA); }));
  EXPECT_TRUE(WaitIdle(main));
  EXPECT_EQ(RemotePanel(p.pi.hProcess, status, 0), "");
  EXPECT_EQ(RemotePanel(p.pi.hProcess, status, 1), "");
  EXPECT_TRUE(CloseMain(p, main));
}

// A ZIP cut short, opened through the real dialog with our ZIP plug-in: the
// bare root, then one message over the main window that says the archive
// could not be read and why.
TEST_F(Program, AnArchiveThatCannotBeReadIsSaidSo) {
  ASSERT_TRUE(
      CopyFileA((TestBinDir() + "axalzip.spi").c_str(), (app + "\\axalzip.spi").c_str(), FALSE));
  WriteFileBytes(app + "\\arclume.dat", "*.zip,\"ZIP\",\"axalzip.spi\"\r\n");
  const std::string whole = ReadFileBytes(std::string(ARCLUME_TESTDATA) + "\\zip\\deflate.zip");
  ASSERT_GT(whole.size(), 100u);
  const std::string archive = app + "\\cut.zip";
  WriteFileBytes(archive, whole.substr(0, whole.size() / 2));

  Process p;
  HWND main = StartMain(p, app + "\\arclume.exe");
  ASSERT_NE(main, nullptr);
  ChooseInOpenDialog(p.pi.dwProcessId, main, archive);
  // The open dialog goes first; the box is the next dialog window.
  ASSERT_TRUE(WaitUntil([&] { return WindowText(main).rfind("cut.zip", 0) == 0; }));
  const std::string text = CloseMessageBox(p, main);
  EXPECT_EQ(text.rfind(archive + "\r\n\r\n", 0), 0u) << text;
  EXPECT_TRUE(text.find("書庫を読めませんでした。") != std::string::npos ||
              text.find("このファイルを読めるプラグインがありません。") != std::string::npos)
      << text;
  EXPECT_EQ(RemoteTree(p.pi.hProcess, Child(main, WC_TREEVIEWA)),
            std::vector<std::string>{"cut.zip [selected]"});
  EXPECT_EQ(RemotePanel(p.pi.hProcess, Child(main, STATUSCLASSNAMEA), 0), "0 Files (0 Byte)");
  EXPECT_TRUE(CloseMain(p, main));
}

// Keys from the keyboard: Enter on a folder row opens it, Backspace goes up,
// Enter on a file row does nothing; Tab from the tree marks the first row.
TEST_F(Program, KeysInTheList) {
  const std::string archive = app + "\\mixed.fxa";
  ASSERT_TRUE(MixedRoot().Write(archive));
  Process p;
  HWND main = StartMain(p, app + "\\arclume.exe");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(OpenInDialog(p, main, archive)) << WindowText(main);
  HWND tree = Child(main, WC_TREEVIEWA);
  HWND list = Child(main, WC_LISTVIEWA);
  ASSERT_TRUE(WaitUntil([&] { return FocusOf(p) == tree && GetForegroundWindow() == main; }));

  // Tab into the list: the first row carries the focus mark, none is selected.
  PressKey(VK_TAB);
  ASSERT_TRUE(WaitUntil([&] { return FocusOf(p) == list; }));
  EXPECT_TRUE(WaitIdle(main));
  EXPECT_EQ(SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 0);
  EXPECT_EQ(SendMessageA(list, LVM_GETSELECTEDCOUNT, 0, 0), 0);
  if (GetEnvironmentVariableA("ARCLUME_E2E_PAUSE", nullptr, 0)) Sleep(20000);

  // Space selects the marked row (docs); Enter opens it.
  PressKey(VK_SPACE);
  ASSERT_TRUE(WaitUntil([&] { return SendMessageA(list, LVM_GETSELECTEDCOUNT, 0, 0) == 1; }));
  PressKey(VK_RETURN);
  EXPECT_TRUE(WaitUntil([&] { return CaretText(p.pi.hProcess, tree) == "docs"; }))
      << CaretText(p.pi.hProcess, tree);
  EXPECT_EQ(FocusOf(p), list);
  PressKey(VK_BACK);
  EXPECT_TRUE(WaitUntil([&] { return CaretText(p.pi.hProcess, tree) == "mixed.fxa"; }))
      << CaretText(p.pi.hProcess, tree);

  // A file row: Enter leaves the folder as it is.
  ClickAt(Centre(RemoteItemRect(p.pi.hProcess, list, LVM_GETITEMRECT, 3, LVIR_LABEL)));
  ASSERT_TRUE(WaitUntil([&] { return SendMessageA(list, LVM_GETITEMSTATE, 3, LVIS_SELECTED); }));
  PressKey(VK_RETURN);
  EXPECT_TRUE(WaitIdle(main));
  EXPECT_EQ(CaretText(p.pi.hProcess, tree), "mixed.fxa");
  EXPECT_EQ(RemoteRows(p.pi.hProcess, list).size(), 4u);
  EXPECT_EQ(RemotePanel(p.pi.hProcess, Child(main, STATUSCLASSNAMEA), 1), "README.txt [6 Byte]");
  EXPECT_TRUE(CloseMain(p, main));
}

#ifdef ARC_DATA
namespace {

// The tree item under `parent` (the root when null) whose text is `text`.
HTREEITEM RemoteChildItem(HANDLE process, HWND tree, HTREEITEM parent, const std::string &text) {
  auto item = reinterpret_cast<HTREEITEM>(
      parent ? SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(parent))
             : SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
  for (; item; item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT,
                                                               reinterpret_cast<LPARAM>(item)))) {
    if (RemoteItemText(process, tree, item) == text) return item;
  }
  return nullptr;
}

// The screen rectangle of a tree item's text.
RECT RemoteTreeItemRect(HANDLE process, HWND tree, HTREEITEM item) {
  RemoteBuffer buf(process, sizeof(RECT));
  RECT r = {};
  static_assert(sizeof(HTREEITEM) <= sizeof(RECT), "the item goes where the rectangle comes back");
  std::memcpy(&r, &item, sizeof item);
  buf.Write(&r, sizeof r);
  SendMessageA(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(buf.Get()));
  ReadProcessMemory(process, buf.Get(), &r, sizeof r, nullptr);
  MapWindowPoints(tree, nullptr, reinterpret_cast<POINT *>(&r), 2);
  return r;
}

}  // namespace

// A solid 7z made by 7-Zip, read by the plug-in over libarchive: the user
// clicks a folder in the tree (a nested one, then the Japanese one) and
// saves it through the real folder browser; the subtree lands on disk with
// the bytes of the files the archive was made from.
TEST_F(Program, ASubtreeOfA7zIsSavedThroughTheRealBrowser) {
  ASSERT_TRUE(
      CopyFileA((TestBinDir() + "axalarc.spi").c_str(), (app + "\\axalarc.spi").c_str(), FALSE));
  WriteFileBytes(app + "\\arclume.dat", "*.7z,\"7-Zip\",\"axalarc.spi\"\r\n");
  const std::string source = std::string(ARC_DATA) + "\\src";
  const std::string archive = app + "\\solid.7z";
  ASSERT_TRUE(
      CopyFileA((std::string(ARC_DATA) + "\\solid_lzma2.7z").c_str(), archive.c_str(), FALSE));
  const std::string leaf = "arc-" + std::to_string(GetCurrentProcessId());
  const std::string out = SaveFolder(leaf);

  Process p;
  HWND main = StartMain(p, app + "\\arclume.exe");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(OpenInDialog(p, main, archive)) << WindowText(main);
  HWND tree = Child(main, WC_TREEVIEWA);
  HTREEITEM root = RemoteChildItem(p.pi.hProcess, tree, nullptr, "solid.7z");
  ASSERT_NE(root, nullptr);

  const char *const folders[] = {
      "sub", "\x93\xFA\x96\x7B\x8C\xEA\x83\x74\x83\x48\x83\x8B\x83\x5F"};  // 日本語フォルダ
  for (const char *folder : folders) {
    SCOPED_TRACE(folder);
    HTREEITEM item = RemoteChildItem(p.pi.hProcess, tree, root, folder);
    ASSERT_NE(item, nullptr);
    ClickAt(Centre(RemoteTreeItemRect(p.pi.hProcess, tree, item)));
    ASSERT_TRUE(WaitUntil([&] {
      return FocusOf(p) == tree && reinterpret_cast<HTREEITEM>(
                                       SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)) == item;
    }));
    ASSERT_TRUE(SaveThroughTheBrowser(p, main, leaf));
    const auto want = FileTree(source + "\\" + folder);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(FileTree(out + "\\" + folder), want);
  }
  // Nothing beside the two saved folders.
  EXPECT_EQ(ListDir(out), (std::vector<std::string>{"sub", folders[1]}));
  if (GetEnvironmentVariableA("ARCLUME_E2E_PAUSE", nullptr, 0))
    Sleep(20000);  // a person takes a screenshot: nothing to wait for
  EXPECT_TRUE(CloseMain(p, main));
  RemoveTree(out);
}

// Two members whose names have characters code page 932 lacks, in one
// folder: saving the folder through the real window leaves two files, each
// with its own bytes, under the names the list shows.
TEST_F(Program, TwoMembersOneNameByTheRuleAreSavedAsTwoFiles) {
  ASSERT_TRUE(
      CopyFileA((TestBinDir() + "axalzip.spi").c_str(), (app + "\\axalzip.spi").c_str(), FALSE));
  WriteFileBytes(app + "\\arclume.dat", "*.zip,\"ZIP\",\"axalzip.spi\"\r\n");
  const std::string archive = app + "\\emoji.zip";
  ASSERT_TRUE(WriteFileBytes(archive, ZipOf({{"dir/a\xF0\x9F\x98\x80.txt", "first\n"},
                                             {"dir/a\xF0\x9F\x98\x81.txt", "second\n"},
                                             {"other.txt", "other\n"}})));
  const std::string leaf = "names-" + std::to_string(GetCurrentProcessId());
  const std::string out = SaveFolder(leaf);

  Process p;
  HWND main = StartMain(p, app + "\\arclume.exe");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(OpenInDialog(p, main, archive)) << WindowText(main);
  HWND tree = Child(main, WC_TREEVIEWA);
  HTREEITEM root = RemoteChildItem(p.pi.hProcess, tree, nullptr, "emoji.zip");
  ASSERT_NE(root, nullptr);
  HTREEITEM item = RemoteChildItem(p.pi.hProcess, tree, root, "dir");
  ASSERT_NE(item, nullptr);
  ClickAt(Centre(RemoteTreeItemRect(p.pi.hProcess, tree, item)));
  ASSERT_TRUE(WaitUntil([&] {
    return FocusOf(p) == tree &&
           reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)) == item;
  }));
  ASSERT_TRUE(SaveThroughTheBrowser(p, main, leaf));
  EXPECT_EQ(FileTree(out), (std::map<std::string, std::string>{{"dir\\a_.txt", "first\n"},
                                                               {"dir\\a_ (2).txt", "second\n"}}));
  EXPECT_TRUE(CloseMain(p, main));
  RemoveTree(out);
}
#endif
