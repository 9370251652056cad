#include "spi/zip/zip_names.h"

#include <windows.h>

#include <vector>

#include "spi/common/spi_common.h"

namespace axalzip {

using spi::Utf8ToAnsi;

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

unsigned DaysInMonth(unsigned y, unsigned m) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

}  // namespace

std::string AnsiName(const EntryInfo &e) {
  // Unflagged names made on Linux or macOS are UTF-8 as a rule; Shift-JIS
  // names (Windows in Japanese) are almost never valid UTF-8.
  const std::string *utf8 = Utf8Source(e);
  return utf8 ? Utf8ToAnsi(*utf8) : e.rawName;
}

const std::string &AnsiName(const EntryInfo &e, std::string *scratch) {
  // ASCII reads the same in UTF-8 and in the code page; only a Unicode path
  // field (which a UTF-8 flag overrides) names the member otherwise.
  const bool fromField = e.hasUnicodeName && !(e.flags & kFlagUtf8);
  if (!fromField) {
    bool ascii = true;
    for (char c : e.rawName) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return e.rawName;
  }
  *scratch = AnsiName(e);
  return *scratch;
}

const std::string *Utf8Source(const EntryInfo &e) {
  if (e.flags & kFlagUtf8) return &e.rawName;
  if (e.hasUnicodeName) return &e.unicodeName;
  if (spi::IsUtf8Text(e.rawName)) return &e.rawName;
  return nullptr;
}

bool SplitName(const EntryInfo &e, const std::string &ansi, std::string *path, std::string *name) {
  // No byte of a Shift-JIS character is "/": the stored name's last byte
  // tells whatever its code page.
  if (!e.rawName.empty() && e.rawName.back() == '/') return false;
  return spi::SplitMemberPath(ansi, path, name);
}

uint32_t TimeConverter::MemberTime(const EntryInfo &e) {
  if (e.hasMtime) return e.mtime;
  unsigned year = 1980u + (e.dosDate >> 9), month = (e.dosDate >> 5) & 15u, day = e.dosDate & 31u;
  unsigned hour = e.dosTime >> 11, minute = (e.dosTime >> 5) & 63u, second = (e.dosTime & 31u) * 2;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return 0;
  const int64_t hourStart = DaysFromCivil(year, month, day) * 86400 + hour * 3600;
  const uint32_t key = (static_cast<uint32_t>(e.dosDate) << 5) | hour;
  if (key != cachedKey_) {
    SYSTEMTIME local{}, utc{};
    local.wYear = static_cast<WORD>(year);
    local.wMonth = static_cast<WORD>(month);
    local.wDay = static_cast<WORD>(day);
    local.wHour = static_cast<WORD>(hour);
    FILETIME ft;
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &ft))
      return 0;
    ULARGE_INTEGER u;
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    const int64_t utcSeconds = static_cast<int64_t>(u.QuadPart / 10000000ULL) - 11644473600LL;
    cachedBias_ = utcSeconds - hourStart;
    cachedKey_ = key;
  }
  int64_t t = hourStart + minute * 60 + second + cachedBias_;
  if (t < 0) return 0;
  if (t > 0xFFFFFFFFLL) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(t);
}

}  // namespace axalzip
