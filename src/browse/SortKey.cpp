#include "browse/SortKey.h"

#include <windows.h>

std::string NameSortKey(const std::string &name) {
  if (name.empty()) return std::string();
  const int len = static_cast<int>(name.size());
  const DWORD flags = LCMAP_SORTKEY | NORM_IGNORECASE;
  int n = LCMapStringA(LOCALE_USER_DEFAULT, flags, name.data(), len, nullptr, 0);
  std::string key(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) n = LCMapStringA(LOCALE_USER_DEFAULT, flags, name.data(), len, &key[0], n);
  if (n <= 0) return "\xFF" + name;
  key.resize(static_cast<size_t>(n));
  return key;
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
  if (item1->ImageIndex() != item2->ImageIndex()) {
    if (item1->ImageIndex() == FolderImage) return -1;
    if (item2->ImageIndex() == FolderImage) return 1;
  }
  return keys.Of(item1).compare(keys.Of(item2));
}

int CompareByNameDesc(const vcl::TListItem *item1, const vcl::TListItem *item2,
                      const TCaptionSortKeys &keys) {
  return -CompareByName(item1, item2, keys);
}
