// What the catalogue walk remembers from one member to the next, to find a
// member's folder node without searching the tree from the top each time.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "vcl/ComCtrls.h"

// The key that two folder names share exactly when the locale's comparison
// ignoring case (AnsiCompareText) holds them equal: the user locale's sort
// key ignoring case, which Windows defines to compare as CompareString does.
std::string FolderNameKey(const std::string &name);

struct TFolderLookup {
  // The folder part of the path looked up last and the node it named.
  std::string folderPart;
  vcl::TTreeNode *node = nullptr;
  // Every folder part met so far, as its bytes, and the node it named.
  std::unordered_map<std::string, vcl::TTreeNode *> byFolderPart;
  // Per parent node, its children by FolderNameKey of their names.
  std::unordered_map<const vcl::TTreeNode *, std::unordered_map<std::string, vcl::TTreeNode *>>
      children;
};
