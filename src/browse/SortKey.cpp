/*
 * Turns a name into a sort key with two LCMapStringA calls, one for the length and one for the
 * bytes.
 */
#include "browse/SortKey.h"

#include <windows.h>

std::string NameSortKey(const std::string &name) {
  if (name.empty()) return std::string();
  const int len = static_cast<int>(name.size());
  const DWORD flags = LCMAP_SORTKEY | NORM_IGNORECASE;
  int n = LCMapStringA(LOCALE_USER_DEFAULT, flags, name.data(), len, nullptr, 0);
  std::string key(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) n = LCMapStringA(LOCALE_USER_DEFAULT, flags, name.data(), len, &key[0], n);
  // A failure of either call ends here with n at 0.
  if (n <= 0) return "\xFF" + name;
  key.resize(static_cast<size_t>(n));
  return key;
}
