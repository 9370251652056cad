// Member names: 7-Zip's handlers give every path in Unicode (names stored
// as bytes are decoded by the handler in the code page the format uses).
#pragma once

#include <string>

namespace axal7z {

// The stored name in the ANSI code page ("\" between folders), composed
// (NFC) first; *utf8 receives the UTF-8 name it was converted from. An item
// without a name is named after the archive less its last extension, as
// 7-Zip names it; a name that names no file ("a\", "a\..") gets "_" added,
// so that the member is still listed and extracted under a name of its own.
std::string StoredName(const std::wstring &path, const std::string &archivePath, std::string *utf8);

}  // namespace axal7z
