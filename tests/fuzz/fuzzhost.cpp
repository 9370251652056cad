// fuzzhost: a host of the archive plug-in convention for fuzzing our
// plug-ins. It loads one plug-in and, for every archive named in a list
// file, calls every entry point as hosts do, checking what a host must be
// able to rely on:
//   - IsSupported with the file's head (2 KiB, as the convention passes it)
//     and with a file handle; GetArchiveInfo; GetFileInfo for every member
//     by its path (exact and ignoring case);
//   - GetFile to memory twice (the two must agree; a success has the
//     listed size), to a folder (the file written is the reported name,
//     holding the bytes the memory call gave, nothing else is written inside
//     or beside the folder, nothing is left after a failure), and to a
//     folder with a progress callback that aborts at a chosen call (nothing
//     left behind);
//   - GetFile at positions no listing gave (nothing may crash).
// A watchdog ends the process when one archive takes longer than its limit
// (a hang); the runner (tools/fuzz.py) starts a new process after the last
// archive begun. Members declaring more than 256 MiB are aborted at their
// first progress call, so that a run never writes gigabytes.
//
// At most 12 members of an archive are extracted, 4 of them also with an
// abort.
//
// Usage: fuzzhost <plugin.spi> <list file> <scratch folder> <result file> [seconds per archive]
//        fuzzhost dump <plugin.spi> <archive>   (prints size and CRC-32 of every member)
// Result lines: "BEGIN i", then findings ("WRONG i ...", "PARTIAL i ...",
// "OUTSIDE i ...", "NONDET i ...", ...), then "END i list=<rc> members=<n>
// calls=<GetFile calls> ms=<time> mem=<peak MiB>"; "HANG i" or "CRASH i"
// when the process ends there.
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "spi/common/spi_api.h"
#include "tests/test_files.h"

namespace {

FILE *g_out = nullptr;
std::atomic<long> g_current(-1);
std::atomic<ULONGLONG> g_started(0);
std::atomic<size_t> g_peak(0);
DWORD g_limitMs = 30000;

void Emit(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(g_out, fmt, ap);
  va_end(ap);
  fputc('\n', g_out);
  fflush(g_out);
}

size_t CommitNow() {
  PROCESS_MEMORY_COUNTERS pmc = {};
  pmc.cb = sizeof pmc;
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
  return pmc.PagefileUsage;
}

// Samples the memory in use while an archive is handled, and ends the
// process when it takes too long.
DWORD WINAPI Watchdog(LPVOID) {
  for (;;) {
    Sleep(5);  // the sampling period: there is nothing to wait for
    size_t now = CommitNow();
    size_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    long cur = g_current.load();
    if (cur >= 0 && GetTickCount64() - g_started.load() > g_limitMs) {
      Emit("HANG %ld", cur);
      TerminateProcess(GetCurrentProcess(), 124);
    }
  }
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS *e) {
  Emit("CRASH %ld code=%08lx", g_current.load(),
       static_cast<unsigned long>(e->ExceptionRecord->ExceptionCode));
  TerminateProcess(GetCurrentProcess(), 125);
  return EXCEPTION_EXECUTE_HANDLER;
}

struct Api {
  HMODULE module = nullptr;
  spi::IsSupportedFn isSupported = nullptr;
  spi::GetArchiveInfoFn getArchiveInfo = nullptr;
  spi::GetFileInfoFn getFileInfo = nullptr;
  spi::GetFileFn getFile = nullptr;
  bool Load(const char *path) {
    module = LoadLibraryA(path);
    if (!module) return false;
    auto get = [&](const char *n) {
      return reinterpret_cast<void (*)()>(GetProcAddress(module, n));
    };
    isSupported = reinterpret_cast<spi::IsSupportedFn>(get("IsSupported"));
    getArchiveInfo = reinterpret_cast<spi::GetArchiveInfoFn>(get("GetArchiveInfo"));
    getFileInfo = reinterpret_cast<spi::GetFileInfoFn>(get("GetFileInfo"));
    getFile = reinterpret_cast<spi::GetFileFn>(get("GetFile"));
    return isSupported && getArchiveInfo && getFileInfo && getFile;
  }
};

struct Rec {
  uint32_t position, filesize;
  std::string path, name;
  std::string Full() const { return path.empty() ? name : path + "\\" + name; }
};

std::string Field(const char *p, size_t n) { return std::string(p, strnlen(p, n)); }

uint32_t Crc32(const uint8_t *p, size_t n) {
  static uint32_t table[256];
  if (!table[1]) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
      table[i] = c;
    }
  }
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

// Everything below a folder (relative names), folders with a trailing "\".
void Walk(const std::string &dir, const std::string &rel, std::vector<std::string> *out) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::string n = fd.cFileName;
    if (n == "." || n == "..") continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out->push_back(rel + n + "\\");
      Walk(dir + "\\" + n, rel + n + "\\", out);
    } else {
      out->push_back(rel + n);
    }
  } while (FindNextFileA(h, &fd));
  FindClose(h);
}

// The progress callback: counts calls, aborts at call `abortAt` (0: never)
// and any member that declares more than the harness lets it write.
struct Progress {
  int calls = 0;
  int abortAt = 0;
  bool aborted = false;
};
const int kBigMember = 256 << 20;

int __stdcall OnProgress(int num, int denom, LONG_PTR data) {
  auto *p = reinterpret_cast<Progress *>(data);
  ++p->calls;
  (void)num;
  if (denom > kBigMember || (p->abortAt && p->calls >= p->abortAt)) {
    p->aborted = true;
    return 1;
  }
  return 0;
}

FARPROC ProgressProc() {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&OnProgress));
}

struct Counters {
  long calls = 0;
};

int GetToMemory(const Api &api, const std::string &archive, uint32_t pos, std::string *bytes,
                Progress *prog, Counters *n) {
  HLOCAL h = reinterpret_cast<HLOCAL>(static_cast<ULONG_PTR>(0xBAD0));
  ++n->calls;
  int rc = api.getFile(archive.c_str(), static_cast<LONG_PTR>(pos), reinterpret_cast<LPSTR>(&h),
                       0x100, ProgressProc(), reinterpret_cast<LONG_PTR>(prog));
  bytes->clear();
  if (rc == 0) {
    if (!h) return -1000;
    const char *p = static_cast<const char *>(LocalLock(h));
    if (!p) return -1001;
    bytes->assign(p, LocalSize(h));
    LocalUnlock(h);
    LocalFree(h);
  } else if (h != nullptr) {
    return -1002;  // a failure that left the caller's variable set
  }
  return rc;
}

void OneArchive(const Api &api, long index, const std::string &archive,
                const std::string &scratch) {
  Counters n;
  const ULONGLONG t0 = GetTickCount64();
  // IsSupported, both forms.
  {
    char head[2048] = {};
    HANDLE f = CreateFileA(archive.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      DWORD got = 0;
      ReadFile(f, head, sizeof head, &got, nullptr);
      SetFilePointer(f, 0, nullptr, FILE_BEGIN);
      api.isSupported(archive.c_str(), reinterpret_cast<ULONG_PTR>(head));
      api.isSupported(archive.c_str(), reinterpret_cast<ULONG_PTR>(f));
      CloseHandle(f);
    }
  }
  HLOCAL hinf = nullptr;
  int listRc = api.getArchiveInfo(archive.c_str(), 0, 0, &hinf);
  std::vector<Rec> recs;
  if (listRc == 0) {
    if (!hinf) {
      Emit("WRONG %ld listing succeeded without a block", index);
    } else {
      const auto *r = static_cast<const spi::FileInfo *>(LocalLock(hinf));
      size_t max = LocalSize(hinf) / sizeof(spi::FileInfo);
      for (size_t i = 0; r && i < max && r[i].method[0]; ++i)
        recs.push_back({r[i].position, r[i].filesize, Field(r[i].path, sizeof r[i].path),
                        Field(r[i].filename, sizeof r[i].filename)});
      LocalUnlock(hinf);
      LocalFree(hinf);
    }
  } else if (hinf) {
    Emit("WRONG %ld failed listing (%d) handed back a block", index, listRc);
  }
  // Names any host may join to its folder.
  for (const Rec &r : recs) {
    std::string full = "\\" + r.Full() + "\\";
    if (full.find("\\..\\") != std::string::npos || r.Full().find(':') != std::string::npos ||
        r.name.empty())
      Emit("NAME %ld unsafe reported name \"%s\"", index, r.Full().c_str());
  }

  const std::string sandbox = scratch + "\\box";
  const std::string dest = sandbox + "\\dest";
  const size_t kMaxMembers = 12;
  for (size_t i = 0; i < recs.size() && i < kMaxMembers; ++i) {
    const Rec &r = recs[i];
    spi::FileInfo info = {};
    int fi = api.getFileInfo(archive.c_str(), 0, r.Full().c_str(), 0, &info);
    if (fi != 0) Emit("INFO %ld GetFileInfo misses \"%s\" (%d)", index, r.Full().c_str(), fi);
    std::string upper = r.Full();
    CharUpperBuffA(&upper[0], static_cast<DWORD>(upper.size()));
    api.getFileInfo(archive.c_str(), 0, upper.c_str(), 0x80, &info);

    Progress p1, p2;
    std::string a, b;
    int rc1 = GetToMemory(api, archive, r.position, &a, &p1, &n);
    int rc2 = GetToMemory(api, archive, r.position, &b, &p2, &n);
    if (rc1 <= -1000 || rc2 <= -1000)
      Emit("WRONG %ld memory output broken (%d, %d) %s", index, rc1, rc2, r.Full().c_str());
    if (rc1 != rc2 && !p1.aborted && !p2.aborted)
      Emit("NONDET %ld two calls gave %d and %d for %s", index, rc1, rc2, r.Full().c_str());
    if (rc1 == 0 && rc2 == 0 && a != b)
      Emit("NONDET %ld two successes gave other bytes for %s", index, r.Full().c_str());
    // An empty member comes as a block of one byte (a block of none cannot be had).
    if (rc1 == 0 && r.filesize == 0 && a.size() == 1) a.clear();
    if (rc1 == 0 && r.filesize != 0xFFFFFFFFu && a.size() != std::max<size_t>(r.filesize, 1) &&
        !(r.filesize == 0 && a.size() <= 1))
      Emit("WRONG %ld success with %zu bytes, listed %u: %s", index, a.size(), r.filesize,
           r.Full().c_str());

    // To a folder.
    RemoveTree(sandbox);
    CreateDirectoryA(sandbox.c_str(), nullptr);
    CreateDirectoryA(dest.c_str(), nullptr);
    Progress p3;
    std::string d = dest;
    ++n.calls;
    int rc3 = api.getFile(archive.c_str(), static_cast<LONG_PTR>(r.position), &d[0], 0,
                          ProgressProc(), reinterpret_cast<LONG_PTR>(&p3));
    std::vector<std::string> inside, beside;
    Walk(dest, "", &inside);
    Walk(sandbox, "", &beside);
    if (beside.size() != inside.size() + 1)
      Emit("OUTSIDE %ld something written beside the folder: %s", index, r.Full().c_str());
    if (rc3 == 0) {
      if (inside.size() != 1 || inside[0] != r.name) {
        Emit("WRONG %ld the folder holds %zu entries, first \"%s\", for \"%s\"", index,
             inside.size(), inside.empty() ? "" : inside[0].c_str(), r.name.c_str());
      } else {
        if (rc1 == 0 && ReadFileBytes(dest + "\\" + r.name) != a)
          Emit("WRONG %ld the file differs from the memory output: %s", index, r.Full().c_str());
        if (rc1 != 0 && !p1.aborted)
          Emit("NONDET %ld folder success, memory %d: %s", index, rc1, r.Full().c_str());
      }
    } else if (!inside.empty()) {
      Emit("PARTIAL %ld failed extraction (%d) left \"%s\"", index, rc3, inside[0].c_str());
    }
    if (rc1 == 0 && rc3 != 0 && !p3.aborted)
      Emit("NONDET %ld memory success, folder %d: %s", index, rc3, r.Full().c_str());

    // Aborted at a call chosen from the calls the last run made.
    if (p3.calls > 1 && i < 4) {
      RemoveTree(sandbox);
      CreateDirectoryA(sandbox.c_str(), nullptr);
      CreateDirectoryA(dest.c_str(), nullptr);
      Progress p4;
      p4.abortAt = 1 + static_cast<int>((index * 7919 + static_cast<long>(i) * 104729) % p3.calls);
      ++n.calls;
      int rc4 = api.getFile(archive.c_str(), static_cast<LONG_PTR>(r.position), &d[0], 0,
                            ProgressProc(), reinterpret_cast<LONG_PTR>(&p4));
      inside.clear();
      Walk(dest, "", &inside);
      if (p4.aborted && rc4 != 1)
        Emit("WRONG %ld an abort gave %d: %s", index, rc4, r.Full().c_str());
      if (rc4 != 0 && !inside.empty())
        Emit("PARTIAL %ld aborted extraction (%d) left \"%s\"", index, rc4, inside[0].c_str());
    }
  }
  RemoveTree(sandbox);

  // Positions no listing gave: nothing may crash; a success must be sound.
  const uint32_t stray[] = {1,           3,           512 + static_cast<uint32_t>(index % 3),
                            0x7FFFFFFFu, 0xFFFFFFFFu, static_cast<uint32_t>(index * 2654435761u)};
  for (uint32_t pos : stray) {
    Progress p;
    std::string bytes;
    int rc = GetToMemory(api, archive, pos, &bytes, &p, &n);
    if (rc <= -1000)
      Emit("WRONG %ld memory output broken (%d) at stray position %u", index, rc, pos);
  }
  const size_t peakMiB = g_peak.load() >> 20;
  Emit("END %ld list=%d members=%zu calls=%ld ms=%llu mem=%zu", index, listRc, recs.size(), n.calls,
       static_cast<unsigned long long>(GetTickCount64() - t0), peakMiB);
}

struct Job {
  const Api *api;
  long index;
  std::string archive, scratch;
};

DWORD WINAPI RunJob(LPVOID p) {
  auto *job = static_cast<Job *>(p);
  OneArchive(*job->api, job->index, job->archive, job->scratch);
  return 0;
}

int Dump(const char *plugin, const char *archive) {
  Api api;
  if (!api.Load(plugin)) return 2;
  HLOCAL h = nullptr;
  int rc = api.getArchiveInfo(archive, 0, 0, &h);
  if (rc != 0 || !h) {
    printf("LIST %d\n", rc);
    return 1;
  }
  std::vector<Rec> recs;
  const auto *r = static_cast<const spi::FileInfo *>(LocalLock(h));
  for (; r->method[0]; ++r)
    recs.push_back({r->position, r->filesize, Field(r->path, sizeof r->path),
                    Field(r->filename, sizeof r->filename)});
  LocalUnlock(h);
  LocalFree(h);
  for (const Rec &m : recs) {
    HLOCAL b = nullptr;
    int g = api.getFile(archive, static_cast<LONG_PTR>(m.position), reinterpret_cast<LPSTR>(&b),
                        0x100, nullptr, 0);
    if (g != 0) {
      printf("FAIL %d %s\n", g, m.Full().c_str());
      continue;
    }
    const auto *p = static_cast<const uint8_t *>(LocalLock(b));
    size_t size = m.filesize == 0 ? 0 : LocalSize(b);
    printf("MEMBER %zu %08x %s\n", size, Crc32(p, size), m.Full().c_str());
    LocalUnlock(b);
    LocalFree(b);
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 4 && std::strcmp(argv[1], "dump") == 0) return Dump(argv[2], argv[3]);
  if (argc < 5) {
    fprintf(stderr, "usage: fuzzhost <plugin.spi> <list> <scratch> <result> [seconds]\n");
    return 2;
  }
  Api api;
  if (!api.Load(argv[1])) {
    fprintf(stderr, "cannot load %s\n", argv[1]);
    return 2;
  }
  g_out = fopen(argv[4], "a");
  if (!g_out) return 2;
  if (argc > 5) g_limitMs = static_cast<DWORD>(atoi(argv[5])) * 1000;
  SetUnhandledExceptionFilter(OnCrash);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr);
  FILE *list = fopen(argv[2], "r");
  if (!list) return 2;
  char line[4096];
  long index = 0;
  const std::string scratch = argv[3];
  CreateDirectoryA(scratch.c_str(), nullptr);
  // Each line: "<index> <path>"; the runner starts again after a dead process.
  while (fgets(line, sizeof line, list)) {
    char *space = std::strchr(line, ' ');
    if (!space) continue;
    index = std::strtol(line, nullptr, 10);
    std::string path = space + 1;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    Emit("BEGIN %ld", index);
    g_peak.store(CommitNow());
    g_started.store(GetTickCount64());
    g_current.store(index);
    // On a thread of its own: a deep recursion or a stuck loop there is
    // seen by the watchdog, not by this loop.
    Job job{&api, index, path, scratch};
    HANDLE t = CreateThread(nullptr, 8 << 20, RunJob, &job, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    g_current.store(-1);
  }
  fclose(list);
  fclose(g_out);
  return 0;
}
