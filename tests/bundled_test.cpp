// Our bundled plug-ins in the real main window: archives made by real tools
// open, browse and extract through the Save path, each file landing with the
// size the catalogue lists.
#include <cstring>

#include <gtest/gtest.h>

#include "tests/app_harness.h"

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

}  // namespace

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
