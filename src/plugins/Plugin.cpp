#include "plugins/Plugin.h"

#include "vcl/SysUtils.h"

TSpiLibrary LoadPluginFor(const std::string &archive, const TSpiStrings &exts,
                          const vcl::TStringList &files) {
  if (!vcl::FileExists(archive)) return TSpiLibrary();
  const int index = exts.IndexOfFile(archive);
  if (index < 0) return TSpiLibrary();
  return TSpiLibrary(files.Strings(static_cast<int>(exts.Objects(index))));
}

void RestrictDllSearch() {
  // A DLL directory takes the current directory's place in the search, and
  // only its place: the executable's folder, the system folders and PATH
  // stay. The executable's own folder is that directory, since it is searched
  // first anyway (an empty one would do on Windows, but not every loader
  // honours an empty one).
  SetDllDirectoryA(vcl::ExtractFileDir(vcl::ApplicationExeName()).c_str());
}
