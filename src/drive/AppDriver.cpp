/*
 * Drives the main window from its own thread: MainWindow prepares the files, gives the form
 * scripted dialogs and turns each Open into a toolbar click followed by Pump. A message box blocks
 * the command that shows it, so WithMessageBoxes starts a timer first; the box's own message loop
 * then runs CloseMessageBoxes, which records the box in g_boxes and closes it. Each run clears
 * g_boxes, so runs must not be nested.
 */
#include "drive/AppDriver.h"

#include <algorithm>

#include "drive/Files.h"

using namespace vcl;

namespace {
std::vector<std::string> g_exceptions;
}

std::vector<std::string> TakeExceptions() {
  std::vector<std::string> out;
  out.swap(g_exceptions);
  return out;
}

void RecordException(const std::string &message) { g_exceptions.push_back(message); }

std::string BinDir() { return ExtractFileDir(ApplicationExeName()); }

void WriteSpiList(const std::vector<std::string> &lines) {
  std::string text;
  for (auto &l : lines) text += l + "\r\n";
  WriteFileBytes(SpiListPath(), text);
}

void RemoveSpiList() { DeleteFileA(SpiListPath().c_str()); }

void RemoveSettings() { DeleteFileA(ChangeFileExt(ApplicationExeName(), ".ini").c_str()); }

std::string SpiLine(const std::string &patterns, const std::string &dll,
                    const std::string &description) {
  // With BinDir at C:\bin, the arguments *.x, a.dll and D give *.x,"D","C:\bin\a.dll".
  return patterns + ",\"" + description + "\",\"" + BinDir() + "\\" + dll + "\"";
}

void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

MainWindow::MainWindow(const std::vector<std::string> &spiLines) {
  // Both files are set before the form is constructed, so nothing it reads from them can come from
  // an earlier window.
  RemoveSettings();
  WriteSpiList(spiLines);
  TakeExceptions();
  form_ = std::make_unique<TForm1>();
  auto open = std::make_unique<ScriptedOpenDialog>();
  open->Filter = form_->OpenDialog1->Filter;
  // Taken before the move below, which leaves the local pointer empty.
  open_ = open.get();
  form_->OpenDialog1 = std::move(open);
  auto folder = std::make_unique<ScriptedFolderDialog>(form_->Handle());
  folder->Options = form_->SBDialog1->Options;
  folder->Directory = form_->SBDialog1->Directory;
  folder_ = folder.get();
  form_->SBDialog1 = std::move(folder);
  form_->Show();
  SetForegroundWindow(form_->Handle());
  Pump();
}

MainWindow::~MainWindow() {
  // The form goes first, so a file it may write while closing is removed too.
  form_.reset();
  RemoveSpiList();
  RemoveSettings();
  Pump();
}

void MainWindow::Open(const std::wstring &path) {
  open_->AnswerW = path;
  for (SeenBox &b : WithMessageBoxes([&] { Press(form_->OpenBtn); })) openBoxes_.push_back(b);
  // The scripted dialog prefers a non-empty AnswerW, so one left here would override the next
  // narrow path.
  open_->AnswerW.clear();
}

void MainWindow::Open(const std::string &path) {
  open_->Answer = path;
  for (SeenBox &b : WithMessageBoxes([&] { Press(form_->OpenBtn); })) openBoxes_.push_back(b);
}

std::vector<SeenBox> MainWindow::TakeOpenBoxes() {
  std::vector<SeenBox> out;
  out.swap(openBoxes_);
  return out;
}

void MainWindow::Press(TToolButton *button) {
  form_->ToolBar1->Click(button);
  Pump();
}

namespace {

struct ClassSearch {
  const char *cls;
  std::vector<HWND> found;
};

BOOL CALLBACK FindClassProc(HWND h, LPARAM p) {
  auto *search = reinterpret_cast<ClassSearch *>(p);
  char name[64] = {};
  GetClassNameA(h, name, sizeof name);
  if (lstrcmpiA(name, search->cls) == 0) search->found.push_back(h);
  return TRUE;
}

std::vector<SeenBox> g_boxes;

void CALLBACK CloseMessageBoxes(HWND, UINT, UINT_PTR, DWORD) {
  for (HWND box : ThreadWindows("#32770")) {
    if (!IsWindowVisible(box)) continue;
    char text[4096] = {}, caption[256] = {};
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    GetWindowTextA(box, caption, sizeof caption);
    auto icon = reinterpret_cast<HICON>(SendDlgItemMessageA(box, 0x0440, STM_GETICON, 0, 0));
    g_boxes.push_back(
        {text, caption, GetWindow(box, GW_OWNER), icon && icon == LoadIconA(nullptr, IDI_HAND)});
    // Posted, not sent: the callback returns before the box handles its OK.
    PostMessageA(box, WM_COMMAND, IDOK, 0);
  }
}

}  // namespace

std::vector<HWND> ThreadWindows(const char *cls) {
  ClassSearch s{cls, {}};
  EnumThreadWindows(GetCurrentThreadId(), FindClassProc, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

std::vector<SeenBox> WithMessageBoxes(const std::function<void()> &command) {
  g_boxes.clear();
  // Without a window the id passed is ignored; KillTimer needs the one returned.
  UINT_PTR timer = SetTimer(nullptr, 0, 100, CloseMessageBoxes);
  command();
  KillTimer(nullptr, timer);
  return g_boxes;
}
