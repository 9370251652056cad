// GetFile: one member, through the handler's Extract with that one index.
#pragma once

#include <cstdint>

#include "spi/common/spi_entry.h"
#include "spi/common/spi_sink.h"

namespace axal7z {

// Writes the member at position (its item index) of the archive on disk at
// path into sink. The sink is committed only when the handler reports the
// member sound (its CRC where the format has one) and every declared byte
// came; nothing is written for an encrypted member (SPI_NOT_SUPPORT). A
// member of a solid 7z block is decoded from the block's start: the
// handler's Extract takes the index alone. SPI code.
int Extract(const char *path, uint32_t position, spi::MemberSink &sink,
            const spi::Progress &progress);

}  // namespace axal7z
