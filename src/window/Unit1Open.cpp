// The open: the chosen archive's catalogue read and shown as the folder tree.
#include "browse/ArchivePath.h"
#include "browse/Catalogue.h"
#include "vcl/Handles.h"
#include "window/Unit1.h"

using namespace vcl;

void TForm1::OpenBtnClick(TWinControl *) {
  OpenDialog1->InitialDir = ExtractFileDir(FArcFile);
  if (!OpenDialog1->Execute()) return;
  const TArchivePath chosen = OpenDialog1->WideFileName.empty()
                                  ? TArchivePath{OpenDialog1->FileName, OpenDialog1->FileName}
                                  : ArchivePathFor(OpenDialog1->WideFileName);
  // A path with no form the ANSI calls can open is still shown and kept (the
  // next open dialog starts near it); the open then stops before any file
  // call, with its message.
  FArcFile = chosen.Path.empty() ? chosen.Shown : chosen.Path;
  FArcName = chosen.Shown;
  ToolBar1->SetButtonEnabled(DirUpBtn, false);
  FOpenFailure.clear();
  {
    // Save follows the packed total, also when the open fails; an error is
    // reported after that.
    Finally saveState([this] { ToolBar1->SetButtonEnabled(SaveBtn, FArcSize > 0); });
    if (chosen.Path.empty())
      FOpenFailure = OpenFailureText(TOpenFailure::NoAnsiPath, FArcName, "", 0);
    OpenArchive();
  }
  // Told once the window shows what the open left: the bare root.
  if (!FOpenFailure.empty())
    MessageBoxA(Handle(), FOpenFailure.c_str(), "Arclume", MB_OK | MB_ICONERROR);
}

void TForm1::OpenArchive() {
  ClearTree();
  int count = 0;
  FArcSize = 0;
  TreeView1->OnChange = nullptr;
  const std::string shown = FArcName.empty() ? FArcFile : FArcName;
  const std::string name = ExtractFileName(shown);
  TTreeNode *root = FNodes->Add(nullptr, name, 0, 0);
  Application->ProcessMessages();
  // Left in reverse order: the cursor comes back, then the update ends.
  TUpdateBracket<TTreeNodes> update(*TreeView1->Items());
  THourGlass hourGlass;
  Finally summary([this, &count, root] {
    StatusBar1->SetPanelText(0,
                             Format("%d Files (%.0n Byte)", count, static_cast<double>(FArcSize)));
    StatusBar1->SetPanelText(1, "");
    TreeView1->FullExpand();
    AttachTreeChange();
    TreeView1->SetSelected(root);
  });
  SetText(name + " (" + ExtractFileDir(shown) + ") - Arclume");
  Application->SetTitle(name + " - Arclume");
  // A path the file calls cannot take is not tried (its message is set).
  if (FOpenFailure.empty()) ReadCatalogue(root, &count);
}

void TForm1::ReadCatalogue(TTreeNode *root, int *count) {
  FCatalogue = std::make_unique<TCatalogue>();
  root->Data = std::make_unique<TFolderNode>(&FCatalogue->Root);
  const TCatalogueRead read = ::ReadCatalogue(FArcFile, *FSpiExts, *FSpiFiles, FCatalogue.get());
  // Each way out before the catalogue is read says why, for the message
  // after the open.
  if (!read.Read) {
    FOpenFailure =
        OpenFailureText(read.Why, FArcName.empty() ? FArcFile : FArcName, read.Plugin, read.Code);
    return;
  }
  AddFolderNodes(root, &FCatalogue->Root);
  FArcSize = FCatalogue->PackedSize;
  *count = FCatalogue->Count;
}

void TForm1::AddFolderNodes(TTreeNode *node, TCatalogueFolder *folder) {
  for (const auto &child : folder->Children) {
    TTreeNode *made = FNodes->AddChild(node, child->Name, 1, 2);
    made->Data = std::make_unique<TFolderNode>(child.get());
    AddFolderNodes(made, child.get());
  }
}

void TForm1::ClearTree() {
  // The nodes show the catalogue's folders: they go first, then the
  // catalogue with its members.
  if (!TreeView1->Items()->GetFirstNode()) {
    FCatalogue.reset();
    return;
  }
  {
    // Left in reverse order: the update ends, then the handler comes back.
    Finally reattach([this] { AttachTreeChange(); });
    TUpdateBracket<TTreeNodes> update(*TreeView1->Items());
    TreeView1->OnChange = nullptr;
    TreeView1->Items()->Clear();
  }
  FCatalogue.reset();
}

void TForm1::AttachTreeChange() {
  TreeView1->OnChange = [this](TWinControl *s, TTreeNode *n) { TreeView1Change(s, n); };
}
