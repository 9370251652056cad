// A gzip (RFC 1952) / deflate (RFC 1951) decoder whose whole state can be
// written down at any output byte and taken up again later, in another
// process. zlib can only be resumed at block boundaries, which are tens of
// kilobytes apart; extracting one small member at a time from a .tar.gz needs
// to stop exactly at the end of a member and start again exactly there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "spi/common/spi_scratch.h"
#include "spi/common/spi_source.h"

namespace axaltar {

enum class Status { kOk, kEnd, kTruncated, kCorrupt, kIoError, kNoMemory };

// Decoder modes, also stored in resume points.
enum Mode : uint8_t {
  kGzHeader = 1,  // at the start of a gzip member
  kBlockHeader,   // at a deflate block boundary
  kStored,        // inside a stored block
  kHuffman,       // inside a compressed block
  kTrailer,       // after the last block of a gzip member
  kDone,
};

constexpr size_t kWindowSize = 32768;
constexpr size_t kMaxLens = 320;  // 288 literal/length + 32 distance code lengths

// Everything needed to carry on decoding at one output offset, apart from
// the window (the last `hist` bytes of output), which travels beside it.
struct ResumePoint {
  uint64_t outPos = 0;  // offset of the next output byte in the whole stream
  uint64_t inBit = 0;   // bit offset of the next unread bit of the file
  uint8_t mode = kGzHeader;
  uint8_t last = 0;     // the current block ends its deflate stream
  uint8_t dynamic = 0;  // lens holds the current block's code lengths
  uint16_t storedLeft = 0;
  uint16_t copyLen = 0;  // a match cut short by the stop
  uint16_t copyDist = 0;
  uint32_t hist = 0;  // window bytes that matter, at most kWindowSize
  uint8_t lens[kMaxLens] = {};
};

class Inflater {
 public:
  // checkCrc: verify each gzip member's CRC-32 and length (only possible
  // when decoding started at the member's beginning).
  Inflater(spi::Source *src, bool checkCrc);
  Inflater(const Inflater &) = delete;
  Inflater &operator=(const Inflater &) = delete;

  Status Start();  // at offset 0 of the file
  // Takes up decoding at a resume point; rejects any inconsistent field, so
  // a damaged cache cannot lead the decoder astray.
  Status Resume(const ResumePoint &rp, const uint8_t *window);

  // Decoded bytes not consumed yet, and the stream offset of the first one.
  const uint8_t *data() const { return out_.data() + cp_; }
  size_t avail() const { return op_ - cp_; }
  uint64_t pos() const { return outBase_ + cp_; }
  void Consume(size_t n) { cp_ += n; }

  // Decodes until avail() >= need, never past stream offset `limit`, in
  // steps of about `step` bytes. kOk when the bytes are there (or limit was
  // reached), kEnd when the stream ended first, else an error. The buffer
  // holds 64 KiB besides the window: asking for more than is free there
  // (unconsumed bytes count) gives kNoMemory.
  Status Fill(size_t need, uint64_t limit = UINT64_MAX);
  void SetStep(size_t step) { step_ = step; }

  // The decoder's state at the frontier (pos() + avail()) and its window.
  void Snapshot(ResumePoint *rp, const uint8_t **window) const;
  uint64_t frontier() const { return outBase_ + op_; }
  // The frontier is not past the last gzip member's end (kDone not reached).
  bool ended() const { return mode_ == kDone; }
  // Bit offset in the file of the next unread bit.
  uint64_t inBit() const { return (inBase_ + ip_) * 8 - bc_; }
  // File offset of the last gzip trailer read, UINT64_MAX before the first.
  uint64_t lastTrailer() const { return lastTrailer_; }

 private:
  Status DecodeTo(size_t target);
  Status Huffman(size_t target);
  Status ReadDynamic();
  Status ReadGzipHeader();
  Status ReadTrailer();
  bool Reload();
  bool Need(unsigned n);
  void FillBits();
  bool GetByte(uint8_t *b);
  void DropToByte() { Drop(bc_ & 7); }
  void Drop(unsigned n) {
    bb_ >>= n;
    bc_ -= n;
  }
  void UnloadToBytes();
  void Slide();
  void UpdateCrc();
  bool UseFixed();
  bool UseLens();

  spi::Source *src_;
  bool checkCrc_;
  uint64_t srcSize_;

  spi::ScratchBuffer in_;  // kept between calls, not zeroed: a fresh decoder per call must be cheap
  uint64_t inBase_ = 0;    // file offset of in_[0]
  size_t inLen_ = 0;
  size_t ip_ = 0;
  size_t readSize_ = 0;
  bool ioError_ = false;
  uint64_t bb_ = 0;  // bit buffer; bits above bc_ are the next input bits or 0
  unsigned bc_ = 0;

  spi::ScratchBuffer out_;
  uint64_t outBase_ = 0;      // stream offset of out_[0]
  size_t op_ = 0;             // decode frontier
  size_t cp_ = 0;             // consumer
  uint64_t streamStart_ = 0;  // stream offset where the current deflate stream began
  size_t step_ = 65536;

  uint8_t mode_ = kGzHeader;
  bool last_ = false;
  bool dynamic_ = false;
  unsigned storedLeft_ = 0;
  unsigned copyLen_ = 0, copyDist_ = 0;
  uint8_t lens_[kMaxLens] = {};

  bool crcValid_ = false;
  uint32_t crc_ = 0;
  uint64_t memberOut_ = 0;
  size_t crcMark_ = 0;
  uint64_t lastTrailer_ = UINT64_MAX;

  std::unique_ptr<uint32_t[]> lit_, dist_;
};

}  // namespace axaltar
