#include "window/Unit1.h"

#include <vector>

#include "res/resource.h"
#include "window/About.h"
#include "window/OptionDlg.h"

using namespace vcl;

RECT WorkArea = {0, 0, 0, 0};
bool UseXPImages = false;
TGdiObject<HBITMAP> OptionGlyphs[3];
const int GlyphIndexes[3] = {4, 9, 10};

TForm1 *Form1 = nullptr;

// Owned by the application window, which carries the taskbar button.
TForm1::TForm1() : TForm(Application->Handle()) {
  SetText("Arclume");
  SetBounds(197, 121, 560, 377);

  ImageList1.LoadStrip(Application->Instance(), IDB_IMAGELIST1);
  ImageList2.LoadStrip(Application->Instance(), IDB_IMAGELIST2);
  ImageList3.LoadStrip(Application->Instance(), IDB_IMAGELIST3);

  ToolBar1 = std::make_unique<TToolBar>(this);
  ToolBar1->Align = alTop;
  ToolBar1->SetImages(ImageList1.Handle());
  CloseBtn = ToolBar1->AddButton("Close", 3, ID_CLOSE);
  CloseBtn->Hint = "アプリケーションを終了します。";
  ToolButton1 = ToolBar1->AddSeparator(8);
  OpenBtn = ToolBar1->AddButton("Open", 4, ID_OPEN);
  SaveBtn = ToolBar1->AddButton("Save", 5, ID_SAVE);
  ToolButton2 = ToolBar1->AddSeparator(8);
  EnvBtn = ToolBar1->AddButton("Env", 6, ID_ENV);
  ToolButton3 = ToolBar1->AddSeparator(8);
  DirUpBtn = ToolBar1->AddButton("Up", 7, ID_DIRUP);
  ToolButton4 = ToolBar1->AddSeparator(8);
  AboutBtn = ToolBar1->AddButton("About", 8, ID_ABOUT);
  ToolBar1->SetButtonEnabled(SaveBtn, false);
  ToolBar1->SetButtonEnabled(DirUpBtn, false);
  ToolBar1->FitHeight();

  StatusBar1 = std::make_unique<TStatusBar>(this);
  StatusBar1->Align = alBottom;
  StatusBar1->SetHeight(19);
  StatusBar1->SetPanelWidths({200, -1});

  TreeView1 = std::make_unique<TTreeView>(this);
  TreeView1->Align = alLeft;
  TreeView1->SetImages(ImageList1.Handle());
  SetWindowPos(TreeView1->Handle(), nullptr, 0, 0, 169, 100, SWP_NOMOVE | SWP_NOZORDER);

  Splitter1 = std::make_unique<TSplitter>(this, TreeView1.get());
  Splitter1->Align = alLeft;
  SetWindowPos(Splitter1->Handle(), nullptr, 0, 0, 4, 100, SWP_NOMOVE | SWP_NOZORDER);

  // The column header is the list's child: without WS_CLIPCHILDREN every
  // repaint of the rows paints the header again (under Wine's theme about
  // 12 ms, more than the rows themselves).
  ListView1 = std::make_unique<TListView>(
      this, LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS | LVS_OWNERDATA | WS_CLIPCHILDREN,
      LVS_EX_FULLROWSELECT);
  ListView1->Align = alClient;
  ListView1->SetSmallImages(ImageList1.Handle());
  ListView1->AddColumn("名前", 150, LVCFMT_LEFT);
  ListView1->AddColumn("サイズ", 100, LVCFMT_RIGHT);
  ListView1->AddColumn("圧縮率", 50, LVCFMT_RIGHT);
  ListView1->AddColumn("タイプ", 50, LVCFMT_LEFT);

  OpenDialog1 = std::make_unique<TOpenDialog>();
  OpenDialog1->Owner = Handle();
  SBDialog1 = std::make_unique<TSBDialog>(Handle());
  SBDialog1->Options = {biReturnOnlyFSDirs, biNewStyle};

  AddAligned(ToolBar1.get());
  AddAligned(StatusBar1.get());
  AddAligned(TreeView1.get());
  AddAligned(Splitter1.get());
  AddAligned(ListView1.get());
  Realign();

  CloseBtn->OnClick = [this](TWinControl *s) { CloseBtnClick(s); };
  OpenBtn->OnClick = [this](TWinControl *s) { OpenBtnClick(s); };
  SaveBtn->OnClick = [this](TWinControl *s) { SaveBtnClick(s); };
  EnvBtn->OnClick = [this](TWinControl *s) { EnvBtnClick(s); };
  DirUpBtn->OnClick = [this](TWinControl *s) { DirUpBtnClick(s); };
  AboutBtn->OnClick = [this](TWinControl *s) { AboutBtnClick(s); };
  AttachTreeChange();
  TreeView1->OnEnter = [this](TWinControl *s) { TreeView1Enter(s); };
  ListView1->OnChange = [this](TWinControl *s, TListItem *i) { ListView1Change(s, i); };
  ListView1->OnColumnClick = [this](TWinControl *s, int c) { ListView1ColumnClick(s, c); };
  ListView1->OnDblClick = [this](TWinControl *s) { ListView1DblClick(s); };
  ListView1->OnKeyDown = [this](TWinControl *s, WORD key) { ListView1KeyDown(s, key); };
  ListView1->MarkFirstRowOnFocus = true;
  OnClose = [this] { FormClose(); };

  // An error while creating is reported; the window opens all the same.
  Application->Invoke([this] { FormCreate(); });
}

TForm1::~TForm1() {
  Application->Invoke([this] { FormDestroy(); });
}

void TForm1::FormCreate() {
  // 1. Work area of the primary screen.
  if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &WorkArea, 0))
    WorkArea = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  // 2. Plug-in tables and the node collection.
  FSpiExts = std::make_unique<TSpiStrings>();
  FSpiFiles = std::make_unique<TStringList>();
  FNodes = std::make_unique<TTreeNodes>(TreeView1.get());
  // 3. Settings.
  ReadSettings();
  // 4. Registry lines.
  FSpiList = std::make_unique<TStringList>();
  FSpiChanged = false;
  // 5. The alternative image set on NT 5.1 and later (minor version above 0).
  OSVERSIONINFOA vi = {};
  vi.dwOSVersionInfoSize = sizeof vi;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GetVersionExA(&vi);
#pragma GCC diagnostic pop
  UseXPImages =
      vi.dwPlatformId == VER_PLATFORM_WIN32_NT && vi.dwMajorVersion >= 5 && vi.dwMinorVersion > 0;
  // 6. That set in the tree, the list and the toolbar, and its glyphs for
  // the plug-in manager (made once: every later main window finds them).
  if (UseXPImages) {
    TreeView1->SetImages(ImageList2.Handle());
    TreeView1->SetShowLines(false);
    ListView1->SetSmallImages(ImageList2.Handle());
    ToolBar1->SetImages(ImageList2.Handle());
    ToolBar1->SetDisabledImages(ImageList3.Handle());
    for (int i = 0; i < 3; ++i) {
      if (!OptionGlyphs[i]) OptionGlyphs[i] = ImageList2.GetBitmap(GlyphIndexes[i], 8);
    }
  }
  // 7. The registry file, when there is one.
  const std::string spiPath = SpiListPath();
  if (FileExists(spiPath)) FSpiList->LoadFromFile(spiPath);
  // 8. The pattern tables and the open dialog's filter from those lines.
  BuildSpiTables();
  // 9. The system directory.
  UINT n = GetSystemDirectoryA(nullptr, 0);
  std::vector<char> buf(n + 1, '\0');
  GetSystemDirectoryA(buf.data(), n + 1);
  SystemDir = buf.data();
}

void TForm1::FormClose() {
  // 1. Settings: any failure is swallowed (the keys after it stay unwritten).
  try {
    WriteSettings();
  } catch (...) {
  }
  // 2. The registry, only after the plug-in manager's OK; a failure keeps
  // the window open.
  if (FSpiChanged) FSpiList->SaveToFile(SpiListPath());
}

void TForm1::FormDestroy() {
  FSpiList.reset();
  ClearTree();
  FNodes.reset();
  FSpiExts.reset();
  FSpiFiles.reset();
}

void TForm1::CloseBtnClick(TWinControl *) { Close(); }

void TForm1::AboutBtnClick(TWinControl *) { ShowAboutBox(); }
