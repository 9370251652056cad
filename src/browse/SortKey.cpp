#include "browse/SortKey.h"

#include <windows.h>

std::string CaptionSortKey(const std::string &caption) {
  const int n = LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | NORM_IGNORECASE, caption.data(),
                             static_cast<int>(caption.size()), nullptr, 0);
  std::string key(n > 0 ? n : 0, '\0');
  if (n > 0)
    LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | NORM_IGNORECASE, caption.data(),
                 static_cast<int>(caption.size()), &key[0], n);
  return key;
}

TCaptionSortKeys::TCaptionSortKeys(const vcl::TListView &list) {
  keys_.reserve(static_cast<size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i) {
    const vcl::TListItem *row = list.Item(i);
    keys_.emplace(row, CaptionSortKey(row->Caption()));
  }
}
