// Deflate streams for the tests that build archives by hand. Header only;
// link arclume::zlib.
#pragma once

#include <zlib.h>

#include <string>

// data deflated by zlib at level 6: windowBits -15 gives a raw stream (a ZIP
// member), 31 a gzip member. Empty when zlib fails.
inline std::string Deflated(const std::string &data, int windowBits) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // Room for the gzip header and trailer besides the stream's bound.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef *>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  const bool done = deflate(&z, Z_FINISH) == Z_STREAM_END;
  out.resize(done ? z.total_out : 0);
  deflateEnd(&z);
  return out;
}
