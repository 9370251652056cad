// GetFile: one member, through the handler's Extract with that one index.
#pragma once

#include <cstdint>

#include "spi/common/spi_entry.h"
#include "spi/common/spi_sink.h"

namespace axal7z {

// Writes the member at position (its item index) of the archive on disk at
// path into sink. The sink is committed only when the handler reports the
// member sound (its CRC where the format has one) and every declared byte
// came; nothing is written for an encrypted member (SPI_NOT_SUPPORT). The
// members of a solid 7z block asked for in increasing order are decoded in
// one pass (see Run in sz_extract.cpp); any other order decodes the block
// from its start again. SPI code.
int Extract(const char *path, uint32_t position, spi::MemberSink &sink,
            const spi::Progress &progress);

}  // namespace axal7z
