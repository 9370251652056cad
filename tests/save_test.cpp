// The Save's plan and walk without a window: the catalogue read through the
// fixture plug-in, a folder planned into a chosen directory, and the plan
// written through the one load of the plug-in it is handed.
#include "extract/Save.h"

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browse/Catalogue.h"
#include "plugins/Plugin.h"
#include "tests/fixture_archive.h"
#include "tests/test_files.h"

using namespace vcl;

// A folder's subtree goes in archive order, across its sub-folders, each
// entry into the directory of its folder below the chosen one. The walk
// writes through the load it is handed: the plug-in is attached once and
// freed once, whatever the number of entries.
TEST(SavePlan, ASubtreeInArchiveOrderAcrossItsFoldersThroughOneLoad) {
  TempDir dir, out;
  TStringList lines;
  lines.Add("*.fxa,\"Fixture\",\"" + TestBinDir() + "axfixture.spi\"");
  TSpiStrings exts;
  TStringList files;
  BuildSpiTables(lines, &exts, &files);
  FixtureArchive a;
  a.AddMember("M", {}, 1, 1, "a\\b", "y.txt", "Y")
      .AddMember("M", {}, 1, 1, "a", "x.txt", "X")
      .AddMember("M", {}, 1, 1, "a\\c", "z.txt", "Z")
      .AddMember("M", {}, 1, 1, "a", "w.txt", "W");
  const std::string arc = dir / "a.fxa";
  ASSERT_TRUE(a.Write(arc));
  TCatalogue catalogue;
  ASSERT_TRUE(ReadCatalogue(arc, exts, files, &catalogue).Read);
  const TCatalogueFolder *folder = catalogue.Root.Child("a");
  ASSERT_NE(folder, nullptr);

  SavePlan plan;
  PlanFolder(*folder, out.Path(), &plan);
  SortToArchiveOrder(&plan);
  const std::string to = out / "a";
  std::vector<std::string> planned;
  for (const SaveItem &item : plan.items) {
    EXPECT_FALSE(item.blocked);
    planned.push_back(JoinPath(*item.dir, item.entry->FileName));
  }
  EXPECT_EQ(planned, (std::vector<std::string>{to + "\\b\\y.txt", to + "\\x.txt", to + "\\c\\z.txt",
                                               to + "\\w.txt"}));

  const std::string log = dir / "calls.log";
  auto getFile = [&](int position, const std::string &into) {
    return "axfixture.spi GetFile " + arc + " " + std::to_string(position) + " " + into +
           " 0 null 0\r\n";
  };
  std::vector<std::string> notExtracted;
  SetEnvironmentVariableA("ARCLUME_FIXTURE_LOG", log.c_str());
  {
    const TSpiLibrary plugin = LoadPluginFor(arc, exts, files);
    ExtractPlan(plan, plugin, arc, &notExtracted);
  }
  SetEnvironmentVariableA("ARCLUME_FIXTURE_LOG", nullptr);
  EXPECT_TRUE(notExtracted.empty());
  EXPECT_EQ(ReadFixtureLog(log), "axfixture.spi attach\r\n" + getFile(0, to + "\\b") +
                                     getFile(1, to) + getFile(2, to + "\\c") + getFile(3, to) +
                                     "axfixture.spi detach\r\n");
  EXPECT_EQ(FileTree(out.Path()),
            (std::map<std::string, std::string>{
                {"a\\b\\y.txt", "Y"}, {"a\\c\\z.txt", "Z"}, {"a\\w.txt", "W"}, {"a\\x.txt", "X"}}));
}
