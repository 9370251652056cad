// Reading an archive's member list into the catalogue's folders.
#include "browse/Catalogue.h"

#include <windows.h>

#include <cstring>

#include "browse/SortKey.h"
#include "plugins/Plugin.h"
#include "vcl/Handles.h"
#include "vcl/SysUtils.h"

using namespace vcl;

TCatalogueFolder *TCatalogueFolder::Child(const std::string &name) const {
  for (const auto &child : Children)
    if (child->Name == name) return child.get();
  return nullptr;
}

TCatalogueRead ReadCatalogue(const std::string &archive, const TSpiStrings &exts,
                             const TStringList &files, TCatalogue *catalogue) {
  // Each way out before the catalogue is read says why.
  TCatalogueRead read;
  const auto fail = [&read](TOpenFailure why, const std::string &location, int code) {
    read.Why = why;
    read.Plugin = location;
    read.Code = code;
    return read;
  };
  if (!FileExists(archive)) return fail(TOpenFailure::NoFile, "", 0);
  const int pattern = exts.IndexOfFile(archive);
  if (pattern < 0) return fail(TOpenFailure::NoPlugin, "", 0);
  const std::string location = files.Strings(static_cast<int>(exts.Objects(pattern)));
  const TSpiLibrary plugin(location);
  if (!plugin) return fail(TOpenFailure::PluginNotLoaded, location, 0);
  auto isSupported = plugin.Proc<spi::IsSupportedFn>("IsSupported");
  if (!isSupported) return fail(TOpenFailure::NotSupported, location, 0);
  // No sharing: the open fails while another program holds the archive.
  int supported = 0;
  {
    // Closed before the plug-in opens the archive again by its name.
    TFileHandle file(CreateFileA(archive.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw Exception(Format("ファイル %s は開けません", archive.c_str()));
    supported = isSupported(archive.c_str(), reinterpret_cast<ULONG_PTR>(file.get()));
  }
  if (!supported) return fail(TOpenFailure::NotSupported, location, 0);
  auto getArchiveInfo = plugin.Proc<spi::GetArchiveInfoFn>("GetArchiveInfo");
  if (!getArchiveInfo) return fail(TOpenFailure::NoArchiveInfo, location, 0);
  HLOCAL info = nullptr;
  const int result = getArchiveInfo(archive.c_str(), 0, 0, &info);
  if (result != 0) return fail(TOpenFailure::ReadFailed, location, result);
  TLocalBlock block(info);
  read.Read = true;
  // A handle that cannot be locked holds no member.
  if (const unsigned char *p = block.Data()) catalogue->AddRecords(p, block.Size());
  return read;
}

void TCatalogue::AddRecords(const unsigned char *p, size_t size) {
  TFolderLookup lookup;
  // Two passes: the first finds every member's folder (making the folders
  // in archive order) and counts the folder's members, so that the second
  // fills each folder's list at its final size. A list grown one member at a
  // time would keep a quarter of its room unused, and the blocks it grew out
  // of would stay in the heap. Members come folder by folder as a rule: the
  // first pass keeps the runs of members of one folder for the second (one
  // run per member at worst, a few bytes against each record's 428).
  struct Run {
    TCatalogueFolder *folder;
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
    TCatalogueFolder *folder = FindFolderNode(path, &lookup);
    if (!folder->Entries) folder->Entries = std::make_unique<TArcList>();
    folder->Entries->Expect(1);
    if (runs.empty() || runs.back().folder != folder)
      runs.push_back(Run{folder, 1});
    else
      ++runs.back().members;
  }
  const auto *rec = reinterpret_cast<const spi::FileInfo *>(p);
  for (const Run &run : runs) {
    TArcList *entries = run.folder->Entries.get();
    for (size_t i = 0; i < run.members; ++i, ++rec) {
      entries->Add(rec);
      PackedSize += rec->compsize;
      ++Count;
    }
  }
}

TCatalogueFolder *TCatalogue::FindFolderNode(const std::string &path, TFolderLookup *last) {
  // Members come folder by folder: a path whose folder part is the one of
  // the path before names the same folder.
  // The folder part: up to and including the last single-byte "/" or "\".
  const size_t dirEnd = LastDelimiterEnd(path, "/\\");
  if (last->folder && last->folderPart.size() == dirEnd &&
      path.compare(0, dirEnd, last->folderPart) == 0)
    return last->folder;
  last->folderPart.assign(path, 0, dirEnd);
  TCatalogueFolder *&known = last->byFolderPart[last->folderPart];
  if (known) return last->folder = known;
  TCatalogueFolder *current = &Root;
  size_t start = 0;
  for (TCharCursor at(path); at.At() < dirEnd; at.Next()) {
    const char c = at.Single();
    if (c != '/' && c != '\\') continue;
    const std::string name = path.substr(start, at.At() - start);
    start = at.At() + 1;
    // The child whose name is equal ignoring case, else a new last child.
    // Every child of a folder is made here, so the index holds them all.
    TCatalogueFolder *&found = last->children[current][NameSortKey(name)];
    if (!found) {
      auto child = std::make_unique<TCatalogueFolder>();
      child->Name = name;
      child->Parent = current;
      current->Children.push_back(std::move(child));
      found = current->Children.back().get();
    }
    current = found;
  }
  known = current;
  last->folder = current;
  return current;
}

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
