// The Save: what the focused pane selects, planned and written by
// extract/ through one load of the archive's plug-in.
#include <optional>

#include "extract/Save.h"
#include "plugins/Plugin.h"
#include "window/Unit1.h"

using namespace vcl;

namespace {

// The walk takes no messages until it ends: the window is painted whole once
// before it, or it shows the closed folder browser over it all that time.
void PaintBeforeTheWalk(HWND form) {
  RedrawWindow(form, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

}  // namespace

void TForm1::SaveBtnClick(TWinControl *) {
  if (FArcSize == 0) return;
  // The walk passes over what it cannot extract and goes on; what was passed
  // over is told once, at the end. An exception ends the walk and is
  // reported on its own.
  FNotExtracted.clear();
  SaveSelection();
  if (!FNotExtracted.empty()) {
    const std::string text = ExtractionFailureText(FNotExtracted);
    FNotExtracted.clear();
    MessageBoxA(Handle(), text.c_str(), "Arclume", MB_OK | MB_ICONERROR);
  }
}

void TForm1::SaveSelection() {
  // One hourglass for the whole walk, from the chosen directory on: every
  // entry shows it, and the default cursor comes back once, at the end.
  std::optional<THourGlass> busy;
  SavePlan plan;
  if (ListView1->Focused()) {
    if (ListView1->SelCount() == 0) return;
    SBDialog1->Caption = "ファイル保存先を選択してください";
    if (!SBDialog1->Execute()) return;
    PaintBeforeTheWalk(Handle());
    busy.emplace();
    // The selected files' directory.
    const std::string &chosen = plan.AddDir(SBDialog1->Directory);
    TTreeNode *node = TreeView1->Selected();
    const TArcList *entries = node ? NodeEntries(node) : nullptr;
    const int count = ListView1->Count();
    for (int i = 0; i < count; ++i) {
      TListItem *row = ListView1->Item(i);
      if (!row->Selected()) continue;
      if (row->ImageIndex() != FolderImage) {
        if (!entries) throw EListError::OutOfRange(static_cast<int>(row->Data));
        plan.items.push_back({entries->Items(static_cast<int>(row->Data)), &chosen, false});
      } else if (node) {
        TTreeNode *child = ChildFolder(node, row->Caption());
        if (const TCatalogueFolder *folder = child ? NodeFolder(child) : nullptr)
          PlanFolder(*folder, SBDialog1->Directory, &plan);
      }
    }
  } else {
    TTreeNode *node = TreeView1->Selected();
    if (!node) return;
    SBDialog1->Caption = "フォルダ保存先を選択してください";
    if (!SBDialog1->Execute()) return;
    PaintBeforeTheWalk(Handle());
    busy.emplace();
    if (const TCatalogueFolder *folder = NodeFolder(node))
      PlanFolder(*folder, SBDialog1->Directory, &plan);
  }
  SortToArchiveOrder(&plan);
  // One load of the plug-in for the whole walk: it stays mapped from the
  // first entry to the last, with what it keeps between calls (the archive
  // open, its directory, the decoder's place). Freed when the walk ends,
  // whichever way: outside a Save no plug-in stays loaded.
  const TSpiLibrary plugin = LoadPluginFor(FArcFile, *FSpiExts, *FSpiFiles);
  ExtractPlan(plan, plugin, FArcFile, &FNotExtracted);
}

void TForm1::ExtractFolder(TTreeNode *node, const std::string &destDir) {
  const TCatalogueFolder *folder = NodeFolder(node);
  if (!folder) return;
  SavePlan plan;
  PlanFolder(*folder, destDir, &plan);
  SortToArchiveOrder(&plan);
  for (const SaveItem &item : plan.items) {
    if (item.blocked)
      FNotExtracted.push_back(JoinPath(*item.dir, item.entry->FileName));
    else
      ExtractEntry(item.entry, *item.dir);
  }
}

void TForm1::ExtractEntry(const ArcFileList *entry, const std::string &destDir) {
  THourGlass hourGlass;
  const TSpiLibrary plugin = LoadPluginFor(FArcFile, *FSpiExts, *FSpiFiles);
  if (!ExtractOne(plugin, FArcFile, *entry, destDir))
    FNotExtracted.push_back(JoinPath(destDir, entry->FileName));
}
