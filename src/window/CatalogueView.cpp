/*
 * Finds folder nodes by caption and orders the rows of the detail list. The sort keys are built
 * from the finished rows before a sort, and the comparisons only look them up, so the keys must
 * outlive the sort.
 */
#include "window/CatalogueView.h"

#include "browse/SortKey.h"

vcl::TTreeNode *ChildFolder(const vcl::TTreeNode *node, const std::string &caption) {
  for (vcl::TTreeNode *child = node->getFirstChild(); child; child = node->GetNextChild(child))
    if (child->Text() == caption) return child;
  return nullptr;
}

TCaptionSortKeys::TCaptionSortKeys(const vcl::TListView &list) {
  keys_.reserve(static_cast<size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i) {
    const vcl::TListItem *row = list.Item(i);
    keys_.emplace(row, NameSortKey(row->Caption()));
  }
}

int CompareByName(const vcl::TListItem *item1, const vcl::TListItem *item2,
                  const TCaptionSortKeys &keys) {
  // The images decide only when exactly one row is a folder; otherwise the keys do.
  if (item1->ImageIndex() != item2->ImageIndex()) {
    if (item1->ImageIndex() == FolderImage) return -1;
    if (item2->ImageIndex() == FolderImage) return 1;
  }
  return keys.Of(item1).compare(keys.Of(item2));
}

int CompareByNameDesc(const vcl::TListItem *item1, const vcl::TListItem *item2,
                      const TCaptionSortKeys &keys) {
  // Negating the whole result also turns the folder rule round: a folder against a member gives 1,
  // so folders come last.
  return -CompareByName(item1, item2, keys);
}
