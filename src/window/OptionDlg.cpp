// The plug-in manager.
#include "window/OptionDlg.h"

#include <vector>

#include "plugins/Plugin.h"
#include "res/resource.h"
#include "window/Unit1.h"

using namespace vcl;

std::string SystemDir;

std::function<void(TOptionDlg &)> TOptionDlg::OnShown;

namespace {

// Posted when the dialog is shown, so it arrives once the modal loop runs.
constexpr UINT kShownMessage = WM_APP + 0x230;

}  // namespace

// ---------------------------------------------------------------------------
// TOptionDlg

TOptionDlg::TOptionDlg(HWND owner)
    : TForm(owner, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, WS_EX_DLGMODALFRAME) {
  SetText("オプション設定");
  SetClientSize(352, 214);

  // The form's own glyphs: add, delete, configure.
  TImageList glyphs;
  glyphs.LoadStrip(Application->Instance(), IDB_SPEEDGLYPHS);

  SpeedButton1 = std::make_unique<TSpeedButton>(this);
  SpeedButton1->SetBounds(8, 4, 23, 22);
  SpeedButton1->SetHint("spi Read|spiの情報を読み込み、リストに追加します。");
  SpeedButton2 = std::make_unique<TSpeedButton>(this);
  SpeedButton2->SetBounds(32, 4, 23, 22);
  SpeedButton2->SetHint("削除|選択したspiをリストから削除します。");
  SpeedButton3 = std::make_unique<TSpeedButton>(this);
  SpeedButton3->SetBounds(56, 4, 23, 22);
  SpeedButton3->SetHint("spi環境設定|spiの環境設定ダイアログを表示します。");
  // A strip with fewer than three pictures is not used at all, so the buttons never get a partial
  // set.
  if (glyphs.Count() >= 3) {
    SpeedButton1->SetGlyph(glyphs.GetBitmap(0, 24));
    SpeedButton2->SetGlyph(glyphs.GetBitmap(1, 24));
    SpeedButton3->SetGlyph(glyphs.GetBitmap(2, 24));
  }

  // Created in tab order: OK, Cancel, the list.
  OKBtn = std::make_unique<TButton>(this, "OK", IDOK);
  OKBtn->SetBounds(103, 184, 75, 25);
  OKBtn->ModalResult = mrOk;
  CancelBtn = std::make_unique<TButton>(this, "キャンセル", IDCANCEL);
  CancelBtn->SetBounds(183, 184, 75, 25);
  CancelBtn->ModalResult = mrCancel;
  CancelBtn->SetDefault(true);

  // The delete, configure and drop handlers each act on the one selected row, which is why the
  // list is limited to single selection.
  ListView1 = std::make_unique<TListView>(
      this, LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER | LVS_EDITLABELS,
      LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  ListView1->SetBounds(4, 28, 345, 150);
  ListView1->AddColumn("説明", 120);
  ListView1->AddColumn("拡張子", 52);
  ListView1->AddColumn("Susie 32bit plug-in", 0);
  // The last column takes the rest of the width, at least its header's.
  ListView1->SetColumnWidth(2, LVSCW_AUTOSIZE_USEHEADER);
  ListView1->DragMode = dmAutomatic;

  OpenDialog1 = std::make_unique<TOpenDialog>();
  OpenDialog1->Filter = "Susie 32bit plug-in|ax*.spi";
  OpenDialog1->Title = "Susie 32bit plug-in の選択";
  OpenDialog1->Owner = Handle();

  // The Cancel button has the focus when the dialog opens.
  SetActiveControl(CancelBtn.get());

  SpeedButton1->OnClick = [this](TWinControl *s) { SpeedButton1Click(s); };
  SpeedButton2->OnClick = [this](TWinControl *s) { SpeedButton2Click(s); };
  SpeedButton3->OnClick = [this](TWinControl *s) { SpeedButton3Click(s); };
  ListView1->OnDragOver = [this](TWinControl *s, TWinControl *src, int x, int y, TDragState st,
                                 bool &accept) { ListView1DragOver(s, src, x, y, st, accept); };
  ListView1->OnDragDrop = [this](TWinControl *s, TWinControl *src, int x, int y) {
    ListView1DragDrop(s, src, x, y);
  };

  // Comes last because FormCreate replaces glyphs on the buttons made above; run earlier, it would
  // find no buttons or have its pictures overwritten by the strip's.
  Application->Invoke([this] { FormCreate(); });
}

TOptionDlg::~TOptionDlg() = default;

bool TOptionDlg::WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) {
  switch (msg) {
    case WM_SHOWWINDOW:
      // wp is nonzero when the window is being shown and zero when it is being hidden, so hiding
      // posts nothing.
      if (wp) PostMessageA(hwnd_, kShownMessage, 0, 0);
      break;
    case kShownMessage:
      if (OnShown) OnShown(*this);
      *result = 0;
      return true;
    default:
      break;
  }
  return TForm::WndProc(msg, wp, lp, result);
}

TListItem *TOptionDlg::AddRow(const SpiRow &row) {
  TListItem *item = ListView1->Add();
  item->SetCaption(row.description);
  // The order is fixed: patterns in sub-item 0, location in sub-item 1. RowAt, the configure
  // button and the drop handler read them by these positions.
  item->SubItems = {row.patterns, row.location};
  item->SetChecked(row.enabled);
  return item;
}

SpiRow TOptionDlg::RowAt(int index) const {
  TListItem *item = ListView1->Item(index);
  SpiRow row;
  row.description = item->Caption();
  // at() throws when a row lacks the sub-item, so rows must be filled the way AddRow does it.
  row.patterns = item->SubItems.at(0);
  row.location = item->SubItems.at(1);
  row.enabled = item->Checked();
  return row;
}

void TOptionDlg::FormCreate() {
  // Without these images the buttons keep the glyphs the constructor gave them.
  if (!UseXPImages) return;
  TSpeedButton *buttons[3] = {SpeedButton1.get(), SpeedButton2.get(), SpeedButton3.get()};
  for (int i = 0; i < 3; ++i) {
    // Each picture is replaced on its own; an empty entry leaves that button's glyph alone. The
    // button gets a copy, because its wrapper takes ownership of the handle while OptionGlyphs
    // keeps the original.
    if (OptionGlyphs[i])
      buttons[i]->SetGlyph(TGdiObject<HBITMAP>(static_cast<HBITMAP>(
          CopyImage(OptionGlyphs[i].get(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION))));
  }
}

// Add: reads a plug-in's pattern lists and descriptions into new rows.
void TOptionDlg::SpeedButton1Click(TWinControl *) {
  const std::string exeDir = ExtractFileDir(ApplicationExeName());
  // The dialog object is reused for every add, so the folder is set again and the last chosen name
  // cleared each time.
  OpenDialog1->InitialDir = exeDir;
  OpenDialog1->FileName.clear();
  if (!OpenDialog1->Execute()) return;
  const std::string chosen = OpenDialog1->FileName;
  // The system finds a bare DLL name in exactly these two directories.
  const std::string dir = ExtractFileDir(chosen);
  // Case is ignored for ASCII letters. With C:\Windows\System32 as SystemDir,
  // C:\Windows\system32\axa.spi is stored as axa.spi, while D:\p\axa.spi keeps its full path.
  const std::string location = CompareText(dir, SystemDir) == 0 || CompareText(dir, exeDir) == 0
                                   ? ExtractFileName(chosen)
                                   : chosen;
  TSpiLibrary library(location);
  if (!library) return;
  auto getPluginInfo = library.Proc<spi::GetPluginInfoFn>("GetPluginInfo");
  // GetArchiveInfo is only looked up, not called: a plug-in that lacks it cannot list an archive,
  // and no row is added for it.
  if (!library.Proc<spi::GetArchiveInfoFn>("GetArchiveInfo") || !getPluginInfo) return;
  // One byte more than the plug-in may fill, so the text always ends.
  char buffer[513] = {};
  // The plug-in's texts come in pairs from number 2: the even number gives the patterns, the next
  // odd one the description. Numbers 2 and 3 make the first row, 4 and 5 the second, so one
  // plug-in may add several rows. The first call that returns 0 ends the loop, and a pair without
  // its description adds nothing.
  for (int n = 2;; n += 2) {
    if (getPluginInfo(n, buffer, 512) == 0) break;
    // Converted before the next call, which writes the description into the same buffer.
    const std::string patterns = SpiPatternsFromInfo(buffer);
    if (getPluginInfo(n + 1, buffer, 512) == 0) break;
    SpiRow row;
    row.description = buffer;
    row.patterns = patterns;
    row.location = location;
    AddRow(row);
  }
}

// Delete: the selected row goes at once.
void TOptionDlg::SpeedButton2Click(TWinControl *) {
  // Only the row is removed; the plug-in's file is not touched. With no selection the click does
  // nothing.
  if (TListItem *row = ListView1->Selected()) ListView1->Delete(row->Index());
}

// Configure: the selected plug-in's own settings dialog.
void TOptionDlg::SpeedButton3Click(TWinControl *) {
  TListItem *row = ListView1->Selected();
  if (!row) return;
  // Either a bare name or a full path, as the add button stored it; the same text appears in the
  // message when loading fails.
  const std::string location = row->SubItems.at(1);
  TSpiLibrary library(location);
  if (!library) {
    MessageBoxA(Handle(), Format("%s が見つかりません。", location.c_str()).c_str(), "zpx",
                MB_OK | MB_ICONERROR);
    return;
  }
  // A plug-in without this export has no settings dialog to open, and the click then ends quietly.
  if (auto configure = library.Proc<spi::ConfigurationDlgFn>("ConfigurationDlg"))
    configure(Handle(), 1);
}

void TOptionDlg::ListView1DragOver(TWinControl *, TWinControl *source, int, int, TDragState,
                                   bool &accept) {
  // The cast gives null for any source that is not a list view, so such a drag is refused.
  accept = dynamic_cast<TListView *>(source) != nullptr;
}

// A row dropped on another row lands just before it; dropped below the rows,
// it becomes the last.
void TOptionDlg::ListView1DragDrop(TWinControl *, TWinControl *, int x, int y) {
  // The moved row is taken from the selection, not from the source argument.
  TListItem *dragged = ListView1->Selected();
  if (!dragged) return;
  TListItem *target = ListView1->GetItemAt(x, y);
  // Dropping a row on itself must stop here, before a second copy is inserted.
  if (target == dragged) return;
  TUpdateBracket<TListView> bracket(*ListView1);
  // The move is a copy followed by a delete, so for a moment the row is in the list twice. The
  // caption, check mark and both sub-items have to be carried over by hand; a new column would
  // need its own line here.
  TListItem *moved = target ? ListView1->Insert(target->Index()) : ListView1->Add();
  moved->SetCaption(dragged->Caption());
  moved->SetChecked(dragged->Checked());
  moved->SubItems.push_back(dragged->SubItems.at(0));
  moved->SubItems.push_back(dragged->SubItems.at(1));
  // The index is asked for only now, since the insertion may have shifted the row. With rows A, B,
  // C and C dropped on A, the copy takes 0 and the old C moves from 2 to 3.
  ListView1->Delete(dragged->Index());
}
