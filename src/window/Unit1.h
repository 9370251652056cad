// The main window: toolbar, folder tree, splitter, detail list, status bar.
// Its methods are split over the files of this folder by job: Unit1.cpp
// (creation, closing), Unit1Open.cpp (the open), Unit1Folder.cpp (the folder
// view), Unit1Save.cpp (the Save), Unit1Plugins.cpp (the registry's tables,
// the plug-in manager), Unit1Settings.cpp (the settings file). The work
// without a window is done below, in browse/, extract/ and plugins/, which
// know nothing of this header.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "browse/Catalogue.h"
#include "browse/list.h"
#include "extract/Save.h"
#include "plugins/Plugin.h"
#include "plugins/Registry.h"
#include "vcl/Classes.h"
#include "vcl/ComCtrls.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/Handles.h"
#include "window/CatalogueView.h"
#include "window/SBDlg.h"

// Filled while the main window is created; never changed afterwards.
extern RECT WorkArea;
extern bool UseXPImages;
// The plug-in manager's glyphs of the alternative image set, made from
// ImageList2 on the first creation of a main window that uses that set;
// freed at exit.
extern vcl::TGdiObject<HBITMAP> OptionGlyphs[3];
extern const int GlyphIndexes[3];

class TForm1 : public vcl::TForm {
 public:
  TForm1();
  ~TForm1() override;

  // The image lists come first: the controls that show them are destroyed
  // before them.
  vcl::TImageList ImageList1;
  vcl::TImageList ImageList2;
  vcl::TImageList ImageList3;
  // Components, in the order the form declares them.
  std::unique_ptr<vcl::TToolBar> ToolBar1;
  std::unique_ptr<vcl::TStatusBar> StatusBar1;
  std::unique_ptr<vcl::TTreeView> TreeView1;
  std::unique_ptr<vcl::TSplitter> Splitter1;
  std::unique_ptr<vcl::TListView> ListView1;
  vcl::TToolButton *CloseBtn = nullptr;  // buttons are owned by ToolBar1
  vcl::TToolButton *ToolButton1 = nullptr;
  vcl::TToolButton *OpenBtn = nullptr;
  // Tests may replace the dialogs with their own subclasses.
  std::unique_ptr<vcl::TOpenDialog> OpenDialog1;
  vcl::TToolButton *SaveBtn = nullptr;
  vcl::TToolButton *ToolButton2 = nullptr;
  vcl::TToolButton *DirUpBtn = nullptr;
  std::unique_ptr<TSBDialog> SBDialog1;
  vcl::TToolButton *ToolButton3 = nullptr;
  vcl::TToolButton *EnvBtn = nullptr;
  vcl::TToolButton *ToolButton4 = nullptr;
  vcl::TToolButton *AboutBtn = nullptr;

  // Handlers.
  void FormCreate();
  void FormClose();
  void FormDestroy();
  void CloseBtnClick(vcl::TWinControl *sender);
  void AboutBtnClick(vcl::TWinControl *sender);
  void OpenBtnClick(vcl::TWinControl *sender);
  void SaveBtnClick(vcl::TWinControl *sender);
  void EnvBtnClick(vcl::TWinControl *sender);
  void DirUpBtnClick(vcl::TWinControl *sender);
  void TreeView1Change(vcl::TWinControl *sender, vcl::TTreeNode *node);
  void TreeView1Enter(vcl::TWinControl *sender);
  void ListView1Change(vcl::TWinControl *sender, vcl::TListItem *item);
  void ListView1ColumnClick(vcl::TWinControl *sender, int column);
  void ListView1DblClick(vcl::TWinControl *sender);
  void ListView1KeyDown(vcl::TWinControl *sender, WORD key);

  // Registry.
  void BuildSpiTables();
  // Catalogue.
  void OpenArchive();
  void ClearTree();
  // Folder view.
  std::string GetNodePath(vcl::TTreeNode *node) const;
  // Extraction outside a Save: each entry by its own load of the plug-in,
  // as hosts that load a plug-in per call do (a Save loads it once).
  void ExtractFolder(vcl::TTreeNode *node, const std::string &destDir);
  void ExtractEntry(const ArcFileList *entry, const std::string &destDir);
  // Settings file.
  void ReadSettings();
  void WriteSettings();

  // Private state (public for the tests).
  std::unique_ptr<vcl::TTreeNodes> FNodes;
  // The open archive's catalogue; the tree's folder nodes show its folders.
  std::unique_ptr<TCatalogue> FCatalogue;
  std::string FArcFile;
  // The archive's path as the window shows it (FArcFile may be its short
  // path, the chosen one having characters the code page cannot write).
  std::string FArcName;
  // Why the last open read no catalogue, as the message after it says;
  // empty when it read one (an archive of no members too).
  std::string FOpenFailure;
  int64_t FDirSize = 0;
  int64_t FArcSize = 0;
  std::unique_ptr<TSpiStrings> FSpiExts;
  std::unique_ptr<vcl::TStringList> FSpiFiles;
  std::unique_ptr<vcl::TStringList> FSpiList;
  std::string FDirPath;
  bool FSortDesc = false;
  bool FSpiChanged = false;
  // Where each entry that a Save passed over would have gone, in walk order
  // (told in one message when the walk is over).
  std::vector<std::string> FNotExtracted;

 private:
  void ReadCatalogue(vcl::TTreeNode *root, int *count);
  // The folder's sub-folders as nodes below `node`, and theirs, in the
  // catalogue's order.
  void AddFolderNodes(vcl::TTreeNode *node, TCatalogueFolder *folder);
  void AttachTreeChange();
  // What Save extracts, by the focused pane.
  void SaveSelection();
  void ShowFolderSummary();
};

extern TForm1 *Form1;

// An integer of the settings file: decimal, or hexadecimal after "$", "0x"
// or "0X", optionally signed; `def` for anything else.
int ParseSettingsInt(std::string text, int def);
