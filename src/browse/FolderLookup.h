// What the catalogue walk remembers from one member to the next, to find a
// member's folder without searching the folders from the top each time.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

struct TCatalogueFolder;

struct TFolderLookup {
  // The folder part of the path looked up last and the folder it named.
  std::string folderPart;
  TCatalogueFolder *folder = nullptr;
  // Every folder part met so far, as its bytes, and the folder it named.
  std::unordered_map<std::string, TCatalogueFolder *> byFolderPart;
  // Per parent folder, its children by NameSortKey of their names
  // (browse/SortKey.h): one child for names equal but for case.
  std::unordered_map<const TCatalogueFolder *, std::unordered_map<std::string, TCatalogueFolder *>>
      children;
};
