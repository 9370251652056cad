// Sort keys of the detail list's names.
#pragma once

#include <string>
#include <unordered_map>

#include "vcl/ComCtrls.h"

// The caption's sort key under the user's locale, ignoring case: keys
// compare as CompareStringA(NORM_IGNORECASE) compares the captions.
std::string CaptionSortKey(const std::string &caption);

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
