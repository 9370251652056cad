// Extracting selected rows, folders and subtrees through the plug-in.
#include "Plugin.h"
#include "Unit1.h"

using namespace vcl;

void TForm1::SaveBtnClick(TWinControl *) {
  if (FArcSize == 0) return;
  if (ListView1->Focused()) {
    if (ListView1->SelCount() == 0) return;
    SBDialog1->Caption = "ファイル保存先を選択してください";
    if (!SBDialog1->Execute()) return;
    TTreeNode *node = TreeView1->Selected();
    auto *entries = node ? static_cast<TArcList *>(node->Data) : nullptr;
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
    if (!DirectoryExists(target) && !ForceDirectories(target)) return;
  }
  if (auto *entries = static_cast<TArcList *>(node->Data)) {
    for (int i = 0; i < entries->Count(); ++i) ExtractEntry(entries->Items(i), target);
  }
  for (TTreeNode *child = node->getFirstChild(); child; child = node->GetNextChild(child))
    ExtractFolder(child, target);
}

void TForm1::ExtractEntry(const ArcFileList *entry, const std::string &destDir) {
  THourGlass hourGlass;
  if (!FileExists(FArcFile)) return;
  int index = FSpiExts->IndexOfFile(FArcFile);
  if (index < 0) return;
  TSpiLibrary plugin(FSpiFiles->Strings(static_cast<int>(FSpiExts->Objects(index))));
  if (!plugin) return;
  auto getFile = plugin.Proc<spi::GetFileFn>("GetFile");
  if (!getFile) return;
  std::string dest = destDir;
  getFile(FArcFile.c_str(), static_cast<LONG_PTR>(entry->Position), &dest[0], 0, nullptr, 0);
}
