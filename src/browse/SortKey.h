// The one key by which names are compared ignoring case under the user's
// locale: the catalogue tells folders apart by it and the detail list sorts
// its names by it.
#pragma once

#include <string>
#include <unordered_map>

#include "browse/list.h"
#include "vcl/ComCtrls.h"

// The name's sort key under the user's locale, ignoring case: keys compare as
// CompareStringA(NORM_IGNORECASE) compares the names (Windows defines the
// sort key so), so two names share one exactly when that comparison holds
// them equal. The empty name's key is empty. A name the locale gives no key
// is keyed by its own bytes after a 0xFF: such names sort after every other
// and among themselves by their bytes, and never share a key with another
// name (a locale key ends in a NUL, which no name holds).
std::string NameSortKey(const std::string &name);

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
// the captions' keys.
int CompareByName(const vcl::TListItem *item1, const vcl::TListItem *item2,
                  const TCaptionSortKeys &keys);
int CompareByNameDesc(const vcl::TListItem *item1, const vcl::TListItem *item2,
                      const TCaptionSortKeys &keys);
