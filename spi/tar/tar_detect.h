// What a file is, from its first bytes: a tar, a .tar.gz, a gzip file that
// holds something else, or none of them.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "spi/tar/inflater.h"

namespace axaltar {

enum class Kind { kNone, kTar, kTgz, kGzip };

bool IsGzip(const uint8_t *p, size_t n);

// Decodes the start of gzip data (no CRC: it is not all there). *tar tells
// whether a tar stream starts there; the answer is the decoder's status.
Status ProbeGzip(spi::Source *src, bool *tar);

// p: the file's first n bytes (all of it, or the head the host read).
Kind DetectBytes(const uint8_t *p, size_t n);

// An archive of nothing, as GNU tar writes it (`tar cf x.tar -T /dev/null`:
// end blocks only) and lists it (no member, no error): a file of whole
// 512-byte blocks whose first 64 KiB, or all of it, are zeros. (Further in,
// other formats keep their headers after zeros of their own: an ISO 9660
// image at 32 KiB.)
bool IsEmptyTar(HANDLE h);

}  // namespace axaltar
