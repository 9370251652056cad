/*
 * Turns a catalogue folder into a flat list of writes and carries the list out through the
 * plug-in's GetFile. PlanFolder makes the directories and fills the plan, SortToArchiveOrder
 * rearranges its items, and ExtractPlan writes them in whatever order they then have, so the sort
 * has to come before it. The items only point to catalogue entries and to strings in the plan, so
 * both must outlive the walk.
 */
#include "extract/Save.h"

#include <algorithm>

#include "vcl/SysUtils.h"

using namespace vcl;

namespace {

void PlanBelow(const TCatalogueFolder &folder, const std::string &destDir, SavePlan *plan,
               bool blocked) {
  std::string target = destDir;
  // The root has no Parent: its name is ignored and its entries go to destDir itself.
  if (folder.Parent) {
    // A ".." folder would name a directory outside the chosen one.
    if (folder.Name == "..") return;
    target = JoinPath(destDir, folder.Name);
    // Once blocked is true the || stops there, so no directory is looked for or made further down;
    // the flag is passed by value and does not spread to sibling folders.
    blocked = blocked || (!DirectoryExists(target) && !ForceDirectories(target));
  }
  if (const TArcList *entries = folder.Entries.get()) {
    // One string per folder; every item pushed below shares its address.
    const std::string &dir = plan->AddDir(target);
    for (int i = 0; i < entries->Count(); ++i)
      plan->items.push_back({entries->Items(i), &dir, blocked});
  }
  for (const auto &child : folder.Children) PlanBelow(*child, target, plan, blocked);
}

}  // namespace

void PlanFolder(const TCatalogueFolder &folder, const std::string &destDir, SavePlan *plan) {
  PlanBelow(folder, destDir, plan, false);
}

void SortToArchiveOrder(SavePlan *plan) {
  // Positions 30, 10, 10 become 10, 10, 30, with the two 10s still in plan order.
  std::stable_sort(
      plan->items.begin(), plan->items.end(),
      [](const SaveItem &a, const SaveItem &b) { return a.entry->Position < b.entry->Position; });
}

namespace {

bool WriteWith(spi::GetFileFn getFile, const std::string &archive, const ArcFileList &entry,
               const std::string &destDir) {
  if (!getFile) return false;
  // The convention's GetFile takes the folder as a writable string.
  std::string dest = destDir;
  // Zero is GetFile's success code; any other value counts as not written.
  return getFile(archive.c_str(), static_cast<LONG_PTR>(entry.Position), &dest[0], 0, nullptr, 0) ==
         0;
}

}  // namespace

bool ExtractOne(const TSpiLibrary &plugin, const std::string &archive, const ArcFileList &entry,
                const std::string &destDir) {
  return WriteWith(plugin.Proc<spi::GetFileFn>("GetFile"), archive, entry, destDir);
}

void ExtractPlan(const SavePlan &plan, const TSpiLibrary &plugin, const std::string &archive,
                 std::vector<std::string> *notExtracted) {
  // Looked up once for the whole plan. When it is null each WriteWith returns false, so every item
  // ends up in notExtracted.
  const auto getFile = plugin.Proc<spi::GetFileFn>("GetFile");
  for (const SaveItem &item : plan.items) {
    // blocked is tested first, so the plug-in is not called for a directory that could not be
    // made.
    if (item.blocked || !WriteWith(getFile, archive, *item.entry, *item.dir))
      notExtracted->push_back(JoinPath(*item.dir, item.entry->FileName));
  }
}

std::string ExtractionFailureText(const std::vector<std::string> &paths) {
  const size_t shown = 5;
  std::string text =
      Format("%d 個のファイルを展開できませんでした。\r\n", static_cast<int>(paths.size()));
  for (size_t i = 0; i < paths.size() && i < shown; ++i) text += "\r\n" + paths[i];
  // Seven paths give five lines and a count of 2; exactly five give no closing line.
  if (paths.size() > shown)
    text += Format("\r\nほか %d 個", static_cast<int>(paths.size() - shown));
  return text;
}
