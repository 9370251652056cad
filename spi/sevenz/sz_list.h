// The listing: every item of the archive but its folders, at the position
// of its index in the handler.
#pragma once

#include <vector>

#include "spi/common/spi_common.h"

namespace axal7z {

// The members of the archive on disk at path. SPI code.
int List(const char *path, std::vector<spi::Member> *out);

}  // namespace axal7z
