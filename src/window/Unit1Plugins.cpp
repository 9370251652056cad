// The registry's tables and the plug-in manager behind Env.
#include "plugins/Registry.h"
#include "window/OptionDlg.h"
#include "window/Unit1.h"

using namespace vcl;

void TForm1::BuildSpiTables() {
  OpenDialog1->Filter = ::BuildSpiTables(*FSpiList, FSpiExts.get(), FSpiFiles.get());
}

void TForm1::EnvBtnClick(TWinControl *) {
  if (!FSpiList) return;
  auto dlg = std::make_unique<TOptionDlg>(Handle());

  // Centred on the mouse pointer, then kept inside the work area; the right
  // and bottom edges win over the left and top ones.
  POINT cursor = {0, 0};
  GetCursorPos(&cursor);
  const int width = dlg->Width();
  const int height = dlg->Height();
  int top = cursor.y - height / 2;
  int left = cursor.x - width / 2;
  if (left < WorkArea.left) left = WorkArea.left;
  if (top < WorkArea.top) top = WorkArea.top;
  if (left + width > WorkArea.right) left = WorkArea.right - width;
  if (top + height > WorkArea.bottom) top = WorkArea.bottom - height;
  dlg->SetBounds(left, top, width, height);

  for (int i = 0; i < FSpiList->Count(); ++i) {
    SpiRow row;
    if (SpiRowFromLine(FSpiList->Strings(i), &row)) dlg->AddRow(row);
  }

  if (dlg->ShowModal() != mrOk) return;

  FSpiList->Clear();
  for (int i = 0; i < dlg->ListView1->Count(); ++i) {
    const SpiRow row = dlg->RowAt(i);
    if (!row.description.empty()) FSpiList->Add(SpiLineFromRow(row));
  }
  BuildSpiTables();
  FSpiChanged = true;
}
