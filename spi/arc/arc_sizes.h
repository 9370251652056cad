// The size of a single compressed file, from the records its format keeps
// beside the data (never by decoding it): the index at the end of each xz
// stream, the trailer of each lzip member, the content size in each zstd
// frame header, the size field of an LZMA "alone" header, the ISIZE field
// that ends a gzip file. bzip2 records none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "spi/arc/arc_window.h"

namespace axalarc {

struct StreamSize {
  // What the listing shows; 0 when nothing is known.
  uint64_t shown = 0;
  // The size the data must decode to, vouched for by the format's records
  // (the data is refused when it decodes to any other). False for gzip,
  // whose ISIZE is that of the last member only, modulo 2^32, and when the
  // records are missing or do not add up.
  bool exact = false;
  // The records show the data broken beyond doubt (an lzip member cut
  // short after the last whole one, which libarchive would take for
  // trailing data): the file is listed, its data refused (error 3).
  bool broken = false;
};

// filter: libarchive's code of the one decompressor over the file.
StreamSize SingleStreamSize(int filter, uint64_t fileSize, const ReadAtFn &readAt);

}  // namespace axalarc
