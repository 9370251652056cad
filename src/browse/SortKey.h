// The one key by which names are compared ignoring case under the user's
// locale: the catalogue tells folders apart by it and the detail list sorts
// its names by it.
#pragma once

#include <string>

// The name's sort key under the user's locale, ignoring case: keys compare as
// CompareStringA(NORM_IGNORECASE) compares the names (Windows defines the
// sort key so), so two names share one exactly when that comparison holds
// them equal. The empty name's key is empty. A name the locale gives no key
// is keyed by its own bytes after a 0xFF: such names sort after every other
// and among themselves by their bytes, and never share a key with another
// name (a locale key ends in a NUL, which no name holds).
std::string NameSortKey(const std::string &name);
