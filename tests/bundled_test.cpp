// Our bundled plug-ins in the real main window: archives made by real tools
// open, browse and extract through the Save path, each file landing with the
// size the catalogue lists.
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "tests/app_harness.h"
#include "tests/test_plugin.h"

using namespace vcl;

namespace {

struct Sample {
  const char *dll;
  const char *patterns;
  const char *file;  // under tests/data, or a full path
};

std::string SamplePath(const char *file) {
  return std::strchr(file, ':') ? std::string(file) : std::string(ARCLUME_TESTDATA) + "\\" + file;
}

class Bundled : public testing::TestWithParam<Sample> {};

// Checks every entry below `node` against the file under `dir`; returns the
// number of entries.
int CheckExtracted(TTreeNode *node, const std::string &dir, bool isRoot) {
  std::string here = isRoot ? dir : dir + "\\" + node->Text();
  int count = 0;
  if (auto *l = NodeEntries(node)) {
    for (int i = 0; i < l->Count(); ++i) {
      const ArcFileList *e = l->Items(i);
      std::string bytes = ReadFileBytes(here + "\\" + e->FileName);
      EXPECT_EQ(bytes.size(), e->FileSize) << here << "\\" << e->FileName;
      ++count;
    }
  }
  for (TTreeNode *c = node->getFirstChild(); c; c = node->GetNextChild(c))
    count += CheckExtracted(c, here, false);
  return count;
}

// A copy of a built plug-in in `dir`, as a user installs one outside the
// program's folder; its full path.
std::string CopyPlugin(const std::string &dll, const std::string &dir) {
  const std::string copy = dir + "\\" + dll;
  EXPECT_TRUE(CopyFileA((BinDir() + "\\" + dll).c_str(), copy.c_str(), FALSE));
  return copy;
}

// An exclusive open of the file (what a program that rewrites it in place
// does): fails while anyone else has it open.
bool OpensExclusively(const std::string &path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

}  // namespace

// A Save loads the plug-in once for all its entries; other hosts load and
// free it for every entry, as ExtractFolder does. Both write the same files,
// every one of the size listed; and once the host is done nothing of ours is
// loaded: the plug-in's file can be deleted (a plug-in that pinned itself
// could not be, until the program ended).
TEST_P(Bundled, OneLoadPerSaveOrOnePerEntryWriteTheSameAndThePluginCanGoAfter) {
  const Sample &s = GetParam();
  if (!FileExists(BinDir() + "\\" + s.dll)) GTEST_SKIP() << s.dll << " not built";
  TempDir installed, held, perEntry;
  const std::string copy = CopyPlugin(s.dll, installed.Path());
  MainWindow w({std::string(s.patterns) + ",\"Bundled\",\"" + copy + "\""});
  TForm1 &f = w.Form();
  w.Open(SamplePath(s.file));
  ASSERT_TRUE(TakeExceptions().empty());
  const int members = std::atoi(PanelText(f, 0).c_str());
  ASSERT_GT(members, 0);
  EXPECT_EQ(GetModuleHandleA(copy.c_str()), nullptr) << "loaded after the open";
  TTreeNode *root = f.TreeView1->Items()->GetFirstNode();
  f.TreeView1->SetFocus();
  w.FolderDialog()->Answer = held.Path();
  w.Press(f.SaveBtn);
  EXPECT_EQ(GetModuleHandleA(copy.c_str()), nullptr) << "loaded after the Save";
  f.ExtractFolder(root, perEntry.Path());
  EXPECT_EQ(GetModuleHandleA(copy.c_str()), nullptr) << "loaded after the walk";
  EXPECT_EQ(CheckExtracted(root, held.Path(), true), members);
  const auto files = FileTree(held.Path());
  EXPECT_EQ(files, FileTree(perEntry.Path()));
  EXPECT_FALSE(files.empty());
  EXPECT_TRUE(DeleteFileA(copy.c_str())) << "error " << GetLastError();
  EXPECT_TRUE(OpensExclusively(SamplePath(s.file))) << "the archive was left open";
}

TEST_P(Bundled, OpensBrowsesAndExtracts) {
  const Sample &s = GetParam();
  if (!FileExists(BinDir() + "\\" + s.dll)) GTEST_SKIP() << s.dll << " not built";
  MainWindow w({SpiLine(s.patterns, s.dll, "Bundled")});
  TForm1 &f = w.Form();
  w.Open(SamplePath(s.file));
  ASSERT_TRUE(TakeExceptions().empty());
  std::string summary = PanelText(f, 0);
  int members = std::atoi(summary.c_str());
  ASSERT_GT(members, 0) << summary;
  EXPECT_TRUE(ButtonEnabled(f, f.SaveBtn));
  // Browse into the first folder and back.
  TTreeNode *root = f.TreeView1->Items()->GetFirstNode();
  if (TTreeNode *first = root->getFirstChild()) {
    EXPECT_TRUE(SelectFolder(f, {first->Text()}));
    EXPECT_EQ(PanelText(f, 1).compare(0, first->Text().size() + 1, first->Text() + "\\"), 0);
    w.Press(f.DirUpBtn);
  }
  TempDir out;
  f.TreeView1->SetFocus();
  w.FolderDialog()->Answer = out.Path();
  w.Press(f.SaveBtn);
  EXPECT_EQ(CheckExtracted(root, out.Path(), true), members);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, Bundled,
    testing::Values(Sample{"axalzip.spi", "*.zip", "zip\\deflate.zip"},
                    Sample{"axalzip.spi", "*.zip", "zip\\utf8.zip"},
                    Sample{"axallzh.spi", "*.lzh,*.lha", "lzh\\h2_lh5.lzh"},
                    Sample{"axallzh.spi", "*.lzh,*.lha", "lzh\\h0_lh7.lzh"},
                    Sample{"axaltar.spi", "*.tar,*.tgz,*.gz", "tar\\gnu.tar.gz"},
                    Sample{"axaltar.spi", "*.tar,*.tgz,*.gz", "tar\\ustar.tar"}));
#ifdef ARC_DATA
// The archives tests/data/arc/make.sh makes for the libarchive plug-in: a
// solid 7z with a Japanese folder, a RAR 5 sample, a compressed tar.
INSTANTIATE_TEST_SUITE_P(Libarchive, Bundled,
                         testing::Values(Sample{"axalarc.spi", "*.7z", ARC_DATA "\\solid_lzma2.7z"},
                                         Sample{"axalarc.spi", "*.rar",
                                                ARC_DATA "\\rar\\test_read_format_rar5_win32.rar"},
                                         Sample{"axalarc.spi", "*.txz,*.xz",
                                                ARC_DATA "\\t.tar.xz"}));
#endif

namespace {

// A listing through a load of its own, or nothing when it fails.
std::vector<ListedMember> ListOnce(const TestPlugin &p, const std::string &archive) {
  HLOCAL h = nullptr;
  if (p.archive()(archive.c_str(), 0, 0, &h) != 0) return {};
  return TakeListing(h);
}

// The first member with data in a listing, to memory ("<failed>" when the
// call fails).
std::string FirstData(const TestPlugin &p, const std::string &archive,
                      const std::vector<ListedMember> &listing) {
  for (const ListedMember &m : listing) {
    if (m.filesize == 0) continue;
    HLOCAL h = nullptr;
    if (p.file()(archive.c_str(), static_cast<LONG_PTR>(m.position), reinterpret_cast<LPSTR>(&h),
                 0x100, nullptr, 0) != 0)
      return "<failed>";
    std::string bytes(static_cast<const char *>(LocalLock(h)), LocalSize(h));
    LocalUnlock(h);
    LocalFree(h);
    return bytes;
  }
  return "<no member with data>";
}

// Writes bytes over the file in place, as a program that rewrites an archive
// does (sharing it with the plug-in's handle).
bool Rewrite(const std::string &path, const std::string &bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         TRUNCATE_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
                  put == bytes.size();
  CloseHandle(h);
  return ok;
}

std::vector<std::string> Names(const std::vector<ListedMember> &listing) {
  std::vector<std::string> names;
  for (const ListedMember &m : listing)
    names.push_back(m.method + " " + m.full() + " " + std::to_string(m.filesize));
  return names;
}

}  // namespace

// Within one load the plug-in keeps the archive it read open for the next
// call (others can still read, write, rename and delete it), and closes it
// when it is unloaded. A call after the archive was rewritten, or renamed
// away and another put under its name, reads what the name holds now.
TEST(BundledKeptArchive, OpenWithinOneLoadClosedAtUnloadAndReplacedUnderItsName) {
  struct Pair {
    const char *dll;
    const char *first, *second;  // as Sample::file
  } pairs[] = {
      {"axalzip.spi", "zip\\deflate.zip", "zip\\descriptor.zip"},
      {"axaltar.spi", "tar\\gnu.tar.gz", "tar\\ustar.tar"},
      {"axallzh.spi", "lzh\\h2_lh5.lzh", "lzh\\h0_lh7.lzh"},
#ifdef ARC_DATA
      {"axalarc.spi", ARC_DATA "\\solid_lzma2.7z", ARC_DATA "\\t.tar.xz"},
#endif
  };
  for (const Pair &c : pairs) {
    SCOPED_TRACE(c.dll);
    if (!FileExists(BinDir() + "\\" + c.dll)) continue;
    TempDir box;
    const std::string path = box / "archive", second = box / "second";
    ASSERT_TRUE(CopyFileA(SamplePath(c.first).c_str(), path.c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(SamplePath(c.second).c_str(), second.c_str(), FALSE));
    std::vector<ListedMember> listedFirst, listedSecond;
    std::string dataFirst, dataSecond;
    {
      TestPlugin fresh(c.dll);
      listedFirst = ListOnce(fresh, path);
      dataFirst = FirstData(fresh, path, listedFirst);
    }
    {
      TestPlugin fresh(c.dll);
      listedSecond = ListOnce(fresh, second);
      dataSecond = FirstData(fresh, second, listedSecond);
    }
    ASSERT_FALSE(listedFirst.empty());
    ASSERT_FALSE(listedSecond.empty());
    ASSERT_NE(Names(listedFirst), Names(listedSecond));
    EXPECT_TRUE(OpensExclusively(path)) << "a load of its own left the archive open";
    {
      TestPlugin held(c.dll);
      EXPECT_EQ(Names(ListOnce(held, path)), Names(listedFirst));
      EXPECT_EQ(FirstData(held, path, listedFirst), dataFirst);
      EXPECT_FALSE(OpensExclusively(path)) << "not kept open between the calls of one load";
      HANDLE other = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
      EXPECT_NE(other, INVALID_HANDLE_VALUE) << "others cannot read and write it meanwhile";
      if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
      // Rewritten in place (the same file, other bytes), then renamed away
      // and a new file put under the name: the next calls of the same load
      // read what the name holds now.
      ASSERT_TRUE(Rewrite(path, ReadFileBytes(SamplePath(c.second))));
      EXPECT_EQ(Names(ListOnce(held, path)), Names(listedSecond));
      EXPECT_EQ(FirstData(held, path, listedSecond), dataSecond);
      ASSERT_TRUE(MoveFileA(path.c_str(), (box / "moved").c_str())) << "error " << GetLastError();
      ASSERT_TRUE(CopyFileA(SamplePath(c.first).c_str(), path.c_str(), FALSE))
          << "error " << GetLastError();
      EXPECT_EQ(Names(ListOnce(held, path)), Names(listedFirst));
      EXPECT_EQ(FirstData(held, path, listedFirst), dataFirst);
      // Deleted while held open: the name stays until the last handle goes
      // (the file is only marked for deletion), then it is gone.
      EXPECT_TRUE(DeleteFileA(path.c_str())) << "error " << GetLastError();
      EXPECT_TRUE(PathExists(path));
    }
    EXPECT_FALSE(PathExists(path)) << "still held open after the unload";
  }
}

// How many TLS indexes the process could still take (taken and given back).
int FreeTlsIndexes() {
  std::vector<DWORD> taken;
  for (DWORD i; (i = TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken.push_back(i);
  for (DWORD i : taken) TlsFree(i);
  return static_cast<int>(taken.size());
}

// Bytes of the process's heaps in use.
double HeapBytesInUse() {
  double busy = 0;
  HANDLE heaps[256];
  const DWORD n = GetProcessHeaps(256, heaps);
  for (DWORD k = 0; k < n && k < 256; ++k) {
    if (!HeapLock(heaps[k])) continue;
    PROCESS_HEAP_ENTRY e = {};
    while (HeapWalk(heaps[k], &e))
      if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += static_cast<double>(e.cbData);
    HeapUnlock(heaps[k]);
  }
  return busy;
}

// A plug-in loaded and freed for every call, as hosts do: whatever a load
// takes from the process must go back at its free, or a host that loads it
// per call runs out. (The runtime's threads library takes a TLS index the
// first time a guarded static is made and never gives it back; such a
// plug-in, once it no longer pinned itself, made the process abort after
// about a thousand extractions: the process has 1,088 indexes under Wine.
// The C++ runtime's reserve for exceptions, 73 KB taken at every load and
// never freed, made each open and each Save of the window leave it behind.)
TEST(BundledLoads, ALoadPerCallGivesBackWhatItTook) {
  struct Case {
    const char *dll, *file;
  } cases[] = {
      {"axalzip.spi", "zip\\deflate.zip"},
      {"axaltar.spi", "tar\\gnu.tar.gz"},
      {"axallzh.spi", "lzh\\h2_lh5.lzh"},
#ifdef ARC_DATA
      {"axalarc.spi", ARC_DATA "\\solid_lzma2.7z"},
#endif
  };
  const int kLoads = 20;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dll);
    if (!FileExists(BinDir() + "\\" + c.dll)) continue;
    const std::string path = SamplePath(c.file);
    std::vector<std::string> names;
    std::string data;
    {
      // The first load may set up what the process keeps for good (the
      // runtime's own, outside the plug-in): counted from the second on.
      TestPlugin p(c.dll);
      const std::vector<ListedMember> listed = ListOnce(p, path);
      names = Names(listed);
      data = FirstData(p, path, listed);
      ASSERT_FALSE(names.empty());
    }
    const int before = FreeTlsIndexes();
    const double heapBefore = HeapBytesInUse();
    for (int i = 0; i < kLoads; ++i) {
      TestPlugin p(c.dll);
      ASSERT_TRUE(p.loaded()) << "load " << i;
      const std::vector<ListedMember> listed = ListOnce(p, path);
      ASSERT_EQ(Names(listed), names) << "load " << i;
      ASSERT_EQ(FirstData(p, path, listed), data) << "load " << i;
    }
    EXPECT_EQ(FreeTlsIndexes(), before) << "TLS indexes lost over " << kLoads << " loads";
    // A few hundred bytes a load are the system's; tens of KB are a block
    // of the plug-in's left behind.
    EXPECT_LT(HeapBytesInUse() - heapBefore, 2048.0 * kLoads)
        << "heap bytes kept over " << kLoads << " loads";
  }
}
