#include "tests/app_harness.h"

#include <algorithm>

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
  RemoveSettings();
  WriteSpiList(spiLines);
  TakeExceptions();
  form_ = std::make_unique<TForm1>();
  auto open = std::make_unique<ScriptedOpenDialog>();
  open->Filter = form_->OpenDialog1->Filter;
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
  form_.reset();
  RemoveSpiList();
  RemoveSettings();
  Pump();
}

void MainWindow::Open(const std::wstring &path) {
  open_->AnswerW = path;
  for (SeenBox &b : WithMessageBoxes([&] { Press(form_->OpenBtn); })) openBoxes_.push_back(b);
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

std::string PanelText(TForm1 &f, int panel) { return f.StatusBar1->PanelText(panel); }

static std::string TreeItemText(HWND tree, HTREEITEM item) {
  char buf[512] = {};
  TVITEMA it = {};
  it.mask = TVIF_TEXT | TVIF_HANDLE;
  it.hItem = item;
  it.pszText = buf;
  it.cchTextMax = sizeof buf;
  SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
  return buf;
}

static void CollectTree(HWND tree, HTREEITEM item, int depth, std::vector<std::string> *out) {
  for (; item; item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT,
                                                               reinterpret_cast<LPARAM>(item)))) {
    out->push_back(std::string(depth * 2, ' ') + TreeItemText(tree, item));
    CollectTree(tree,
                reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD,
                                                         reinterpret_cast<LPARAM>(item))),
                depth + 1, out);
  }
}

std::vector<std::string> TreeLines(TForm1 &f) {
  std::vector<std::string> lines;
  HWND tree = f.TreeView1->Handle();
  CollectTree(tree, reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)),
              0, &lines);
  return lines;
}

std::string SelectedNodeText(TForm1 &f) {
  HWND tree = f.TreeView1->Handle();
  auto item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
  return item ? TreeItemText(tree, item) : "<none>";
}

std::string ListItemText(HWND list, int row, int sub) {
  char buf[1024] = {};
  LVITEMA it = {};
  it.iSubItem = sub;
  it.pszText = buf;
  it.cchTextMax = sizeof buf;
  SendMessageA(list, LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(&it));
  return buf;
}

std::string RowText(TForm1 &f, int row) {
  HWND list = f.ListView1->Handle();
  return ListItemText(list, row, 0) + "|" + ListItemText(list, row, 1) + "|" +
         ListItemText(list, row, 2) + "|" + ListItemText(list, row, 3);
}

std::vector<std::string> RowCaptions(TForm1 &f) {
  std::vector<std::string> out;
  HWND list = f.ListView1->Handle();
  int n = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) out.push_back(ListItemText(list, i, 0));
  return out;
}

int RowImage(TForm1 &f, int row) {
  LVITEMA it = {};
  it.mask = LVIF_IMAGE;
  it.iItem = row;
  SendMessageA(f.ListView1->Handle(), LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
  return it.iImage;
}

bool SelectFolder(TForm1 &f, const std::vector<std::string> &path) {
  TTreeNode *node = f.TreeView1->Items()->GetFirstNode();
  for (const std::string &name : path) {
    TTreeNode *next = ChildFolder(node, name);
    if (!next) return false;
    node = next;
  }
  SendMessageA(f.TreeView1->Handle(), TVM_SELECTITEM, TVGN_CARET,
               reinterpret_cast<LPARAM>(node->ItemId()));
  Pump();
  return true;
}

void SelectRows(TForm1 &f, const std::vector<int> &rows) {
  HWND list = f.ListView1->Handle();
  LVITEMA clear = {};
  clear.stateMask = LVIS_SELECTED;
  SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
  for (int r : rows) {
    LVITEMA it = {};
    it.stateMask = LVIS_SELECTED;
    it.state = LVIS_SELECTED;
    SendMessageA(list, LVM_SETITEMSTATE, r, reinterpret_cast<LPARAM>(&it));
  }
  Pump();
}

void ClickColumn(TForm1 &f, int column) {
  NMLISTVIEW nm = {};
  nm.hdr.hwndFrom = f.ListView1->Handle();
  nm.hdr.idFrom = 0;
  nm.hdr.code = LVN_COLUMNCLICK;
  nm.iItem = -1;
  nm.iSubItem = column;
  SendMessageA(f.Handle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
  Pump();
}

void DoubleClickList(TForm1 &f) {
  NMITEMACTIVATE nm = {};
  nm.hdr.hwndFrom = f.ListView1->Handle();
  nm.hdr.code = NM_DBLCLK;
  nm.iItem = -1;
  SendMessageA(f.Handle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
  Pump();
}

bool ButtonEnabled(TForm1 &f, TToolButton *b) {
  return SendMessageA(f.ToolBar1->Handle(), TB_ISBUTTONENABLED, b->Id, 0) != 0;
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
  UINT_PTR timer = SetTimer(nullptr, 0, 100, CloseMessageBoxes);
  command();
  KillTimer(nullptr, timer);
  return g_boxes;
}
