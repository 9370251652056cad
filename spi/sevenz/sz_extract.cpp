#include "spi/sevenz/sz_extract.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "spi/common/spi_entry.h"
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

// The handler's word on one member.
struct Outcome {
  HRESULT hr = S_OK;  // what Extract returned, when it ended with the member
  Int32 opRes = -1;   // the operation result, -1 when none came
  bool aborted = false;
};

// The convention's code for the outcome, the stream's own failure first.
int CodeOf(const Outcome &o, const SinkStream &stream) {
  using namespace NArchive::NExtract::NOperationResult;
  if (stream.Failure() != SPI_ALL_RIGHT) return stream.Failure();
  if (o.aborted) return SPI_ABORT;
  if (o.opRes < 0) return o.hr == E_OUTOFMEMORY ? SPI_NO_MEMORY : SPI_OUT_OF_ORDER;
  switch (o.opRes) {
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

// One member through one call of the handler's Extract, on this thread.
class OneCallback Z7_final : public IArchiveExtractCallback, public CMyUnknownImp {
 public:
  Z7_IFACES_IMP_UNK_1(IArchiveExtractCallback)
  Z7_IFACE_COM7_IMP(IProgress)

 public:
  OneCallback(uint32_t index, SinkStream *stream, const Progress &progress, uint64_t total)
      : index_(index), stream_(stream), streamRef_(stream), progress_(progress), total_(total) {}
  Outcome outcome;

 private:
  uint32_t index_;
  SinkStream *stream_;
  CMyComPtr<ISequentialOutStream> streamRef_;
  const Progress &progress_;
  uint64_t total_;
  bool current_ = false;
};

Z7_COM7F_IMF(OneCallback::SetTotal(UInt64)) { return S_OK; }

Z7_COM7F_IMF(OneCallback::SetCompleted(const UInt64 *)) {
  // The handler's figures count the whole block a solid member is decoded
  // from: the member's own bytes are what the host is shown.
  if (progress_.Abort(stream_->Written(), total_)) {
    outcome.aborted = true;
    return E_ABORT;
  }
  return S_OK;
}

Z7_COM7F_IMF(OneCallback::GetStream(UInt32 index, ISequentialOutStream **outStream,
                                    Int32 askExtractMode)) {
  *outStream = nullptr;
  current_ = index == index_;
  // A member the handler found corrupt is asked for in test mode: no
  // stream, and its result says why.
  if (current_ && askExtractMode == NArchive::NExtract::NAskMode::kExtract) {
    CMyComPtr<ISequentialOutStream> s(streamRef_);
    *outStream = s.Detach();
  }
  return S_OK;
}

Z7_COM7F_IMF(OneCallback::PrepareOperation(Int32)) { return S_OK; }

Z7_COM7F_IMF(OneCallback::SetOperationResult(Int32 opRes)) {
  if (current_) outcome.opRes = opRes;
  current_ = false;
  return S_OK;
}

// ---------------------------------------------------------------------------
// A solid block decoded once for the members the host asks for in order
//
// A member of a solid 7z block can only be decoded from the block's start.
// The handler's Extract is given the member asked for and every member of
// the block after it, and runs on a fiber of its own that gives the thread
// back after each member (in SetOperationResult) and whenever it is to
// start a member no GetFile has asked for yet (in GetStream). The next
// GetFile that asks for a later member of the block switches to it again,
// and it goes on from there, the members between decoded and dropped; any
// other GetFile ends it and starts afresh. It runs only on the thread of a
// GetFile (or of the unload that ends it): nothing of it runs between
// calls, and the plug-in can be unloaded at any time, the fiber then
// switched to once more to unwind Extract.
class Run;

class RunCallback Z7_final : public IArchiveExtractCallback, public CMyUnknownImp {
 public:
  Z7_IFACES_IMP_UNK_1(IArchiveExtractCallback)
  Z7_IFACE_COM7_IMP(IProgress)

 public:
  explicit RunCallback(Run *run) : run_(run) {}

 private:
  Run *run_;
};

class Run {
 public:
  Run(IInArchive *handler, std::vector<UInt32> indices)
      : handler_(handler), indices_(std::move(indices)) {}
  ~Run() {
    Stop();
    if (fiber_) DeleteFiber(fiber_);
  }
  Run(const Run &) = delete;
  Run &operator=(const Run &) = delete;

  bool Start() {
    // 7-Zip's decoders keep their state on the heap: a small stack will do.
    fiber_ = CreateFiberEx(64 * 1024, 1 << 20, 0, &Run::FiberMain, this);
    return fiber_ != nullptr;
  }

  // Can the member at index still come from this run?
  bool Covers(UInt32 index) const {
    return !finished_ && index >= next_ &&
           std::binary_search(indices_.begin(), indices_.end(), index);
  }

  // The member at index into stream; false when the run ended before it
  // came to it (nothing was written then).
  bool Serve(UInt32 index, SinkStream *stream, const Progress &progress, uint64_t total,
             Outcome *out) {
    if (!Covers(index)) return false;
    want_ = index;
    stream_ = stream;
    progress_ = &progress;
    total_ = total;
    pending_ = true;
    done_ = served_ = aborted_ = false;
    outcome_ = Outcome();
    Enter();
    pending_ = false;
    stream_ = nullptr;
    progress_ = nullptr;
    *out = outcome_;
    out->aborted = aborted_;
    return served_ || aborted_;
  }

  // The callback's side, on the fiber.
  HRESULT GetStream(UInt32 index, ISequentialOutStream **outStream, Int32 mode) {
    *outStream = nullptr;
    for (;;) {
      if (stop_) return E_ABORT;
      if (pending_ && !done_) {
        if (index < want_) break;  // decoded and dropped
        if (index == want_) {
          served_ = current_ = true;
          // A member the handler found corrupt comes in test mode: no
          // stream, and its result says why.
          if (mode == NArchive::NExtract::NAskMode::kExtract) {
            CMyComPtr<ISequentialOutStream> s(stream_);
            *outStream = s.Detach();
          }
          break;
        }
        // Passed without being asked for: this run cannot give it.
        done_ = true;
      }
      Leave();
    }
    next_ = index + 1;
    return S_OK;
  }

  HRESULT SetOperationResult(Int32 opRes) {
    if (current_) {
      current_ = false;
      outcome_.opRes = opRes;
      done_ = true;
      Leave();
      if (stop_) return E_ABORT;
    }
    return S_OK;
  }

  HRESULT SetCompleted() {
    if (stop_) return E_ABORT;
    // The member's own bytes are what the host is shown, not the block's.
    if (pending_ && progress_ && stream_ && progress_->Abort(stream_->Written(), total_)) {
      aborted_ = stop_ = true;
      return E_ABORT;
    }
    return S_OK;
  }

 private:
  // Ends the decoding: the fiber is switched to until Extract has unwound.
  void Stop() {
    if (!fiber_ || finished_ || !started_) return;
    stop_ = true;
    Enter();
  }

  // Runs the fiber until it gives the thread back.
  void Enter() {
    const bool converted = !IsThreadAFiber();
    caller_ = converted ? ConvertThreadToFiber(nullptr) : CurrentFiber();
    if (!caller_) {
      // No fiber for this thread (no memory for one): the run cannot go
      // on, and what its fiber holds stays with it.
      finished_ = true;
      return;
    }
    started_ = true;
    SwitchToFiber(fiber_);
    if (converted) ConvertFiberToThread();
  }

// GetCurrentFiber reads the thread's block through a segment register, which
// the compiler takes for an access past an array of no elements.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  static void *CurrentFiber() { return GetCurrentFiber(); }
#pragma GCC diagnostic pop

  // Gives the thread back to the GetFile (or unload) that entered.
  void Leave() { SwitchToFiber(caller_); }

  static void WINAPI FiberMain(void *arg) {
    Run *run = static_cast<Run *>(arg);
    {
      CMyComPtr<IArchiveExtractCallback> callback(new RunCallback(run));
      const HRESULT hr = run->handler_->Extract(
          run->indices_.data(), static_cast<UInt32>(run->indices_.size()), 0, callback);
      if (run->pending_ && !run->done_) run->outcome_.hr = hr;
    }
    run->finished_ = true;
    run->done_ = true;
    // A fiber's function must not return (the thread would end with it).
    for (;;) run->Leave();
  }

  IInArchive *handler_;
  std::vector<UInt32> indices_;
  void *fiber_ = nullptr;
  void *caller_ = nullptr;
  bool started_ = false, pending_ = false, done_ = false, served_ = false, current_ = false;
  bool stop_ = false, finished_ = false, aborted_ = false;
  UInt32 want_ = 0, next_ = 0;
  SinkStream *stream_ = nullptr;
  const Progress *progress_ = nullptr;
  uint64_t total_ = 0;
  Outcome outcome_;
};

Z7_COM7F_IMF(RunCallback::SetTotal(UInt64)) { return S_OK; }
Z7_COM7F_IMF(RunCallback::SetCompleted(const UInt64 *)) { return run_->SetCompleted(); }
Z7_COM7F_IMF(RunCallback::GetStream(UInt32 index, ISequentialOutStream **outStream,
                                    Int32 askExtractMode)) {
  return run_->GetStream(index, outStream, askExtractMode);
}
Z7_COM7F_IMF(RunCallback::PrepareOperation(Int32)) { return S_OK; }
Z7_COM7F_IMF(RunCallback::SetOperationResult(Int32 opRes)) {
  return run_->SetOperationResult(opRes);
}

// The run of the kept archive, under its lock.
struct KeptRun {
  std::unique_ptr<Run> run;
};
KeptRun &TheRun() { return spi::Kept<KeptRun>(); }

// The member through the kept run when it can give it, else through a new
// run over the rest of its solid block. False when the member has no block
// (or the run could not start): it is then extracted alone.
bool FromBlock(Archive &a, uint32_t position, SinkStream *stream, const Progress &progress,
               uint64_t total, Outcome *out) {
  // An empty member has no block: it leaves the run as it is.
  uint32_t block;
  if (!a.BlockOf(position, &block)) return false;
  KeptRun &kept = TheRun();
  if (kept.run && kept.run->Serve(position, stream, progress, total, out)) return true;
  kept.run.reset();
  std::vector<UInt32> indices;
  for (uint32_t i = position; i < a.Count(); ++i) {
    uint32_t b;
    if (!a.BlockOf(i, &b)) {
      // Folders and empty files have no block; they end a block only
      // where the next item with data lies in another one.
      continue;
    }
    if (b != block) break;
    indices.push_back(i);
  }
  // A block of one member gains nothing from a thread.
  if (indices.size() < 2) return false;
  std::unique_ptr<Run> run(new Run(a.Handler(), std::move(indices)));
  if (!run->Start()) return false;
  kept.run = std::move(run);
  return kept.run->Serve(position, stream, progress, total, out);
}

// withRun: the member may come from the kept block's decoding (not for a
// call made from inside another).
int ExtractLocked(Archive &a, uint32_t position, MemberSink &sink, const Progress &progress,
                  bool withRun) {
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
  Outcome outcome;
  if (!withRun || !FromBlock(a, position, stream, progress, total, &outcome)) {
    OneCallback *asked = new OneCallback(position, stream, progress, total);
    CMyComPtr<IArchiveExtractCallback> callback(asked);
    const UInt32 index = position;
    const HRESULT hr = a.Handler()->Extract(&index, 1, 0, callback);
    outcome = asked->outcome;
    outcome.hr = hr;
    if (hr != S_OK && outcome.opRes == NArchive::NExtract::NOperationResult::kOK)
      outcome.opRes = -1;
  }
  rc = CodeOf(outcome, *stream);
  // Sound by the handler's word, and every declared byte there.
  if (rc == SPI_ALL_RIGHT && item.sizeKnown && stream->Written() != item.size)
    rc = SPI_OUT_OF_ORDER;
  if (rc == SPI_ALL_RIGHT) rc = sink.Commit();
  if (rc != SPI_ALL_RIGHT) sink.Abort();
  return rc;
}

}  // namespace

void StopSolidRun() { TheRun().run.reset(); }

int Extract(const char *path, uint32_t position, MemberSink &sink, const Progress &progress) {
  KeptArchive &kept = Kept();
  spi::Locked hold(kept.lock);
  if (kept.busy > 0) {
    Archive own;
    const int rc = own.Open(path);
    return rc != SPI_ALL_RIGHT ? rc : ExtractLocked(own, position, sink, progress, false);
  }
  struct Busy {
    int &n;
    explicit Busy(int &count) : n(count) { ++n; }
    ~Busy() { --n; }
  };
  try {
    int rc = kept.Reach(path);
    if (rc != SPI_ALL_RIGHT) return rc;
    {
      Busy busy(kept.busy);
      rc = ExtractLocked(kept.archive, position, sink, progress, true);
    }
    // A handler that failed in the middle of its data starts afresh.
    if (rc != SPI_ALL_RIGHT && rc != SPI_NOT_SUPPORT) kept.Close();
    return rc;
  } catch (...) {
    kept.busy = 0;
    kept.Close();
    throw;
  }
}

}  // namespace axal7z
