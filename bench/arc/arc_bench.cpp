// Times extracting every member of a solid 7z the way the host does it: for
// every member, LoadLibrary, GetFile into a folder, FreeLibrary, in listed
// order, with one load more held around the whole walk as a Save holds it
// (without it the plug-in is unloaded after every member, its reader with
// it, and each member decodes the block from its start). Compared with one sequential pass of
// libarchive itself over the archive (data thrown away, and data written to files as well), since a
// solid block can only be decompressed from its start: a plug-in that began
// again for every member would cost the square of the archive.
//
// Usage: arc_bench <axalarc.spi> <archive.7z>... <work folder>
#include <windows.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common/plugin_bench.h"
#include "spi/common/spi_api.h"

namespace {

using bench::ClearFolder;
using bench::Member;
using bench::Now;
using bench::Proc;

std::string g_plugin;

std::vector<Member> List(const std::string &archive) { return bench::List(g_plugin, archive); }

uint64_t FileSize(const std::string &path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d)) return UINT64_MAX;
  return (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

// One pass of libarchive over the archive, every member's data read; with
// `dir`, each regular member is also written to a file there.
double LibarchivePass(const std::string &path, const std::string &dir, uint64_t *bytes) {
  double t0 = Now();
  struct archive *a = archive_read_new();
  archive_read_support_format_7zip(a);
  *bytes = 0;
  if (archive_read_open_filename(a, path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    std::printf("libarchive: %s\n", archive_error_string(a));
    archive_read_free(a);
    return -1;
  }
  archive_entry *e;
  std::vector<char> buf(64 * 1024);
  int n = 0;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    if (archive_entry_filetype(e) != AE_IFREG) continue;
    HANDLE f = INVALID_HANDLE_VALUE;
    if (!dir.empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "\\m%06d", n++);
      f = CreateFileA((dir + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    la_ssize_t got;
    while ((got = archive_read_data(a, buf.data(), buf.size())) > 0) {
      *bytes += static_cast<uint64_t>(got);
      DWORD put;
      if (f != INVALID_HANDLE_VALUE)
        WriteFile(f, buf.data(), static_cast<DWORD>(got), &put, nullptr);
    }
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  }
  archive_read_free(a);
  return Now() - t0;
}

struct Run {
  double wall = 0, inside = 0;
  int failures = 0, wrong = 0;
};

// Every member in `order`, the host's way: the plug-in loaded and freed
// around each GetFile, the file written into a folder (one folder: the
// benchmark's names are unique); with `held`, one load more around the walk.
Run HostWay(const std::string &archive, const std::vector<Member> &ms,
            const std::vector<size_t> &order, const std::string &dir, bool held = true) {
  Run r;
  double t0 = Now();
  HMODULE hold = held ? LoadLibraryA(g_plugin.c_str()) : nullptr;
  for (size_t i : order) {
    const Member &m = ms[i];
    HMODULE mod = LoadLibraryA(g_plugin.c_str());
    auto gf = Proc<spi::GetFileFn>(mod, "GetFile");
    double t1 = Now();
    int rc = gf ? gf(archive.c_str(), static_cast<LONG_PTR>(m.position),
                     const_cast<char *>(dir.c_str()), 0, nullptr, 0)
                : -1;
    r.inside += Now() - t1;
    FreeLibrary(mod);
    if (rc != 0) {
      ++r.failures;
    } else if (FileSize(dir + "\\" + m.name) != m.size) {
      ++r.wrong;
    }
  }
  if (hold) FreeLibrary(hold);
  r.wall = Now() - t0;
  return r;
}

void Print(const char *what, const Run &r, size_t n, double base) {
  std::printf("  %-42s %8.3f s (%5.2fx)  in GetFile %7.3f s  %6.0f us/member\n", what, r.wall,
              r.wall / base, r.inside, 1e6 * r.wall / static_cast<double>(n));
  if (r.failures || r.wrong) std::printf("    %d failed, %d wrong size\n", r.failures, r.wrong);
}

int BenchArchive(const std::string &archive, const std::string &work) {
  CreateDirectoryA(work.c_str(), nullptr);
  const std::string out = work + "\\out";
  CreateDirectoryA(out.c_str(), nullptr);
  ClearFolder(out);

  double t0 = Now();
  std::vector<Member> ms = List(archive);
  const double listing = Now() - t0;
  if (ms.empty()) return 1;
  uint64_t total = 0;
  for (const Member &m : ms) total += m.size;
  std::printf("%s: %zu members, %.1f MB of data, %.1f MB compressed\n", archive.c_str(), ms.size(),
              total / 1e6, FileSize(archive) / 1e6);
  std::printf("listing: GetArchiveInfo %.3f s\n", listing);

  std::printf("one sequential pass of libarchive (best of 3):\n");
  double pass = 1e9, passFiles = 1e9;
  uint64_t bytes = 0;
  for (int i = 0; i < 3; ++i) pass = std::min(pass, LibarchivePass(archive, "", &bytes));
  std::printf("  %-42s %8.3f s  (%.1f MB)\n", "data read and thrown away", pass, bytes / 1e6);
  for (int i = 0; i < 3; ++i) {
    ClearFolder(out);
    passFiles = std::min(passFiles, LibarchivePass(archive, out, &bytes));
  }
  ClearFolder(out);
  std::printf("  %-42s %8.3f s\n", "each member written to a file", passFiles);

  std::vector<size_t> order(ms.size());
  for (size_t i = 0; i < ms.size(); ++i) order[i] = i;
  std::printf("every member, one GetFile each (x = / pass with files):\n");
  for (int k = 0; k < 2; ++k) {
    ClearFolder(out);
    Run r = HostWay(archive, ms, order, out);
    Print("listed order, host's way", r, ms.size(), passFiles);
  }
  {
    // A host that holds no load: the reader goes with every unload. A few
    // members only, each decoding the block from its start.
    std::vector<size_t> first;
    for (size_t i = 0; i < 8 && i < ms.size(); ++i) first.push_back(ms.size() / 2 + i);
    ClearFolder(out);
    Run r = HostWay(archive, ms, first, out, false);
    std::printf("  %-42s %8.3f s per member (each starts the block again)\n",
                "8 members mid-archive, no load held", r.wall / static_cast<double>(first.size()));
    if (r.failures || r.wrong) std::printf("    %d failed, %d wrong size\n", r.failures, r.wrong);
  }
  ClearFolder(out);
  {
    // The plug-in's own work: loaded once, every member into memory.
    HMODULE mod = LoadLibraryA(g_plugin.c_str());
    auto gf = Proc<spi::GetFileFn>(mod, "GetFile");
    Run r;
    double t1 = Now();
    for (size_t i : order) {
      HLOCAL h = nullptr;
      int rc = gf(archive.c_str(), static_cast<LONG_PTR>(ms[i].position),
                  reinterpret_cast<char *>(&h), 0x100, nullptr, 0);
      if (rc != 0) ++r.failures;
      if (h) LocalFree(h);
    }
    r.wall = r.inside = Now() - t1;
    FreeLibrary(mod);
    Print("listed order, into memory, loaded once", r, ms.size(), passFiles);
  }
  // Going back starts the solid block again: a few members from the end
  // backwards show what each such jump costs.
  std::vector<size_t> back;
  for (size_t i = 0; i < 8 && i < ms.size(); ++i) back.push_back(ms.size() - 1 - i);
  Run r = HostWay(archive, ms, back, out);
  std::printf("  %-42s %8.3f s per member (each starts the block again)\n",
              "last 8 members, backwards", r.wall / static_cast<double>(back.size()));
  if (r.failures || r.wrong) std::printf("    %d failed, %d wrong size\n", r.failures, r.wrong);
  ClearFolder(out);
  RemoveDirectoryA(out.c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::printf("usage: arc_bench <axalarc.spi> <archive.7z>... <work folder>\n");
    return 2;
  }
  g_plugin = argv[1];
  int rc = 0;
  for (int i = 2; i + 1 < argc; ++i) rc |= BenchArchive(argv[i], argv[argc - 1]);
  return rc;
}
