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
  // Per parent node, the index of the child found or added there last: the
  // next search under that parent starts there.
  std::unordered_map<const vcl::TTreeNode *, size_t> childHints;
};
