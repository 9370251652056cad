// The pieces every plug-in of ours reads and writes members through, driven
// directly: the byte source over a file, a borrowed handle and memory; the
// member sink to a folder and to a memory block; the lock guard.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spi/common/spi_api.h"
#include "spi/common/spi_common.h"
#include "spi/common/spi_lock.h"
#include "spi/common/spi_sink.h"
#include "spi/common/spi_source.h"
#include "tests/test_files.h"
#include "tests/test_wait.h"

namespace {

using Bytes = std::string;

Bytes Noise(size_t n) {
  Bytes s(n, '\0');
  uint32_t x = 2463534242u;
  for (char &c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// --- the byte source ---------------------------------------------------------

enum class Op { kReadAt, kReadUpTo, kWindow };

struct Read {
  Op op;
  uint64_t off;
  size_t n;
  long long want;  // kReadAt: 1 or 0 (succeeds or not); else bytes given
};

// Reads that follow one another, go back, straddle the buffer's end, bypass
// it, and reach or pass the data's end. Sources read their file only where a
// read does not follow the last one: every answer must be the bytes at its
// offset whatever came before.
const uint64_t kSize = 200000;
const std::vector<Read> kReads = {
    {Op::kReadAt, 0, 10, 1},
    {Op::kReadAt, 10, 100, 1},
    {Op::kReadAt, 65530, 20, 1},
    {Op::kReadAt, 5, 7, 1},
    {Op::kReadAt, 100000, 70000, 1},
    {Op::kReadAt, 170000, 30, 1},
    {Op::kReadAt, 170030, 29970, 1},
    {Op::kReadAt, 3, 1, 1},
    {Op::kWindow, 65000, 2000, 2000},
    {Op::kReadAt, kSize - 4, 4, 1},
    {Op::kReadAt, kSize - 4, 5, 0},
    {Op::kReadAt, kSize, 0, 1},
    {Op::kReadAt, kSize + 1, 0, 0},
    {Op::kReadAt, UINT64_MAX - 2, 5, 0},
    {Op::kReadUpTo, kSize - 10, 100, 10},
    {Op::kReadUpTo, 1000, 300, 300},
    {Op::kReadUpTo, kSize, 10, 0},
    {Op::kReadUpTo, kSize + 5, 1, 0},
    {Op::kWindow, kSize - 3, 10, 3},
    {Op::kWindow, kSize, 10, 0},
};

void CheckReads(spi::Source &src, const Bytes &data) {
  ASSERT_EQ(src.Size(), data.size());
  for (size_t readAhead : {size_t(64 * 1024), size_t(1), size_t(4096)}) {
    src.SetReadAhead(readAhead);
    for (const Read &r : kReads) {
      SCOPED_TRACE(testing::Message() << "read-ahead " << readAhead << ", op "
                                      << static_cast<int>(r.op) << " at " << r.off << " n " << r.n);
      std::vector<uint8_t> got(r.n + 1, 0xEE);
      long long count = 0;
      const uint8_t *p = got.data();
      switch (r.op) {
        case Op::kReadAt:
          count = src.ReadAt(r.off, got.data(), r.n) ? static_cast<long long>(r.n) : -1;
          EXPECT_EQ(count >= 0, r.want == 1);
          if (r.want == 0) count = 0;
          break;
        case Op::kReadUpTo:
          count = src.ReadUpTo(r.off, got.data(), r.n);
          EXPECT_EQ(count, r.want);
          break;
        case Op::kWindow: {
          size_t n = 99;
          p = src.Window(r.off, r.n, &n);
          count = static_cast<long long>(n);
          EXPECT_EQ(count, r.want);
          EXPECT_EQ(p != nullptr, r.want > 0);
          break;
        }
      }
      if (count > 0 && p) {
        EXPECT_EQ(std::memcmp(p, data.data() + r.off, static_cast<size_t>(count)), 0);
      }
      // Only what was asked for is written.
      if (r.op != Op::kWindow) {
        EXPECT_EQ(got[static_cast<size_t>(count)], 0xEE);
      }
      // Asking past the end is no failure of the file.
      EXPECT_FALSE(src.Failed());
    }
  }
}

TEST(SpiSource, EveryKindOfSourceGivesTheBytesAtEachOffset) {
  const Bytes data = Noise(kSize);
  TempDir box;
  const std::string path = box / "data.bin";
  ASSERT_TRUE(WriteFileBytes(path, data));
  {
    SCOPED_TRACE("memory");
    spi::MemorySource src(data.data(), data.size());
    CheckReads(src, data);
  }
  {
    SCOPED_TRACE("file");
    spi::FileSource src;
    ASSERT_TRUE(src.Open(path.c_str()));
    CheckReads(src, data);
  }
  {
    SCOPED_TRACE("the caller's handle");
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The handle's pointer is where the caller left it: the first read must
    // not take it for the place to read from.
    LARGE_INTEGER at;
    at.QuadPart = 1234;
    ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
    {
      spi::HandleSource src(h);
      ASSERT_TRUE(src.Usable());
      Bytes first(16, '\0');
      ASSERT_TRUE(src.ReadAt(0, &first[0], first.size()));
      EXPECT_EQ(first, data.substr(0, 16));
      CheckReads(src, data);
    }
    // ... and it is given back there.
    LARGE_INTEGER zero{}, now{};
    ASSERT_TRUE(SetFilePointerEx(h, zero, &now, FILE_CURRENT));
    EXPECT_EQ(now.QuadPart, 1234);
    CloseHandle(h);
  }
}

// A file cut short under the reader (another program rewrites the archive)
// gives no bytes for what is gone, and the source tells a failed read from a
// request past the end; so does a handle that is no file.
TEST(SpiSource, AFileCutShortUnderTheReaderFailsItsReads) {
  const Bytes data = Noise(100000);
  TempDir box;
  const std::string path = box / "cut.bin";
  ASSERT_TRUE(WriteFileBytes(path, data));
  spi::FileSource src;
  ASSERT_TRUE(src.Open(path.c_str()));
  ASSERT_EQ(src.Size(), data.size());
  HANDLE w = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  LARGE_INTEGER half;
  half.QuadPart = 50000;
  ASSERT_TRUE(SetFilePointerEx(w, half, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(w));
  CloseHandle(w);
  uint8_t buf[100];
  EXPECT_FALSE(src.ReadAt(60000, buf, sizeof buf));
  EXPECT_TRUE(src.Failed());
  EXPECT_EQ(src.ReadUpTo(90000, buf, sizeof buf), -1);
  size_t got = 7;
  EXPECT_EQ(src.Window(70000, 10, &got), nullptr);
  EXPECT_EQ(got, 0u);

  spi::HandleSource none(INVALID_HANDLE_VALUE);
  EXPECT_FALSE(none.Usable());
  EXPECT_EQ(none.Size(), 0u);
  EXPECT_FALSE(none.ReadAt(0, buf, 1));
}

// --- the member sink ---------------------------------------------------------

struct Piece {
  bool hole;
  size_t n;
};

// What a member's pieces come to: the noise's bytes in turn, and zeros for
// its holes.
Bytes Expected(const std::vector<Piece> &pieces, const Bytes &noise) {
  Bytes out;
  size_t from = 0;
  for (const Piece &p : pieces) {
    out += p.hole ? Bytes(p.n, '\0') : noise.substr(from, p.n);
    if (!p.hole) from += p.n;
  }
  return out;
}

int Feed(spi::MemberSink &sink, const std::vector<Piece> &pieces, const Bytes &noise) {
  size_t from = 0;
  for (const Piece &p : pieces) {
    const int rc = p.hole ? sink.Hole(p.n) : sink.Write(noise.data() + from, p.n);
    if (rc != spi::SPI_ALL_RIGHT) return rc;
    if (!p.hole) from += p.n;
  }
  return spi::SPI_ALL_RIGHT;
}

Bytes TakeBlock(HLOCAL h) {
  if (!h) return "<none>";
  Bytes b(static_cast<const char *>(LocalLock(h)), LocalSize(h));
  LocalUnlock(h);
  LocalFree(h);
  return b;
}

// How a block is taken, grown and bounded, and that the host gets one only
// for a member that came whole.
TEST(SpiSink, MemoryBlockHoldsTheMemberOrNothing) {
  using spi::SizeIs;
  struct Case {
    const char *what;
    SizeIs kind;
    uint64_t size;
    std::vector<Piece> pieces;
    int feedCode, commitCode;
  };
  const std::vector<Case> cases = {
      {"exact, whole", SizeIs::kExact, 70000, {{false, 30000}, {false, 40000}}, 0, 0},
      {"exact, with holes",
       SizeIs::kExact,
       3000000,
       {{false, 5}, {true, 2999990}, {false, 5}},
       0,
       0},
      {"exact, short", SizeIs::kExact, 10, {{false, 6}}, 0, spi::SPI_OUT_OF_ORDER},
      {"exact, over", SizeIs::kExact, 10, {{false, 6}, {false, 5}}, spi::SPI_OUT_OF_ORDER, -1},
      {"exact, empty", SizeIs::kExact, 0, {}, 0, 0},
      {"at most, less", SizeIs::kAtMost, 5000000, {{false, 4}, {true, 3000000}}, 0, 0},
      {"at most, over", SizeIs::kAtMost, 10, {{false, 11}}, spi::SPI_OUT_OF_ORDER, -1},
      {"cap, up to it", SizeIs::kCap, 10, {{false, 10}}, 0, 0},
      {"cap, over", SizeIs::kCap, 10, {{false, 4}, {true, 7}}, spi::SPI_NO_MEMORY, -1},
      {"exact, more than memory holds", SizeIs::kExact, UINT64_MAX / 2, {}, -2, -1},
  };
  const Bytes noise = Noise(100000);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HLOCAL h = nullptr;
    {
      spi::MemorySink sink(&h);
      const int opened = sink.Open("dir/member.bin", c.kind, c.size);
      if (c.feedCode == -2) {
        EXPECT_EQ(opened, spi::SPI_NO_MEMORY);
        continue;
      }
      ASSERT_EQ(opened, 0);
      EXPECT_EQ(Feed(sink, c.pieces, noise), c.feedCode);
      if (c.commitCode >= 0) {
        EXPECT_EQ(sink.Commit(), c.commitCode);
      }
    }
    if (c.feedCode == 0 && c.commitCode == 0) {
      const Bytes want = Expected(c.pieces, noise);
      // A block cannot be empty: an empty member comes as one byte.
      const Bytes got = TakeBlock(h);
      if (want.empty()) {
        EXPECT_EQ(got.size(), 1u);
      } else {
        EXPECT_EQ(got, want);
      }
    } else {
      EXPECT_EQ(h, nullptr);
    }
  }
}

FILETIME WriteTime(const std::string &path) {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a);
  return a.ftLastWriteTime;
}

// A member's file: named by its last component or as the listing names it,
// holes read as zeros (also at its end), its time set, and nothing of it left
// (nor of a file it was to replace lost) unless it is committed.
TEST(SpiSink, FileHoldsTheMemberOrNothing) {
  TempDir box;
  const Bytes noise = Noise(100000);
  const std::string dest = box.Folder("out");
  const std::vector<Piece> sparse = {{false, 3}, {true, 70000}, {false, 5},
                                     {true, 1},  {false, 2},    {true, 9000}};

  {
    SCOPED_TRACE("holes, a time, then a second member in the same sink");
    spi::FileSink sink(dest, nullptr);
    ASSERT_EQ(sink.Open("a/b/sparse.bin", spi::SizeIs::kExact, 79011), 0);
    ASSERT_EQ(Feed(sink, sparse, noise), 0);
    sink.SetTime(1000000000);  // 2001-09-09 01:46:40 UTC
    ASSERT_EQ(sink.Commit(), 0);
    EXPECT_EQ(ReadFileBytes(dest + "\\sparse.bin"), Expected(sparse, noise));
    const FILETIME t = WriteTime(dest + "\\sparse.bin");
    const uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    EXPECT_EQ(ticks, 1000000000ULL * 10000000ULL + 116444736000000000ULL);
    // The next member has no time of its own: it does not get the last one's.
    ASSERT_EQ(sink.Open("next.txt", spi::SizeIs::kExact, 4), 0);
    ASSERT_EQ(sink.Write("next", 4), 0);
    ASSERT_EQ(sink.Commit(), 0);
    const FILETIME n = WriteTime(dest + "\\next.txt");
    EXPECT_NE(CompareFileTime(&n, &t), 0);
  }
  {
    SCOPED_TRACE("the listing's name");
    const std::string reported = "member_1.txt";
    spi::FileSink sink(dest, &reported);
    ASSERT_EQ(sink.Open("x/member.txt", spi::SizeIs::kExact, 2), 0);
    ASSERT_EQ(sink.Write("hi", 2), 0);
    ASSERT_EQ(sink.Commit(), 0);
    EXPECT_EQ(ReadFileBytes(dest + "\\member_1.txt"), "hi");
    EXPECT_FALSE(PathExists(dest + "\\member.txt"));
  }
  {
    SCOPED_TRACE("names that name no file");
    for (const char *name : {"folder/", "a/..", "sub/.", ""}) {
      spi::FileSink sink(dest, nullptr);
      EXPECT_EQ(sink.Open(name, spi::SizeIs::kExact, 0), spi::SPI_OUT_OF_ORDER) << name;
    }
  }
  {
    SCOPED_TRACE("aborted, or dropped without a commit");
    ASSERT_TRUE(WriteFileBytes(dest + "\\kept.txt", "old"));
    for (bool abort : {true, false}) {
      spi::FileSink sink(dest, nullptr);
      ASSERT_EQ(sink.Open("kept.txt", spi::SizeIs::kExact, 5), 0);
      ASSERT_EQ(sink.Write("new", 3), 0);
      ASSERT_EQ(sink.Hole(2), 0);
      ASSERT_EQ(sink.Open("fresh.txt", spi::SizeIs::kExact, 5), 0);
      ASSERT_EQ(sink.Write("fresh", 5), 0);
      if (abort) sink.Abort();
    }
    EXPECT_EQ(ReadFileBytes(dest + "\\kept.txt"), "old");
    EXPECT_FALSE(PathExists(dest + "\\fresh.txt"));
  }
  EXPECT_EQ(ListDir(dest),
            (std::vector<std::string>{"kept.txt", "member_1.txt", "next.txt", "sparse.bin"}));
}

// --- a process ended while it writes a member ---------------------------------

// Where the child writes, and the event it sets once a part of its member is
// on disk: handed down by the parent in the environment.
const char kChildDest[] = "ARCLUME_SINK_CHILD_DEST";
const char kChildReady[] = "ARCLUME_SINK_CHILD_READY";

// The child's part, run only in the process the test below starts (a
// disabled test is passed over otherwise): a member of 256 MiB written to
// the folder given, one MiB at a time, as a long Save writes it. After the
// first 4 MiB the parent is told, and the writing goes on slowly until the
// process is ended.
TEST(SpiSinkChild, DISABLED_WritesUntilEnded) {
  char dest[MAX_PATH] = {}, ready[128] = {};
  ASSERT_NE(GetEnvironmentVariableA(kChildDest, dest, sizeof dest), 0u);
  ASSERT_NE(GetEnvironmentVariableA(kChildReady, ready, sizeof ready), 0u);
  HANDLE told = OpenEventA(EVENT_MODIFY_STATE, FALSE, ready);
  ASSERT_NE(told, nullptr);
  const Bytes piece = Noise(1 << 20);
  spi::FileSink sink(dest, nullptr);
  ASSERT_EQ(sink.Open("big/member.bin", spi::SizeIs::kExact, 256u << 20), 0);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(sink.Write(piece.data(), piece.size()), 0);
    if (i == 3) SetEvent(told);
    if (i >= 3) Sleep(200);
  }
  Sleep(INFINITE);  // never committed: the parent ends the process first
}

// A Save ended from the task manager: the member being written must not stay
// behind under its own name cut short (nor empty), and a file it was to
// replace stays as it was, with no temporary file beside it.
TEST(SpiSink, AProcessEndedWhileWritingLeavesNoPartOfTheMember) {
  char self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
  for (bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing a file" : "a new file");
    TempDir box;
    const std::string dest = box.Folder("out");
    const std::string member = dest + "\\member.bin";
    if (replacing) {
      ASSERT_TRUE(WriteFileBytes(member, "the user's own file"));
    }
    const std::string ready =
        "arclume-sink-child-" + std::to_string(GetCurrentProcessId()) + (replacing ? "-r" : "-n");
    HANDLE told = CreateEventA(nullptr, TRUE, FALSE, ready.c_str());
    ASSERT_NE(told, nullptr);
    SetEnvironmentVariableA(kChildDest, dest.c_str());
    SetEnvironmentVariableA(kChildReady, ready.c_str());
    std::string command = std::string("\"") + self +
                          "\" --gtest_filter=SpiSinkChild.DISABLED_WritesUntilEnded"
                          " --gtest_also_run_disabled_tests";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &pi));
    HANDLE both[2] = {told, pi.hProcess};
    const DWORD woke = WaitForMultipleObjects(2, both, FALSE, 120000);
    EXPECT_EQ(woke, WAIT_OBJECT_0) << "the child did not start writing";
    if (woke == WAIT_OBJECT_0) {
      // Being written: there under its name (or under a temporary one).
      EXPECT_EQ(ListDir(dest).size(), replacing ? 2u : 1u);
    }
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(told);
    // The system closes the ended process's handles; what was marked goes
    // with them.
    const std::vector<std::string> left =
        replacing ? std::vector<std::string>{"member.bin"} : std::vector<std::string>{};
    EXPECT_TRUE(WaitUntil([&] { return ListDir(dest) == left; }));
    EXPECT_EQ(ListDir(dest), left);
    if (replacing) {
      EXPECT_EQ(ReadFileBytes(member), "the user's own file");
    }
  }
  SetEnvironmentVariableA(kChildDest, nullptr);
  SetEnvironmentVariableA(kChildReady, nullptr);
}

// --- the lock guard ----------------------------------------------------------

struct Taker {
  spi::Lock *lock = nullptr;
  SRWLOCK *slim = nullptr;
};

DWORD WINAPI TakeAndLeave(LPVOID param) {
  auto *t = static_cast<Taker *>(param);
  if (t->lock) {
    spi::Locked hold(*t->lock);
  } else {
    spi::Locked hold(t->slim);
  }
  return 0;
}

// A lock held when an exception leaves its scope is free for the next call,
// on another thread (a critical section would let its own thread in again).
TEST(SpiLock, AnExceptionLeavesTheLockFree) {
  spi::Lock lock;
  SRWLOCK slim = SRWLOCK_INIT;
  for (bool useSlim : {false, true}) {
    SCOPED_TRACE(useSlim ? "slim lock" : "critical section");
    Taker t;
    if (useSlim)
      t.slim = &slim;
    else
      t.lock = &lock;
    EXPECT_THROW(
        {
          if (useSlim) {
            spi::Locked hold(&slim);
            throw std::runtime_error("a read failed");
          } else {
            spi::Locked hold(lock);
            throw std::runtime_error("a read failed");
          }
        },
        std::runtime_error);
    HANDLE thread = CreateThread(nullptr, 0, &TakeAndLeave, &t, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    const DWORD waited = WaitForSingleObject(thread, 20000);
    CloseHandle(thread);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "the other thread still waits for the lock";
  }
}

// --- the record block ----------------------------------------------------------

// The record a listing writes for member i (the rest of the record zeros).
spi::FileInfo RecordOf(size_t i) {
  spi::FileInfo r;
  std::memset(&r, 0, sizeof r);
  std::memcpy(r.method, "-dfl-", 5);
  r.position = static_cast<uint32_t>(i);
  r.compsize = static_cast<uint32_t>(i * 3);
  r.filesize = static_cast<uint32_t>(i * 7);
  r.timestamp = static_cast<uint32_t>(i + 1);
  std::snprintf(r.path, sizeof r.path, "dir%zu\\", i / 100);
  std::snprintf(r.filename, sizeof r.filename, "file%zu.txt", i);
  r.crc = static_cast<uint32_t>(~i);
  return r;
}

// Blocks large enough for their zeros to be written by a second thread
// (16 MiB and more), whatever the first guess of the count: each record holds
// what was written into it and zeros elsewhere, the end record is all zeros,
// the block has exactly the records and the end record. A guess too small
// moves the block while the zeros are being written; one too large trims it.
TEST(SpiRecords, LargeBlocksHoldEveryRecordAndZerosElsewhere) {
  const size_t n = 60000;  // 25.7 MB of records
  for (size_t guess : {n, n * 3 / 4, n * 2, n / 10, size_t{0}}) {
    SCOPED_TRACE(guess);
    // Leave a block of the same size full of other bytes behind, in case
    // the heap gives its memory out again.
    if (HLOCAL dirty = LocalAlloc(LMEM_FIXED, (n + 1) * sizeof(spi::FileInfo))) {
      std::memset(dirty, 0xA5, (n + 1) * sizeof(spi::FileInfo));
      LocalFree(dirty);
    }
    HLOCAL h = nullptr;
    {
      spi::RecordBlock block(guess);
      for (size_t i = 0; i < n; ++i) {
        spi::FileInfo &r = block.Add();
        const spi::FileInfo want = RecordOf(i);
        std::memcpy(r.method, want.method, sizeof r.method);
        r.position = want.position;
        r.compsize = want.compsize;
        r.filesize = want.filesize;
        r.timestamp = want.timestamp;
        std::strcpy(r.path, want.path);
        std::strcpy(r.filename, want.filename);
        r.crc = want.crc;
      }
      ASSERT_EQ(block.Finish(&h), spi::SPI_ALL_RIGHT);
    }
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(LocalSize(h), (n + 1) * sizeof(spi::FileInfo));
    const auto *got = static_cast<const spi::FileInfo *>(LocalLock(h));
    size_t wrong = 0;
    for (size_t i = 0; i < n; ++i) {
      const spi::FileInfo want = RecordOf(i);
      if (std::memcmp(&got[i], &want, sizeof want) != 0 && wrong++ < 3)
        ADD_FAILURE() << "record " << i;
    }
    EXPECT_EQ(wrong, 0u);
    spi::FileInfo end;
    std::memset(&end, 0, sizeof end);
    EXPECT_EQ(std::memcmp(&got[n], &end, sizeof end), 0);
    LocalUnlock(h);
    LocalFree(h);
  }
}

}  // namespace
