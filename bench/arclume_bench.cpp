// Times what a user waits for in the real main window, in this process: an
// archive opened until its root shows, the largest folder shown, a sort by
// name each way, a whole archive saved through the Save button; and the
// memory the catalogue keeps per member. Then the same extraction taken
// apart (plug-in loads, GetFile alone, folder creation) to show where the
// time goes.
//
// Usage: arclume_bench <data folder> <scratch folder> [runs] [slow-runs]
//                      [parts] [runs of a.zip's extraction]
// Prints "RESULT <name> <value>" lines (seconds, bytes or counts) on stdout
// and progress on stderr. Wine's process start is not part of any figure.
#include <windows.h>

#include <commctrl.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/bench_clock.h"
#include "drive/AppDriver.h"
#include "drive/Files.h"
#include "plugins/Plugin.h"
#include "window/Unit1.h"

using namespace vcl;

namespace {

std::string g_data;     // the archives
std::string g_scratch;  // extraction targets, emptied after each run
int g_runs = 5;
int g_slowRuns = 3;
int g_bigRuns = 1;  // extractions of a.zip: one takes many minutes under Wine
std::vector<std::string> g_errors;

using bench::Now;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Result(const std::string &name, double value) {
  std::printf("RESULT %s %.6f\n", name.c_str(), value);
  std::fflush(stdout);
}

void Progress(const std::string &text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

// Times `run` `runs` times (after `prepare`, which is not timed) and reports
// the median; every run is shown on stderr.
double Measure(const std::string &name, int runs, const std::function<void()> &run,
               const std::function<void()> &prepare = nullptr,
               const std::function<void()> &after = nullptr) {
  std::vector<double> times;
  std::string line = name + ":";
  for (int i = 0; i < runs; ++i) {
    if (prepare) prepare();
    double t0 = Now();
    run();
    times.push_back(Now() - t0);
    if (after) after();
    line += Format(" %.3f", times.back());
  }
  double m = Median(times);
  Progress(line + Format("  median %.3f s", m));
  Result(name, m);
  return m;
}

// The process's private bytes, as the task manager shows them. Wine leaves
// PrivateUsage at 0, so there they are counted the way Windows defines them:
// committed pages of the process's own (not mapped images or files).
double PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX pmc = {};
  pmc.cb = sizeof pmc;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&pmc),
                       sizeof pmc);
  if (pmc.PrivateUsage) return static_cast<double>(pmc.PrivateUsage);
  double total = 0;
  MEMORY_BASIC_INFORMATION mbi;
  for (const char *p = nullptr; VirtualQuery(p, &mbi, sizeof mbi) == sizeof mbi;
       p = static_cast<const char *>(mbi.BaseAddress) + mbi.RegionSize) {
    if (mbi.State == MEM_COMMIT && mbi.Type == MEM_PRIVATE)
      total += static_cast<double>(mbi.RegionSize);
    if (mbi.RegionSize == 0) break;
  }
  return total;
}

// Files below `path`, and their bytes: checks that an extraction wrote
// everything.
void CountTree(const std::string &path, long long *files, long long *bytes) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((path + "\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = fd.cFileName;
    if (name == "." || name == "..") continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      CountTree(path + "\\" + name, files, bytes);
    } else {
      ++*files;
      *bytes += (static_cast<long long>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    }
  } while (FindNextFileA(h, &fd));
  FindClose(h);
}

// The main window as the program makes it, on a registry of our plug-ins,
// with dialogs that answer without showing themselves.
class Window {
 public:
  Window()
      : window_({SpiLine("*.zip", "axalzip.spi", "ZIP"),
                 SpiLine("*.tar,*.gz,*.tgz", "axaltar.spi", "TAR"),
                 SpiLine("*.lzh,*.lha", "axallzh.spi", "LZH"),
                 SpiLine("*.7z", "axalarc.spi", "7z")}),
        form_(&window_.Form()) {}

  TForm1 &Form() { return *form_; }

  // The Open button with the dialog answering `path`; returns once the
  // window has handled everything the open posted (root shown, painted).
  void Open(const std::string &path) { window_.Open(path); }
  // The Save button with the tree focused: the selected folder, whole.
  void SaveTree(const std::string &target) {
    form_->TreeView1->SetFocus();
    window_.FolderDialog()->Answer = target;
    window_.Press(form_->SaveBtn);
  }
  // The Save button with the list focused and every row selected.
  void SaveAllRows(const std::string &target) {
    form_->ListView1->SetFocus();
    LVITEMA it = {};
    it.stateMask = it.state = LVIS_SELECTED;
    SendMessageA(form_->ListView1->Handle(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                 reinterpret_cast<LPARAM>(&it));
    window_.FolderDialog()->Answer = target;
    window_.Press(form_->SaveBtn);
  }
  // The Save button with the list focused and its selected rows as they are.
  void SaveSelectedRows(const std::string &target) {
    form_->ListView1->SetFocus();
    window_.FolderDialog()->Answer = target;
    window_.Press(form_->SaveBtn);
  }
  void Select(TTreeNode *node) {
    SendMessageA(form_->TreeView1->Handle(), TVM_SELECTITEM, TVGN_CARET,
                 reinterpret_cast<LPARAM>(node->ItemId()));
    UpdateWindow(form_->Handle());
    Pump();
  }
  // The archive shown is closed, as before the first open.
  void Close() {
    form_->ClearTree();
    Pump();
  }
  TTreeNode *Root() { return form_->TreeView1->Items()->GetFirstNode(); }
  TTreeNode *Child(TTreeNode *node, const std::string &name) { return ChildFolder(node, name); }
  // A click on a column header, as the list view notifies it.
  void ClickColumn(int column) {
    NMLISTVIEW nm = {};
    nm.hdr.hwndFrom = form_->ListView1->Handle();
    nm.hdr.code = LVN_COLUMNCLICK;
    nm.iItem = -1;
    nm.iSubItem = column;
    SendMessageA(form_->Handle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
    UpdateWindow(form_->Handle());
    Pump();
  }
  int Rows() {
    return static_cast<int>(SendMessageA(form_->ListView1->Handle(), LVM_GETITEMCOUNT, 0, 0));
  }
  std::string RowCaption(int row) {
    char buf[512] = {};
    LVITEMA it = {};
    it.pszText = buf;
    it.cchTextMax = sizeof buf;
    SendMessageA(form_->ListView1->Handle(), LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(&it));
    return buf;
  }
  // The member count the status bar shows after an open.
  int Members() { return std::atoi(form_->StatusBar1->PanelText(0).c_str()); }

 private:
  MainWindow window_;
  TForm1 *form_;  // owned by window_
};

std::string Archive(const std::string &name) { return g_data + "\\" + name; }

// The process's working set now and at its peak (under Wine the resident
// pages, VmRSS and VmHWM): the peak is what an open costs the machine at its
// height, the records block the plug-in hands over included.
void WorkingSet(double *now, double *peak) {
  PROCESS_MEMORY_COUNTERS pmc = {};
  pmc.cb = sizeof pmc;
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
  *now = static_cast<double>(pmc.WorkingSetSize);
  *peak = static_cast<double>(pmc.PeakWorkingSetSize);
}

// What the process's heaps hold: bytes in use by size class (powers of two)
// and committed in all. Two of these around an open say which allocations
// the catalogue is made of.
struct HeapCensus {
  double busy = 0, blocks = 0, committed = 0, free = 0;
  double bySize[40] = {};
  double countBySize[40] = {};
  double freeBySize[40] = {};
};

int SizeClass(size_t bytes) {
  int b = 0;
  while (b < 39 && (static_cast<size_t>(1) << (b + 1)) <= bytes) ++b;
  return b;
}

HeapCensus TakeHeapCensus() {
  HeapCensus c;
  HANDLE heaps[256];
  const DWORD n = GetProcessHeaps(256, heaps);
  for (DWORD k = 0; k < n && k < 256; ++k) {
    if (!HeapLock(heaps[k])) continue;
    PROCESS_HEAP_ENTRY e = {};
    while (HeapWalk(heaps[k], &e)) {
      if (e.wFlags & PROCESS_HEAP_REGION) {
        c.committed += e.Region.dwCommittedSize;
      } else if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
        c.busy += e.cbData;
        c.blocks += 1;
        c.bySize[SizeClass(e.cbData)] += e.cbData;
        c.countBySize[SizeClass(e.cbData)] += 1;
      } else if (!(e.wFlags & PROCESS_HEAP_UNCOMMITTED_RANGE)) {
        c.free += e.cbData;
        c.freeBySize[SizeClass(e.cbData)] += e.cbData;
      }
    }
    HeapUnlock(heaps[k]);
  }
  return c;
}

void BenchMemory(Window &w) {
  // A fresh window that has opened nothing: what the catalogue of a.zip adds
  // is all that changes. The plug-in's record block is freed by the time
  // the open returns, so what stays is the program's own. BENCH_MEM_ARCHIVE
  // names another copy of it (bench.py opens one from two folder depths).
  const char *other = std::getenv("BENCH_MEM_ARCHIVE");
  const std::string path = other && *other ? other : Archive("a.zip");
  double setBefore = 0, peakBefore = 0, setAfter = 0, peakAfter = 0;
  WorkingSet(&setBefore, &peakBefore);
  const HeapCensus heapBefore = TakeHeapCensus();
  double before = PrivateBytes();
  double t0 = Now();
  w.Open(path);
  double t = Now() - t0;
  double after = PrivateBytes();
  WorkingSet(&setAfter, &peakAfter);
  const HeapCensus heapAfter = TakeHeapCensus();
  int members = w.Members();
  Progress(
      Format("memory: %.0f -> %.0f bytes private, %d members (open %.3f s), working set "
             "peak %.1f -> %.1f MiB",
             before, after, members, t, peakBefore / 1048576, peakAfter / 1048576));
  const double n = members ? members : 1;
  Progress(
      Format("heaps: in use %.0f -> %.0f bytes (%.1f per member, %.0f -> %.0f blocks), "
             "committed %.0f -> %.0f (%.1f per member)",
             heapBefore.busy, heapAfter.busy, (heapAfter.busy - heapBefore.busy) / n,
             heapBefore.blocks, heapAfter.blocks, heapBefore.committed, heapAfter.committed,
             (heapAfter.committed - heapBefore.committed) / n));
  for (int b = 0; b < 40; ++b) {
    const double bytes = heapAfter.bySize[b] - heapBefore.bySize[b];
    const double count = heapAfter.countBySize[b] - heapBefore.countBySize[b];
    if (bytes >= n || bytes <= -n) {  // a byte per member or more
      char line[160];
      std::snprintf(line, sizeof line,
                    "  blocks of %llu to %llu bytes: %+.0f blocks, %+.0f bytes (%.1f per member)",
                    1ull << b, (2ull << b) - 1, count, bytes, bytes / n);
      Progress(line);
    }
  }
  for (int b = 0; b < 40; ++b) {
    const double bytes = heapAfter.freeBySize[b] - heapBefore.freeBySize[b];
    if (bytes >= n || bytes <= -n) {
      char line[160];
      std::snprintf(line, sizeof line, "  free blocks of %llu to %llu bytes: %+.0f bytes",
                    1ull << b, (2ull << b) - 1, bytes);
      Progress(line);
    }
  }
  Result("mem.before", before);
  Result("mem.after", after);
  Result("mem.members", members);
  Result("mem.per_member", members ? (after - before) / members : 0);
  Result("mem.heap_per_member", (heapAfter.busy - heapBefore.busy) / n);
  Result("mem.heap_committed_per_member", (heapAfter.committed - heapBefore.committed) / n);
  Result("mem.heap_free_per_member", (heapAfter.free - heapBefore.free) / n);
  Result("mem.peak_before", peakBefore);
  Result("mem.peak_after", peakAfter);
  Result("mem.set_after", setAfter);
  Result("mem.records", (n + 1) * sizeof(spi::FileInfo));
  Result("mem.open", t);
}

// BENCH_ONLY=<archive>: the open and extraction figures of that archive
// alone (bench.py takes turns with a peer this way).
bool Wanted(const std::string &name) {
  const char *only = std::getenv("BENCH_ONLY");
  return !only || !*only || name == only;
}

void BenchOpen(Window &w) {
  for (const char *name :
       {"a.zip", "b.zip", "c.zip", "a.tar.gz", "b.tar.gz", "c.tar.gz", "l.lzh"}) {
    std::string path = Archive(name);
    if (!FileExists(path) || !Wanted(name)) continue;
    // Each from an empty window: closing the archive shown before is not
    // part of an open.
    Measure(
        std::string("open.") + name, g_runs, [&] { w.Open(path); }, [&] { w.Close(); });
    Result(std::string("members.") + name, w.Members());
  }
  // Opening a.zip again while it is shown: its catalogue is freed first.
  if (FileExists(Archive("a.zip")) && !std::getenv("BENCH_ONLY")) {
    w.Open(Archive("a.zip"));
    Measure("open.a.zip.replacing", g_runs, [&] { w.Open(Archive("a.zip")); });
  }
}

void BenchFolder(Window &w) {
  w.Open(Archive("b.zip"));
  TTreeNode *big = w.Child(w.Root(), "big");
  if (!big) {
    g_errors.push_back("b.zip has no folder big");
    return;
  }
  Measure(
      "show.b.big", g_runs, [&] { w.Select(big); }, [&] { w.Select(w.Root()); });
  Result("show.b.big.rows", w.Rows());
  std::vector<double> asc, desc;
  for (int i = 0; i < g_runs; ++i) {
    w.Select(w.Root());
    w.Select(big);  // a folder shown afresh sorts ascending first
    double t0 = Now();
    w.ClickColumn(0);
    asc.push_back(Now() - t0);
    std::string first = w.RowCaption(0);
    t0 = Now();
    w.ClickColumn(0);
    desc.push_back(Now() - t0);
    if (w.RowCaption(0) == first)
      g_errors.push_back("the descending sort left the first row in place");
  }
  Progress(Format("sort.b.big: asc median %.3f s, desc median %.3f s", Median(asc), Median(desc)));
  Result("sort.asc", Median(asc));
  Result("sort.desc", Median(desc));
}

void BenchExtract(Window &w, const std::string &name, int runs) {
  std::string path = Archive(name);
  if (!FileExists(path) || !Wanted(name)) return;
  w.Open(path);
  const int members = w.Members();
  std::string target = g_scratch + "\\x";
  long long files = 0, bytes = 0;
  Measure(
      "extract." + name, runs, [&] { w.SaveTree(target); },
      [&] {
        RemoveTree(target);
        CreateDirectoryA(target.c_str(), nullptr);
        w.Select(w.Root());
      },
      [&] {
        files = bytes = 0;
        CountTree(target, &files, &bytes);
        RemoveTree(target);
      });
  Result("extract." + name + ".files", static_cast<double>(files));
  Result("extract." + name + ".bytes", static_cast<double>(bytes));
  if (files != members)
    g_errors.push_back(Format("%s: %d files written of %d members", name.c_str(),
                              static_cast<int>(files), members));
}

// The order of a Save's rows (gen_data.py's s.7z: 120 members of about
// 1 MiB in one solid block, all in the root): every row selected and saved
// from the list as filled, sorted by name each way and by size. Each order
// should cost what archive order costs: a Save takes the entries in archive
// order whatever the rows show, so the block is decoded once.
void BenchOrder(Window &w) {
  const std::string path = Archive("s.7z");
  if (!FileExists(path) || !Wanted("s.7z")) return;
  w.Open(path);
  // Every member is a row of the root (the status bar's count is read
  // wrongly here after part f has sorted b.zip's folder: not looked into).
  const int members = w.Rows();
  const std::string target = g_scratch + "\\r";
  struct Order {
    const char *name;
    int column;  // clicked before the Save; -1: none
  } orders[] = {{"filled", -1}, {"name_asc", 0}, {"name_desc", 0}, {"size", 1}};
  for (const Order &o : orders) {
    if (o.column >= 0) w.ClickColumn(o.column);
    long long files = 0, bytes = 0;
    Measure(
        std::string("order.s.7z.") + o.name, g_slowRuns, [&] { w.SaveAllRows(target); },
        [&] {
          RemoveTree(target);
          CreateDirectoryA(target.c_str(), nullptr);
        },
        [&] {
          files = bytes = 0;
          CountTree(target, &files, &bytes);
          RemoveTree(target);
        });
    if (files != members)
      g_errors.push_back(Format("s.7z saved as %s: %d files written of %d members", o.name,
                                static_cast<int>(files), members));
  }
  Result("order.s.7z.members", members);
  w.Close();
}

// How the cost grows with the member count (gen_data.py --scale): each
// archive's open, the program's own memory per member, and a Save of the
// whole archive from the root's list (every top folder's row selected).
// bench.py runs each archive in a process of its own, so every figure is a
// first open.
void BenchScale(Window &w) {
  for (const char *name : {"scale-10k.zip", "scale-100k.zip", "scale-1m.zip"}) {
    const std::string path = Archive(name);
    if (!FileExists(path) || !Wanted(name)) continue;
    w.Close();
    const double before = PrivateBytes();
    double peakBefore = 0, peakAfter = 0, set = 0;
    WorkingSet(&set, &peakBefore);
    const HeapCensus heapBefore = TakeHeapCensus();
    double t0 = Now();
    w.Open(path);
    const double open = Now() - t0;
    const double after = PrivateBytes();
    WorkingSet(&set, &peakAfter);
    const HeapCensus heapAfter = TakeHeapCensus();
    const int members = w.Members();
    const std::string target = g_scratch + "\\s";
    RemoveTree(target);
    CreateDirectoryA(target.c_str(), nullptr);
    // The root's rows are its top folders: all of them.
    w.Select(w.Root());
    const int rows = w.Rows();
    w.Form().ListView1->SetFocus();
    LVITEMA it = {};
    it.stateMask = LVIS_SELECTED;
    SendMessageA(w.Form().ListView1->Handle(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                 reinterpret_cast<LPARAM>(&it));
    it.state = LVIS_SELECTED;
    for (int i = 0; i < rows; ++i)
      SendMessageA(w.Form().ListView1->Handle(), LVM_SETITEMSTATE, i,
                   reinterpret_cast<LPARAM>(&it));
    long long files = 0, bytes = 0;
    t0 = Now();
    w.SaveSelectedRows(target);
    const double extract = Now() - t0;
    CountTree(target, &files, &bytes);
    RemoveTree(target);
    Progress(
        Format("%s: %d members, open %.3f s, %.0f bytes per member, working set peak %.1f -> "
               "%.1f MiB; %d top folders, %d files saved in %.3f s (%.1f us each)",
               name, members, open, members ? (after - before) / members : 0, peakBefore / 1048576,
               peakAfter / 1048576, rows, static_cast<int>(files), extract,
               files ? extract / files * 1e6 : 0));
    const std::string key = std::string("scale.") + name;
    Result(key + ".members", members);
    Result(key + ".open", open);
    Result(key + ".bytes_per_member", members ? (after - before) / members : 0);
    Result(key + ".heap_per_member", members ? (heapAfter.busy - heapBefore.busy) / members : 0);
    Result(key + ".heap_free_per_member",
           members ? (heapAfter.free - heapBefore.free) / members : 0);
    Result(key + ".peak_before", peakBefore);
    Result(key + ".peak_after", peakAfter);
    Result(key + ".sample", static_cast<double>(files));
    Result(key + ".extract_sample", extract);
    const long long expected = members;
    if (files != expected)
      g_errors.push_back(Format("%s: %d files saved of %d", name, static_cast<int>(files),
                                static_cast<int>(expected)));
  }
  w.Close();
}

// GetFileInfo as another host uses it, the plug-in loaded once: the first
// lookup lists the archive, each later one should cost no more than reading
// the member's entry (here: GetFile of the same member into memory, which
// reads its local header and data).
void BenchLookup(const std::string &name, const std::string &dll) {
  const std::string path = Archive(name);
  if (!FileExists(path) || !Wanted(name)) return;
  TSpiLibrary plugin(BinDir() + "\\" + dll);
  auto getArchiveInfo = plugin.Proc<spi::GetArchiveInfoFn>("GetArchiveInfo");
  auto getFileInfo = plugin.Proc<spi::GetFileInfoFn>("GetFileInfo");
  auto getFile = plugin.Proc<spi::GetFileFn>("GetFile");
  if (!getArchiveInfo || !getFileInfo || !getFile) return;
  // A hundred members spread over the archive, named as the listing names
  // them.
  std::vector<std::pair<std::string, uint32_t>> wanted;
  {
    HLOCAL info = nullptr;
    if (getArchiveInfo(path.c_str(), 0, 0, &info) != 0) {
      g_errors.push_back("GetArchiveInfo failed on " + name);
      return;
    }
    TLocalBlock block(info);
    const size_t n = block.Size() / sizeof(spi::FileInfo);
    const auto *recs = reinterpret_cast<const spi::FileInfo *>(block.Data());
    size_t count = 0;
    while (count < n && recs[count].method[0]) ++count;
    for (size_t k = 0; k < 100 && count; ++k) {
      const spi::FileInfo &r = recs[k * count / 100];
      std::string full(r.path, strnlen(r.path, sizeof r.path));
      if (!full.empty() && full.back() != '\\') full += '\\';
      full.append(r.filename, strnlen(r.filename, sizeof r.filename));
      wanted.emplace_back(full, r.position);
    }
  }
  if (wanted.empty()) return;
  spi::FileInfo fi;
  double t0 = Now();
  int failed = getFileInfo(path.c_str(), 0, wanted[0].first.c_str(), 0, &fi) != 0;
  const double first = Now() - t0;
  t0 = Now();
  for (const auto &m : wanted) {
    failed += getFileInfo(path.c_str(), 0, m.first.c_str(), 0, &fi) != 0;
    failed += fi.position != m.second;
  }
  const double lookups = Now() - t0;
  // The plug-in's first GetFile reads what it keeps for the later ones (the
  // archive's directory): taken apart, as the first lookup is.
  {
    HLOCAL mem = nullptr;
    t0 = Now();
    if (getFile(path.c_str(), static_cast<LONG_PTR>(wanted.back().second),
                reinterpret_cast<LPSTR>(&mem), spi::SPI_OUTPUT_MEMORY, nullptr, 0) == 0 &&
        mem)
      LocalFree(mem);
    Result("lookup." + name + ".read_first", Now() - t0);
  }
  t0 = Now();
  for (const auto &m : wanted) {
    HLOCAL mem = nullptr;
    if (getFile(path.c_str(), static_cast<LONG_PTR>(m.second), reinterpret_cast<LPSTR>(&mem),
                spi::SPI_OUTPUT_MEMORY, nullptr, 0) == 0 &&
        mem)
      LocalFree(mem);
    else
      ++failed;
  }
  const double reads = Now() - t0;
  const double per = lookups / wanted.size(), read = reads / wanted.size();
  Progress(
      Format("%s GetFileInfo: first %.3f s, then %.1f us a lookup; GetFile of the same member "
             "into memory %.1f us (%.2f x)",
             name.c_str(), first, per * 1e6, read * 1e6, per / read));
  Result("lookup." + name + ".first", first);
  Result("lookup." + name + ".per_call", per);
  Result("lookup." + name + ".read_per_call", read);
  if (failed) g_errors.push_back(Format("%s: %d lookups or reads failed", name.c_str(), failed));
}

// Where an extraction's time goes: the same members written by the
// plug-in's GetFile with the plug-in loaded once, the plug-in's load and
// release alone, and the folders alone.
// `limit` members at most (the first ones), so a large archive costs minutes,
// not the better part of an hour.
void ProfileExtract(const std::string &name, const std::string &dll, size_t limit) {
  std::string path = Archive(name);
  if (!FileExists(path)) return;
  std::string location = BinDir() + "\\" + dll;
  std::vector<spi::FileInfo> records;
  {
    TSpiLibrary plugin(location);
    auto getArchiveInfo = plugin.Proc<spi::GetArchiveInfoFn>("GetArchiveInfo");
    HLOCAL info = nullptr;
    double t0 = Now();
    if (!getArchiveInfo || getArchiveInfo(path.c_str(), 0, 0, &info) != 0) {
      g_errors.push_back("GetArchiveInfo failed on " + name);
      return;
    }
    TLocalBlock block(info);
    for (size_t off = 0; off + sizeof(spi::FileInfo) <= block.Size();
         off += sizeof(spi::FileInfo)) {
      const auto *rec = reinterpret_cast<const spi::FileInfo *>(block.Data() + off);
      if (rec->method[0] == 0) break;
      records.push_back(*rec);
    }
    Result("profile." + name + ".getarchiveinfo", Now() - t0);
  }
  if (records.size() > limit) records.resize(limit);
  Result("profile." + name + ".members", static_cast<double>(records.size()));
  std::string target = g_scratch + "\\p";
  auto dirOf = [&](const spi::FileInfo &r) {
    std::string d = target;
    if (r.path[0]) {
      d += "\\" + std::string(r.path, strnlen(r.path, sizeof r.path));
      while (!d.empty() && d.back() == '\\') d.pop_back();
    }
    return d;
  };
  auto fresh = [&] {
    RemoveTree(target);
    CreateDirectoryA(target.c_str(), nullptr);
  };
  // The members' folders, created the way the Save path creates them: once
  // per folder.
  auto makeFolders = [&] {
    std::string last;
    for (const auto &r : records) {
      std::string d = dirOf(r);
      if (d != last && !DirectoryExists(d)) ForceDirectories(d);
      last = d;
    }
  };
  fresh();
  double t0 = Now();
  makeFolders();
  Result("profile." + name + ".folders", Now() - t0);
  // The floor under Wine: the same files, of the same sizes, written with
  // nothing but CreateFile (a new name), WriteFile, SetFileTime and
  // CloseHandle into fresh folders, no archive read and nothing decoded.
  // Taken before GetFile's pass and again after it: the first pass into a
  // fresh tree may pay for what the second finds ready.
  auto bareWrites = [&](const std::string &key) {
    fresh();
    makeFolders();
    std::vector<char> zeros;
    for (const auto &r : records) zeros.resize(std::max<size_t>(zeros.size(), r.filesize));
    double start = Now();
    for (const auto &r : records) {
      std::string file =
          dirOf(r) + "\\" + std::string(r.filename, strnlen(r.filename, sizeof r.filename));
      HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) continue;
      DWORD put = 0;
      if (r.filesize) WriteFile(h, zeros.data(), r.filesize, &put, nullptr);
      FILETIME ft = {0x12345678u, 0x01d00000u};
      SetFileTime(h, nullptr, nullptr, &ft);
      CloseHandle(h);
    }
    Result("profile." + name + "." + key, Now() - start);
  };
  bareWrites("bare_writes_before");
  fresh();
  makeFolders();
  // GetFile per member with one load of the plug-in (folders already there).
  {
    TSpiLibrary plugin(location);
    auto getFile = plugin.Proc<spi::GetFileFn>("GetFile");
    t0 = Now();
    double first = 0;
    for (const auto &r : records) {
      std::string d = dirOf(r);
      getFile(path.c_str(), static_cast<LONG_PTR>(r.position), &d[0], 0, nullptr, 0);
      // The first call of a fresh load lists the archive again for the
      // members' reported names (the host's open unloaded the plug-in).
      if (first == 0) first = Now() - t0;
    }
    Result("profile." + name + ".getfile_one_load", Now() - t0);
    Result("profile." + name + ".getfile_first", first);
    // The same members into memory: the archive opened, read and decoded,
    // no file created. What GetFile costs beyond the floor of the writes.
    t0 = Now();
    for (const auto &r : records) {
      HLOCAL mem = nullptr;
      if (getFile(path.c_str(), static_cast<LONG_PTR>(r.position), reinterpret_cast<LPSTR>(&mem),
                  spi::SPI_OUTPUT_MEMORY, nullptr, 0) == 0 &&
          mem)
        LocalFree(mem);
    }
    Result("profile." + name + ".getfile_memory", Now() - t0);
  }
  bareWrites("bare_writes");
  // The plug-in loaded, looked up and released once per member, as
  // ExtractEntry does for an entry on its own (a Save no longer does), without
  // GetFile, inside one load held around them.
  {
    const TSpiLibrary held(location);
    t0 = Now();
    for (size_t i = 0; i < records.size(); ++i) {
      TSpiLibrary plugin(location);
      if (!plugin.Proc<spi::GetFileFn>("GetFile")) break;
    }
    Result("profile." + name + ".load_free", Now() - t0);
  }
  // What ExtractEntry checks before loading (LoadPluginFor): the archive
  // exists.
  t0 = Now();
  for (size_t i = 0; i < records.size(); ++i) FileExists(path);
  Result("profile." + name + ".file_exists", Now() - t0);
  // The hourglass cursor set and restored per member (ExtractEntry's own).
  t0 = Now();
  for (size_t i = 0; i < records.size(); ++i) THourGlass hourGlass;
  Result("profile." + name + ".hourglass", Now() - t0);
  // Each member's hourglass inside a walk's (the screen sets only a change,
  // so nothing reaches the system).
  {
    THourGlass walk;
    t0 = Now();
    for (size_t i = 0; i < records.size(); ++i) THourGlass hourGlass;
    Result("profile." + name + ".hourglass_in_walk", Now() - t0);
  }
  RemoveTree(target);
}

// The parts of an open: the plug-in's listing alone against the whole open.
void ProfileOpen(const std::string &name, const std::string &dll) {
  std::string path = Archive(name);
  if (!FileExists(path)) return;
  TSpiLibrary plugin(BinDir() + "\\" + dll);
  auto getArchiveInfo = plugin.Proc<spi::GetArchiveInfoFn>("GetArchiveInfo");
  if (!getArchiveInfo) return;
  Measure("profile." + name + ".listing", g_runs, [&] {
    HLOCAL info = nullptr;
    if (getArchiveInfo(path.c_str(), 0, 0, &info) == 0) LocalFree(info);
  });
}

// Ideas for the open, measured apart from the program: how the listing's
// record block could be built, and how the tree could take a.zip's folders.
void ProfileOpenIdeas() {
  const size_t n = 100000;  // a.zip's members
  spi::FileInfo rec = {};
  std::memcpy(rec.method, "-dfl-", 5);
  std::strcpy(rec.path, "top00\\sub000\\");
  std::strcpy(rec.filename, "file000.txt");
  // Records gathered in a vector, then copied into a block of the final size
  // (a vector of members in between, two passes over 42.8 MB).
  Measure("idea.block.vector_then_copy", g_runs, [&] {
    std::vector<spi::FileInfo> v;
    for (size_t i = 0; i < n; ++i) {
      rec.position = static_cast<uint32_t>(i);
      v.push_back(rec);
    }
    HLOCAL h = LocalAlloc(LMEM_FIXED, (n + 1) * sizeof rec);
    std::memcpy(h, v.data(), n * sizeof rec);
    std::memset(static_cast<char *>(h) + n * sizeof rec, 0, sizeof rec);
    LocalFree(h);
  });
  // Records written straight into a block allocated once at its final size
  // (the count known from the central directory's end record).
  Measure("idea.block.direct", g_runs, [&] {
    HLOCAL h = LocalAlloc(LMEM_FIXED, (n + 1) * sizeof rec);
    auto *out = static_cast<spi::FileInfo *>(h);
    for (size_t i = 0; i < n; ++i) {
      rec.position = static_cast<uint32_t>(i);
      out[i] = rec;
    }
    std::memset(&out[n], 0, sizeof rec);
    LocalFree(h);
  });
  // A block that grows as records come (realloc by half again each time).
  Measure("idea.block.grown", g_runs, [&] {
    size_t cap = 1024;
    HLOCAL h = LocalAlloc(LMEM_MOVEABLE, cap * sizeof rec);
    auto *out = static_cast<spi::FileInfo *>(LocalLock(h));
    for (size_t i = 0; i < n; ++i) {
      if (i + 1 >= cap) {
        LocalUnlock(h);
        cap += cap / 2;
        h = LocalReAlloc(h, cap * sizeof rec, LMEM_MOVEABLE);
        out = static_cast<spi::FileInfo *>(LocalLock(h));
      }
      rec.position = static_cast<uint32_t>(i);
      out[i] = rec;
    }
    LocalUnlock(h);
    LocalFree(h);
  });

  // a.zip's 1,010 folders (10 top folders of 100) inserted into a tree view
  // of the size the main window's has, shown on screen.
  HWND frame = CreateWindowExA(0, "STATIC", "tree", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400,
                               600, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  HWND tree = CreateWindowExA(
      WS_EX_CLIENTEDGE, WC_TREEVIEWA, "",
      WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS,
      0, 0, 380, 560, frame, nullptr, GetModuleHandleA(nullptr), nullptr);
  auto insertAll = [&] {
    TVINSERTSTRUCTA ins = {};
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT;
    char text[32];
    ins.item.pszText = text;
    ins.hParent = TVI_ROOT;
    std::strcpy(text, "a.zip");
    HTREEITEM root = reinterpret_cast<HTREEITEM>(
        SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
    for (int t = 0; t < 10; ++t) {
      ins.hParent = root;
      std::snprintf(text, sizeof text, "top%02d", t);
      HTREEITEM top = reinterpret_cast<HTREEITEM>(
          SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
      for (int u = 0; u < 100; ++u) {
        ins.hParent = top;
        std::snprintf(text, sizeof text, "sub%03d", u);
        SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins));
      }
    }
    Pump();
  };
  auto clear = [&] {
    SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    Pump();
  };
  Measure("idea.tree.insert_shown", g_runs, insertAll, clear);
  Measure(
      "idea.tree.insert_no_redraw", g_runs,
      [&] {
        SendMessageA(tree, WM_SETREDRAW, FALSE, 0);
        insertAll();
        SendMessageA(tree, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(tree, nullptr, TRUE);
        UpdateWindow(tree);
      },
      clear);
  Measure(
      "idea.tree.insert_hidden", g_runs,
      [&] {
        ShowWindow(tree, SW_HIDE);
        insertAll();
        ShowWindow(tree, SW_SHOW);
        UpdateWindow(tree);
      },
      clear);
  clear();
  DestroyWindow(frame);
  Pump();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: arclume_bench <data folder> <scratch folder> [runs] [slow-runs] [parts] "
                 "[a.zip runs]\n");
    return 2;
  }
  g_data = argv[1];
  g_scratch = argv[2];
  if (argc > 3) g_runs = std::max(1, std::atoi(argv[3]));
  if (argc > 4) g_slowRuns = std::max(1, std::atoi(argv[4]));
  if (argc > 6) g_bigRuns = std::max(1, std::atoi(argv[6]));
  // Which parts run: letters of "mofxrpi" (memory, open, folder, extract,
  // the order of a Save's rows, profile, ideas for the open measured apart;
  // all by default), "s" (the archives of gen_data.py --scale) and "g"
  // (GetFileInfo lookups), when asked for.
  std::string parts = argc > 5 ? argv[5] : "mofxrpi";
  auto want = [&](char c) { return parts.find(c) != std::string::npos; };
  SetDllDirectoryA("");
  CreateDirectoryA(g_scratch.c_str(), nullptr);

  TApplication app;
  Application = &app;
  app.OnException = [](const std::string &m) { g_errors.push_back("exception: " + m); };
  {
    Window w;
    if (want('m')) BenchMemory(w);
    if (want('s')) BenchScale(w);
    if (want('o')) BenchOpen(w);
    if (want('f')) BenchFolder(w);
    if (want('x')) {
      BenchExtract(w, "c.zip", g_slowRuns);
      BenchExtract(w, "a.zip", g_bigRuns);
    }
    if (want('r')) BenchOrder(w);
  }
  if (want('p')) {
    ProfileOpen("a.zip", "axalzip.spi");
    ProfileExtract("c.zip", "axalzip.spi", 2000);
    ProfileExtract("a.zip", "axalzip.spi", 10000);
  }
  if (want('g')) BenchLookup("a.zip", "axalzip.spi");
  if (want('i')) ProfileOpenIdeas();
  Application = nullptr;
  for (auto &e : g_errors) std::fprintf(stderr, "ERROR %s\n", e.c_str());
  std::printf("RESULT errors %d\n", static_cast<int>(g_errors.size()));
  return g_errors.empty() ? 0 : 1;
}
