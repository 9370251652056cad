// Extracting a member of a .tar.gz: following on from the member extracted
// last within this load of the plug-in, else through the archive's index
// (tgz_cache.h), else by decoding from the start when the archive is too
// small for an index or no index can be kept.
#pragma once

#include <windows.h>

#include <cstdint>

#include "spi/common/spi_entry.h"
#include "spi/common/spi_sink.h"
#include "spi/tar/streams.h"

namespace axaltar {

// path and h: the archive, whose identity finds its index; target: the
// member's first header in the tar stream.
int ExtractTgz(const char *path, HANDLE h, spi::HandleSource *src, uint64_t target,
               spi::MemberSink &sink, const spi::Progress &progress);

}  // namespace axaltar
