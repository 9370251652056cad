// The form library's window-free string routines, called directly: Format's
// conversions, and the file-name routines on Shift-JIS names whose second
// byte is 0x5C ("\"), which must never be taken for a separator.
#include "vcl/SysUtils.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spi/common/spi_common.h"

using namespace vcl;

namespace {

// Double-byte characters whose second byte is 0x5C.
const std::string kHyo = "\x95\x5C";  // 表
const std::string kSo = "\x83\x5C";   // ソ
const std::string kNo = "\x94\x5C";   // 能

}  // namespace

TEST(Format, EachConversionAsTheProgramUsesIt) {
  EXPECT_EQ(Format("%d Files (%.0n Byte)", 4, 3534.0), "4 Files (3,534 Byte)");
  EXPECT_EQ(Format("%d|%d", -7, 0), "-7|0");
  EXPECT_EQ(Format("%u", 4294967295u), "4294967295");
  EXPECT_EQ(Format("%x", 0xBEEFu), "beef");
  EXPECT_EQ(Format("[%s] [%s]", "ファイル", static_cast<const char *>(nullptr)), "[ファイル] []");
  EXPECT_EQ(Format("%s", (kHyo + "\\" + kSo).c_str()), kHyo + "\\" + kSo);  // bytes pass untouched
  EXPECT_EQ(Format("100%%"), "100%");
  EXPECT_EQ(Format("%.1f%%", 62.5), "62.5%");
  EXPECT_EQ(Format("%f", 2.0), "2.00");  // two decimals when none are given
  EXPECT_EQ(Format("%n", 1234.5), "1,234.50");
  EXPECT_EQ(Format("%.n", 1234.0), "1,234");
  EXPECT_EQ(Format("%.3n", -1234567.0), "-1,234,567.000");
  EXPECT_EQ(Format("%.0n", 999.0), "999");
  EXPECT_EQ(Format("%.0n", 1000.0), "1,000");
  EXPECT_EQ(Format("%.0n", 0.0), "0");
  EXPECT_EQ(Format("%.0n", -0.4), "0");  // no "-0"
  EXPECT_EQ(Format("%q"), "%q");         // an unknown conversion is kept
  EXPECT_EQ(Format("50%"), "50");        // a "%" at the end is dropped
}

TEST(Format, TiesRoundAwayFromZeroAndTheRestToTheNearest) {
  struct Case {
    const char *format;
    double value;
    const char *text;
  } cases[] = {
      {"%.1f", 0.25, "0.3"},
      {"%.1f", -0.25, "-0.3"},
      {"%.1f", 0.35, "0.3"},  // 0.35 is 0.34999...
      {"%.1f", 9.95, "9.9"},
      {"%.1f", 99.95, "100.0"},
      {"%.1f", 0.05, "0.1"},
      {"%.1f", -0.04, "0.0"},
      {"%.1f", 2.0, "2.0"},
      {"%.2f", 1.005, "1.00"},  // 1.00499...
      {"%.2f", 0.125, "0.13"},
      {"%.0n", 2.5, "3"},
      {"%.0n", 1234567.5, "1,234,568"},
      {"%.0n", 999999.5, "1,000,000"},
      {"%.n", 4294967295.0 * 2, "8,589,934,590"},
  };
  for (auto &c : cases) EXPECT_EQ(Format(c.format, c.value), c.text) << c.format << " " << c.value;
}

// The cursors' table of lead bytes says what the system says, for every
// byte, in the host and in the plug-ins' library alike.
TEST(FileNames, LeadBytesAreTheCodePagesOwn) {
  int leads = 0;
  for (int c = 0; c < 256; ++c) {
    const bool system = IsDBCSLeadByte(static_cast<BYTE>(c)) != 0;
    EXPECT_EQ(vcl::IsLeadByte(static_cast<unsigned char>(c)), system) << c;
    EXPECT_EQ(spi::IsLeadByte(static_cast<unsigned char>(c)), system) << c;
    leads += system;
  }
  EXPECT_EQ(leads, 60);  // Shift-JIS: 0x81-0x9F and 0xE0-0xFC
}

TEST(FileNames, ASecondByte5CIsNoSeparator) {
  struct Case {
    std::string path, name, filePath, dir;
  } cases[] = {
      {kHyo, kHyo, "", ""},
      {kHyo + kSo, kHyo + kSo, "", ""},
      {"C:\\" + kHyo, kHyo, "C:\\", "C:\\"},
      {"C:" + kHyo, kHyo, "C:", "C:"},
      {"C:\\" + kHyo + "\\" + kSo + ".txt", kSo + ".txt", "C:\\" + kHyo + "\\", "C:\\" + kHyo},
      // The "\" before the name follows a 0x5C that is a second byte: it is
      // no root's "\" and goes.
      {"C:\\a\\" + kHyo + "\\x", "x", "C:\\a\\" + kHyo + "\\", "C:\\a\\" + kHyo},
      {"\\\\" + kNo, kNo, "\\\\", "\\\\"},
      {"\\\\srv\\" + kSo + "\\", "", "\\\\srv\\" + kSo + "\\", "\\\\srv\\" + kSo},
      {"C:\\a\\\\x", "x", "C:\\a\\\\", "C:\\a\\\\"},  // after another "\": kept
      {kHyo + "\\", "", kHyo + "\\", kHyo},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExtractFileName(c.path), c.name);
    EXPECT_EQ(ExtractFilePath(c.path), c.filePath);
    EXPECT_EQ(ExtractFileDir(c.path), c.dir);
    EXPECT_EQ(LastDelimiterEnd(c.path), c.filePath.size());
  }
}

TEST(FileNames, LastDelimiterOfOtherSetsSkipsSecondBytes) {
  // "|" is 0x7C, a second byte too: "\x83\x7C" is ポ.
  const std::string po = "\x83\x7C";
  EXPECT_EQ(LastDelimiterEnd("a|" + po, "|"), 2u);
  EXPECT_EQ(LastDelimiterEnd(po, "|"), 0u);
  EXPECT_EQ(LastDelimiterEnd("a.b\\" + kSo, ".\\"), 4u);
  EXPECT_EQ(LastDelimiterEnd(kSo + kHyo, "\\"), 0u);
  EXPECT_EQ(LastDelimiterEnd("", "\\"), 0u);
}

TEST(FileNames, ChangeFileExtTakesTheExtensionOfTheNameOnly) {
  struct Case {
    std::string path, ext, changed;
  } cases[] = {
      {"C:\\" + kHyo + ".txt", ".ini", "C:\\" + kHyo + ".ini"},
      {"C:\\" + kHyo, ".ini", "C:\\" + kHyo + ".ini"},
      {"C:\\a.b\\" + kSo, ".ini",
       "C:\\a.b\\" + kSo + ".ini"},  // the folder's dot is not the name's
      {"C:\\" + kSo + "\\a.tar.gz", ".x", "C:\\" + kSo + "\\a.tar.x"},
      {"C:\\arclume.exe", ".dat", "C:\\arclume.dat"},
      {"name.", ".ini", "name.ini"},
      {"a.txt", "", "a"},
      {"", ".ini", ".ini"},
  };
  for (const Case &c : cases) EXPECT_EQ(ChangeFileExt(c.path, c.ext), c.changed) << c.path;
}

TEST(FileNames, EndsWithPathDelimiterOnlyForASingleByteBackslash) {
  EXPECT_TRUE(EndsWithPathDelimiter("C:\\"));
  EXPECT_TRUE(EndsWithPathDelimiter(kHyo + "\\"));
  EXPECT_FALSE(EndsWithPathDelimiter("C:\\" + kHyo));
  EXPECT_FALSE(EndsWithPathDelimiter(kSo));
  EXPECT_FALSE(EndsWithPathDelimiter(""));
  EXPECT_FALSE(EndsWithPathDelimiter("C:"));
}

// A folder whose last character is a double-byte one with the second byte
// 0x5C still needs its "\\" before a name (the member would otherwise land
// beside the folder, its name glued to the folder's).
TEST(FileNames, JoinPathAddsASeparatorUnlessASingleByteOneEndsTheFolder) {
  struct Case {
    std::string dir, name, joined;
  } cases[] = {
      {"C:\\out", "a.txt", "C:\\out\\a.txt"},
      {"C:\\out\\", "a.txt", "C:\\out\\a.txt"},
      {"C:\\", "a.txt", "C:\\a.txt"},
      {"C:", "a.txt", "C:a.txt"},
      {"docs/", "a.txt", "docs/a.txt"},
      {"", "a.txt", "a.txt"},
      {"C:\\" + kHyo, kSo, "C:\\" + kHyo + "\\" + kSo},
      {kSo, "x", kSo + "\\x"},
      {kHyo + "\\", "x", kHyo + "\\x"},
      {"a\x81", "x", "a\x81\\x"},  // a lead byte at the end stands alone
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dir);
    EXPECT_EQ(JoinPath(c.dir, c.name), c.joined);
    std::string appended = c.dir;
    AppendSeparator(appended);
    EXPECT_EQ(appended + c.name, c.joined);
  }
}

TEST(FileNames, SplittingAtASingleByteCharacterPassesOverSecondBytes) {
  EXPECT_EQ(SplitSingleByte("a" + kHyo + "\\b\\" + kSo, '\\'),
            (std::vector<std::string>{"a" + kHyo, "b", kSo}));
  EXPECT_EQ(SplitSingleByte(kHyo + kSo, '\\'), std::vector<std::string>{kHyo + kSo});
  EXPECT_EQ(SplitSingleByte("", ','), std::vector<std::string>{""});
  EXPECT_EQ(SplitSingleByte(",", ','), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(FindSingleByte(kHyo + "\\", '\\'), 2u);
  EXPECT_EQ(FindSingleByte("\\" + kHyo + "\\", '\\', 1), 3u);
  EXPECT_EQ(FindSingleByte(kSo, '\\'), std::string::npos);
}
