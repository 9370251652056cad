// How the main window shows the catalogue (browse/Catalogue.h): each folder
// node of the tree stands for one folder of the catalogue, and the detail
// list's rows are a folder's sub-folders and members.
#pragma once

#include <string>
#include <unordered_map>

#include "browse/Catalogue.h"
#include "vcl/ComCtrls.h"

// The image index of folder nodes and folder rows: a row is a folder row
// exactly when it has this image.
const int FolderImage = 1;

// A tree node's link to its folder of the catalogue, which the window owns.
class TFolderNode : public vcl::TNodeData {
 public:
  explicit TFolderNode(TCatalogueFolder *folder) : Folder(folder) {}
  TCatalogueFolder *const Folder;
};

// The catalogue's folder a node shows, or nullptr (the bare root of an open
// that read nothing).
inline TCatalogueFolder *NodeFolder(const vcl::TTreeNode *node) {
  const auto *link = static_cast<const TFolderNode *>(node->Data.get());
  return link ? link->Folder : nullptr;
}
// The members directly in a folder node, or nullptr when it holds none.
inline TArcList *NodeEntries(const vcl::TTreeNode *node) {
  const TCatalogueFolder *folder = NodeFolder(node);
  return folder ? folder->Entries.get() : nullptr;
}

// The child folder of a node whose name is the caption byte for byte (a
// folder row's caption names its node so), or nullptr.
vcl::TTreeNode *ChildFolder(const vcl::TTreeNode *node, const std::string &caption);

// The sort keys of a list's rows, made once for one sort, so that a
// comparison converts no caption.
class TCaptionSortKeys {
 public:
  explicit TCaptionSortKeys(const vcl::TListView &list);
  TCaptionSortKeys(const TCaptionSortKeys &) = delete;
  TCaptionSortKeys &operator=(const TCaptionSortKeys &) = delete;

  // The key of a row of the list (as its caption was when the keys were made).
  const std::string &Of(const vcl::TListItem *row) const { return keys_.at(row); }

 private:
  std::unordered_map<const vcl::TListItem *, std::string> keys_;
};

// Sort orders of the detail list's name column: folder rows first, then by
// the captions' keys (NameSortKey).
int CompareByName(const vcl::TListItem *item1, const vcl::TListItem *item2,
                  const TCaptionSortKeys &keys);
int CompareByNameDesc(const vcl::TListItem *item1, const vcl::TListItem *item2,
                      const TCaptionSortKeys &keys);
