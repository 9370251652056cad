// Member names and times as the host sees them: names in the ANSI code
// page, split into a safe "\" separated folder path and a safe file name;
// times as time_t.
#pragma once

#include <cstdint>
#include <string>

#include "spi/zip/zip_format.h"

namespace axalzip {

// The member's name in the ANSI code page: converted when flagged UTF-8, given
// by a Unicode path field or valid UTF-8 with characters beyond ASCII, else
// its bytes as they are.
std::string AnsiName(const EntryInfo &e);

// The same name, without a copy when the stored name is ASCII and is the
// one used (the usual case); else converted into *scratch.
const std::string &AnsiName(const EntryInfo &e, std::string *scratch);

// The UTF-8 name AnsiName converts (the stored name or the Unicode path
// field), or nullptr when it takes the stored bytes as they are.
const std::string *Utf8Source(const EntryInfo &e);

// Splits the member's ANSI name (AnsiName) into the reported folder path and
// file name by the rule all our plug-ins share (spi::SplitMemberPath).
// Returns false for a folder entry: a name ending in a separator, or a
// stored name ending in "/" whatever name a Unicode path field gives it
// (Info-ZIP's Unicode paths of folders may lack the "/").
bool SplitName(const EntryInfo &e, const std::string &ansi, std::string *path, std::string *name);

// DOS date and time are local time; repeated conversions of the same hour
// reuse the time zone's answer.
class TimeConverter {
 public:
  uint32_t MemberTime(const EntryInfo &e);

 private:
  uint32_t cachedKey_ = 0xFFFFFFFFu;
  int64_t cachedBias_ = 0;
};

}  // namespace axalzip
