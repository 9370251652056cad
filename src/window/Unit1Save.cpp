// Extracting selected rows, folders and subtrees through the plug-in.
#include <algorithm>
#include <deque>
#include <optional>

#include "plugins/Plugin.h"
#include "shell/Unit1.h"

using namespace vcl;

namespace {

// One entry of a Save and the directory it goes to; `blocked` when that
// directory could not be made (the entry is only reported). The directory is
// one of the plan's, shared by the entries of a folder: a copy per entry
// would cost a Save of a million members some hundred MB.
struct SaveItem {
  const ArcFileList *entry;
  const std::string *dir;
  bool blocked;
};

// A Save's entries and the directories they go to (a deque: the items keep
// pointers into it as it grows).
struct SavePlan {
  std::vector<SaveItem> items;
  std::deque<std::string> dirs;
};

// A Save writes its entries in archive order (by Position, which every
// plug-in we know gives in the order of the listing), whatever order the
// rows are shown in: a solid archive decodes from the start of its block, so
// an entry taken before one it has already passed costs a decode from the
// start (a reverse-sorted Save of a solid 7z, 40 times the time of archive
// order). Entries of one position keep the walk's order.
void SortToArchiveOrder(std::vector<SaveItem> *items) {
  std::stable_sort(items->begin(), items->end(), [](const SaveItem &a, const SaveItem &b) {
    return a.entry->Position < b.entry->Position;
  });
}

// The entries of a folder and its subtree with their directories, made on
// the way (the entries of a folder before its sub-folders, the sub-folders in
// the tree's order). Below a folder whose directory cannot be made nothing
// is made, and the entries are marked blocked.
void PlanFolder(TTreeNode *node, const std::string &destDir, SavePlan *plan, bool blocked = false) {
  std::string target = destDir;
  if (node->Level() > 0) {
    // A ".." folder would name a directory outside the chosen one.
    if (node->Text() == "..") return;
    target = JoinPath(destDir, node->Text());
    blocked = blocked || (!DirectoryExists(target) && !ForceDirectories(target));
  }
  if (const TArcList *entries = NodeEntries(node)) {
    plan->dirs.push_back(target);
    for (int i = 0; i < entries->Count(); ++i)
      plan->items.push_back({entries->Items(i), &plan->dirs.back(), blocked});
  }
  for (TTreeNode *child = node->getFirstChild(); child; child = node->GetNextChild(child))
    PlanFolder(child, target, plan, blocked);
}

// Each entry by its own ExtractEntry; the blocked ones only reported, in
// their place, so the message lists them in archive order with the rest.
void ExtractItems(TForm1 &form, const std::vector<SaveItem> &items,
                  std::vector<std::string> *notExtracted) {
  for (const SaveItem &item : items) {
    if (item.blocked)
      notExtracted->push_back(JoinPath(*item.dir, item.entry->FileName));
    else
      form.ExtractEntry(item.entry, *item.dir);
  }
}

// The walk takes no messages until it ends: the window is painted whole once
// before it, or it shows the closed folder browser over it all that time.
void PaintBeforeTheWalk(HWND form) {
  RedrawWindow(form, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

}  // namespace

std::string ExtractionFailureText(const std::vector<std::string> &paths) {
  const size_t shown = 5;
  std::string text =
      Format("%d 個のファイルを展開できませんでした。\r\n", static_cast<int>(paths.size()));
  for (size_t i = 0; i < paths.size() && i < shown; ++i) text += "\r\n" + paths[i];
  if (paths.size() > shown)
    text += Format("\r\nほか %d 個", static_cast<int>(paths.size() - shown));
  return text;
}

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
    // The selected files' directory (a deque's elements stay where they
    // are as it grows at its ends).
    plan.dirs.push_back(SBDialog1->Directory);
    const std::string &chosen = plan.dirs.back();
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
        if (TTreeNode *child = ChildFolder(node, row->Caption()))
          PlanFolder(child, SBDialog1->Directory, &plan);
      }
    }
  } else {
    TTreeNode *node = TreeView1->Selected();
    if (!node) return;
    SBDialog1->Caption = "フォルダ保存先を選択してください";
    if (!SBDialog1->Execute()) return;
    PaintBeforeTheWalk(Handle());
    busy.emplace();
    PlanFolder(node, SBDialog1->Directory, &plan);
  }
  SortToArchiveOrder(&plan.items);
  // One load of the plug-in more, from the first entry to the last: each
  // entry still loads, calls and frees it, but the plug-in stays mapped in
  // between, with what it keeps between calls (the archive open, its
  // directory, the decoder's place). Freed when the walk ends, whichever
  // way: outside a Save no plug-in stays loaded.
  const TSpiLibrary held = LoadPluginFor(FArcFile, *FSpiExts, *FSpiFiles);
  ExtractItems(*this, plan.items, &FNotExtracted);
}

void TForm1::ExtractFolder(TTreeNode *node, const std::string &destDir) {
  SavePlan plan;
  PlanFolder(node, destDir, &plan);
  SortToArchiveOrder(&plan.items);
  ExtractItems(*this, plan.items, &FNotExtracted);
}

void TForm1::ExtractEntry(const ArcFileList *entry, const std::string &destDir) {
  if (!ExtractOne(entry, destDir)) FNotExtracted.push_back(JoinPath(destDir, entry->FileName));
}

bool TForm1::ExtractOne(const ArcFileList *entry, const std::string &destDir) {
  THourGlass hourGlass;
  const TSpiLibrary plugin = LoadPluginFor(FArcFile, *FSpiExts, *FSpiFiles);
  auto getFile = plugin.Proc<spi::GetFileFn>("GetFile");
  if (!getFile) return false;
  std::string dest = destDir;
  return getFile(FArcFile.c_str(), static_cast<LONG_PTR>(entry->Position), &dest[0], 0, nullptr,
                 0) == 0;
}
