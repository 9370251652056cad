#include "plugins/Plugin.h"

#include "vcl/SysUtils.h"

TSpiLibrary LoadPluginFor(const std::string &archive, const TSpiStrings &exts,
                          const vcl::TStringList &files) {
  if (!vcl::FileExists(archive)) return TSpiLibrary();
  const int index = exts.IndexOfFile(archive);
  if (index < 0) return TSpiLibrary();
  return TSpiLibrary(files.Strings(static_cast<int>(exts.Objects(index))));
}
