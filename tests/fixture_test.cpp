// The test plug-in, loaded as the host loads it. Other tests trust what it
// answers, so its answers are pinned down here: records, contents, errors,
// variants and the call log.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spi/common/spi_api.h"
#include "tests/fixture_archive.h"
#include "tests/test_files.h"
#include "tests/test_plugin.h"

namespace {

// With no argument this loads the variant that has every entry point. The object's scope matters:
// the call-log test expects an attach line when one is created and a detach line when it goes out
// of scope.
struct Plugin : TestPlugin {
  explicit Plugin(const char *file = "axfixture.spi") : TestPlugin(file) {}
};

// Sets a process environment variable for one scope. The destructor deletes the variable and does
// not bring back an earlier value. The name is kept as a bare pointer, so it has to outlive the
// object; the callers pass string literals.
class EnvVar {
 public:
  EnvVar(const char *name, const std::string &value) : name_(name) {
    SetEnvironmentVariableA(name, value.c_str());
  }
  ~EnvVar() { SetEnvironmentVariableA(name_, nullptr); }

 private:
  const char *name_;
};

// Every test works in a folder of its own under %TEMP%.
class FixtureTest : public ::testing::Test {
 protected:
  // Has to be declared before the two strings below: members are initialised in declaration order,
  // and both strings are built from this object.
  TempDir tmp_;
  const std::string dir_ = tmp_.Path();
  const std::string out_ = tmp_.Folder("out");

  // The default name gives the same path at each call, so a test that needs two archives side by
  // side passes a second name, as with "h.fxa". The check is an EXPECT because gtest's ASSERT
  // macros cannot be used in a function that returns a value.
  std::string Save(const FixtureArchive &a, const char *name = "a.fxa") {
    std::string path = dir_ + "\\" + name;
    EXPECT_TRUE(a.Write(path));
    return path;
  }
  std::string SaveBytes(const std::string &bytes, const char *name = "a.fxa") {
    std::string path = dir_ + "\\" + name;
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return path;
  }

  // The records of a GetArchiveInfo block, all of them (LocalSize / 428),
  // the end record included; the block is freed.
  static std::vector<spi::FileInfo> Records(HLOCAL h) {
    std::vector<spi::FileInfo> recs;
    // A failed call leaves a null handle, which becomes an empty list here. A successful one gives
    // at least the end record, unless the archive has no members and "!noend".
    if (!h) return recs;
    SIZE_T bytes = LocalSize(h);
    EXPECT_EQ(bytes % sizeof(spi::FileInfo), 0u);
    const auto *p = static_cast<const spi::FileInfo *>(LocalLock(h));
    // The count comes from the block size and not from a search for the end record. That is how
    // tests see records behind an empty method, and how "!noend" shows as exactly two records for
    // two members. If the lock fails the list stays empty, but the block is still freed.
    if (p) recs.assign(p, p + bytes / sizeof(spi::FileInfo));
    LocalUnlock(h);
    LocalFree(h);
    return recs;
  }

  // Loads the plug-in for this one call and returns the whole block as a vector, so callers have
  // no handle to free. The return code goes to *rc; check it before indexing the result, which is
  // empty after an error.
  std::vector<spi::FileInfo> List(const std::string &path, int *rc,
                                  const char *dll = "axfixture.spi") {
    Plugin p(dll);
    HLOCAL h = nullptr;
    *rc = p.archive()(path.c_str(), 0, 0, &h);
    if (*rc != 0) {
      EXPECT_EQ(h, nullptr);
    }
    return Records(h);
  }
};

// The field is eight bytes with no guaranteed NUL. Copying exactly eight into a string supplies a
// terminator, and c_str() then cuts at the first NUL: "Store" plus three NULs gives "Store", while
// "12345678" keeps all eight characters.
std::string Method(const spi::FileInfo &r) {
  return std::string(reinterpret_cast<const char *>(r.method), 8).c_str();
}

// Compares the bytes of the whole record, so leftovers behind the NUL of a text field count as a
// difference too.
bool IsZeroed(const spi::FileInfo &r) {
  static const spi::FileInfo zero{};
  return std::memcmp(&r, &zero, sizeof r) == 0;
}

// --- Variants ---------------------------------------------------------------

TEST(FixtureVariants, EachExportsItsEntryPointsUnderPlainNames) {
  const char *const kEntries[] = {"GetPluginInfo", "IsSupported", "GetArchiveInfo",
                                  "GetFileInfo",   "GetFile",     "ConfigurationDlg"};
  // missing names the single entry point a variant leaves out, or is null when it exports all six.
  // axfxunsup.spi and axfxfail.spi belong to the second kind: they differ in their answers, not in
  // their exports.
  struct Case {
    const char *dll;
    const char *missing;
  } cases[] = {{"axfixture.spi", nullptr},
               {"axfxnois.spi", "IsSupported"},
               {"axfxnoai.spi", "GetArchiveInfo"},
               {"axfxunsup.spi", nullptr},
               {"axfxfail.spi", nullptr},
               {"axfxnogf.spi", "GetFile"},
               {"axfxnocfg.spi", "ConfigurationDlg"},
               {"axfxnopi.spi", "GetPluginInfo"}};
  for (const Case &c : cases) {
    Plugin p(c.dll);
    ASSERT_NE(p.handle(), nullptr) << c.dll;
    for (const char *e : kEntries) {
      bool expected = !c.missing || std::strcmp(c.missing, e) != 0;
      EXPECT_EQ(GetProcAddress(p.handle(), e) != nullptr, expected) << c.dll << " " << e;
    }
    // The plain names only, not the decorated ones.
    EXPECT_EQ(GetProcAddress(p.handle(), "GetPluginInfo@12"), nullptr) << c.dll;
    // On 32-bit x86 a __stdcall function is decorated with a leading underscore and the byte count
    // of its arguments: an int, a pointer and an int make 4 + 4 + 4 = 12.
    EXPECT_EQ(GetProcAddress(p.handle(), "_GetPluginInfo@12"), nullptr) << c.dll;
    // axfxnopi.spi has no GetPluginInfo, so the texts can only be checked where the entry point
    // was found.
    if (auto info = p.info()) {
      char buf[64];
      EXPECT_EQ(info(1, buf, sizeof buf), 24) << c.dll;
      EXPECT_STREQ(buf, "Arclume test fixture 1.0") << c.dll;
      EXPECT_GT(info(2, buf, sizeof buf), 0);
      EXPECT_STREQ(buf, "*.fxa") << c.dll;
    }
  }
}

TEST_F(FixtureTest, ForcedAnswersOfTheVariants) {
  // A well-formed archive, so the codes below can only come from the variant and not from the
  // content.
  std::string path = Save(FixtureArchive().AddMember("Store", 0, 1, 1, "", "a.txt", "x"));
  int rc;
  EXPECT_TRUE(List(path, &rc, "axfxfail.spi").empty());
  EXPECT_EQ(rc, 3);
  List(path, &rc, "axfxunsup.spi");
  EXPECT_EQ(rc, 0);

  Plugin unsup("axfxunsup.spi");
  // The second argument of IsSupported is either a file handle or the address of a buffer with the
  // first 2 KiB of the file. Zeros follow the five header bytes. The same buffer goes to the full
  // plug-in afterwards, which accepts it, so the refusal is the variant's own.
  std::vector<char> buf(2048, 0);
  std::memcpy(buf.data(), "FXA1\n", 5);
  EXPECT_EQ(unsup.supported()(path.c_str(), reinterpret_cast<ULONG_PTR>(buf.data())), 0);
  Plugin full;
  EXPECT_EQ(full.supported()(path.c_str(), reinterpret_cast<ULONG_PTR>(buf.data())), 1);
}

// --- GetPluginInfo ----------------------------------------------------------

TEST(FixturePluginInfo, TextsAreNumberedAndCutToTheBuffer) {
  Plugin p;
  auto info = p.info();
  char buf[64];
  const char *const kTexts[] = {"00AM", "Arclume test fixture 1.0", "*.fxa", "Fixture archive"};
  for (int n = 0; n < 4; ++n) {
    // Filling with 'x' first makes a missing terminator visible: the comparison would run on into
    // the filler.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(info(n, buf, sizeof buf), static_cast<int>(std::strlen(kTexts[n])));
    EXPECT_STREQ(buf, kTexts[n]);
  }
  EXPECT_EQ(info(4, buf, sizeof buf), 0);
  EXPECT_EQ(info(-1, buf, sizeof buf), 0);
  std::memset(buf, 'x', sizeof buf);
  // The length includes the NUL but the return value does not: with 5 bytes, four characters fit,
  // buf[4] takes the NUL and buf[5] must keep its filler.
  EXPECT_EQ(info(1, buf, 5), 4);
  EXPECT_STREQ(buf, "Arcl");
  EXPECT_EQ(buf[5], 'x');
  EXPECT_EQ(info(1, buf, 0), 0);
}

TEST(FixturePluginInfo, EnvironmentReplacesTheTextsFromNumberTwo) {
  // The value is split at "|" and its parts become texts 2, 3 and so on; text 1 stays built in, 24
  // characters long. With "*.one" only text 2 exists, and number 3 must answer 0 instead of
  // falling back to the built-in description.
  struct Case {
    const char *value;
    std::vector<std::string> texts;
  } cases[] = {{"A|B|C", {"A", "B", "C"}},
               {"*.fxa;*.fx2|Two patterns", {"*.fxa;*.fx2", "Two patterns"}},
               {"*.one", {"*.one"}}};
  for (const Case &c : cases) {
    EnvVar env("ARCLUME_FIXTURE_INFO", c.value);
    // Read at every call: the host may load the plug-in before the test sets it.
    for (const char *dll : {"axfixture.spi", "axfxnogf.spi"}) {
      Plugin p(dll);
      char buf[64];
      EXPECT_EQ(p.info()(1, buf, sizeof buf), 24);
      for (size_t i = 0; i < c.texts.size(); ++i) {
        EXPECT_EQ(p.info()(static_cast<int>(2 + i), buf, sizeof buf),
                  static_cast<int>(c.texts[i].size()));
        EXPECT_EQ(buf, c.texts[i]) << c.value << " " << i;
      }
      EXPECT_EQ(p.info()(static_cast<int>(2 + c.texts.size()), buf, sizeof buf), 0) << c.value;
    }
  }
}

// --- GetArchiveInfo ---------------------------------------------------------

TEST_F(FixtureTest, RecordsCarryEveryFieldOfTheMemberLines) {
  // Longer than the path and name fields can hold. Both must come back as 199 characters, cut so
  // that a terminator still fits.
  const std::string longName(250, 'n');
  FixtureArchive a;
  a.AddMember("Store", FixtureArchive::kAuto, 5, 5, "dir\\sub", "a.txt", "hello")
      .AddMember("12345678", 4294967295u, 4294967295u, 0, "", "")
      // Shift-JIS: "\x95\x5C" and "\x83\x5C" end in the byte of "\".
      .AddMember("-lh5-", 4000000000u, 10, 20, "\x95\x5C", "\x83\x5C.txt", "x")
      .AddMember("Deflate", FixtureArchive::kAuto, 1, 2, longName, longName)
      .AddMember("#!% \x81", 7, 0, 4294967295u, "a b", "100%\t\x01");
  int rc;
  std::vector<spi::FileInfo> r = List(Save(a), &rc);
  ASSERT_EQ(rc, 0);
  // Five members and the end record.
  ASSERT_EQ(r.size(), 6u);

  EXPECT_EQ(Method(r[0]), "Store");
  EXPECT_EQ(r[0].position, 0u);
  EXPECT_EQ(r[0].compsize, 5u);
  EXPECT_EQ(r[0].filesize, 5u);
  EXPECT_STREQ(r[0].path, "dir\\sub");
  EXPECT_STREQ(r[0].filename, "a.txt");

  // Eight bytes fill the method with no NUL.
  EXPECT_EQ(std::memcmp(r[1].method, "12345678", 8), 0);
  EXPECT_EQ(r[1].position, 4294967295u);
  EXPECT_EQ(r[1].compsize, 4294967295u);
  EXPECT_EQ(r[1].filesize, 0u);
  EXPECT_STREQ(r[1].path, "");
  EXPECT_STREQ(r[1].filename, "");

  EXPECT_EQ(r[2].position, 4000000000u);
  EXPECT_STREQ(r[2].path, "\x95\x5C");
  EXPECT_STREQ(r[2].filename, "\x83\x5C.txt");

  // "-" counts member lines, whatever positions the others have.
  EXPECT_EQ(r[3].position, 3u);
  EXPECT_EQ(std::string(r[3].path), std::string(199, 'n'));
  EXPECT_EQ(std::string(r[3].filename), std::string(199, 'n'));

  // Tests the escaping at the start of a line: the writer turns this method into "%23!%25%20%81".
  // The "#" is escaped because it comes first, while the "!" in second place stays as it is.
  EXPECT_EQ(Method(r[4]), "#!% \x81");
  EXPECT_EQ(r[4].filesize, 4294967295u);
  EXPECT_STREQ(r[4].path, "a b");
  EXPECT_STREQ(r[4].filename, "100%\t\x01");

  // A member line has no column for these two fields, so they stay zero.
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(r[i].timestamp, 0u);
    EXPECT_EQ(r[i].crc, 0u);
  }
  EXPECT_TRUE(IsZeroed(r[5]));
}

TEST_F(FixtureTest, EscapesAreReadAsWritten) {
  struct Case {
    const char *raw;
    const char *bytes;
  } cases[] = {{"%25", "%"},
               {"%", "%"},
               {"100%", "100%"},
               {"%2", "%2"},
               {"%zz", "%zz"},
               {"%4a%4A", "JJ"},
               {"%%41", "%A"},
               {"%2541", "%41"},
               {"a%20b", "a b"},
               {"%95%5C", "\x95\x5C"},
               {"\x95\x5C", "\x95\x5C"},
               {"%5c%2F", "\\/"}};
  FixtureArchive a;
  // AddLine is used because AddMember would escape each "%" again. Decoding is a single pass, and
  // a "%" without two hex digits behind it stands for itself: "%%41" keeps the first "%" and reads
  // "%41" as "A", while "%2541" becomes "%41" and is not decoded a second time.
  for (const Case &c : cases) a.AddLine(std::string("m\t-\t0\t0\t\t") + c.raw);
  int rc;
  std::vector<spi::FileInfo> r = List(Save(a), &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(r.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_STREQ(r[i].filename, cases[i].bytes) << cases[i].raw;
}

TEST_F(FixtureTest, EveryByteValueSurvivesTheWriterAndTheReader) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  // The method gets the last six byte values, 0xFA to 0xFF, and the content all 256. Both size
  // columns say 0, so the 256-byte block below shows that the content sets the size of the output
  // and not the columns.
  std::string path = Save(FixtureArchive().AddMember(all.substr(250), 0, 0, 0, "", "x", all));
  Plugin p;
  HLOCAL h = nullptr;
  ASSERT_EQ(
      p.file()(path.c_str(), 0, reinterpret_cast<LPSTR>(&h), spi::SPI_OUTPUT_MEMORY, nullptr, 0),
      0);
  ASSERT_EQ(LocalSize(h), 256u);
  // The length is passed explicitly because the content starts with a NUL byte.
  EXPECT_EQ(std::string(static_cast<const char *>(LocalLock(h)), 256), all);
  LocalUnlock(h);
  LocalFree(h);
  int rc;
  std::vector<spi::FileInfo> r = List(path, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(std::memcmp(r[0].method, all.data() + 250, 6), 0);
}

TEST_F(FixtureTest, AnEmptyMethodMakesARecordThatEndsTheList) {
  FixtureArchive a;
  // Two ways to the same result: an empty first column, where the line starts with a tab, and
  // "%00", which decodes to a NUL as the first byte. Neither makes the plug-in stop reading or
  // drop the members behind it.
  a.AddMember("Store", 0, 1, 1, "", "first")
      .AddMember("", 1, 1, 1, "", "second")
      .AddLine("%00\t2\t1\t1\t\tthird")
      .AddMember("Store", 3, 1, 1, "", "fourth");
  int rc;
  std::vector<spi::FileInfo> r = List(Save(a), &rc);
  ASSERT_EQ(rc, 0);
  // The block holds them all; a host stops at the second.
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[1].method[0], 0);
  EXPECT_STREQ(r[1].filename, "second");
  EXPECT_EQ(r[2].method[0], 0);
  EXPECT_STREQ(r[2].filename, "third");
  EXPECT_STREQ(r[3].filename, "fourth");
  EXPECT_TRUE(IsZeroed(r[4]));
}

TEST_F(FixtureTest, CommentsBlankLinesAndCrLfAreSkipped) {
  for (bool crlf : {false, true}) {
    FixtureArchive a;
    a.UseCrLf(crlf)
        .AddLine("# a comment\twith\ttabs")
        .AddLine("")
        .AddMember("Store", FixtureArchive::kAuto, 1, 1, "", "one", "1")
        .AddLine("#Store\t-\t1\t1\t\tcommented")
        .AddMember("Store", FixtureArchive::kAuto, 1, 1, "", "two", "2");
    int rc;
    std::vector<spi::FileInfo> r = List(Save(a), &rc);
    ASSERT_EQ(rc, 0) << crlf;
    ASSERT_EQ(r.size(), 3u) << crlf;
    EXPECT_STREQ(r[1].filename, "two");
    // Position 1 although the line is the fifth after the header: comments and blank lines are not
    // counted for "-".
    EXPECT_EQ(r[1].position, 1u);
  }
  // No line end after the last line.
  int rc;
  std::vector<spi::FileInfo> r = List(SaveBytes("FXA1\r\nStore\t-\t1\t1\t\tlast\tzz"), &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_STREQ(r[0].filename, "last");
}

TEST_F(FixtureTest, DirectivesShapeTheAnswer) {
  int rc;
  // !noend: exactly the members' records.
  {
    FixtureArchive a;
    a.AddMember("Store", 0, 1, 1, "", "a").AddMember("Store", 1, 1, 1, "", "b");
    a.AddDirective("!noend");
    std::vector<spi::FileInfo> r = List(Save(a), &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_STREQ(r[1].filename, "b");
  }
  // !fail N: that code, no handle, whatever N is.
  for (int code : {7, 3, -1, 0, 1234}) {
    FixtureArchive a;
    a.AddMember("Store", 0, 1, 1, "", "a").AddDirective("fail " + std::to_string(code));
    Plugin p;
    // Starts as a non-null value so that the test can tell a handle the plug-in set to null from
    // one it never touched. This holds for code 0 too, where the call reports success and still
    // gives no block.
    HLOCAL h = reinterpret_cast<HLOCAL>(1);
    EXPECT_EQ(p.archive()(Save(a).c_str(), 0, 0, &h), code);
    EXPECT_EQ(h, nullptr) << code;
  }
  // !nolock: success, with a handle that cannot be locked but can be freed.
  {
    FixtureArchive a;
    a.AddMember("Store", 0, 1, 1, "", "a").AddDirective("!nolock");
    Plugin p;
    HLOCAL h = nullptr;
    ASSERT_EQ(p.archive()(Save(a).c_str(), 0, 0, &h), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(LocalLock(h), nullptr);
    // LocalFree answers null when it succeeds.
    EXPECT_EQ(LocalFree(h), nullptr);
  }
  // Unknown directives are ignored.
  {
    FixtureArchive a;
    a.AddDirective("!later 1 2").AddMember("Store", 0, 1, 1, "", "a");
    std::vector<spi::FileInfo> r = List(Save(a), &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(r.size(), 2u);
  }
}

TEST_F(FixtureTest, UnreadableArchivesGiveErrorCodes) {
  // Code 2 means the first line is not exactly "FXA1"; code 3 means the header was accepted but a
  // later line was not. Numbers are judged by value and not by digit count: 4294967295 passes even
  // with leading zeros, while 4294967296, one more than 32 bits hold, does not. A header alone is
  // a valid, empty archive.
  struct Case {
    const char *text;
    int rc;
  } cases[] = {
      {"", 2},
      {"FXA", 2},
      {"FXA2\n", 2},
      {"FXA1 \n", 2},
      {"\nFXA1\n", 2},
      {"fxa1\n", 2},
      {"FXA1\nStore\t-\t1\t1\tname\n", 3},                // five fields
      {"FXA1\nStore\t-\t1\t1\t\tname\tdata\tmore\n", 3},  // eight
      {"FXA1\nStore\t12a\t1\t1\t\tname\n", 3},
      {"FXA1\nStore\t4294967296\t1\t1\t\tname\n", 3},
      {"FXA1\nStore\t0\t-1\t1\t\tname\n", 3},
      {"FXA1\nStore\t0\t1\t+1\t\tname\n", 3},
      {"FXA1\nStore\t0\t\t1\t\tname\n", 3},
      {"FXA1\n \n", 3},
      {"FXA1\n!fail\n", 3},
      {"FXA1\n!fail x\n", 3},
      {"FXA1\n", 0},
      {"FXA1", 0},
      {"FXA1\nStore\t00000000004294967295\t1\t1\t\tname\n", 0},
      {"FXA1\nStore\t00000000004294967296\t1\t1\t\tname\n", 3},
  };
  for (const Case &c : cases) {
    int rc;
    std::vector<spi::FileInfo> r = List(SaveBytes(c.text), &rc);
    EXPECT_EQ(rc, c.rc) << c.text;
    if (rc == 0) {
      EXPECT_GE(r.size(), 1u) << c.text;
    }
  }
  int rc;
  List(dir_ + "\\missing.fxa", &rc);
  EXPECT_EQ(rc, 6);
}

TEST_F(FixtureTest, ArchivesInMemoryAndAtAnOffset) {
  FixtureArchive a;
  a.AddMember("Store", 9, 1, 2, "p", "in-memory");
  const std::string text = a.Text();
  Plugin p;
  HLOCAL h = nullptr;
  // For input from memory the second argument is the size of the data; for a file it is the offset
  // where reading starts.
  ASSERT_EQ(p.archive()(text.data(), static_cast<LONG_PTR>(text.size()), spi::SPI_INPUT_MEMORY, &h),
            0);
  std::vector<spi::FileInfo> r = Records(h);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_STREQ(r[0].filename, "in-memory");
  EXPECT_EQ(r[0].position, 9u);

  // A file input starts reading at len.
  std::string path = SaveBytes("junk" + text);
  // Records has already freed the block, so the old handle value must not be carried on.
  h = nullptr;
  ASSERT_EQ(p.archive()(path.c_str(), 4, 0, &h), 0);
  EXPECT_EQ(Records(h).size(), 2u);
  // At offset 0 the header check meets "junk", and at 1000 there is nothing left to read. Both
  // count as a wrong header, code 2.
  EXPECT_EQ(p.archive()(path.c_str(), 0, 0, &h), 2);
  EXPECT_EQ(p.archive()(path.c_str(), 1000, 0, &h), 2);
}

// --- IsSupported ------------------------------------------------------------

TEST_F(FixtureTest, IsSupportedThroughTheHandleLeavesItWhereItWas) {
  // Text that merely begins with "FXA1" is enough here, though GetArchiveInfo wants the whole line
  // to match. Broken lines do not matter either, but "!unsupported" is found even behind 5000
  // filler bytes, since a handle lets the plug-in read past the first 2 KiB.
  struct Case {
    std::string text;
    int expected;
  } cases[] = {{"FXA1\n", 1},
               {"FXA1", 1},
               {"FXA1 but not a usable archive", 1},
               {"FXA1\nbroken\tline\n!unsupported\n", 0},
               {"FXA1\r\n" + std::string(5000, '#') + "\r\n!unsupported\r\n", 0},
               {"FXA2\n", 0},
               {"", 0}};
  Plugin p;
  for (const Case &c : cases) {
    std::string path = SaveBytes(c.text);
    // The host holds the file open without sharing: the plug-in must use
    // the handle.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A handle and a buffer address share one argument, and a value with no bits above the low 16
    // is taken as a handle. The test is only meaningful if the system gave out such a small one.
    ASSERT_EQ(reinterpret_cast<ULONG_PTR>(h) & ~static_cast<ULONG_PTR>(0xFFFF), 0u);
    // Offset 3 is neither the start nor the end, so the plug-in has to rewind to see the header
    // and then restore the position, which is read back below with a move of 0 bytes.
    SetFilePointer(h, 3, nullptr, FILE_BEGIN);
    EXPECT_EQ(p.supported()(path.c_str(), reinterpret_cast<ULONG_PTR>(h)), c.expected)
        << c.text.substr(0, 40);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 3u);
    EXPECT_TRUE(CloseHandle(h));
  }
}

TEST_F(FixtureTest, IsSupportedThroughTheBuffer) {
  struct Case {
    std::string text;
    int expected;
  } cases[] = {{"FXA1\n", 1},
               {"FXA1\n!unsupported\n", 0},
               {"FXA1\r\n!unsupported", 0},
               {"FXA1\n" + std::string(2040, '#') + "\n!unsupported\n", 1},  // past 2 KiB
               {"FXA", 0},
               {"fxa1\n", 0}};
  Plugin p;
  for (const Case &c : cases) {
    std::vector<char> buf(2048, 0);
    // The copy is cut to the buffer as a host would cut it. In the long case 5 + 2040 + 1 = 2046
    // bytes come before the directive, so only its first two, "!u", fit and it is not recognised.
    std::memcpy(buf.data(), c.text.data(), std::min(c.text.size(), buf.size()));
    // The test creates no file of this name, so the answer has to come from the buffer.
    EXPECT_EQ(p.supported()("x.fxa", reinterpret_cast<ULONG_PTR>(buf.data())), c.expected)
        << c.text.substr(0, 40);
  }
}

// --- GetFile ----------------------------------------------------------------

TEST_F(FixtureTest, GetFileWritesTheContentUnderTheNamesLastComponent) {
  FixtureArchive a;
  a.AddMember("Store", FixtureArchive::kAuto, 0, 0, "", "plain.txt", "plain")
      .AddMember("Store", 4000000000u, 0, 0, "", "sub\\dir/high.bin", std::string("\0\x01\xFF", 3))
      .AddMember("Store", 7, 0, 0, "", "first.txt", "first")
      .AddMember("Store", 7, 0, 0, "", "second.txt", "second")
      .AddMember("Store", 8, 0, 0, "", "\x95\x5C.txt", "dbcs")  // not "\" + ".txt"
      .AddMember("Store", 9, 0, 0, "", "d\\\x83\x5C", "dbcs2")
      .AddMember("Store", 10, 0, 0, "", "empty.txt");
  std::string path = Save(a);
  // Two members share position 7, and the first of them wins. Folders in a name are dropped, with
  // "\\" and "/" both as separators, but a 0x5C that is the second byte of a Shift-JIS character
  // does not split the name.
  struct Case {
    LONG_PTR position;
    const char *file;
    std::string content;
  } cases[] = {{0, "plain.txt", "plain"},
               {static_cast<LONG_PTR>(4000000000u), "high.bin", std::string("\0\x01\xFF", 3)},
               {7, "first.txt", "first"},
               {8, "\x95\x5C.txt", "dbcs"},
               {9, "\x83\x5C", "dbcs2"},
               {10, "empty.txt", ""}};
  Plugin p;
  for (const Case &c : cases) {
    // The destination may come with or without a trailing backslash. The output is deleted after
    // each round so that the next listing shows only that round's file.
    for (const std::string &dest : {out_, out_ + "\\"}) {
      EXPECT_EQ(p.file()(path.c_str(), c.position, const_cast<LPSTR>(dest.c_str()), 0, nullptr, 0),
                0)
          << c.file;
      EXPECT_EQ(ListDir(out_), std::vector<std::string>{c.file});
      EXPECT_EQ(ReadFileBytes(out_ + "\\" + c.file), c.content);
      DeleteFileA((out_ + "\\" + c.file).c_str());
    }
  }
}

TEST_F(FixtureTest, GetFileRefusesWhatItCannotFind) {
  FixtureArchive a;
  a.AddMember("Store", 1, 0, 0, "", "", "x")
      .AddMember("Store", 2, 0, 0, "", ".", "x")
      .AddMember("Store", 3, 0, 0, "", "..", "x")
      .AddMember("Store", 4, 0, 0, "", "dir\\..", "x")
      .AddMember("Store", 5, 0, 0, "", "dir/", "x")
      .AddMember("Store", 6, 0, 0, "", "ok.txt", "x");
  std::string path = Save(a);
  LPSTR dest = const_cast<LPSTR>(out_.c_str());
  Plugin p;
  // The last component of each of these names is empty, "." or "..", which gives no file name to
  // create: "dir/" ends in nothing, "dir\\.." in "..".
  for (LONG_PTR pos : {1, 2, 3, 4, 5})
    EXPECT_EQ(p.file()(path.c_str(), pos, dest, 0, nullptr, 0), 8) << pos;
  // Members are found by their position value and not by index: 0 is the index of the first
  // member, but its position is 1.
  EXPECT_EQ(p.file()(path.c_str(), 0, dest, 0, nullptr, 0), 3);
  EXPECT_EQ(p.file()(path.c_str(), 7, dest, 0, nullptr, 0), 3);
  if (sizeof(LONG_PTR) == 8) {
    // A 32-bit position above 0x7FFFFFFF, sign-extended by mistake.
    std::string high =
        Save(FixtureArchive().AddMember("S", 4000000000u, 0, 0, "", "h", "x"), "h.fxa");
    // 4000000000 cast to int32_t is -294967296. As a 64-bit LONG_PTR this differs from the
    // member's position and must not match. With a 32-bit LONG_PTR both are the same value, so the
    // check only makes sense on 64-bit.
    EXPECT_EQ(p.file()(high.c_str(), static_cast<LONG_PTR>(static_cast<int32_t>(4000000000u)), dest,
                       0, nullptr, 0),
              3);
  }
  EXPECT_EQ(p.file()(path.c_str(), 6, dest, spi::SPI_INPUT_MEMORY, nullptr, 0), -1);
  EXPECT_EQ(p.file()(path.c_str(), 6, dest, 0x200, nullptr, 0), -1);
  EXPECT_EQ(p.file()((dir_ + "\\missing.fxa").c_str(), 6, dest, 0, nullptr, 0), 6);
  EXPECT_EQ(p.file()(SaveBytes("ZIP", "z.fxa").c_str(), 6, dest, 0, nullptr, 0), 2);
  // None of the refusals may leave a file behind. The successful call that follows shows that the
  // archive and the destination were usable all along.
  EXPECT_TRUE(ListDir(out_).empty());
  EXPECT_EQ(p.file()(path.c_str(), 6, dest, 0, nullptr, 0), 0);
  EXPECT_EQ(ListDir(out_), std::vector<std::string>{"ok.txt"});
}

TEST_F(FixtureTest, GetFileIntoMemory) {
  FixtureArchive a;
  a.AddMember("Store", 5, 3, 3, "", "a.txt", "abc").AddMember("Store", 6, 0, 0, "", "empty");
  std::string path = Save(a);
  Plugin p;
  for (auto c : {std::make_pair(5, std::string("abc")), std::make_pair(6, std::string())}) {
    HLOCAL h = nullptr;
    ASSERT_EQ(p.file()(path.c_str(), c.first, reinterpret_cast<LPSTR>(&h), spi::SPI_OUTPUT_MEMORY,
                       nullptr, 0),
              0);
    // An empty member still gives a handle that can be locked, with a size of 0, so a null handle
    // is never the sign of empty content.
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(LocalSize(h), c.second.size());
    const char *data = static_cast<const char *>(LocalLock(h));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, c.second.size()), c.second);
    LocalUnlock(h);
    EXPECT_EQ(LocalFree(h), nullptr);
  }
  EXPECT_TRUE(ListDir(out_).empty());
}

// What the callback saw, and when it should abort. Calls are counted from 0, so the default of -1
// matches none of them.
struct ProgressLog {
  std::vector<std::vector<long long>> calls;  // num, denom, lData
  int abortAt = -1;                           // the call that answers non-zero
};
// The callback reaches its log through this global because its data argument is itself under test.
// It must point to a live log before any call that passes RecordProgress.
ProgressLog *g_progress = nullptr;

int __stdcall RecordProgress(int num, int denom, LONG_PTR data) {
  g_progress->calls.push_back({num, denom, static_cast<long long>(data)});
  // The call is recorded first, so its index is the size minus one: with abortAt 0 the very first
  // call answers 1 and aborts.
  return static_cast<int>(g_progress->calls.size()) - 1 == g_progress->abortAt ? 1 : 0;
}

TEST_F(FixtureTest, ProgressIsReportedAndCanAbort) {
  std::string path = Save(FixtureArchive().AddMember("Store", 0, 4, 4, "", "p.txt", "data"));
  auto cb = reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&RecordProgress));
  LPSTR dest = const_cast<LPSTR>(out_.c_str());
  Plugin p;
  ProgressLog log;
  g_progress = &log;
  ASSERT_EQ(p.file()(path.c_str(), 0, dest, 0, cb, 4242), 0);
  ASSERT_GE(log.calls.size(), 2u);
  for (const auto &call : log.calls) EXPECT_EQ(call[2], 4242);
  EXPECT_EQ(log.calls.front()[0], 0);
  EXPECT_EQ(log.calls.back()[0], log.calls.back()[1]);
  // Removed so that the empty listings below speak only of what the aborted calls left.
  DeleteFileA((out_ + "\\p.txt").c_str());

  // Aborted at any call: code 1 and nothing left behind, on disk or in memory.
  const size_t count = log.calls.size();
  // Takes the number of calls from the full run and aborts once at each of them, up to the last
  // one, where progress has already reached its total.
  for (size_t at = 0; at < count; ++at) {
    for (unsigned out : {0u, 0x100u}) {
      ProgressLog abort;
      abort.abortAt = static_cast<int>(at);
      g_progress = &abort;
      HLOCAL h = nullptr;
      LPSTR target = out ? reinterpret_cast<LPSTR>(&h) : dest;
      EXPECT_EQ(p.file()(path.c_str(), 0, target, out, cb, 1), 1) << at << " " << out;
      EXPECT_EQ(h, nullptr);
      EXPECT_TRUE(ListDir(out_).empty()) << at;
    }
  }
  g_progress = nullptr;
}

// --- GetFileInfo ------------------------------------------------------------

TEST_F(FixtureTest, GetFileInfoFindsAMemberByName) {
  FixtureArchive a;
  a.AddMember("Store", 11, 1, 2, "Dir\\Sub", "Read Me.TXT")
      .AddMember("Store", 12, 3, 4, "", "\x83\x41")  // a katakana; "\x83\x61" is another
      .AddMember("Store", 13, 5, 6, "", "read me.txt");
  std::string path = Save(a);
  // A name matches alone or with its full path, but not with part of the path. Flag 0x80 ignores
  // case, and the first match wins: "READ ME.TXT" then finds 11, though 13 fits too. Without the
  // flag "read me.txt" passes over 11 and finds 13. Case folding must leave the second byte of a
  // double-byte character alone, or 0x41 and 0x61 would make two katakana equal.
  struct Case {
    const char *name;
    unsigned flag;
    int rc;
    uint32_t position;
  } cases[] = {{"Read Me.TXT", 0, 0, 11},     {"Dir\\Sub\\Read Me.TXT", 0, 0, 11},
               {"read me.txt", 0, 0, 13},     {"READ ME.TXT", 0, 3, 0},
               {"READ ME.TXT", 0x80, 0, 11},  {"dir\\sub\\read me.txt", 0x80, 0, 11},
               {"\x83\x41", 0x80, 0, 12},     {"\x83\x61", 0x80, 3, 0},
               {"Sub\\Read Me.TXT", 0, 3, 0}, {"", 0, 3, 0}};
  Plugin p;
  for (const Case &c : cases) {
    spi::FileInfo info{};
    EXPECT_EQ(p.fileinfo()(path.c_str(), 0, c.name, c.flag, &info), c.rc) << c.name;
    if (c.rc == 0) {
      EXPECT_EQ(info.position, c.position) << c.name;
      EXPECT_EQ(Method(info), "Store");
    }
  }
  spi::FileInfo info{};
  const std::string text = a.Text();
  ASSERT_EQ(p.fileinfo()(text.data(), static_cast<LONG_PTR>(text.size()), "\x83\x41",
                         spi::SPI_INPUT_MEMORY, &info),
            0);
  EXPECT_EQ(info.compsize, 3u);
  EXPECT_EQ(info.filesize, 4u);
  EXPECT_STREQ(info.filename, "\x83\x41");
}

// --- Call log ---------------------------------------------------------------

TEST_F(FixtureTest, EveryCallIsLogged) {
  const std::string log = dir_ + "\\calls.log";
  std::string path =
      Save(FixtureArchive().AddMember("Store", 4000000000u, 1, 1, "d", "a.txt", "x"));
  // The log shows the position as a signed LONG_PTR, so the expected text is made by the same
  // cast: 4000000000 on 64-bit, -294967296 on 32-bit.
  const std::string pos = std::to_string(static_cast<LONG_PTR>(4000000000u));
  {
    EnvVar env("ARCLUME_FIXTURE_LOG", log);
    {
      // The plug-in lives in a scope inside that of the variable, because its detach line is only
      // written while the variable is still set.
      Plugin p;
      char buf[16];
      p.info()(1, buf, sizeof buf);
      HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      p.supported()(path.c_str(), reinterpret_cast<ULONG_PTR>(h));
      CloseHandle(h);
      std::vector<char> head(2048, 0);
      p.supported()(path.c_str(), reinterpret_cast<ULONG_PTR>(head.data()));
      HLOCAL info = nullptr;
      p.archive()(path.c_str(), 0, 0, &info);
      LocalFree(info);
      p.file()(path.c_str(), static_cast<LONG_PTR>(4000000000u), const_cast<LPSTR>(out_.c_str()), 0,
               nullptr, 0);
      HLOCAL mem = nullptr;
      ProgressLog progress;
      g_progress = &progress;
      p.file()(path.c_str(), static_cast<LONG_PTR>(4000000000u), reinterpret_cast<LPSTR>(&mem),
               0x100, reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&RecordProgress)), -5);
      LocalFree(mem);
      g_progress = nullptr;
      spi::FileInfo fi{};
      p.fileinfo()(path.c_str(), 0, "A.TXT", 0x80, &fi);
      EXPECT_EQ(p.config()(reinterpret_cast<HWND>(0x1a2b), 1), 0);
      EXPECT_EQ(p.config()(nullptr, 0), 0);
    }
    // A second variant writes to the same log under its own file name. Nothing is called on it, so
    // it adds just an attach and a detach line.
    Plugin other("axfxnopi.spi");
  }
  const std::string fx = "axfixture.spi ";
  // Compares the whole log, so order and number of calls count as well. Flags appear in decimal
  // (0x100 as 256, 0x80 as 128), the window handle in hex, and an output handle as "(memory)"
  // because its address changes from run to run.
  const std::string expected =
      fx + "attach\r\n" + fx + "GetPluginInfo 1\r\n" + fx + "IsSupported " + path + " handle\r\n" +
      fx + "IsSupported " + path + " buffer\r\n" + fx + "GetArchiveInfo " + path + " 0 0\r\n" + fx +
      "GetFile " + path + " " + pos + " " + out_ + " 0 null 0\r\n" + fx + "GetFile " + path + " " +
      pos + " (memory) 256 set -5\r\n" + fx + "GetFileInfo " + path + " 0 A.TXT 128\r\n" + fx +
      "ConfigurationDlg 0x1a2b 1\r\n" + fx + "ConfigurationDlg 0x0 0\r\n" + fx + "detach\r\n" +
      "axfxnopi.spi attach\r\n" + "axfxnopi.spi detach\r\n";
  EXPECT_EQ(ReadFixtureLog(log), expected);

  // Without the variable, nothing is written anywhere.
  DeleteFileA(log.c_str());
  {
    Plugin p;
    char buf[16];
    p.info()(0, buf, sizeof buf);
  }
  EXPECT_EQ(ReadFixtureLog(log), "");
}

}  // namespace
