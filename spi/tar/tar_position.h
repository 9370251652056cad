// position: the offset in the tar stream (decompressed, for .tar.gz) of the
// member's first header, its 'L' or 'x' headers included, when that fits in
// 32 bits. Headers lie on 512-byte boundaries, so such an offset is even;
// beyond 4 GiB the position is (offset / 512) * 2 + 1, which reaches 1 TiB.
// 0xFFFFFFFF marks a member beyond that, which GetFile refuses.
#pragma once

#include <cstdint>

#include "spi/tar/tar_format.h"

namespace axaltar {

inline uint32_t EncodePosition(uint64_t offset) {
  if (offset <= 0xffffffffu) return static_cast<uint32_t>(offset);
  uint64_t block = offset / kBlock;
  if (block >= 0x7fffffffu) return 0xffffffffu;
  return static_cast<uint32_t>(block * 2 + 1);
}

inline bool DecodePosition(uint32_t pos, uint64_t *offset) {
  if (pos == 0xffffffffu) return false;
  if (pos & 1) {
    *offset = static_cast<uint64_t>(pos >> 1) * kBlock;
    return true;
  }
  *offset = pos;
  return pos % kBlock == 0;
}

}  // namespace axaltar
