// Extracting selected rows, folders and subtrees through the plug-in.
#include <algorithm>
#include <optional>

#include "plugins/Plugin.h"
#include "shell/Unit1.h"

using namespace vcl;

namespace {

// dir, a "\" unless dir ends in one (or in ":"), and name.
std::string JoinPath(const std::string &dir, const std::string &name) {
  return ExtractFileName(dir).empty() ? dir + name : dir + "\\" + name;
}

// One entry of a Save and the directory it goes to.
struct SaveItem {
  const ArcFileList *entry;
  std::string dir;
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
// the tree's order). A folder whose directory cannot be made is passed over
// with its subtree, its entries' paths added to notExtracted.
void PlanFolder(TTreeNode *node, const std::string &destDir, std::vector<SaveItem> *items,
                std::vector<std::string> *notExtracted);

// Every entry of a folder and its subtree, as the paths they would have had.
void CollectEntries(TTreeNode *node, const std::string &target, std::vector<std::string> *out) {
  if (const TArcList *entries = NodeEntries(node)) {
    for (int i = 0; i < entries->Count(); ++i)
      out->push_back(JoinPath(target, entries->Items(i)->FileName));
  }
  for (TTreeNode *child = node->getFirstChild(); child; child = node->GetNextChild(child)) {
    if (child->Text() != "..") CollectEntries(child, JoinPath(target, child->Text()), out);
  }
}

void PlanFolder(TTreeNode *node, const std::string &destDir, std::vector<SaveItem> *items,
                std::vector<std::string> *notExtracted) {
  std::string target = destDir;
  if (node->Level() > 0) {
    // A ".." folder would name a directory outside the chosen one.
    if (node->Text() == "..") return;
    if (!ExtractFileName(destDir).empty()) target += "\\";
    target += node->Text();
    if (!DirectoryExists(target) && !ForceDirectories(target)) {
      CollectEntries(node, target, notExtracted);
      return;
    }
  }
  if (const TArcList *entries = NodeEntries(node)) {
    for (int i = 0; i < entries->Count(); ++i) items->push_back({entries->Items(i), target});
  }
  for (TTreeNode *child = node->getFirstChild(); child; child = node->GetNextChild(child))
    PlanFolder(child, target, items, notExtracted);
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
  std::vector<SaveItem> items;
  if (ListView1->Focused()) {
    if (ListView1->SelCount() == 0) return;
    SBDialog1->Caption = "ファイル保存先を選択してください";
    if (!SBDialog1->Execute()) return;
    busy.emplace();
    TTreeNode *node = TreeView1->Selected();
    const TArcList *entries = node ? NodeEntries(node) : nullptr;
    const int count = ListView1->Count();
    for (int i = 0; i < count; ++i) {
      TListItem *row = ListView1->Item(i);
      if (!row->Selected()) continue;
      if (row->ImageIndex() != FolderImage) {
        if (!entries) throw EListError::OutOfRange(static_cast<int>(row->Data));
        items.push_back({entries->Items(static_cast<int>(row->Data)), SBDialog1->Directory});
      } else if (node) {
        for (TTreeNode *child = node->getFirstChild(); child; child = node->GetNextChild(child)) {
          if (child->Text() == row->Caption()) {
            PlanFolder(child, SBDialog1->Directory, &items, &FNotExtracted);
            break;
          }
        }
      }
    }
  } else {
    TTreeNode *node = TreeView1->Selected();
    if (!node) return;
    SBDialog1->Caption = "フォルダ保存先を選択してください";
    if (!SBDialog1->Execute()) return;
    busy.emplace();
    PlanFolder(node, SBDialog1->Directory, &items, &FNotExtracted);
  }
  SortToArchiveOrder(&items);
  // One load of the plug-in more, from the first entry to the last: each
  // entry still loads, calls and frees it, but the plug-in stays mapped in
  // between, with what it keeps between calls (the archive open, its
  // directory, the decoder's place). Freed when the walk ends, whichever
  // way: outside a Save no plug-in stays loaded.
  const TSpiLibrary held = LoadPluginFor(FArcFile, *FSpiExts, *FSpiFiles);
  for (const SaveItem &item : items) ExtractEntry(item.entry, item.dir);
}

void TForm1::ExtractFolder(TTreeNode *node, const std::string &destDir) {
  std::vector<SaveItem> items;
  PlanFolder(node, destDir, &items, &FNotExtracted);
  SortToArchiveOrder(&items);
  for (const SaveItem &item : items) ExtractEntry(item.entry, item.dir);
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
