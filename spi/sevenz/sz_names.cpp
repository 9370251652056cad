/*
 * Makes a member's stored name by turning the handler's Unicode path into UTF-8 and that into
 * ANSI, falling back on the archive's own name when nothing is left. Each candidate is tried with
 * SplitMemberPath, and "_" completes or replaces one that fails.
 */
#include "spi/sevenz/sz_names.h"

#include <windows.h>

#include "spi/common/spi_common.h"

namespace axal7z {

namespace {

std::string ToUtf8(const std::wstring &w) {
  if (w.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr,
                        nullptr);
  return s;
}

// The archive's file name less its last extension ("a.7z" gives "a").
std::string BareArchiveName(const std::string &archivePath) {
  size_t start = 0, dot = std::string::npos;
  for (spi::CharCursor at(archivePath); at.More(); at.Next()) {
    const char c = at.Single();
    if (c == '\\' || c == '/' || c == ':') {
      start = at.At() + 1;
      dot = std::string::npos;
    } else if (c == '.') {
      dot = at.At();
    }
  }
  // A leading dot starts no extension: ".7z" stays whole, while "a.tar.7z" gives "a.tar".
  const size_t end = dot == std::string::npos || dot == start ? archivePath.size() : dot;
  return archivePath.substr(start, end - start);
}

}  // namespace

std::string StoredName(const std::wstring &path, const std::string &archivePath,
                       std::string *utf8) {
  *utf8 = ToUtf8(path);
  std::string ansi = spi::Utf8ToAnsi(*utf8);
  std::string p, n;
  // Whatever left the ANSI name empty, the UTF-8 one is cleared, since the name returned does not
  // come from it.
  if (ansi.empty()) {
    utf8->clear();
    ansi = BareArchiveName(archivePath);
    if (spi::SplitMemberPath(ansi, &p, &n)) return ansi;
    return "_";
  }
  if (!spi::SplitMemberPath(ansi, &p, &n)) {
    ansi += "_";
    if (!utf8->empty()) *utf8 += "_";
  }
  return ansi;
}

}  // namespace axal7z
