// A gzip file whose data is no tar (its first 512 bytes are no tar header;
// a zero block is none either: a disk image opens with one) is one member,
// "gzip", at position 0: named after the archive without its ".gz", else by
// the name gzip stored in its header, else the archive's name with "_"
// added; its size is what decoding gives (the header's ISIZE is only the
// size modulo 4 GiB), its time the header's MTIME. Listing it decodes all of
// it, and every gzip member's CRC-32 and length must match before a listing
// or an extraction succeeds; GetFile streams it, with no index.
#pragma once

#include <cstdint>
#include <vector>

#include "spi/common/spi_common.h"
#include "spi/common/spi_entry.h"
#include "spi/common/spi_sink.h"
#include "spi/tar/inflater.h"

namespace axaltar {

int ListLone(spi::Source *src, const char *archive, std::vector<spi::Member> *out);

// The one member (at target 0), decoded from the start and kept only when
// every gzip member's CRC-32 and length match.
int ExtractLone(const char *archive, spi::Source *src, uint64_t target, spi::MemberSink &sink,
                const spi::Progress &progress);

}  // namespace axaltar
