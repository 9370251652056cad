// Member names as the host sees them: in the ANSI code page, split into a
// "\" separated folder path and a file name, every component one that
// Windows can create inside the host's target.
#pragma once

#include <string>

struct archive_entry;

namespace axalarc {

// The member's name in the ANSI code page. unicodeFormat: the format stores
// every name in Unicode (7-Zip, RAR 5, ISO 9660 with Joliet names). Other
// formats store bytes (tar, and RAR 4 and CAB unless a name is flagged
// Unicode): valid UTF-8 is converted, other bytes are kept as they are
// (Shift-JIS names; the name rule makes a byte that is no character "_").
// A character the code page lacks becomes "_". *utf8, when given,
// receives the UTF-8 name a conversion started from (empty when the name's
// bytes were kept).
std::string AnsiName(archive_entry *e, bool unicodeFormat, std::string *utf8 = nullptr);

// A name stored as bytes, by the rule above.
std::string AnsiFromBytes(const std::string &bytes, std::string *utf8 = nullptr);

// The name of the one member of a compressed single file: the archive's
// file name less its last extension ("notes.txt.xz" gives "notes.txt").
std::string SingleFileName(const char *archivePath);

}  // namespace axalarc
