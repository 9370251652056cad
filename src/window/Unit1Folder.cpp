// Showing one folder of the catalogue in the detail list.
#include "window/CatalogueView.h"
#include "window/Unit1.h"

using namespace vcl;

namespace {

// The ratio column: packed size as a share of the size. An entry of size 0
// has no ratio, so the column stays empty.
std::string RatioText(const ArcFileList *e) {
  if (e->FileSize == 0) return std::string();
  return Format("%.1f%%",
                static_cast<double>(e->PackedSize) / static_cast<double>(e->FileSize) * 100.0);
}

}  // namespace

void TForm1::TreeView1Change(TWinControl *, TTreeNode *node) {
  if (!node) return;
  ToolBar1->SetButtonEnabled(DirUpBtn, node->Level() > 0);
  {
    // Left in reverse order: the cursor comes back, then the update ends.
    TUpdateBracket<TListView> update(*ListView1);
    THourGlass hourGlass;
    ListView1->Clear();
    const TArcList *entries = NodeEntries(node);
    ListView1->SetCapacity(node->Count() + (entries ? entries->Count() : 0));
    for (TTreeNode *child = node->getFirstChild(); child; child = node->GetNextChild(child)) {
      TListItem *row = ListView1->Add();
      row->SetCaption(child->Text());
      row->SetImageIndex(FolderImage);
      row->SubItems = {"", "", "-dir-"};
    }
    FDirSize = 0;
    if (entries) {
      for (int i = 0; i < entries->Count(); ++i) {
        const ArcFileList *e = entries->Items(i);
        TListItem *row = ListView1->Add();
        row->SetCaption(e->FileName);
        row->SetImageIndex(-1);
        row->SubItems = {Format("%.0n", static_cast<double>(e->FileSize)), RatioText(e), e->Method};
        row->Data = i;
        FDirSize += e->FileSize;
      }
      FSortDesc = false;
    }
  }
  FDirPath = GetNodePath(node);
  ShowFolderSummary();
}

void TForm1::ShowFolderSummary() {
  StatusBar1->SetPanelText(1, Format("%s [%d Files (%.n Byte)]", FDirPath.c_str(),
                                     ListView1->Count(), static_cast<double>(FDirSize)));
}

std::string TForm1::GetNodePath(TTreeNode *node) const {
  std::string path;
  TTreeNode *root = TreeView1->Items()->GetFirstNode();
  while (node && node != root) {
    path = node->Text() + "\\" + path;
    node = node->Parent();
  }
  return path;
}

void TForm1::TreeView1Enter(TWinControl *) {
  // Until an archive is open no folder is shown, and there is nothing to sum
  // up: the focus the tree gets at start leaves both panels empty.
  if (!TreeView1->Selected()) return;
  ShowFolderSummary();
}

void TForm1::ListView1Change(TWinControl *, TListItem *) {
  TTreeNode *node = TreeView1->Selected();
  if (!node || ListView1->Count() == 0) return;
  const TArcList *entries = NodeEntries(node);
  if (!entries) return;
  int selected = 0;
  int64_t sum = 0;
  TListItem *only = nullptr;
  // Only selected rows count; the control hands them out in list order.
  for (int i = ListView1->NextSelected(); i >= 0; i = ListView1->NextSelected(i)) {
    TListItem *row = ListView1->Item(i);
    ++selected;
    only = row;
    if (row->ImageIndex() != FolderImage)
      sum += entries->Items(static_cast<int>(row->Data))->FileSize;
  }
  if (selected == 1) {
    if (only->ImageIndex() == FolderImage)
      StatusBar1->SetPanelText(1, FDirPath + only->Caption());
    else
      StatusBar1->SetPanelText(1, Format("%s%s [%s Byte]", FDirPath.c_str(),
                                         only->Caption().c_str(), only->SubItems[0].c_str()));
  } else {
    StatusBar1->SetPanelText(1, Format("%s [%d/%d Files (%.0n Byte)]", FDirPath.c_str(), selected,
                                       ListView1->Count(), static_cast<double>(sum)));
  }
}

void TForm1::ListView1ColumnClick(TWinControl *, int column) {
  if (column != 0) return;
  const TCaptionSortKeys keys(*ListView1);
  if (FSortDesc)
    ListView1->CustomSort(
        [&keys](TListItem *a, TListItem *b) { return CompareByNameDesc(a, b, keys); });
  else
    ListView1->CustomSort(
        [&keys](TListItem *a, TListItem *b) { return CompareByName(a, b, keys); });
  FSortDesc = !FSortDesc;
}

void TForm1::ListView1DblClick(TWinControl *) {
  TListItem *row = ListView1->Selected();
  TTreeNode *node = TreeView1->Selected();
  if (!row || row->ImageIndex() != FolderImage || !node) return;
  if (TTreeNode *child = ChildFolder(node, row->Caption())) TreeView1->SetSelected(child);
}

void TForm1::ListView1KeyDown(TWinControl *sender, WORD key) {
  // The keys of a file browser: Enter opens a folder row as a double-click
  // does (a file row has nothing to open), Backspace goes up as Up does.
  if (key == VK_RETURN)
    ListView1DblClick(sender);
  else if (key == VK_BACK)
    DirUpBtnClick(sender);
}

void TForm1::DirUpBtnClick(TWinControl *) {
  TTreeNode *node = TreeView1->Selected();
  if (node && node->Level() != 0) TreeView1->SetSelected(node->Parent());
}
