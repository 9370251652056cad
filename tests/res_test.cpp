// The program's resources, read back from this test program, which links
// the same resource script as the application.
#include <windows.h>

#include <commctrl.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "res/resource.h"
#include "tests/test_surface.h"

namespace {

const COLORREF kMagenta = RGB(255, 0, 255);
// A background no picture uses, so every pixel showing it came through the
// mask.
const COLORREF kBackground = RGB(1, 2, 3);

struct StripCase {
  const char *name;
  int id;
  int count;
};

const StripCase kStrips[] = {
    {"IDB_IMAGELIST1", IDB_IMAGELIST1, 9},
    {"IDB_IMAGELIST2", IDB_IMAGELIST2, 11},
    {"IDB_IMAGELIST3", IDB_IMAGELIST3, 8},
    {"IDB_SPEEDGLYPHS", IDB_SPEEDGLYPHS, 3},
};

void PrintTo(const StripCase &c, std::ostream *os) { *os << c.name; }

HBITMAP LoadStrip(int id) {
  return static_cast<HBITMAP>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id),
                                         IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
}

// The strip's pixels as COLORREFs, row by row from the top.
std::vector<COLORREF> ReadStrip(HBITMAP bm, int w, int h) {
  Surface s(w, h);
  HDC src = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(src, bm);
  BitBlt(s.Dc(), 0, 0, w, h, src, 0, 0, SRCCOPY);
  SelectObject(src, old);
  DeleteDC(src);
  std::vector<COLORREF> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px.push_back(s.At(x, y));
  return px;
}

class Strips : public ::testing::TestWithParam<StripCase> {};

TEST_P(Strips, LoadAsTwentyFourBitRowOfSixteenPixelImages) {
  const StripCase &c = GetParam();
  HBITMAP bm = LoadStrip(c.id);
  ASSERT_NE(bm, nullptr) << c.name;
  DIBSECTION ds{};
  ASSERT_EQ(GetObjectA(bm, sizeof(ds), &ds), static_cast<int>(sizeof(ds)));
  EXPECT_EQ(ds.dsBm.bmWidth, 16 * c.count);
  EXPECT_EQ(ds.dsBm.bmHeight, 16);
  EXPECT_EQ(ds.dsBm.bmBitsPixel, 24);
  DeleteObject(bm);
}

// Adds the strip as the program does and draws every image over a
// background: pixels that were magenta must show the background, all others
// their own colour; no image may be blank or fill its whole square.
TEST_P(Strips, MaskedImageListShowsEveryImageThroughMagenta) {
  const StripCase &c = GetParam();
  HBITMAP bm = LoadStrip(c.id);
  ASSERT_NE(bm, nullptr);
  // read first: ImageList_AddMasked blackens the masked pixels of its input
  const std::vector<COLORREF> src = ReadStrip(bm, 16 * c.count, 16);

  HIMAGELIST il = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, c.count, 0);
  ASSERT_NE(il, nullptr);
  EXPECT_EQ(ImageList_AddMasked(il, bm, kMagenta), 0);
  EXPECT_EQ(ImageList_GetImageCount(il), c.count);

  Surface s(16, 16);
  ASSERT_TRUE(s.Ok());
  for (int i = 0; i < c.count; ++i) {
    s.Clear(kBackground);
    ASSERT_TRUE(ImageList_Draw(il, i, s.Dc(), 0, 0, ILD_NORMAL));
    int clear = 0, mismatches = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        COLORREF want = src[y * 16 * c.count + i * 16 + x];
        if (want == kMagenta) {
          want = kBackground;
          ++clear;
        }
        if (s.At(x, y) != want) ++mismatches;
      }
    EXPECT_EQ(mismatches, 0) << c.name << " image " << i;
    EXPECT_GT(clear, 0) << c.name << " image " << i << " has no transparent part";
    EXPECT_GT(256 - clear, 48) << c.name << " image " << i << " is next to empty";
  }
  ImageList_Destroy(il);
  DeleteObject(bm);
}

INSTANTIATE_TEST_SUITE_P(Res, Strips, ::testing::ValuesIn(kStrips),
                         [](const ::testing::TestParamInfo<StripCase> &p) {
                           return std::string(p.param.name);
                         });

// The greyed strip is IMAGELIST2's first eight images, shape for shape, in
// greys only.
TEST(StripLooks, DisabledImagesAreGreyCopiesOfTheFlatOnes) {
  HBITMAP flat = LoadStrip(IDB_IMAGELIST2), greyed = LoadStrip(IDB_IMAGELIST3);
  ASSERT_TRUE(flat && greyed);
  const std::vector<COLORREF> a = ReadStrip(flat, 16 * 11, 16);
  const std::vector<COLORREF> b = ReadStrip(greyed, 16 * 8, 16);
  for (int i = 0; i < 8; ++i) {
    int shape_diff = 0, coloured = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        COLORREF p = a[y * 176 + i * 16 + x], q = b[y * 128 + i * 16 + x];
        if ((p == kMagenta) != (q == kMagenta)) ++shape_diff;
        if (q != kMagenta && !(GetRValue(q) == GetGValue(q) && GetGValue(q) == GetBValue(q)))
          ++coloured;
      }
    EXPECT_EQ(shape_diff, 0) << "image " << i;
    EXPECT_EQ(coloured, 0) << "image " << i;
  }
  DeleteObject(flat);
  DeleteObject(greyed);
}

TEST(StripLooks, SpeedGlyphsKeepToTheSixteenColours) {
  const std::set<COLORREF> vga = {
      RGB(0, 0, 0),       RGB(128, 0, 0),   RGB(0, 128, 0),   RGB(128, 128, 0),
      RGB(0, 0, 128),     RGB(128, 0, 128), RGB(0, 128, 128), RGB(192, 192, 192),
      RGB(128, 128, 128), RGB(255, 0, 0),   RGB(0, 255, 0),   RGB(255, 255, 0),
      RGB(0, 0, 255),     RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255)};
  HBITMAP bm = LoadStrip(IDB_SPEEDGLYPHS);
  ASSERT_NE(bm, nullptr);
  int others = 0;
  for (COLORREF p : ReadStrip(bm, 48, 16)) others += vga.count(p) ? 0 : 1;
  EXPECT_EQ(others, 0);
  DeleteObject(bm);
}

// The icon group must hold a real image of each size (not one scaled), and
// each must draw with a transparent corner and an opaque middle.
TEST(AppIcon, HasSixteenAndThirtyTwoPixelImages) {
  HMODULE self = GetModuleHandleA(nullptr);
  HRSRC group =
      FindResourceA(self, MAKEINTRESOURCEA(IDI_APP), MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
  ASSERT_NE(group, nullptr);
  auto *dir = static_cast<PBYTE>(LockResource(LoadResource(self, group)));
  ASSERT_NE(dir, nullptr);
  for (int n : {16, 32}) {
    SCOPED_TRACE(n);
    int id = LookupIconIdFromDirectoryEx(dir, TRUE, n, n, LR_DEFAULTCOLOR);
    ASSERT_NE(id, 0);
    HRSRC img = FindResourceA(self, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(3));  // RT_ICON
    ASSERT_NE(img, nullptr);
    const auto *bih = static_cast<const BITMAPINFOHEADER *>(LockResource(LoadResource(self, img)));
    ASSERT_NE(bih, nullptr);
    EXPECT_EQ(bih->biWidth, n);
    EXPECT_EQ(bih->biHeight, 2 * n);  // colour and AND mask
    EXPECT_EQ(bih->biBitCount, 32);

    HICON icon =
        static_cast<HICON>(LoadImageA(self, MAKEINTRESOURCEA(IDI_APP), IMAGE_ICON, n, n, 0));
    ASSERT_NE(icon, nullptr);
    Surface s(n, n);
    s.Clear(kBackground);
    ASSERT_TRUE(DrawIconEx(s.Dc(), 0, 0, icon, n, n, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(s.At(0, 0), kBackground);
    EXPECT_NE(s.At(n / 4, n / 2), kBackground);
    DestroyIcon(icon);
  }
}

std::string QueryString(const std::vector<char> &info, const std::string &path) {
  char *value = nullptr;
  UINT len = 0;
  if (!VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void **>(&value), &len) || !value)
    return "<missing>";
  return std::string(value, strnlen(value, len));
}

TEST(VersionInfo, JapaneseShiftJisBlockNamesTheProduct) {
  char path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, path, MAX_PATH), 0u);
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(path, &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info.data()));

  DWORD *translation = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                             reinterpret_cast<void **>(&translation), &len));
  ASSERT_EQ(len, 4u);
  EXPECT_EQ(*translation, 0x03A40411u);

  const struct {
    const char *key, *want;
  } strings[] = {
      {"ProductVersion", ARCLUME_EXPECT_VERSION},
      {"FileVersion", ARCLUME_EXPECT_VERSION},
      {"CompanyName", "Vandrel"},
      {"FileDescription", "Arclume"},
      {"ProductName", "Arclume"},
  };
  for (const auto &s : strings)
    EXPECT_EQ(QueryString(info, std::string("\\StringFileInfo\\041103A4\\") + s.key), s.want)
        << s.key;
  EXPECT_NE(QueryString(info, "\\StringFileInfo\\041103A4\\LegalCopyright").find("Vandrel"),
            std::string::npos);

  VS_FIXEDFILEINFO *fixed = nullptr;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &len));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(ARCLUME_EXPECT_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(minor, major));
  EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), patch);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(Manifest, BringsInCommonControlsSix) {
  HMODULE self = GetModuleHandleA(nullptr);
  HRSRC res =
      FindResourceA(self, MAKEINTRESOURCEA(IDR_MANIFEST), MAKEINTRESOURCEA(24));  // RT_MANIFEST
  ASSERT_NE(res, nullptr);
  const char *text = static_cast<const char *>(LockResource(LoadResource(self, res)));
  ASSERT_NE(text, nullptr);
  const std::string manifest(text, SizeofResource(self, res));
  EXPECT_EQ(manifest.find('@'), std::string::npos) << "an unconfigured variable";
  for (const char *part : {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
                           "publicKeyToken=\"6595b64144ccf1df\"",
                           "processorArchitecture=\"" ARCLUME_EXPECT_MANIFEST_ARCH "\""})
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  // An execution level would turn off file virtualisation, and with it the
  // saving of the files beside an executable the user may not write to.
  EXPECT_EQ(manifest.find("requestedExecutionLevel"), std::string::npos);

  // The loader acted on it: the comctl32 this process uses is the
  // side-by-side assembly, not the system folder's version 5 (which Wine's
  // DllGetVersion cannot tell apart, hence the path).
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
  ASSERT_TRUE(InitCommonControlsEx(&icc));
  HMODULE cc = GetModuleHandleA("comctl32.dll");
  ASSERT_NE(cc, nullptr);
  char path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameA(cc, path, MAX_PATH), 0u);
  std::string lower(path);
  for (char &ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  EXPECT_NE(lower.find("\\winsxs\\"), std::string::npos) << path;
  EXPECT_NE(lower.find("common-controls_6595b64144ccf1df_6."), std::string::npos) << path;
}

}  // namespace
