// Reading an archive's member list into the folder tree.
#include <cstring>

#include "browse/ArchivePath.h"
#include "browse/SortKey.h"
#include "plugins/Plugin.h"
#include "shell/Unit1.h"
#include "vcl/Handles.h"

using namespace vcl;

std::string PluginErrorText(int code) {
  switch (code) {
    case spi::SPI_NO_FUNCTION:
      return "その機能はプラグインにありません";
    case spi::SPI_ABORT:
      return "処理が中断されました";
    case spi::SPI_NOT_SUPPORT:
      return "知らない形式です";
    case spi::SPI_OUT_OF_ORDER:
      return "データが壊れています";
    case spi::SPI_NO_MEMORY:
      return "メモリーが足りません";
    case spi::SPI_MEMORY_ERROR:
      return "メモリーのエラーです";
    case spi::SPI_FILE_READ_ERROR:
      return "ファイルを読めません";
    case spi::SPI_WINDOW_ERROR:
      return "予約されたエラー番号です";
    case spi::SPI_OTHER_ERROR:
      return "プラグインの内部エラーです";
    default:
      return "知らないエラー番号です";
  }
}

std::string OpenFailureText(TOpenFailure why, const std::string &archive, const std::string &plugin,
                            int code) {
  std::string text = archive + "\r\n\r\n";
  switch (why) {
    case TOpenFailure::NoFile:
      return text + "ファイルが見つかりません。";
    case TOpenFailure::NoAnsiPath:
      return text + Format(
                        "このファイルのパスはこのシステムの文字コード (コード ページ %u) で"
                        "書けず、短い名前 (8.3 形式) もないため、開けません。",
                        GetACP());
    case TOpenFailure::NoPlugin:
      return text +
             "このファイルを読めるプラグインがありません。\r\n"
             "(名前に合う有効なプラグインが登録されていません)";
    case TOpenFailure::PluginNotLoaded:
      return text + "このファイルを読めるプラグインがありません。\r\n(プラグイン " + plugin +
             " を読み込めません)";
    case TOpenFailure::NotSupported:
      return text + "このファイルを読めるプラグインがありません。\r\n(プラグイン " + plugin +
             " はこのファイルを扱えません)";
    case TOpenFailure::NoArchiveInfo:
      return text + "このファイルを読めるプラグインがありません。\r\n(プラグイン " + plugin +
             " には書庫の一覧を返す機能 GetArchiveInfo がありません)";
    case TOpenFailure::ReadFailed:
      return text + "書庫を読めませんでした。\r\nプラグイン " + plugin +
             " のエラー: " + PluginErrorText(code) + Format(" (%d)", code);
  }
  return text;
}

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
  // Each way out before the catalogue is read says why, for the message
  // after the open.
  const std::string shown = FArcName.empty() ? FArcFile : FArcName;
  const auto fail = [&](TOpenFailure why, const std::string &location, int code) {
    FOpenFailure = OpenFailureText(why, shown, location, code);
  };
  if (!FileExists(FArcFile)) return fail(TOpenFailure::NoFile, "", 0);
  const int pattern = FSpiExts->IndexOfFile(FArcFile);
  if (pattern < 0) return fail(TOpenFailure::NoPlugin, "", 0);
  const std::string location = FSpiFiles->Strings(static_cast<int>(FSpiExts->Objects(pattern)));
  const TSpiLibrary plugin(location);
  if (!plugin) return fail(TOpenFailure::PluginNotLoaded, location, 0);
  auto isSupported = plugin.Proc<spi::IsSupportedFn>("IsSupported");
  if (!isSupported) return fail(TOpenFailure::NotSupported, location, 0);
  // No sharing: the open fails while another program holds the archive.
  int supported = 0;
  {
    // Closed before the plug-in opens the archive again by its name.
    TFileHandle file(CreateFileA(FArcFile.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw Exception(Format("ファイル %s は開けません", FArcFile.c_str()));
    supported = isSupported(FArcFile.c_str(), reinterpret_cast<ULONG_PTR>(file.get()));
  }
  if (!supported) return fail(TOpenFailure::NotSupported, location, 0);
  auto getArchiveInfo = plugin.Proc<spi::GetArchiveInfoFn>("GetArchiveInfo");
  if (!getArchiveInfo) return fail(TOpenFailure::NoArchiveInfo, location, 0);
  HLOCAL info = nullptr;
  const int result = getArchiveInfo(FArcFile.c_str(), 0, 0, &info);
  if (result != 0) return fail(TOpenFailure::ReadFailed, location, result);
  TLocalBlock block(info);
  const unsigned char *p = block.Data();
  if (!p) return;  // a handle that cannot be locked holds no member
  // The end marker ends the walk; the block's size bounds it as well, so a
  // list without the marker cannot make us read past the block.
  const size_t size = block.Size();
  TFolderLookup lookup;
  // Two passes: the first finds every member's folder (making the folders
  // in archive order) and counts the folder's members, so that the second
  // fills each folder's list at its final size. A list grown one member at a
  // time would keep a quarter of its room unused, and the blocks it grew out
  // of would stay in the heap. Members come folder by folder as a rule: the
  // first pass keeps the runs of members of one folder for the second (one
  // run per member at worst, a few bytes against each record's 428).
  struct Run {
    TTreeNode *node;
    size_t members;
  };
  std::vector<Run> runs;
  // One buffer for every member's path: no allocation per member.
  std::string path;
  for (size_t off = 0; off + sizeof(spi::FileInfo) <= size; off += sizeof(spi::FileInfo)) {
    const auto *rec = reinterpret_cast<const spi::FileInfo *>(p + off);
    if (rec->method[0] == 0) break;
    const char *fileName = rec->filename;
    const size_t fileNameLength = strnlen(fileName, sizeof rec->filename);
    path.assign(rec->path, strnlen(rec->path, sizeof rec->path));
    AppendSeparator(path);
    path.append(fileName, fileNameLength);
    TTreeNode *node = FindFolderNode(root, path, &lookup);
    MakeNodeEntries(node)->Expect(1);
    if (runs.empty() || runs.back().node != node)
      runs.push_back(Run{node, 1});
    else
      ++runs.back().members;
  }
  const auto *rec = reinterpret_cast<const spi::FileInfo *>(p);
  for (const Run &run : runs) {
    TArcList *entries = NodeEntries(run.node);
    for (size_t i = 0; i < run.members; ++i, ++rec) {
      entries->Add(rec);
      FArcSize += rec->compsize;
      ++*count;
    }
  }
}

TTreeNode *TForm1::FindFolderNode(TTreeNode *root, const std::string &path, TFolderLookup *last) {
  // Members come folder by folder: a path whose folder part is the one of
  // the path before names the same node.
  // The folder part: up to and including the last single-byte "/" or "\".
  const size_t dirEnd = LastDelimiterEnd(path, "/\\");
  if (last->node && last->folderPart.size() == dirEnd &&
      path.compare(0, dirEnd, last->folderPart) == 0)
    return last->node;
  last->folderPart.assign(path, 0, dirEnd);
  TTreeNode *&known = last->byFolderPart[last->folderPart];
  if (known) return last->node = known;
  TTreeNode *current = root;
  size_t start = 0;
  for (TCharCursor at(path); at.At() < dirEnd; at.Next()) {
    const char c = at.Single();
    if (c != '/' && c != '\\') continue;
    const std::string name = path.substr(start, at.At() - start);
    start = at.At() + 1;
    // The child whose name is equal ignoring case, else a new last child.
    // Every child of a node is made here, so the index holds them all.
    TTreeNode *&found = last->children[current][NameSortKey(name)];
    if (!found) found = FNodes->AddChild(current, name, 1, 2);
    current = found;
  }
  known = current;
  last->node = current;
  return current;
}

void TForm1::ClearTree() {
  // The nodes own their entry lists: clearing the tree frees them.
  if (!TreeView1->Items()->GetFirstNode()) return;
  // Left in reverse order: the update ends, then the handler comes back.
  Finally reattach([this] { AttachTreeChange(); });
  TUpdateBracket<TTreeNodes> update(*TreeView1->Items());
  TreeView1->OnChange = nullptr;
  TreeView1->Items()->Clear();
}

void TForm1::AttachTreeChange() {
  TreeView1->OnChange = [this](TWinControl *s, TTreeNode *n) { TreeView1Change(s, n); };
}
