// What the catalogue walk remembers from one member to the next, to find a
// member's folder node without searching the tree from the top each time.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "vcl/ComCtrls.h"

struct TFolderLookup {
  // The folder part of the path looked up last and the node it named.
  std::string folderPart;
  vcl::TTreeNode *node = nullptr;
  // Every folder part met so far, as its bytes, and the node it named.
  std::unordered_map<std::string, vcl::TTreeNode *> byFolderPart;
  // Per parent node, its children by NameSortKey of their names
  // (browse/SortKey.h): one child for names equal but for case.
  std::unordered_map<const vcl::TTreeNode *, std::unordered_map<std::string, vcl::TTreeNode *>>
      children;
};
