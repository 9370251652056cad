// Extraction of one member by the position the listing gave it: its central
// entry (looked up in the directory, which is kept between calls) gives the
// sizes, CRC and name the listing showed, and its local header must agree
// with it before the data behind it is decoded.
#pragma once

#include <cstdint>

#include "spi/common/spi_entry.h"
#include "spi/common/spi_sink.h"
#include "spi/zip/zip_format.h"

namespace axalzip {

// The host's progress callback (may be null); a non-zero answer aborts.
using spi::Progress;

// Extracts the member whose position GetArchiveInfo reported into out
// (opened under the member's ANSI name). Returns an SPI error code; on any
// error the output is aborted and holds nothing.
int ExtractMember(Source &src, uint32_t position, spi::MemberSink &out, const Progress &progress);

}  // namespace axalzip
