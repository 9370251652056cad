// Listing an archive: a plain tar, a .tar.gz (which leaves its index on
// the way, tgz_cache.h) or a gzip file that holds no tar.
#pragma once

#include <windows.h>

#include <vector>

#include "spi/common/spi_common.h"
#include "spi/tar/inflater.h"
#include "spi/tar/tgz_cache.h"

namespace axaltar {

// Whether a .tar.gz is big enough to keep an index of; a smaller one is
// decoded from its start for every member.
bool WantCache(const Identity &id);

// path and h: the archive's file, which its index is kept for (nullptr and
// INVALID_HANDLE_VALUE for an archive in memory, which gets none).
int ListSource(spi::Source *src, const char *path, HANDLE h, std::vector<spi::Member> *out);

}  // namespace axaltar
