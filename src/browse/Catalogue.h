// An archive's catalogue as plain data: its folders, made from the members'
// paths, each with the members that lie directly in it. Read through the
// plug-in the registry names for the archive; the window shows it, the Save
// plans from it, and neither is needed to read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "browse/FolderLookup.h"
#include "browse/list.h"
#include "plugins/Registry.h"
#include "vcl/Classes.h"

// One folder of the catalogue.
struct TCatalogueFolder {
  // Its name as the first member in it spelled it (empty for the root).
  std::string Name;
  TCatalogueFolder *Parent = nullptr;  // nullptr for the root
  // Its sub-folders, in the order the archive first named them.
  std::vector<std::unique_ptr<TCatalogueFolder>> Children;
  // The members directly in it; nullptr when it holds only sub-folders.
  std::unique_ptr<TArcList> Entries;

  // The sub-folder of exactly this name (byte for byte), or nullptr.
  TCatalogueFolder *Child(const std::string &name) const;
};

class TCatalogue {
 public:
  TCatalogue() = default;
  TCatalogue(const TCatalogue &) = delete;
  TCatalogue &operator=(const TCatalogue &) = delete;

  TCatalogueFolder Root;
  // Members read, and the sum of their packed sizes (64 bits: a member may
  // declare up to 4 GiB).
  int Count = 0;
  int64_t PackedSize = 0;

  // Files the members of a plug-in's record block (GetArchiveInfo's answer)
  // under their folders. The walk ends at the end record (an empty method)
  // or at the block's end, whichever comes first: a list without its end
  // record cannot make us read past the block.
  void AddRecords(const unsigned char *block, size_t size);
  // The folder of a member's path (folder part and name joined), made with
  // its parents when first met. Folders compare by NameSortKey: names equal
  // but for case are one folder, named as first met.
  TCatalogueFolder *FindFolderNode(const std::string &path, TFolderLookup *last);
};

// Why an open read no catalogue.
enum class TOpenFailure {
  NoFile,           // nothing of that name, or a directory
  NoAnsiPath,       // the code page cannot write the path, and there is no short one
  NoPlugin,         // no enabled plug-in's pattern matches the name
  PluginNotLoaded,  // the matching plug-in's DLL does not load
  NotSupported,     // it lacks IsSupported, or IsSupported said no
  NoArchiveInfo,    // it lacks GetArchiveInfo
  ReadFailed,       // GetArchiveInfo failed with `code`
};

// What reading an archive's catalogue came to.
struct TCatalogueRead {
  bool Read = false;
  // When not read: why, the plug-in involved (its registered location; empty
  // when none was) and GetArchiveInfo's error code.
  TOpenFailure Why = TOpenFailure::NoFile;
  std::string Plugin;
  int Code = 0;
};

// Reads the archive's member list into `catalogue` through its plug-in: the
// first pattern of `exts` that matches the name names the plug-in (an index
// into `files`), loaded for this read only, which must say IsSupported of the
// archive opened without sharing, and then lists it with GetArchiveInfo.
// Throws when the archive exists but cannot be opened (another program holds
// it). A catalogue not read stays as it was.
TCatalogueRead ReadCatalogue(const std::string &archive, const TSpiStrings &exts,
                             const vcl::TStringList &files, TCatalogue *catalogue);

// The message after an open that read no catalogue: the archive, what went
// wrong, and the plug-in (its registered location) where one was involved.
std::string OpenFailureText(TOpenFailure why, const std::string &archive, const std::string &plugin,
                            int code);
// A plug-in's error code in words.
std::string PluginErrorText(int code);
