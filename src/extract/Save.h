// A Save as the window hands it over: the plan (which entries go to which
// directory, made on the way) and the walk that writes them through the
// archive's plug-in. Nothing here knows a window: the window chooses what to
// save and where, loads the plug-in once, and hands both over.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "browse/Catalogue.h"
#include "browse/list.h"
#include "plugins/Plugin.h"

// One entry of a Save and the directory it goes to; `blocked` when that
// directory could not be made (the entry is only reported). The directory is
// one of the plan's, shared by the entries of a folder: a copy per entry
// would cost a Save of a million members some hundred MB.
struct SaveItem {
  const ArcFileList *entry;
  const std::string *dir;
  bool blocked;
};

// A Save's entries and the directories they go to (a deque: the items keep
// pointers into it as it grows at its end).
struct SavePlan {
  std::vector<SaveItem> items;
  std::deque<std::string> dirs;

  // A directory the plan's items can point to.
  const std::string &AddDir(const std::string &dir) {
    dirs.push_back(dir);
    return dirs.back();
  }
};

// Adds the entries of a folder and its subtree with their directories, made
// on the way (the entries of a folder before its sub-folders, the sub-folders
// in the catalogue's order). The root goes straight into `destDir`, any other
// folder into a directory of its name below it; a folder named ".." is left
// out. Below a folder whose directory cannot be made nothing is made, and
// the entries are marked blocked.
void PlanFolder(const TCatalogueFolder &folder, const std::string &destDir, SavePlan *plan);

// A Save writes its entries in archive order (by Position, which every
// plug-in we know gives in the order of the listing), whatever order the
// rows are shown in: a solid archive decodes from the start of its block, so
// an entry taken before one it has already passed costs a decode from the
// start (a reverse-sorted Save of a solid 7z, 40 times the time of archive
// order). Entries of one position keep the plan's order.
void SortToArchiveOrder(SavePlan *plan);

// Writes one entry of `archive` into `destDir` with the plug-in's GetFile;
// false when it was not written (no plug-in, no GetFile, or GetFile failed).
bool ExtractOne(const TSpiLibrary &plugin, const std::string &archive, const ArcFileList &entry,
                const std::string &destDir);

// Writes the plan's items in their order through the one load of the
// plug-in it is given. Where each item that was not written would have gone
// is appended to `notExtracted`, the blocked ones in their place, so the
// message lists them in the walk's order with the rest.
void ExtractPlan(const SavePlan &plan, const TSpiLibrary &plugin, const std::string &archive,
                 std::vector<std::string> *notExtracted);

// The message after a Save that passed over some entries: their number and
// the first few of their paths.
std::string ExtractionFailureText(const std::vector<std::string> &paths);
