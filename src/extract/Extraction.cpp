// Extracting selected rows, folders and subtrees through the plug-in.
#include "plugins/Plugin.h"
#include "shell/Unit1.h"

using namespace vcl;

namespace {

// dir, a "\" unless dir ends in one (or in ":"), and name.
std::string JoinPath(const std::string &dir, const std::string &name) {
  return ExtractFileName(dir).empty() ? dir + name : dir + "\\" + name;
}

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
  if (ListView1->Focused()) {
    if (ListView1->SelCount() == 0) return;
    SBDialog1->Caption = "ファイル保存先を選択してください";
    if (!SBDialog1->Execute()) return;
    PaintBeforeTheWalk(Handle());
    // One hourglass for the whole walk: every entry shows it, and the
    // default cursor comes back once, at the end.
    THourGlass busy;
    TTreeNode *node = TreeView1->Selected();
    const TArcList *entries = node ? NodeEntries(node) : nullptr;
    const int count = ListView1->Count();
    for (int i = 0; i < count; ++i) {
      TListItem *row = ListView1->Item(i);
      if (!row->Selected()) continue;
      if (row->ImageIndex() != FolderImage) {
        if (!entries) throw EListError::OutOfRange(static_cast<int>(row->Data));
        ExtractEntry(entries->Items(static_cast<int>(row->Data)), SBDialog1->Directory);
      } else if (node) {
        for (TTreeNode *child = node->getFirstChild(); child; child = node->GetNextChild(child)) {
          if (child->Text() == row->Caption()) {
            ExtractFolder(child, SBDialog1->Directory);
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
    PaintBeforeTheWalk(Handle());
    THourGlass busy;
    ExtractFolder(node, SBDialog1->Directory);
  }
}

void TForm1::ExtractFolder(TTreeNode *node, const std::string &destDir) {
  std::string target = destDir;
  if (node->Level() > 0) {
    // A ".." folder would name a directory outside the chosen one.
    if (node->Text() == "..") return;
    if (!ExtractFileName(destDir).empty()) target += "\\";
    target += node->Text();
    if (!DirectoryExists(target) && !ForceDirectories(target)) {
      CollectEntries(node, target, &FNotExtracted);
      return;
    }
  }
  if (const TArcList *entries = NodeEntries(node)) {
    for (int i = 0; i < entries->Count(); ++i) ExtractEntry(entries->Items(i), target);
  }
  for (TTreeNode *child = node->getFirstChild(); child; child = node->GetNextChild(child))
    ExtractFolder(child, target);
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
