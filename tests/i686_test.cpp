// The shipped 32-bit build's side of the plug-in convention, under 32-bit
// Wine: entry points under their plain names in every plug-in, __stdcall
// stack discipline through the typedefs of spi_api.h, the 428-byte record
// layout, and 32-bit positions above 0x7FFFFFFF. This program is the only
// 32-bit process of the test run (one Wine start costs a minute or more under
// qemu-i386), so the 32-bit cases of other parts join it as further TESTs;
// the helpers in the namespace below are there for them too.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spi/common/spi_api.h"
#include "tests/fixture_archive.h"
#include "tests/test_bytes.h"
#include "tests/test_plugin.h"

#if !defined(__i386__)
#error "test_i686 checks the 32-bit calling convention; build it for i686 only"
#endif

// Calls fn from assembly with nargs 4-byte arguments pushed right to left,
// and stores how far ESP moved over the call: 0 when the callee removed
// exactly its arguments (a __stdcall function taking that many bytes),
// -4 * nargs when it removed none (__cdecl). The compiler has no say in the
// call sequence, so the measure holds whatever the optimiser does.
extern "C" uint32_t __cdecl arclume_probe_call(const void *fn, const uint32_t *args, uint32_t nargs,
                                               int32_t *esp_delta);
asm(R"(
    .text
    .globl _arclume_probe_call
    .def _arclume_probe_call; .scl 2; .type 32; .endef
_arclume_probe_call:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    movl %esp, %edi
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  call *8(%ebp)
    movl %esp, %ecx
    subl %edi, %ecx
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

namespace i686 {

// --- Helpers ----------------------------------------------------------------

// Every *.spi next to the test program.
std::vector<std::string> PluginFiles() {
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE f = FindFirstFileA((TestBinDir() + "*.spi").c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return names;
  do names.push_back(fd.cFileName);
  while (FindNextFileA(f, &fd));
  FindClose(f);
  return names;
}

using Plugin = TestPlugin;

// A call through the assembly probe: the callee's answer, and in *delta how
// far ESP moved (0 for a __stdcall callee of exactly these arguments).
template <class... A>
uint32_t Probe(FARPROC fn, int32_t *delta, A... args) {
  static_assert(((sizeof(A) == 4) && ...), "only 4-byte arguments");
  const uint32_t words[] = {(uint32_t)(uintptr_t)args..., 0};
  *delta = 0x7fffffff;
  return arclume_probe_call(reinterpret_cast<const void *>(fn), words, sizeof...(A), delta);
}

// Calls made by the compiler through the typedefs, as the program makes
// them, with ESP read on both sides. Out of line, so that nothing else in
// the function moves the stack between the two reads.
#define ARCLUME_READ_ESP(var) asm volatile("movl %%esp, %0" : "=r"(var)::"memory")

__attribute__((noinline)) int Typed(spi::GetPluginInfoFn fn, int32_t *delta, int n, LPSTR buf,
                                    int len) {
  uint32_t before, after;
  ARCLUME_READ_ESP(before);
  int r = fn(n, buf, len);
  ARCLUME_READ_ESP(after);
  *delta = static_cast<int32_t>(after - before);
  return r;
}
__attribute__((noinline)) int Typed(spi::IsSupportedFn fn, int32_t *delta, LPCSTR path,
                                    ULONG_PTR dw) {
  uint32_t before, after;
  ARCLUME_READ_ESP(before);
  int r = fn(path, dw);
  ARCLUME_READ_ESP(after);
  *delta = static_cast<int32_t>(after - before);
  return r;
}
__attribute__((noinline)) int Typed(spi::GetArchiveInfoFn fn, int32_t *delta, LPCSTR buf,
                                    LONG_PTR len, unsigned flag, HLOCAL *out) {
  uint32_t before, after;
  ARCLUME_READ_ESP(before);
  int r = fn(buf, len, flag, out);
  ARCLUME_READ_ESP(after);
  *delta = static_cast<int32_t>(after - before);
  return r;
}
__attribute__((noinline)) int Typed(spi::GetFileInfoFn fn, int32_t *delta, LPCSTR buf, LONG_PTR len,
                                    LPCSTR name, unsigned flag, spi::FileInfo *info) {
  uint32_t before, after;
  ARCLUME_READ_ESP(before);
  int r = fn(buf, len, name, flag, info);
  ARCLUME_READ_ESP(after);
  *delta = static_cast<int32_t>(after - before);
  return r;
}
__attribute__((noinline)) int Typed(spi::GetFileFn fn, int32_t *delta, LPCSTR src, LONG_PTR len,
                                    LPSTR dest, unsigned flag, FARPROC progress, LONG_PTR data) {
  uint32_t before, after;
  ARCLUME_READ_ESP(before);
  int r = fn(src, len, dest, flag, progress, data);
  ARCLUME_READ_ESP(after);
  *delta = static_cast<int32_t>(after - before);
  return r;
}
__attribute__((noinline)) int Typed(spi::ConfigurationDlgFn fn, int32_t *delta, HWND parent,
                                    int fnc) {
  uint32_t before, after;
  ARCLUME_READ_ESP(before);
  int r = fn(parent, fnc);
  ARCLUME_READ_ESP(after);
  *delta = static_cast<int32_t>(after - before);
  return r;
}

// Progress callback handed to GetFile: counts its calls.
int g_progress_calls = 0;
int __stdcall CountProgress(int, int, LONG_PTR data) {
  ++g_progress_calls;
  return data == 666 ? 1 : 0;
}
FARPROC ProgressProc() {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&CountProgress));
}

// What each fixture variant leaves out; every other plug-in exports all six.
const char *const kEntryPoints[] = {"GetPluginInfo", "IsSupported", "GetArchiveInfo",
                                    "GetFileInfo",   "GetFile",     "ConfigurationDlg"};
const char *MissingEntry(const std::string &file) {
  struct Variant {
    const char *file, *missing;
  } static const variants[] = {{"axfxnois.spi", "IsSupported"},
                               {"axfxnoai.spi", "GetArchiveInfo"},
                               {"axfxnogf.spi", "GetFile"},
                               {"axfxnocfg.spi", "ConfigurationDlg"},
                               {"axfxnopi.spi", "GetPluginInfo"}};
  for (const Variant &v : variants)
    if (_stricmp(file.c_str(), v.file) == 0) return v.missing;
  return nullptr;
}
bool IsFixture(const std::string &file) {
  return _strnicmp(file.c_str(), "axfixture", 9) == 0 || _strnicmp(file.c_str(), "axfx", 4) == 0;
}

// The 4-byte arguments of each entry point: what a __stdcall callee removes.
struct Arity {
  const char *name;
  int args;
} const kArity[] = {{"GetPluginInfo", 3}, {"IsSupported", 2}, {"GetArchiveInfo", 4},
                    {"GetFileInfo", 5},   {"GetFile", 6},     {"ConfigurationDlg", 2}};

// --- The probe itself -------------------------------------------------------

extern "C" __attribute__((noinline)) int __stdcall ProbeStdcall(int a, int b, int c) {
  return a + 2 * b + 3 * c;
}
extern "C" __attribute__((noinline)) int __cdecl ProbeCdecl(int a, int b, int c) {
  return a + 2 * b + 3 * c;
}

TEST(I686Stack, TheProbeTellsStdcallFromCdecl) {
  static_assert(sizeof(void *) == 4 && sizeof(LONG_PTR) == 4, "a 32-bit build");
  int32_t delta;
  EXPECT_EQ(
      Probe(reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&ProbeStdcall)), &delta, 1, 2, 3),
      14u);
  EXPECT_EQ(delta, 0);
  EXPECT_EQ(
      Probe(reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&ProbeCdecl)), &delta, 1, 2, 3),
      14u);
  EXPECT_EQ(delta, -12);
}

// --- Exports ----------------------------------------------------------------

TEST(I686Plugins, EveryPluginExportsItsEntryPointsUnderPlainNames) {
  std::vector<std::string> files = PluginFiles();
  for (const char *f : {"axfixture.spi", "axfxnois.spi", "axfxnoai.spi", "axfxunsup.spi",
                        "axfxfail.spi", "axfxnogf.spi", "axfxnocfg.spi", "axfxnopi.spi"}) {
    bool found = false;
    for (const std::string &name : files) found |= _stricmp(name.c_str(), f) == 0;
    EXPECT_TRUE(found) << f << " is not in " << TestBinDir();
  }
  for (const std::string &file : files) {
    SCOPED_TRACE(file);
    Plugin p(file);
    ASSERT_NE(p.handle(), nullptr) << "LoadLibrary error " << GetLastError();
    const char *missing = MissingEntry(file);
    for (const Arity &e : kArity) {
      bool expected = !missing || std::strcmp(missing, e.name) != 0;
      EXPECT_EQ(p.proc(e.name) != nullptr, expected) << e.name;
      // Neither form of the __stdcall decoration.
      std::string decorated = std::string(e.name) + "@" + std::to_string(4 * e.args);
      EXPECT_EQ(p.proc(decorated.c_str()), nullptr) << decorated;
      EXPECT_EQ(p.proc(("_" + decorated).c_str()), nullptr) << "_" << decorated;
    }
  }
}

// --- Stack discipline -------------------------------------------------------

// Every entry point of every plug-in, through the probe: each removes
// exactly its own arguments. The calls are ones every plug-in must survive
// (a missing archive, a buffer of zeros); ConfigurationDlg only where it
// shows nothing.
TEST(I686Stack, EveryEntryPointRemovesExactlyItsArguments) {
  TempDir dir;
  const std::string missing = dir / "missing.none";
  std::vector<char> zeros(4096, 0);
  for (const std::string &file : PluginFiles()) {
    SCOPED_TRACE(file);
    Plugin p(file);
    ASSERT_NE(p.handle(), nullptr);
    int32_t delta;
    char buf[256];
    if (FARPROC f = p.proc("GetPluginInfo")) {
      EXPECT_EQ(Probe(f, &delta, 0, buf, static_cast<int>(sizeof buf)), 4u);
      EXPECT_EQ(delta, 0) << "GetPluginInfo";
      EXPECT_STREQ(buf, "00AM");
    }
    if (FARPROC f = p.proc("IsSupported")) {
      Probe(f, &delta, missing.c_str(), zeros.data());
      EXPECT_EQ(delta, 0) << "IsSupported";
    }
    if (FARPROC f = p.proc("GetArchiveInfo")) {
      HLOCAL h = nullptr;
      EXPECT_NE(Probe(f, &delta, missing.c_str(), 0, 0u, &h), 0u);
      EXPECT_EQ(delta, 0) << "GetArchiveInfo";
      if (h) LocalFree(h);
    }
    if (FARPROC f = p.proc("GetFileInfo")) {
      spi::FileInfo info{};
      EXPECT_NE(Probe(f, &delta, missing.c_str(), 0, "x", 0u, &info), 0u);
      EXPECT_EQ(delta, 0) << "GetFileInfo";
    }
    if (FARPROC f = p.proc("GetFile")) {
      EXPECT_NE(Probe(f, &delta, missing.c_str(), 0, dir.Path().c_str(), 0u, ProgressProc(), 0),
                0u);
      EXPECT_EQ(delta, 0) << "GetFile";
    }
    if (FARPROC f = p.proc("ConfigurationDlg"); f && IsFixture(file)) {
      EXPECT_EQ(Probe(f, &delta, nullptr, 1), 0u);
      EXPECT_EQ(delta, 0) << "ConfigurationDlg";
    }
  }
}

// The fixture through the typedefs, many times over, as the program calls
// plug-ins: ESP unchanged around every call, a local of the caller intact,
// and the same answers on the last round as on the first.
TEST(I686Stack, RepeatedCallsThroughTheTypedefsKeepTheStack) {
  TempDir dir;
  const std::string archive = dir / "loop.fxa";
  FixtureArchive a;
  a.AddMember("Store", 4000000000u, 5, 5, "dir", "loop.txt", "12345")
      .AddMember("Store", FixtureArchive::kAuto, 0, 0, "", "empty");
  ASSERT_TRUE(a.Write(archive));
  std::vector<char> head(2048, 0);
  const std::string text = a.Text();
  std::memcpy(head.data(), text.data(), text.size());

  Plugin p("axfixture.spi");
  ASSERT_NE(p.handle(), nullptr);
  volatile uint32_t sentinel = 0x5EC0DE42u;
  const int kRounds = 200;
  int32_t delta;
  char buf[64];
  g_progress_calls = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Typed(p.info(), &delta, 1, buf, static_cast<int>(sizeof buf)), 24);
    ASSERT_EQ(delta, 0);
    ASSERT_STREQ(buf, "Arclume test fixture 1.0");

    ASSERT_EQ(
        Typed(p.supported(), &delta, archive.c_str(), reinterpret_cast<ULONG_PTR>(head.data())), 1);
    ASSERT_EQ(delta, 0);
    HANDLE fh = CreateFileA(archive.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(fh, INVALID_HANDLE_VALUE);
    ASSERT_EQ(Typed(p.supported(), &delta, archive.c_str(), reinterpret_cast<ULONG_PTR>(fh)), 1);
    ASSERT_EQ(delta, 0);
    CloseHandle(fh);

    HLOCAL h = nullptr;
    ASSERT_EQ(Typed(p.archive(), &delta, archive.c_str(), 0, 0u, &h), 0);
    ASSERT_EQ(delta, 0);
    ASSERT_EQ(LocalSize(h), 3 * sizeof(spi::FileInfo));
    LocalFree(h);

    spi::FileInfo info{};
    ASSERT_EQ(Typed(p.fileinfo(), &delta, archive.c_str(), 0, "dir\\loop.txt", 0u, &info), 0);
    ASSERT_EQ(delta, 0);
    ASSERT_EQ(info.position, 4000000000u);

    HLOCAL mem = nullptr;
    ASSERT_EQ(Typed(p.file(), &delta, archive.c_str(), static_cast<LONG_PTR>(info.position),
                    reinterpret_cast<LPSTR>(&mem), spi::SPI_OUTPUT_MEMORY, ProgressProc(), 1),
              0);
    ASSERT_EQ(delta, 0);
    ASSERT_EQ(std::string(static_cast<const char *>(LocalLock(mem)), LocalSize(mem)), "12345");
    LocalUnlock(mem);
    LocalFree(mem);
    // The callback, called by the plug-in as __stdcall, aborts.
    ASSERT_EQ(Typed(p.file(), &delta, archive.c_str(), static_cast<LONG_PTR>(info.position),
                    const_cast<LPSTR>(dir.Path().c_str()), 0u, ProgressProc(), 666),
              1);
    ASSERT_EQ(delta, 0);

    ASSERT_EQ(Typed(p.config(), &delta, nullptr, 0), 0);
    ASSERT_EQ(delta, 0);
    ASSERT_EQ(sentinel, 0x5EC0DE42u);
  }
  EXPECT_GE(g_progress_calls, 3 * kRounds);

  // Every plug-in's GetPluginInfo the same way: the same texts every round.
  for (const std::string &file : PluginFiles()) {
    SCOPED_TRACE(file);
    Plugin other(file);
    spi::GetPluginInfoFn info = other.info();
    if (!info) continue;
    std::vector<std::string> first;
    for (int round = 0; round < kRounds / 4; ++round) {
      for (int n = 0; n < 4; ++n) {
        std::memset(buf, 0, sizeof buf);
        Typed(info, &delta, n, buf, static_cast<int>(sizeof buf));
        ASSERT_EQ(delta, 0) << n;
        if (round == 0)
          first.push_back(buf);
        else
          ASSERT_EQ(first[n], buf) << n;
      }
    }
    EXPECT_EQ(first[0], "00AM");
    ASSERT_EQ(sentinel, 0x5EC0DE42u);
  }
}

// --- Records ----------------------------------------------------------------

// The block walked as raw bytes, 428 to a record, as the program walks it:
// the 32-bit layout of the record is the plug-in's, not only our struct's.
TEST(I686Records, TheBlockIsWalkedIn428ByteSteps) {
  static_assert(offsetof(spi::FileInfo, position) == 8 && offsetof(spi::FileInfo, compsize) == 12 &&
                    offsetof(spi::FileInfo, filesize) == 16 &&
                    offsetof(spi::FileInfo, timestamp) == 20 &&
                    offsetof(spi::FileInfo, path) == 24 &&
                    offsetof(spi::FileInfo, filename) == 224 && offsetof(spi::FileInfo, crc) == 424,
                "the record's fields where the convention puts them");
  TempDir dir;
  const std::string archive = dir / "walk.fxa";
  struct Member {
    const char *method;
    uint32_t position, packed, size;
    const char *path, *name;
  } const members[] = {
      {"Store", 0, 1, 1, "", "a.txt"},
      {"12345678", 4000000000u, 4294967295u, 4294967295u, "d\\\x95\x5C", "\x83\x5C"},
      {"-lh5-", 0x80000000u, 7, 9, "x\\y", "z.bin"}};
  FixtureArchive a;
  for (const Member &m : members)
    a.AddMember(m.method, m.position, m.packed, m.size, m.path, m.name);
  ASSERT_TRUE(a.Write(archive));

  Plugin p("axfixture.spi");
  HLOCAL h = nullptr;
  int32_t delta;
  ASSERT_EQ(Typed(p.archive(), &delta, archive.c_str(), 0, 0u, &h), 0);
  ASSERT_NE(h, nullptr);
  const size_t kRecord = 428;
  EXPECT_EQ(LocalSize(h), (std::size(members) + 1) * kRecord);
  const auto *base = static_cast<const unsigned char *>(LocalLock(h));
  ASSERT_NE(base, nullptr);
  auto u32 = [](const unsigned char *at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
  };
  size_t count = 0;
  for (const unsigned char *rec = base; rec[0] != 0; rec += kRecord, ++count) {
    ASSERT_LT(count, std::size(members));
    const Member &m = members[count];
    const char *method = reinterpret_cast<const char *>(rec);
    EXPECT_EQ(std::string(method, strnlen(method, 8)), m.method);
    EXPECT_EQ(u32(rec + 8), m.position);
    EXPECT_EQ(u32(rec + 12), m.packed);
    EXPECT_EQ(u32(rec + 16), m.size);
    EXPECT_EQ(u32(rec + 20), 0u);
    EXPECT_STREQ(reinterpret_cast<const char *>(rec + 24), m.path);
    EXPECT_STREQ(reinterpret_cast<const char *>(rec + 224), m.name);
    EXPECT_EQ(u32(rec + 424), 0u);
  }
  EXPECT_EQ(count, std::size(members));
  LocalUnlock(h);
  LocalFree(h);
}

// --- Positions above 0x7FFFFFFF ---------------------------------------------

// LONG_PTR is 32 bits here: a position of 4000000000 reaches GetFile as a
// negative number and must still find its member.
TEST(I686Positions, GetFileTakesPositionsAbove0x7FFFFFFF) {
  TempDir dir;
  const std::string archive = dir / "high.fxa";
  FixtureArchive a;
  a.AddMember("Store", 5, 3, 3, "", "low.bin", "low")
      .AddMember("Store", 4000000000u, 4, 4, "", "high.bin", "high")
      .AddMember("Store", 0x80000000u, 4, 4, "", "edge.bin", "edge")
      .AddMember("Store", 0xFFFFFFFFu, 3, 3, "", "top.bin", "top");
  ASSERT_TRUE(a.Write(archive));

  Plugin p("axfixture.spi");
  HLOCAL h = nullptr;
  int32_t delta;
  ASSERT_EQ(Typed(p.archive(), &delta, archive.c_str(), 0, 0u, &h), 0);
  std::vector<spi::FileInfo> recs;
  const auto *r = static_cast<const spi::FileInfo *>(LocalLock(h));
  for (; r && r->method[0]; ++r) recs.push_back(*r);
  LocalUnlock(h);
  LocalFree(h);
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[1].position, 4000000000u);

  for (const spi::FileInfo &rec : recs) {
    SCOPED_TRACE(rec.filename);
    // As the program hands it back: the record's value, unchanged, as LONG_PTR.
    const LONG_PTR position = static_cast<LONG_PTR>(rec.position);
    ASSERT_EQ(Typed(p.file(), &delta, archive.c_str(), position,
                    const_cast<LPSTR>(dir.Path().c_str()), 0u, nullptr, 0),
              0);
    EXPECT_EQ(delta, 0);
    const std::string expected = std::string(rec.filename).substr(0, std::strlen(rec.filename) - 4);
    EXPECT_EQ(ReadFileBytes(dir / rec.filename), expected);

    HLOCAL mem = nullptr;
    ASSERT_EQ(Typed(p.file(), &delta, archive.c_str(), position, reinterpret_cast<LPSTR>(&mem),
                    spi::SPI_OUTPUT_MEMORY, nullptr, 0),
              0);
    EXPECT_EQ(std::string(static_cast<const char *>(LocalLock(mem)), LocalSize(mem)), expected);
    LocalUnlock(mem);
    LocalFree(mem);
  }
  EXPECT_LT(static_cast<LONG_PTR>(recs[1].position), 0);
}

// The ZIP plug-in's two decoders in the shipped build (libdeflate's, with
// its SSE and carry-less multiply code, for whole members; zlib's for large
// ones): sample members come out whole, through the typedef as the program
// calls it, with the stack as it expects.
TEST(I686Stack, ZipMembersComeOutWholeThroughBothDecoders) {
  Plugin p("axalzip.spi");
  ASSERT_NE(p.handle(), nullptr);
  struct Case {
    const char *archive;
    LONG_PTR position;
    size_t size;
    uint32_t crc;
  } const cases[] = {
      {"deflate.zip", 0, 3200, 0xf4fb4404u},           // hello.txt, whole
      {"descriptor.zip", 1166, 2097152, 0x0e224db1u},  // big.txt, 2 MiB, streamed
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.archive);
    const std::string archive = std::string(ARCLUME_TESTDATA) + "\\zip\\" + c.archive;
    int32_t delta = 0;
    HLOCAL mem = nullptr;
    ASSERT_EQ(Typed(p.file(), &delta, archive.c_str(), c.position, reinterpret_cast<LPSTR>(&mem),
                    spi::SPI_OUTPUT_MEMORY, nullptr, 0),
              0);
    EXPECT_EQ(delta, 0);
    const std::string bytes(static_cast<const char *>(LocalLock(mem)), LocalSize(mem));
    LocalUnlock(mem);
    LocalFree(mem);
    EXPECT_EQ(bytes.size(), c.size);
    EXPECT_EQ(Crc32(bytes), c.crc);
  }
}

}  // namespace i686
