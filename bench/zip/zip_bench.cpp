// Two or more builds of a plug-in side by side on one archive: the listing
// (GetArchiveInfo), GetFile of the first members into memory and into a
// folder, and GetFileInfo of the first hundred by name, each build's run following the other's in
// turn (A, B, A, B...), so that a change of the machine's load meets every build alike. Reports
// each build's median and the median of the per-round ratios to the first build.
//
// Usage: zip_bench <rounds> <members to extract> <archive> <work folder> <plug-in>...
// Prints "RESULT <name> <value>" lines; build k is named by its position
// (spi0 is the reference). Members 0 leaves the extraction out.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "plugin_bench.h"
#include "spi_api.h"

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Build {
  std::string path;
  HMODULE module = nullptr;
  spi::GetArchiveInfoFn list = nullptr;
  spi::GetFileFn get = nullptr;
  spi::GetFileInfoFn info = nullptr;
};

// Runs every build's `run` once per round, the builds in turn; prints the
// medians and the ratios to build 0.
void Compare(const std::string &name, int rounds, std::vector<Build> &builds,
             const std::function<double(Build &)> &run) {
  std::vector<std::vector<double>> times(builds.size());
  std::vector<std::vector<double>> ratios(builds.size());
  for (int r = 0; r < rounds; ++r) {
    // The first of a round alternates, so that neither build always runs
    // right after the other's warm-up.
    std::vector<double> t(builds.size());
    for (size_t k = 0; k < builds.size(); ++k) {
      size_t b = (r % 2) ? builds.size() - 1 - k : k;
      t[b] = run(builds[b]);
    }
    for (size_t b = 0; b < builds.size(); ++b) {
      times[b].push_back(t[b]);
      if (t[0] > 0) ratios[b].push_back(t[b] / t[0]);
    }
  }
  for (size_t b = 0; b < builds.size(); ++b) {
    std::string line = name + " spi" + std::to_string(b) + ":";
    for (double t : times[b]) line += " " + std::to_string(t).substr(0, 6);
    std::fprintf(stderr, "%s  median %.4f s, ratio to spi0 %.3f\n", line.c_str(), Median(times[b]),
                 Median(ratios[b]));
    std::printf("RESULT %s.spi%zu %.6f\n", name.c_str(), b, Median(times[b]));
    if (b > 0) std::printf("RESULT %s.spi%zu.ratio %.4f\n", name.c_str(), b, Median(ratios[b]));
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: zip_bench <rounds> <members> <archive> <work folder> <plug-in>...\n");
    return 2;
  }
  const int rounds = std::max(1, std::atoi(argv[1]));
  const size_t sample = static_cast<size_t>(std::max(0, std::atoi(argv[2])));
  const std::string archive = argv[3], work = argv[4];
  std::vector<Build> builds;
  for (int i = 5; i < argc; ++i) {
    Build b;
    b.path = argv[i];
    b.module = LoadLibraryA(b.path.c_str());
    if (!b.module) {
      std::fprintf(stderr, "cannot load %s\n", b.path.c_str());
      return 1;
    }
    b.list = bench::Proc<spi::GetArchiveInfoFn>(b.module, "GetArchiveInfo");
    b.get = bench::Proc<spi::GetFileFn>(b.module, "GetFile");
    b.info = bench::Proc<spi::GetFileInfoFn>(b.module, "GetFileInfo");
    if (!b.list || !b.get || !b.info) return 1;
    builds.push_back(b);
  }
  int errors = 0;
  // Every build must hand over the same records.
  std::vector<spi::FileInfo> records;
  for (size_t b = 0; b < builds.size(); ++b) {
    HLOCAL h = nullptr;
    if (builds[b].list(archive.c_str(), 0, 0, &h) != 0 || !h) {
      std::fprintf(stderr, "ERROR spi%zu: GetArchiveInfo failed\n", b);
      return 1;
    }
    const auto *r = static_cast<const spi::FileInfo *>(LocalLock(h));
    std::vector<spi::FileInfo> mine;
    for (; r->method[0]; ++r) mine.push_back(*r);
    const SIZE_T bytes = LocalSize(h);
    LocalUnlock(h);
    LocalFree(h);
    if (bytes != (mine.size() + 1) * sizeof(spi::FileInfo)) {
      std::fprintf(stderr, "ERROR spi%zu: a block of %zu bytes for %zu records\n", b,
                   static_cast<size_t>(bytes), mine.size());
      ++errors;
    }
    if (b == 0) {
      records = mine;
    } else if (mine.size() != records.size() ||
               std::memcmp(mine.data(), records.data(), mine.size() * sizeof(spi::FileInfo)) != 0) {
      std::fprintf(stderr, "ERROR spi%zu: records differ from spi0's\n", b);
      ++errors;
    }
  }
  std::printf("RESULT members %zu\n", records.size());

  Compare("listing", rounds, builds, [&](Build &b) {
    HLOCAL h = nullptr;
    const double t0 = bench::Now();
    if (b.list(archive.c_str(), 0, 0, &h) == 0) LocalFree(h);
    return bench::Now() - t0;
  });

  if (sample > 0) {
    if (records.size() > sample) records.resize(sample);
    Compare("getfile_memory", rounds, builds, [&](Build &b) {
      const double t0 = bench::Now();
      for (const spi::FileInfo &r : records) {
        HLOCAL mem = nullptr;
        if (b.get(archive.c_str(), static_cast<LONG_PTR>(r.position), reinterpret_cast<LPSTR>(&mem),
                  spi::SPI_OUTPUT_MEMORY, nullptr, 0) == 0)
          LocalFree(mem);
        else
          ++errors;
      }
      return bench::Now() - t0;
    });
    // All members into one folder: names repeat across folders, so each is
    // removed again before the next (outside the time).
    CreateDirectoryA(work.c_str(), nullptr);
    std::string dest = work;
    Compare("getfile_file", rounds, builds, [&](Build &b) {
      double total = 0;
      for (const spi::FileInfo &r : records) {
        const double t0 = bench::Now();
        if (b.get(archive.c_str(), static_cast<LONG_PTR>(r.position), &dest[0], 0, nullptr, 0) != 0)
          ++errors;
        total += bench::Now() - t0;
        DeleteFileA((work + "\\" + r.filename).c_str());
      }
      return total;
    });
    RemoveDirectoryA(work.c_str());
    // A host that looks members up by name: GetFileInfo of each by its full
    // name (at most 100: a build that lists the archive for every lookup
    // takes the listing's time for each).
    if (records.size() > 100) records.resize(100);
    Compare("getfileinfo", rounds, builds, [&](Build &b) {
      const double t0 = bench::Now();
      for (const spi::FileInfo &r : records) {
        const std::string full = r.path[0] ? std::string(r.path) + "\\" + r.filename : r.filename;
        spi::FileInfo found;
        if (b.info(archive.c_str(), 0, full.c_str(), 0, &found) != 0 ||
            found.position != r.position)
          ++errors;
      }
      return bench::Now() - t0;
    });
  }
  for (Build &b : builds) FreeLibrary(b.module);
  std::printf("RESULT errors %d\n", errors);
  return errors ? 1 : 0;
}
