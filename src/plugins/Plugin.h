// Loading an archive plug-in for one operation.
#pragma once

#include <windows.h>

#include <string>

#include "plugins/Registry.h"
#include "spi/common/spi_api.h"
#include "vcl/Classes.h"
#include "vcl/Handles.h"

// Owns one load of a plug-in DLL: FreeLibrary on every way out.
class TSpiLibrary {
 public:
  // Loads nothing.
  TSpiLibrary() = default;
  explicit TSpiLibrary(const std::string &location) : module_(LoadLibraryA(location.c_str())) {}

  explicit operator bool() const { return module_.valid(); }
  HMODULE Handle() const { return module_.get(); }
  // An entry point by its exact name, or nullptr.
  template <typename Fn>
  Fn Proc(const char *name) const {
    return module_
               ? reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module_.get(), name)))
               : nullptr;
  }

 private:
  vcl::TModule module_;
};

// Owns a local memory block handed over by a plug-in and its lock: unlocks
// and frees it on every way out.
class TLocalBlock {
 public:
  explicit TLocalBlock(HLOCAL h) : memory_(h), lock_(h) {}

  const unsigned char *Data() const { return static_cast<const unsigned char *>(lock_.Data()); }
  size_t Size() const { return lock_.Data() ? LocalSize(memory_.get()) : 0; }

 private:
  // Declared in this order so that the lock ends before the block is freed.
  vcl::TLocalMemory memory_;
  vcl::TLocalLock lock_;
};

// The one way an operation on the open archive reaches its plug-in: the
// archive must exist, the first pattern of `exts` that matches its name
// names the plug-in (an index into `files`), and that DLL is loaded for this
// operation only. Empty (false) when any of these fails; the caller then
// takes its entry points with Proc, each of which is nullptr on an empty one.
TSpiLibrary LoadPluginFor(const std::string &archive, const TSpiStrings &exts,
                          const vcl::TStringList &files);

// A plug-in named by bare file name is looked for where Windows looks for a
// DLL (the executable's folder, the system folders, PATH), except in
// whatever directory we were started in.
void RestrictDllSearch();
