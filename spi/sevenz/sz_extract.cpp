#include "spi/sevenz/sz_extract.h"

#include <algorithm>
#include <string>

#include "spi/sevenz/sz_archive.h"
#include "spi/sevenz/sz_names.h"

using namespace spi;

namespace axal7z {

namespace {

// For data whose size the headers do not give: the memory block grows with
// the data up to this many bytes per byte of the archive, never less than
// the floor (as the libarchive plug-in caps such data).
constexpr uint64_t kUnsizedRatio = 1032;
constexpr uint64_t kUnsizedFloor = 1 << 20;

// What the handler's decoder writes, passed on to the sink: never more
// than the declared size.
class SinkStream Z7_final : public ISequentialOutStream, public CMyUnknownImp {
 public:
  Z7_IFACES_IMP_UNK_1(ISequentialOutStream)

 public:
  SinkStream(MemberSink &sink, bool sized, uint64_t size)
      : sink_(sink), sized_(sized), size_(size) {}
  uint64_t Written() const { return written_; }
  // The sink's own failure (SPI code), or SPI_OUT_OF_ORDER for data past
  // the declared size; SPI_ALL_RIGHT while neither happened.
  int Failure() const { return failure_; }

 private:
  MemberSink &sink_;
  bool sized_;
  uint64_t size_;
  uint64_t written_ = 0;
  int failure_ = SPI_ALL_RIGHT;
};

Z7_COM7F_IMF(SinkStream::Write(const void *data, UInt32 size, UInt32 *processedSize)) {
  if (processedSize) *processedSize = 0;
  if (failure_ != SPI_ALL_RIGHT) return E_FAIL;
  if (sized_ && size > size_ - written_) {
    failure_ = SPI_OUT_OF_ORDER;
    return E_FAIL;
  }
  const int rc = sink_.Write(data, size);
  if (rc != SPI_ALL_RIGHT) {
    failure_ = rc;
    return E_FAIL;
  }
  written_ += size;
  if (processedSize) *processedSize = size;
  return S_OK;
}

// Hands the handler the sink's stream for the one index asked for, and
// keeps what the handler says of it.
class ExtractCallback Z7_final : public IArchiveExtractCallback, public CMyUnknownImp {
 public:
  Z7_IFACES_IMP_UNK_1(IArchiveExtractCallback)
  Z7_IFACE_COM7_IMP(IProgress)

 public:
  ExtractCallback(uint32_t index, SinkStream *stream, const Progress &progress, uint64_t total)
      : index_(index), stream_(stream), streamRef_(stream), progress_(progress), total_(total) {}
  // The handler's operation result for the index, or -1 when none came.
  Int32 Result() const { return result_; }
  bool Aborted() const { return aborted_; }

 private:
  uint32_t index_;
  SinkStream *stream_;
  CMyComPtr<ISequentialOutStream> streamRef_;
  const Progress &progress_;
  uint64_t total_;
  bool current_ = false;
  Int32 result_ = -1;
  bool aborted_ = false;
};

Z7_COM7F_IMF(ExtractCallback::SetTotal(UInt64)) { return S_OK; }

Z7_COM7F_IMF(ExtractCallback::SetCompleted(const UInt64 *)) {
  // The handler's figures count the whole block a solid member is decoded
  // from: the member's own bytes are what the host is shown.
  if (progress_.Abort(stream_->Written(), total_)) {
    aborted_ = true;
    return E_ABORT;
  }
  return S_OK;
}

Z7_COM7F_IMF(ExtractCallback::GetStream(UInt32 index, ISequentialOutStream **outStream,
                                        Int32 askExtractMode)) {
  *outStream = nullptr;
  current_ = index == index_ && askExtractMode == NArchive::NExtract::NAskMode::kExtract;
  if (current_) {
    CMyComPtr<ISequentialOutStream> s(streamRef_);
    *outStream = s.Detach();
  }
  return S_OK;
}

Z7_COM7F_IMF(ExtractCallback::PrepareOperation(Int32)) { return S_OK; }

Z7_COM7F_IMF(ExtractCallback::SetOperationResult(Int32 opRes)) {
  if (current_) result_ = opRes;
  current_ = false;
  return S_OK;
}

// The convention's code for the handler's word on a member.
int CodeOfResult(Int32 opRes) {
  using namespace NArchive::NExtract::NOperationResult;
  switch (opRes) {
    case kOK:
      return SPI_ALL_RIGHT;
    // A method the library lacks; a member whose password is wrong (no
    // password is given yet: encrypted members are refused before).
    case kUnsupportedMethod:
    case kWrongPassword:
      return SPI_NOT_SUPPORT;
    // Broken data: a decoder's error or a CRC that does not match, a
    // volume that is missing (kUnavailable), data that ends early or goes
    // on past the member's end, headers found wrong while extracting.
    default:
      return SPI_OUT_OF_ORDER;
  }
}

int ExtractLocked(Archive &a, uint32_t position, MemberSink &sink, const Progress &progress) {
  Item item;
  if (position >= a.Count() || !a.Get(position, &item) || item.dir) return SPI_OUT_OF_ORDER;
  if (item.encrypted) return SPI_NOT_SUPPORT;
  std::string utf8;
  const std::string name = StoredName(item.path, a.Path(), &utf8);
  const uint64_t total = item.sizeKnown ? item.size : 0;
  if (progress.Abort(0, total)) return SPI_ABORT;
  int rc;
  if (item.sizeKnown) {
    rc = sink.Open(name, SizeIs::kExact, item.size);
  } else {
    const uint64_t cap = a.Size() > UINT64_MAX / kUnsizedRatio
                             ? UINT64_MAX
                             : std::max(a.Size() * kUnsizedRatio, kUnsizedFloor);
    rc = sink.Open(name, SizeIs::kCap, cap);
  }
  if (rc != SPI_ALL_RIGHT) return rc;
  if (item.timed) sink.SetTime(item.mtime);
  SinkStream *stream = new SinkStream(sink, item.sizeKnown, item.size);
  CMyComPtr<ISequentialOutStream> streamRef(stream);
  ExtractCallback *asked = new ExtractCallback(position, stream, progress, total);
  CMyComPtr<IArchiveExtractCallback> callback(asked);
  const UInt32 index = position;
  const HRESULT hr = a.Handler()->Extract(&index, 1, 0, callback);
  if (stream->Failure() != SPI_ALL_RIGHT) {
    rc = stream->Failure();
  } else if (asked->Aborted()) {
    rc = SPI_ABORT;
  } else if (hr == E_OUTOFMEMORY) {
    rc = SPI_NO_MEMORY;
  } else if (hr != S_OK || asked->Result() < 0) {
    rc = SPI_OUT_OF_ORDER;
  } else {
    rc = CodeOfResult(asked->Result());
  }
  // Sound by the handler's word, and every declared byte there.
  if (rc == SPI_ALL_RIGHT && item.sizeKnown && stream->Written() != item.size)
    rc = SPI_OUT_OF_ORDER;
  if (rc == SPI_ALL_RIGHT) rc = sink.Commit();
  if (rc != SPI_ALL_RIGHT) sink.Abort();
  return rc;
}

}  // namespace

int Extract(const char *path, uint32_t position, MemberSink &sink, const Progress &progress) {
  KeptArchive &kept = Kept();
  spi::Locked hold(kept.lock);
  try {
    int rc = kept.Reach(path);
    if (rc != SPI_ALL_RIGHT) return rc;
    rc = ExtractLocked(kept.archive, position, sink, progress);
    // A handler that failed in the middle of its data starts afresh.
    if (rc != SPI_ALL_RIGHT && rc != SPI_NOT_SUPPORT) kept.archive.Close();
    return rc;
  } catch (...) {
    kept.archive.Close();
    throw;
  }
}

}  // namespace axal7z
