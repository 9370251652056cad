#include "spi/zip/zip_methods.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <climits>

#include "spi/common/spi_api.h"
#include "spi/common/spi_bytes.h"
#include "spi/common/spi_common.h"
#include "spi/zip/zip_format.h"

namespace axalzip {

namespace {

// The decoders are handed pieces of at most ScratchBuffer size, far below
// the 32-bit counts zlib and libbz2 take; this only keeps a caller's mistake
// from wrapping.
unsigned int Count32(size_t n) { return n > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(n); }

// A Zstandard block gives at most 128 KiB, and the smallest that does (a
// run of one byte) takes 3 bytes of header and the byte itself.
constexpr uint64_t kZstdMaxRatio = (128 * 1024) / 4;

// liblzma's decoder state besides the dictionary (some 30 KB), with room.
constexpr uint64_t kLzmaStateRoom = 1ULL << 20;

class Inflater : public Decoder {
 public:
  ~Inflater() override {
    if (live_) inflateEnd(&zs_);
  }
  int Init() {
    if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) return spi::SPI_NO_MEMORY;
    live_ = true;
    return spi::SPI_ALL_RIGHT;
  }
  int Step(const uint8_t *in, size_t inLen, bool, size_t *used, uint8_t *out, size_t room,
           size_t *made, bool *ended) override {
    zs_.next_in = const_cast<Bytef *>(in);
    zs_.avail_in = Count32(inLen);
    zs_.next_out = out;
    zs_.avail_out = Count32(room);
    const uInt inBefore = zs_.avail_in, outBefore = zs_.avail_out;
    const int zr = inflate(&zs_, Z_NO_FLUSH);
    *used = inBefore - zs_.avail_in;
    *made = outBefore - zs_.avail_out;
    *ended = zr == Z_STREAM_END;
    if (zr == Z_OK || zr == Z_STREAM_END || zr == Z_BUF_ERROR) return spi::SPI_ALL_RIGHT;
    return zr == Z_MEM_ERROR ? spi::SPI_NO_MEMORY : spi::SPI_OUT_OF_ORDER;
  }

 private:
  z_stream zs_{};
  bool live_ = false;
};

class Bunzipper : public Decoder {
 public:
  ~Bunzipper() override {
    if (live_) BZ2_bzDecompressEnd(&bs_);
  }
  int Init() {
    // The fast variant: 3.6 MB for a block of 900 KB, against 2.3 MB and
    // half the speed for the small one.
    const int r = BZ2_bzDecompressInit(&bs_, 0, 0);
    if (r != BZ_OK) return r == BZ_MEM_ERROR ? spi::SPI_NO_MEMORY : spi::SPI_OTHER_ERROR;
    live_ = true;
    return spi::SPI_ALL_RIGHT;
  }
  int Step(const uint8_t *in, size_t inLen, bool, size_t *used, uint8_t *out, size_t room,
           size_t *made, bool *ended) override {
    bs_.next_in = const_cast<char *>(reinterpret_cast<const char *>(in));
    bs_.avail_in = Count32(inLen);
    bs_.next_out = reinterpret_cast<char *>(out);
    bs_.avail_out = Count32(room);
    const unsigned int inBefore = bs_.avail_in, outBefore = bs_.avail_out;
    const int r = BZ2_bzDecompress(&bs_);
    *used = inBefore - bs_.avail_in;
    *made = outBefore - bs_.avail_out;
    *ended = r == BZ_STREAM_END;
    if (r == BZ_OK || r == BZ_STREAM_END) return spi::SPI_ALL_RIGHT;
    return r == BZ_MEM_ERROR ? spi::SPI_NO_MEMORY : spi::SPI_OUT_OF_ORDER;
  }

 private:
  bz_stream bs_{};
  bool live_ = false;
};

// liblzma's answers as SPI codes.
int LzmaCode(lzma_ret r) {
  switch (r) {
    case LZMA_OK:
    case LZMA_STREAM_END:
    case LZMA_BUF_ERROR:  // no progress: the loop tells a cut stream from a stuck one
      return spi::SPI_ALL_RIGHT;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
      return spi::SPI_NO_MEMORY;
    case LZMA_OPTIONS_ERROR:  // a filter or option this liblzma does not have
      return spi::SPI_NOT_SUPPORT;
    default:
      return spi::SPI_OUT_OF_ORDER;
  }
}

// LZMA as ZIP packs it (after its 9-byte header), and XZ streams.
class Unlzma : public Decoder {
 public:
  // Safe also on a stream whose start failed or never came.
  ~Unlzma() override { lzma_end(&s_); }
  // A raw LZMA stream of `declared` bytes.
  int InitRaw(const lzma_options_lzma &options) {
    options_ = options;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options_}, {LZMA_VLI_UNKNOWN, nullptr}};
    return Started(lzma_raw_decoder(&s_, filters));
  }
  // .xz streams one after the other, with or without stream padding
  // between them (as xz and 7-Zip read them), whatever check each carries:
  // each stream's own check and index are checked, and the member's CRC-32
  // besides. The end of the packed data ends the last stream: liblzma is
  // told when it has been given all of it.
  int InitXz() {
    finishAtEnd_ = true;
    return Started(lzma_stream_decoder(&s_, kMaxDictionary + kLzmaStateRoom, LZMA_CONCATENATED));
  }

  int Step(const uint8_t *in, size_t inLen, bool last, size_t *used, uint8_t *out, size_t room,
           size_t *made, bool *ended) override {
    s_.next_in = in;
    s_.avail_in = inLen;
    s_.next_out = out;
    s_.avail_out = room;
    const lzma_ret r = lzma_code(&s_, finishAtEnd_ && last ? LZMA_FINISH : LZMA_RUN);
    *used = inLen - s_.avail_in;
    *made = room - s_.avail_out;
    *ended = r == LZMA_STREAM_END;
    return LzmaCode(r);
  }

 private:
  static int Started(lzma_ret r) {
    if (r == LZMA_OK) return spi::SPI_ALL_RIGHT;
    const int code = LzmaCode(r);
    return code == spi::SPI_ALL_RIGHT ? spi::SPI_OTHER_ERROR : code;
  }
  lzma_stream s_ = LZMA_STREAM_INIT;
  lzma_options_lzma options_{};
  bool finishAtEnd_ = false;
};

class Unzstd : public Decoder {
 public:
  ~Unzstd() override { ZSTD_freeDCtx(d_); }
  int Init() {
    d_ = ZSTD_createDCtx();
    if (!d_) return spi::SPI_NO_MEMORY;
    int log = 0;
    while ((1ULL << log) < kMaxDictionary) ++log;
    if (ZSTD_isError(ZSTD_DCtx_setParameter(d_, ZSTD_d_windowLogMax, log)))
      return spi::SPI_OTHER_ERROR;
    return spi::SPI_ALL_RIGHT;
  }
  int Step(const uint8_t *in, size_t inLen, bool, size_t *used, uint8_t *out, size_t room,
           size_t *made, bool *ended) override {
    ZSTD_inBuffer ib = {in, inLen, 0};
    ZSTD_outBuffer ob = {out, room, 0};
    const size_t r = ZSTD_decompressStream(d_, &ob, &ib);
    *used = ib.pos;
    *made = ob.pos;
    *ended = false;
    if (ZSTD_isError(r)) {
      const ZSTD_ErrorCode e = ZSTD_getErrorCode(r);
      return e == ZSTD_error_frameParameter_windowTooLarge || e == ZSTD_error_memory_allocation
                 ? spi::SPI_NO_MEMORY
                 : spi::SPI_OUT_OF_ORDER;
    }
    // 0: a frame has ended and all of it has been given.
    *ended = r == 0;
    return spi::SPI_ALL_RIGHT;
  }
  // A member may be several frames (as parallel writers make them).
  bool Concatenated() const override { return true; }

 private:
  ZSTD_DCtx *d_ = nullptr;
};

// ZIP's LZMA header: a version (2 bytes), the size of the properties (2
// bytes, 5 in every writer), the properties (lc/lp/pb in one byte, the
// dictionary's size in 4). Bit 1 of the flags says whether the stream ends
// with an end marker; the declared size ends it either way, and a marker is
// taken right there and nowhere else.
int LzmaOptions(uint64_t declared, const uint8_t *head, size_t headLen, lzma_options_lzma *opt) {
  if (headLen < 9 || spi::Le16(head + 2) != 5) return spi::SPI_OUT_OF_ORDER;
  unsigned int d = head[4];
  if (d >= 9 * 5 * 5) return spi::SPI_OUT_OF_ORDER;
  *opt = lzma_options_lzma{};
  opt->lc = d % 9;
  d /= 9;
  opt->lp = d % 5;
  opt->pb = d / 5;
  // liblzma reads lc + lp up to 4, as every writer uses (3 and 0).
  if (opt->lc + opt->lp > LZMA_LCLP_MAX) return spi::SPI_NOT_SUPPORT;
  // A match reaches back no further than the member's start: a dictionary
  // beyond the declared size is never used, whatever the header asks for.
  uint64_t dict = spi::Le32(head + 5);
  if (dict > declared) dict = declared;
  if (dict < LZMA_DICT_SIZE_MIN) dict = LZMA_DICT_SIZE_MIN;
  if (dict > kMaxDictionary) return spi::SPI_NO_MEMORY;
  opt->dict_size = static_cast<uint32_t>(dict);
  opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  opt->ext_size_low = static_cast<uint32_t>(declared);
  opt->ext_size_high = static_cast<uint32_t>(declared >> 32);
  return spi::SPI_ALL_RIGHT;
}

}  // namespace

int MakeDecoder(uint16_t method, uint64_t declared, const uint8_t *head, size_t headLen,
                std::unique_ptr<Decoder> *decoder, size_t *skip) {
  *skip = 0;
  decoder->reset();
  int r = spi::SPI_NOT_SUPPORT;
  switch (method) {
    case kDeflated: {
      auto d = std::make_unique<Inflater>();
      r = d->Init();
      *decoder = std::move(d);
      break;
    }
    case kBzip2: {
      auto d = std::make_unique<Bunzipper>();
      r = d->Init();
      *decoder = std::move(d);
      break;
    }
    case kLzma: {
      lzma_options_lzma opt;
      r = LzmaOptions(declared, head, headLen, &opt);
      if (r != spi::SPI_ALL_RIGHT) break;
      auto d = std::make_unique<Unlzma>();
      r = d->InitRaw(opt);
      *decoder = std::move(d);
      *skip = 9;
      break;
    }
    case kXz: {
      auto d = std::make_unique<Unlzma>();
      r = d->InitXz();
      *decoder = std::move(d);
      break;
    }
    case kZstd: {
      auto d = std::make_unique<Unzstd>();
      r = d->Init();
      *decoder = std::move(d);
      break;
    }
    default:
      break;
  }
  if (r != spi::SPI_ALL_RIGHT) decoder->reset();
  return r;
}

uint64_t MaxRatio(uint16_t method) {
  switch (method) {
    case kStored:
      return 1;
    case kDeflated:
      return spi::kDeflateMaxRatio;
    case kZstd:
      return kZstdMaxRatio;
    default:
      return 0;
  }
}

}  // namespace axalzip
