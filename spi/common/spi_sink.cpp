/*
 * Delivers a member to a file or to a memory block through one sequence: Open, then Write and
 * Hole, then Commit, or Abort to drop it. The file sink skips over holes and settles the final
 * length in Commit, while the memory sink enforces its cap on each Write.
 */
#include "spi/common/spi_sink.h"

#include "spi/common/spi_api.h"
#include "spi/common/spi_common.h"

namespace spi {

int WriteZeros(MemberSink &sink, uint64_t n) {
  static const uint8_t kZeros[64 * 1024] = {};
  while (n > 0) {
    // 150000 zeros go out as 65536, 65536 and 18928 bytes.
    const size_t piece = n < sizeof kZeros ? static_cast<size_t>(n) : sizeof kZeros;
    const int rc = sink.Write(kZeros, piece);
    if (rc != SPI_ALL_RIGHT) return rc;
    n -= piece;
  }
  return SPI_ALL_RIGHT;
}

int FileSink::Open(const std::string &name, SizeIs, uint64_t) {
  std::string path, leaf;
  if (!SplitMemberPath(name, &path, &leaf)) return SPI_OUT_OF_ORDER;
  sparse_ = holeAtEnd_ = false;
  return file_.Create(dest_, reported_ ? *reported_ : leaf);
}

void FileSink::SetTime(int64_t seconds) {
  timed_ = seconds >= 0 && seconds < (INT64_C(1) << 40);
  if (timed_) time_ = UnixTimeToFileTime(seconds);
}

int FileSink::Write(const void *data, size_t n) {
  if (n > 0) holeAtEnd_ = false;
  return file_.Write(data, n);
}

int FileSink::Hole(uint64_t n) {
  if (!sparse_) {
    DWORD got = 0;
    DeviceIoControl(file_.Handle(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &got, nullptr);
    sparse_ = true;
  }
  LARGE_INTEGER by;
  by.QuadPart = static_cast<LONGLONG>(n);
  // A count above INT64_MAX would turn negative in QuadPart and move the pointer backwards.
  if (n > static_cast<uint64_t>(INT64_MAX) ||
      !SetFilePointerEx(file_.Handle(), by, nullptr, FILE_CURRENT))
    return SPI_FILE_WRITE_ERROR;
  // Moving the pointer past the end does not lengthen the file, so Commit must know that no data
  // followed the hole.
  holeAtEnd_ = holeAtEnd_ || n > 0;
  return SPI_ALL_RIGHT;
}

int FileSink::Commit() {
  // A file that ends in a hole gets its length here.
  if (holeAtEnd_ && !SetEndOfFile(file_.Handle())) {
    file_.Discard();
    return SPI_FILE_WRITE_ERROR;
  }
  return file_.Commit(timed_ ? &time_ : nullptr);
}

void FileSink::Abort() { file_.Discard(); }

int MemorySink::Open(const std::string &, SizeIs kind, uint64_t size) {
  capped_ = kind == SizeIs::kCap;
  cap_ = size;
  return kind == SizeIs::kExact ? out_.OpenSized(size) : out_.OpenGrowing(size);
}

int MemorySink::Write(const void *data, size_t n) {
  // The subtraction cannot wrap, since this test keeps written() within cap_: with a cap of 100
  // and 90 written, 10 more bytes pass and 11 are refused.
  if (capped_ && n > cap_ - out_.written()) return SPI_NO_MEMORY;
  return out_.Write(data, n);
}

}  // namespace spi
