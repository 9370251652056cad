// Times extracting a .tar.gz the way the host does it: for every member,
// LoadLibrary, GetFile, FreeLibrary, with one load more held around the
// walk as a Save holds it. Compared with one full decompression
// of the archive (a plain zlib pass, and the plug-in's own GetFile of the
// last member with no index).
//
// Usage: tar_bench <axaltar.spi> <archive.tar.gz> [<archive.tar>] <work folder>
#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/common/plugin_bench.h"
#include "spi/common/spi_api.h"

namespace {

using bench::ClearFolder;
using bench::Member;
using bench::Now;

// Set once by main from the first argument, before any call to List or ExtractOne, which both load
// the plug-in from this path.
std::string g_plugin;

// Loads and frees the plug-in around the call, so when main times a listing the loader's work is
// in the figure. A failure prints a line and gives an empty vector.
std::vector<Member> List(const std::string &archive) { return bench::List(g_plugin, archive); }

// Kernel plus user time of the whole process. A FILETIME counts 100 ns units in two 32-bit halves,
// so they are joined and divided by 1e7: 25,000,000 units are 2.5 s.
double CpuSeconds() {
  FILETIME a, b, k, u;
  GetProcessTimes(GetCurrentProcess(), &a, &b, &k, &u);
  auto s = [](const FILETIME &f) {
    return static_cast<double>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime) /
           1e7;
  };
  return s(k) + s(u);
}

// ExtractOne adds to it and ExtractAll zeroes it before its walk, so a single ExtractOne call in
// main does not leak into a run's figure.
double g_inside = 0;  // time spent inside GetFile, summed

// One member, exactly as the host extracts it (module = null), or through a
// plug-in loaded once.
int ExtractOne(const std::string &archive, uint32_t position, const std::string &dest,
               HMODULE module = nullptr, unsigned flag = 0, void *mem = nullptr) {
  // A module passed in is borrowed and stays loaded; one loaded here is freed below. While
  // ExtractAll holds its own load, this one only raises the reference count and the plug-in stays
  // mapped.
  HMODULE m = module ? module : LoadLibraryA(g_plugin.c_str());
  if (!m) return -100;
  auto gf =
      reinterpret_cast<spi::GetFileFn>(reinterpret_cast<void (*)()>(GetProcAddress(m, "GetFile")));
  // Starts after the load and the export lookup, so the loader's cost shows in a run's wall time
  // but not in g_inside.
  double t0 = Now();
  // The third argument has two meanings: the target folder's path, or, when mem is given, the
  // address of an HLOCAL that receives the block. The flag must match the choice.
  int rc =
      gf ? gf(archive.c_str(), static_cast<LONG_PTR>(position),
              mem ? static_cast<char *>(mem) : const_cast<char *>(dest.c_str()), flag, nullptr, 0)
         : -101;
  g_inside += Now() - t0;
  if (!module) FreeLibrary(m);
  return rc;
}

double ZlibPass(const std::string &archive, uint64_t *out) {
  double t0 = Now();
  HANDLE f = CreateFileA(archive.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  z_stream z = {};
  // 15 is the largest window, 32 KB, and adding 16 makes zlib expect a gzip header and trailer.
  inflateInit2(&z, 15 + 16);
  std::vector<unsigned char> in(1 << 20), buf(1 << 20);
  *out = 0;
  int zr = Z_OK;
  DWORD got = 0;
  while (zr != Z_STREAM_END &&
         ReadFile(f, in.data(), static_cast<DWORD>(in.size()), &got, nullptr) && got) {
    z.next_in = in.data();
    z.avail_in = got;
    while (z.avail_in && zr != Z_STREAM_END) {
      // Each call overwrites the same buffer: the output is only counted, so the pass measures
      // reading and inflating without any writing.
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      zr = inflate(&z, Z_NO_FLUSH);
      if (zr != Z_OK && zr != Z_STREAM_END) break;
      *out += buf.size() - z.avail_out;
    }
  }
  inflateEnd(&z);
  CloseHandle(f);
  return Now() - t0;
}

// The plug-in keeps a .tar.gz's index in the temporary folder. The run
// gives it a folder of its own (TMP and TEMP point there), so that the one
// archive's index is what that folder holds.
std::string OwnTemporaryFolder(const std::string &work) {
  // The work folder must exist already, since CreateDirectoryA makes one level only.
  const std::string temp = work + "\\temp";
  CreateDirectoryA(temp.c_str(), nullptr);
  SetEnvironmentVariableA("TMP", temp.c_str());
  SetEnvironmentVariableA("TEMP", temp.c_str());
  return temp;
}

// Bytes of the indexes in the folder.
uint64_t IndexBytes(const std::string &dir) {
  uint64_t total = 0;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\arclume-tgz-*.idx").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do total += (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
  while (FindNextFileA(h, &fd));
  FindClose(h);
  return total;
}

uint64_t FileSize(const std::string &path) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a)) return 0;
  return (static_cast<uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

// The host's order: a folder's own members (in listed order), then its
// sub-folders, depth first, folders in the order first met.
std::vector<size_t> FolderWalk(const std::vector<Member> &ms) {
  // A map sorts its keys by name, so order keeps the sub-folders as they were first met.
  struct Node {
    std::vector<size_t> members;
    std::vector<std::string> order;
    std::map<std::string, Node> kids;
  };
  Node root;
  for (size_t i = 0; i < ms.size(); ++i) {
    Node *n = &root;
    std::string p = ms[i].path;
    size_t s = 0;
    // Goes down one node per path part: "a\b" gives "a", then "b", and s = 4 passes the length 3
    // and ends the loop. An empty path stays at the root.
    while (!p.empty() && s <= p.size()) {
      size_t e = p.find('\\', s);
      if (e == std::string::npos) e = p.size();
      std::string part = p.substr(s, e - s);
      // Must come before the next line, whose operator[] creates the child and would make every
      // folder look known.
      if (!n->kids.count(part)) n->order.push_back(part);
      n = &n->kids[part];
      s = e + 1;
    }
    n->members.push_back(i);
  }
  std::vector<size_t> out;
  // Members 0 to 3 with the paths "", "b", "a", "b" come out as 0, 1, 3, 2: the root's own, then
  // all of "b", then "a".
  struct Walk {
    static void Go(Node &n, std::vector<size_t> &o) {
      o.insert(o.end(), n.members.begin(), n.members.end());
      for (const std::string &k : n.order) Go(n.kids[k], o);
    }
  };
  Walk::Go(root, out);
  return out;
}

struct Run {
  double seconds = 0, inside = 0, cpu = 0;
  int failures = 0;
  int wrong = 0;
};

// toMemory: output into memory through a plug-in loaded once (no file
// creation, no loader): what is left is the plug-in's own work. Otherwise a
// load per member inside one load held for the whole walk, as a Save does.
Run ExtractAll(const std::string &archive, const std::vector<Member> &ms,
               const std::vector<size_t> &order, const std::string &dest, bool toMemory = false) {
  // Also empties the folder for a run into memory, and lies outside the timed part. Files of an
  // earlier run cannot pass the size check below.
  ClearFolder(dest);
  Run r;
  HMODULE held = LoadLibraryA(g_plugin.c_str());
  HMODULE once = toMemory ? held : nullptr;
  g_inside = 0;
  double c0 = CpuSeconds(), t0 = Now();
  for (size_t i : order) {
    HLOCAL h = nullptr;
    if (ExtractOne(archive, ms[i].position, dest, once, toMemory ? 0x100 : 0,
                   toMemory ? &h : nullptr) != 0)
      r.failures++;
    if (h) {
      // A member of size 0 is expected as a block of one byte. Only the size is checked here, not
      // the content.
      if (LocalSize(h) != (ms[i].size ? ms[i].size : 1)) r.wrong++;
      LocalFree(h);
    }
  }
  r.seconds = Now() - t0;
  r.cpu = CpuSeconds() - c0;
  r.inside = g_inside;
  if (held) FreeLibrary(held);
  // Done after the clocks are read, so the checks cost the run nothing. Files are looked up by
  // name alone, without the member's path, so names must be unique across the archive's folders.
  if (!toMemory)
    for (size_t i : order)
      if (FileSize(dest + "\\" + ms[i].name) != ms[i].size) r.wrong++;
  return r;
}

// Compares the first m.size bytes of each pair, reading both files whole into memory. A file that
// is missing or shorter than listed makes the answer false.
bool SameFiles(const std::string &a, const std::string &b, const std::vector<Member> &ms) {
  for (const Member &m : ms) {
    std::vector<char> x, y;
    for (auto *p : {&x, &y}) {
      HANDLE f = CreateFileA(((p == &x ? a : b) + "\\" + m.name).c_str(), GENERIC_READ,
                             FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      if (f == INVALID_HANDLE_VALUE) return false;
      p->resize(m.size);
      DWORD got = 0;
      BOOL ok = m.size == 0 || ReadFile(f, p->data(), m.size, &got, nullptr);
      CloseHandle(f);
      if (!ok || got != m.size) return false;
    }
    if (x != y) return false;
  }
  return true;
}

void Report(const char *what, const Run &r, double base, size_t n) {
  std::printf(
      "  %-40s wall %8.3f s (%6.2fx)  in GetFile %7.3f s (%5.2fx, %5.0f us/member)  cpu %7.3f "
      "s%s\n",
      what, r.seconds, r.seconds / base, r.inside, r.inside / base,
      1e6 * r.inside / static_cast<double>(n), r.cpu, r.failures || r.wrong ? "  FAILURES" : "");
  if (r.failures || r.wrong) std::printf("    %d failed, %d wrong size\n", r.failures, r.wrong);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::printf("usage: tar_bench <axaltar.spi> <archive.tar.gz> [<archive.tar>] <work folder>\n");
    return 2;
  }
  // Unbuffered, so the lines printed so far are visible even if a plug-in call ends the process.
  setvbuf(stdout, nullptr, _IONBF, 0);
  g_plugin = argv[1];
  std::string tgz = argv[2];
  std::string tar = argc > 4 ? argv[3] : "";
  std::string work = argv[argc - 1];
  CreateDirectoryA(work.c_str(), nullptr);
  std::string outGz = work + "\\gz", outTar = work + "\\tar", outOne = work + "\\one";
  for (const std::string &d : {outGz, outTar, outOne}) CreateDirectoryA(d.c_str(), nullptr);
  // Must precede the first List, so that the plug-in already finds the new TMP and TEMP when it
  // runs.
  const std::string temp = OwnTemporaryFolder(work);

  ClearFolder(temp);  // no index
  std::vector<Member> ms = List(tgz);
  // Later steps rely on at least one member: ms.back() and the division per member in Report.
  if (ms.empty()) return 1;
  uint64_t total = 0;
  for (const Member &m : ms) total += m.size;
  std::printf("%s: %zu members, %.1f MB of data, %.1f MB compressed\n", tgz.c_str(), ms.size(),
              total / 1e6, FileSize(tgz) / 1e6);

  uint64_t streamBytes = 0;
  // Starts above any real time so that the first pass replaces it. The fastest of three is the one
  // least disturbed by disk caching and other load.
  double zlib = 1e9;
  for (int i = 0; i < 3; ++i) zlib = std::min(zlib, ZlibPass(tgz, &streamBytes));
  std::printf("one full decompression:\n");
  std::printf("  %-44s %8.3f s  (%.1f MB of tar stream)\n", "zlib inflate, whole file (best of 3)",
              zlib, streamBytes / 1e6);

  // The listing above may have left an index, which would spoil the no-index figure.
  ClearFolder(temp);  // no index
  ClearFolder(outOne);
  double t0 = Now();
  int rc = ExtractOne(tgz, ms.back().position, outOne);
  double lastNoIndex = Now() - t0;
  std::printf("  %-44s %8.3f s  (rc %d)\n", "GetFile of the last member, no index", lastNoIndex,
              rc);

  ClearFolder(temp);  // no index
  t0 = Now();
  List(tgz);
  double listing = Now() - t0;
  std::printf("listing:\n  %-44s %8.3f s  (index %.0f KB)\n", "GetArchiveInfo, building the index",
              listing, IndexBytes(temp) / 1e3);
  // The folder is not cleared this time, so the call meets whatever the previous listing left
  // there.
  t0 = Now();
  List(tgz);
  std::printf("  %-44s %8.3f s\n", "GetArchiveInfo, index already there", Now() - t0);

  std::vector<size_t> listed(ms.size());
  for (size_t i = 0; i < ms.size(); ++i) listed[i] = i;
  std::vector<size_t> walk = FolderWalk(ms);
  size_t jumps = 0;
  // Counts the steps that do not go to the next listed member: the walk 0, 1, 3, 2 has two jumps.
  for (size_t i = 1; i < walk.size(); ++i) jumps += walk[i] != walk[i - 1] + 1;

  std::printf("extracting every member (x = / zlib pass):\n");
  std::printf(
      " the host's way: LoadLibrary, GetFile into a folder, FreeLibrary per member, one load "
      "held\n");
  Report("tar.gz, listed order", ExtractAll(tgz, ms, listed, outGz), zlib, ms.size());
  char what[80];
  std::snprintf(what, sizeof what, "tar.gz, host folder order (%zu jumps)", jumps);
  Report(what, ExtractAll(tgz, ms, walk, outGz), zlib, ms.size());
  std::vector<Member> tms;
  if (!tar.empty()) {
    tms = List(tar);
    if (tms.size() != ms.size()) {
      std::printf("the .tar lists %zu members, the .tar.gz %zu\n", tms.size(), ms.size());
      return 1;
    }
    // Must run before the comparison below, which reads outTar and the files the last tar.gz run
    // left in outGz.
    Report("plain tar, listed order", ExtractAll(tar, tms, listed, outTar), zlib, tms.size());
    std::printf("  files from the tar.gz and the tar identical: %s\n",
                tms.size() == ms.size() && SameFiles(outGz, outTar, ms) ? "yes" : "NO");
  }
  std::printf(" into memory, plug-in loaded once (the plug-in's own work)\n");
  // The runs into memory come last because ExtractAll clears its folder even then, which would
  // remove the files compared above.
  Report("tar.gz, listed order", ExtractAll(tgz, ms, listed, outGz, true), zlib, ms.size());
  Report("tar.gz, host folder order", ExtractAll(tgz, ms, walk, outGz, true), zlib, ms.size());
  if (!tms.empty())
    Report("plain tar, listed order", ExtractAll(tar, tms, listed, outTar, true), zlib, tms.size());
  std::vector<size_t> shuffled = listed;
  // A fixed seed, so repeated runs of the same program pick the same members in the same order.
  std::mt19937 rng(7);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  // An archive with fewer than 300 members is used whole, and the size passed to Report follows.
  shuffled.resize(std::min<size_t>(shuffled.size(), 300));
  Report("tar.gz, 300 members in random order", ExtractAll(tgz, ms, shuffled, outGz, true), zlib,
         shuffled.size());
  std::printf("index after the runs: %.0f KB\n", IndexBytes(temp) / 1e3);
  return 0;
}
