// What the plug-in benchmarks share: a plug-in's exports and its listing,
// asked for as the host asks.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/common/bench_clock.h"
#include "spi/common/spi_api.h"

namespace bench {

struct Member {
  uint32_t position, size;
  std::string path, name;
};

template <class F>
F Proc(HMODULE m, const char *name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
}

// GetArchiveInfo, with the plug-in loaded and freed around the call.
inline std::vector<Member> List(const std::string &plugin, const std::string &archive) {
  std::vector<Member> out;
  HMODULE m = LoadLibraryA(plugin.c_str());
  auto gai = m ? Proc<spi::GetArchiveInfoFn>(m, "GetArchiveInfo") : nullptr;
  HLOCAL h = nullptr;
  int rc = gai ? gai(archive.c_str(), 0, 0, &h) : -1;
  if (rc == 0 && h) {
    auto *r = static_cast<spi::FileInfo *>(LocalLock(h));
    for (; r->method[0]; ++r) out.push_back({r->position, r->filesize, r->path, r->filename});
    LocalUnlock(h);
    LocalFree(h);
  } else {
    std::printf("GetArchiveInfo(%s) failed: %d\n", archive.c_str(), rc);
  }
  if (m) FreeLibrary(m);
  return out;
}

// Removes the files of a folder (the members a run extracted).
inline void ClearFolder(const std::string &dir) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      DeleteFileA((dir + "\\" + fd.cFileName).c_str());
  } while (FindNextFileA(h, &fd));
  FindClose(h);
}

}  // namespace bench
