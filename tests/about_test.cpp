// The About box: the product version read from a version resource, the
// shaded title's drawing, the box's layout and placement, and clicks that
// close it inside its real modal loop.
#include "window/About.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "res/resource.h"
#include "tests/app_harness.h"
#include "tests/test_surface.h"
#include "window/Label3D.h"

using namespace vcl;

namespace {

// ---------------------------------------------------------------------------
// Version resources made to measure

// One node of a version resource: a header, its key in UTF-16, a value and
// the children, each starting on a 4-byte boundary.
struct VerNode {
  VerNode(std::string k, std::string v, bool isText)
      : key(std::move(k)), value(std::move(v)), text(isText) {}
  std::string key;  // ASCII
  std::string value;
  bool text;  // a string value (counted in UTF-16 units)
  std::vector<VerNode> children;
};

void Pad4(std::string *s) {
  while (s->size() % 4) s->push_back('\0');
}

void PutWord(std::string *s, size_t at, uint16_t v) {
  (*s)[at] = static_cast<char>(v & 0xFF);
  (*s)[at + 1] = static_cast<char>(v >> 8);
}

std::string Utf16z(const std::string &ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  out.append(2, '\0');
  return out;
}

std::string Serialize(const VerNode &n) {
  std::string out(6, '\0');
  out += Utf16z(n.key);
  Pad4(&out);
  std::string value = n.value;
  // A text node holding only children has no value at all, not an empty
  // string.
  if (n.text && !(n.value.empty() && !n.children.empty())) value = Utf16z(n.value);
  out += value;
  for (const VerNode &c : n.children) {
    Pad4(&out);
    out += Serialize(c);
  }
  PutWord(&out, 0, static_cast<uint16_t>(out.size()));
  PutWord(&out, 2, static_cast<uint16_t>(n.text ? value.size() / 2 : value.size()));
  PutWord(&out, 4, n.text ? 1 : 0);
  return out;
}

struct StringTable {
  std::string name;  // "041103A4"
  std::vector<std::pair<std::string, std::string>> strings;
};

std::string Dwords(const std::vector<uint32_t> &values) {
  std::string out;
  for (uint32_t v : values)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// A whole version resource. `translation` is the raw Translation value;
// nullopt leaves VarFileInfo out.
std::string VersionResource(const std::optional<std::string> &translation,
                            const std::vector<StringTable> &tables) {
  VS_FIXEDFILEINFO fixed = {};
  fixed.dwSignature = VS_FFI_SIGNATURE;
  fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
  fixed.dwFileType = VFT_DLL;
  VerNode root("VS_VERSION_INFO", std::string(reinterpret_cast<char *>(&fixed), sizeof fixed),
               false);
  VerNode sfi("StringFileInfo", "", true);
  for (const StringTable &t : tables) {
    VerNode table(t.name, "", true);
    for (auto &kv : t.strings) table.children.emplace_back(kv.first, kv.second, true);
    sfi.children.push_back(table);
  }
  root.children.push_back(sfi);
  if (translation) {
    VerNode vfi("VarFileInfo", "", true);
    vfi.children.emplace_back("Translation", *translation, false);
    root.children.push_back(vfi);
  }
  return Serialize(root);
}

// A copy of one of our plug-in DLLs carrying only the given version resource.
std::string DllWithVersion(const TempDir &dir, const std::string &resource) {
  std::string path = dir / "versioned.dll";
  EXPECT_TRUE(CopyFileA((BinDir() + "\\axfixture.spi").c_str(), path.c_str(), FALSE));
  HANDLE h = BeginUpdateResourceA(path.c_str(), TRUE);
  EXPECT_TRUE(h != nullptr);
  std::string data = resource;
  EXPECT_TRUE(UpdateResourceA(h, MAKEINTRESOURCEA(16), MAKEINTRESOURCEA(VS_VERSION_INFO),
                              MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), &data[0],
                              static_cast<DWORD>(data.size())));
  EXPECT_TRUE(EndUpdateResourceA(h, FALSE));
  return path;
}

const std::string kProgramExe = "arclume.exe";

std::string ProgramPath() { return BinDir() + "\\" + kProgramExe; }

}  // namespace

TEST(ProductVersion, BuiltProgramNamesTheVersionOfItsFixedInfo) {
  const std::string exe = ProgramPath();
  ASSERT_TRUE(FileExists(exe));
  DWORD unused = 0;
  DWORD size = GetFileVersionInfoSizeA(exe.c_str(), &unused);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(exe.c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void **>(&fixed), &len));
  const std::string numbers =
      Format("%u.%u.%u", HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
             HIWORD(fixed->dwProductVersionLS));

  std::optional<std::string> v = FileProductVersion(exe);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->substr(0, numbers.size()), numbers) << *v;
  // The tests carry the same resource script as the program.
  EXPECT_EQ(FileProductVersion(ApplicationExeName()), v);
}

TEST(ProductVersion, FilesWithoutAVersionResourceGiveNothing) {
  TempDir dir;
  const std::string plugin = BinDir() + "\\axfixture.spi";
  DWORD unused = 0;
  ASSERT_EQ(GetFileVersionInfoSizeA(plugin.c_str(), &unused), 0u) << "the fixture gained a version";
  const std::string text = dir / "notes.txt";
  ASSERT_TRUE(WriteFileBytes(text, "Version 9.9\r\n"));
  for (const std::string &path : {plugin, text, dir / "missing.exe"})
    EXPECT_FALSE(FileProductVersion(path).has_value()) << path;
}

TEST(ProductVersion, FirstTranslationPicksTheStringTable) {
  struct Case {
    const char *name;
    std::optional<std::string> translation;
    std::vector<StringTable> tables;
    std::optional<std::string> expected;
  };
  const std::string japanese = Dwords({0x03A40411});  // 0x0411, 0x03A4
  const std::string english = Dwords({0x04B00409});   // 0x0409, 0x04B0
  const Case cases[] = {
      {"program's own translation", japanese, {{"041103A4", {{"ProductVersion", "1.04"}}}}, "1.04"},
      {"language first, code page second",
       english,
       {{"B0040904", {{"ProductVersion", "wrong"}}}, {"040904B0", {{"ProductVersion", "2.5"}}}},
       "2.5"},
      {"only the first translation counts",
       Dwords({0x04E40409, 0x03A40411}),
       {{"041103A4", {{"ProductVersion", "ja"}}}, {"040904E4", {{"ProductVersion", "en"}}}},
       "en"},
      {"other strings around it",
       japanese,
       {{"041103A4",
         {{"CompanyName", "Vandrel"}, {"ProductVersion", "3.0 beta"}, {"FileVersion", "3.0.0.7"}}}},
       "3.0 beta"},
      {"cut at 32 characters",
       japanese,
       {{"041103A4", {{"ProductVersion", "1.2.3.4-abcdefghijklmnopqrstuvwxyz"}}}},
       "1.2.3.4-abcdefghijklmnopqrstuvwx"},
      {"exactly 32 characters",
       japanese,
       {{"041103A4", {{"ProductVersion", "12345678901234567890123456789012"}}}},
       "12345678901234567890123456789012"},
      {"no translation list",
       std::nullopt,
       {{"041103A4", {{"ProductVersion", "1.0"}}}},
       std::nullopt},
      {"an empty translation list",
       std::string(),
       {{"041103A4", {{"ProductVersion", "1.0"}}}},
       std::nullopt},
      {"no table for the translation",
       japanese,
       {{"040904B0", {{"ProductVersion", "1.0"}}}},
       std::nullopt},
      {"no ProductVersion in the table",
       japanese,
       {{"041103A4", {{"FileVersion", "1.0"}}}},
       std::nullopt},
  };
  TempDir dir;
  for (const Case &c : cases) {
    std::string dll = DllWithVersion(dir, VersionResource(c.translation, c.tables));
    EXPECT_EQ(FileProductVersion(dll), c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------
// The shaded title

namespace {

const COLORREF kBackground = RGB(1, 2, 3);

bool NotBackground(COLORREF c) { return c != kBackground; }

// A borderless form to hold the controls under test.
class Holder {
 public:
  Holder() : form_(std::make_unique<TForm>(Application->Handle(), WS_POPUP)) {
    form_->SetBounds(50, 50, 300, 120);
  }
  TForm *operator->() { return form_.get(); }
  TForm &Form() { return *form_; }

 private:
  std::unique_ptr<TForm> form_;
};

// The title's face and shade as the box sets them, with chosen colours.
void Render(TLabel3D &l, COLORREF face, COLORREF shade, Surface *s) {
  l.Font().SetColor(face);
  l.SetShadeColor(shade);
  SendMessageA(l.Handle(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(s->Dc()), PRF_CLIENT);
}

void StyleAsTitle(TLabel3D &l) {
  l.Font().SetName("ＭＳ Ｐゴシック");
  l.Font().SetHeight(13);
  l.Font().SetBold(true);
}

}  // namespace

TEST(Label3D, StartsWhiteOnABlackShade) {
  Holder h;
  TLabel3D l(&h.Form());
  EXPECT_EQ(l.Width(), 96);
  EXPECT_EQ(l.Height(), 24);
  EXPECT_EQ(l.Font().Color(), clWhite);
  EXPECT_EQ(l.ShadeColor(), clBlack);
}

TEST(Label3D, ShadeIsTheFaceMovedTwoPixelsRightAndDown) {
  const COLORREF red = RGB(255, 0, 0), green = RGB(0, 255, 0);
  struct Case {
    const char *caption;
    int w, h;
  };
  // The box's own title, and a caption that wraps into lines.
  for (const Case &c : {Case{"Arclume", 105, 21}, Case{"Arc lume Arc lume", 40, 60}}) {
    SCOPED_TRACE(c.caption);
    Holder h;
    TLabel3D l(&h.Form());
    StyleAsTitle(l);
    l.SetBounds(0, 0, c.w, c.h);
    l.SetCaption(c.caption);

    Surface faceOnly(c.w, c.h, kBackground), shadeOnly(c.w, c.h, kBackground),
        both(c.w, c.h, kBackground);
    Render(l, red, kBackground, &faceOnly);     // a shade in the background colour vanishes
    Render(l, kBackground, green, &shadeOnly);  // so does a face, except where it covers
    Render(l, red, green, &both);

    auto face = faceOnly.Where(NotBackground);
    auto shade = shadeOnly.Where(NotBackground);
    ASSERT_FALSE(face.empty());
    ASSERT_FALSE(shade.empty());
    // The face stays 2 pixels inside the control; nothing else is painted
    // (the background is left alone).
    for (auto [x, y] : face) {
      EXPECT_TRUE(x >= 2 && y >= 2 && x < c.w - 2 && y < c.h - 2) << x << "," << y;
    }
    int faceTop = c.h, faceBottom = 0, faceRight = 0, shadeBottom = 0, shadeRight = 0;
    for (auto [x, y] : face) {
      faceTop = std::min(faceTop, y);
      faceRight = std::max(faceRight, x);
      faceBottom = std::max(faceBottom, y);
    }
    for (auto [x, y] : shade)
      shadeRight = std::max(shadeRight, x), shadeBottom = std::max(shadeBottom, y);
    EXPECT_EQ(shadeRight, faceRight + 2);
    EXPECT_EQ(shadeBottom, faceBottom + 2);
    // Every shade pixel lies under a face pixel moved by (2, 2)...
    for (auto [x, y] : shade) EXPECT_TRUE(face.count({x - 2, y - 2})) << x << "," << y;
    // ...and every solid face pixel, moved so, shows shade where the face
    // does not reach.
    for (auto [x, y] : face) {
      if (faceOnly.At(x, y) != red) continue;
      if (x + 2 >= c.w || y + 2 >= c.h || face.count({x + 2, y + 2})) continue;
      EXPECT_EQ(shadeOnly.At(x + 2, y + 2), green) << x << "," << y;
    }
    // The face is drawn over the shade.
    for (auto [x, y] : face) {
      if (faceOnly.At(x, y) == red) {
        EXPECT_EQ(both.At(x, y), red) << x << "," << y;
      }
    }
    for (auto [x, y] : shade) {
      if (shadeOnly.At(x, y) == green && !face.count({x, y})) {
        EXPECT_EQ(both.At(x, y), green) << x << "," << y;
      }
    }
    if (c.h == 60) {
      // Word breaks: the caption takes more than one line of 13 pixels.
      EXPECT_GT(faceBottom - faceTop, 16);
    }
  }
}

TEST(Label3D, CaptionChangeAsksForARepaint) {
  Holder h;
  h->Show();
  TLabel3D l(&h.Form());
  UpdateWindow(h->Handle());
  ASSERT_FALSE(GetUpdateRect(l.Handle(), nullptr, FALSE));
  l.SetCaption("Arclume");
  EXPECT_TRUE(GetUpdateRect(l.Handle(), nullptr, FALSE));
  UpdateWindow(h->Handle());
  l.SetCaption("Arclume");  // even the same text
  EXPECT_TRUE(GetUpdateRect(l.Handle(), nullptr, FALSE));
}

TEST(Label3D, ShadeColourIsPaintedAtOnce) {
  Holder h;
  h->Show();
  TLabel3D l(&h.Form());
  StyleAsTitle(l);
  l.SetBounds(0, 0, 105, 21);
  l.SetCaption("Arclume");
  l.Font().SetColor(RGB(255, 0, 0));
  UpdateWindow(h->Handle());
  Pump();

  const COLORREF blue = RGB(0, 0, 255);
  l.SetShadeColor(blue);
  // No message has been handled since: what the window shows now was drawn
  // by the setter.
  EXPECT_FALSE(GetUpdateRect(l.Handle(), nullptr, FALSE));
  Surface shot(105, 21, kBackground);
  HDC dc = GetDC(l.Handle());
  BitBlt(shot.Dc(), 0, 0, 105, 21, dc, 0, 0, SRCCOPY);
  ReleaseDC(l.Handle(), dc);
  EXPECT_FALSE(shot.Where([&](COLORREF c) { return c == blue; }).empty());
  EXPECT_EQ(l.ShadeColor(), blue);
}

// ---------------------------------------------------------------------------
// The box

namespace {

const char kCaptionSjis[] = "\x83\x6f\x81\x5b\x83\x57\x83\x87\x83\x93\x8f\xee\x95\xf1";
const char kTitleFontSjis[] = "\x82\x6c\x82\x72\x20\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e";

RECT WindowRect(HWND h) {
  RECT r;
  GetWindowRect(h, &r);
  return r;
}

// A control's place in its parent's client area: left, top, width, height.
std::vector<int> Place(TWinControl &c) { return {c.Left(), c.Top(), c.Width(), c.Height()}; }

int TextWidth(TCustomControl &c) {
  HDC dc = GetDC(c.Handle());
  HGDIOBJ old = SelectObject(dc, c.Font().Handle());
  std::string text = c.Caption();
  SIZE size = {};
  GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(c.Handle(), dc);
  return size.cx;
}

}  // namespace

TEST(AboutBox, LaidOutAsDesigned) {
  TAboutBox box(Application->Handle());
  EXPECT_EQ(box.Text(), kCaptionSjis);
  LONG style = GetWindowLongA(box.Handle(), GWL_STYLE);
  EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
  // A fixed dialog frame: no minimise or maximise box, no system menu.
  EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_SYSMENU | WS_THICKFRAME | WS_CHILD), 0);
  EXPECT_TRUE(GetWindowLongA(box.Handle(), GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);
  EXPECT_EQ(box.ClientWidth(), 194);
  EXPECT_EQ(box.ClientHeight(), 59);

  EXPECT_EQ(Place(*box.ProgramIcon), (std::vector<int>{4, 4, 32, 32}));
  EXPECT_EQ(Place(*box.Label3D1), (std::vector<int>{44, 4, 105, 21}));
  EXPECT_EQ(Place(*box.Copyright), (std::vector<int>{16, 40, 173, 12}));
  EXPECT_EQ(box.Version->Left(), 68);
  EXPECT_EQ(box.Version->Top(), 24);

  EXPECT_EQ(box.Label3D1->Caption(), "Arclume");
  EXPECT_EQ(box.Label3D1->Font().Name(), kTitleFontSjis);
  EXPECT_EQ(box.Label3D1->Font().Height(), 13);
  EXPECT_TRUE(box.Label3D1->Font().Bold());
  EXPECT_EQ(box.Label3D1->Font().Color(), clBlack);
  EXPECT_EQ(box.Label3D1->ShadeColor(), clWhite);

  EXPECT_NE(box.Copyright->Caption().find("Vandrel"), std::string::npos);
  EXPECT_EQ(box.Copyright->Alignment(), taRightJustify);
  EXPECT_EQ(box.Copyright->Caption().find('\n'), std::string::npos);
  EXPECT_LE(TextWidth(*box.Copyright), 173);
  EXPECT_TRUE(TakeExceptions().empty());
}

TEST(AboutBox, ShowsTheProgramsProductVersionInFull) {
  std::optional<std::string> v = FileProductVersion(ProgramPath());
  ASSERT_TRUE(v.has_value());
  TAboutBox box(Application->Handle());
  EXPECT_EQ(box.Version->Caption(), "Version " + *v);
  // The label grows with its text rather than clipping it.
  EXPECT_GE(box.Version->Width(), TextWidth(*box.Version));
  EXPECT_EQ(box.Version->Left(), 68);
}

TEST(AboutBox, IconIsItsOwnCopyOfTheProgramsIcon) {
  TAboutBox box(Application->Handle());
  HICON shared = LoadIconA(Application->Instance(), MAKEINTRESOURCEA(IDI_APP));
  ASSERT_TRUE(shared != nullptr);
  HICON icon = box.ProgramIcon->Icon();
  ASSERT_TRUE(icon != nullptr);
  EXPECT_NE(icon, shared);
  ICONINFO info = {};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bm = {};
  GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 32);
  EXPECT_EQ(bm.bmHeight, info.hbmColor ? 32 : 64);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
}

TEST(AboutBox, PlacedAroundTheCursorEvenOffTheScreen) {
  POINT saved;
  GetCursorPos(&saved);
  struct Case {
    POINT cursor;
    LONG left, top;
  };
  for (const Case &c :
       {Case{{300, 200}, 200, 170}, Case{{10, 10}, -90, -20}, Case{{0, 0}, -100, -30}}) {
    ASSERT_TRUE(SetCursorPos(c.cursor.x, c.cursor.y));
    POINT now;
    GetCursorPos(&now);
    ASSERT_EQ(now.x, c.cursor.x);
    TAboutBox box(Application->Handle());
    RECT r = WindowRect(box.Handle());
    EXPECT_EQ(r.left, c.left) << c.cursor.x;
    EXPECT_EQ(r.top, c.top) << c.cursor.y;
  }
  SetCursorPos(saved.x, saved.y);
}

// ---------------------------------------------------------------------------
// Clicks inside the modal loop

namespace {

struct BoxSearch {
  TAboutBox *box;
  bool visibleOnly;
};

BOOL CALLBACK FindBoxProc(HWND h, LPARAM lp) {
  auto *s = reinterpret_cast<BoxSearch *>(lp);
  if (s->visibleOnly && !IsWindowVisible(h)) return TRUE;
  if (auto *b = dynamic_cast<TAboutBox *>(TWinControl::FromHandle(h))) {
    s->box = b;
    return FALSE;
  }
  return TRUE;
}

// The About box of this thread that is on the screen, if any.
TAboutBox *FindBox(bool visibleOnly = true) {
  BoxSearch search{nullptr, visibleOnly};
  EnumThreadWindows(GetCurrentThreadId(), FindBoxProc, reinterpret_cast<LPARAM>(&search));
  return search.box;
}

// Runs ShowAboutBox with a script of steps, one per timer tick, inside the
// box's own modal loop. A box that outlives the script by a second is closed
// from outside, and the run counts as failed.
class ModalScript {
 public:
  using Step = std::function<void(TAboutBox &box)>;
  explicit ModalScript(std::vector<Step> steps) : steps_(std::move(steps)) {}

  // True when the box closed before the script gave up on it.
  bool Run() {
    current_ = this;
    UINT_PTR timer = SetTimer(nullptr, 0, 30, Tick);
    ShowAboutBox();
    KillTimer(nullptr, timer);
    current_ = nullptr;
    return !timedOut_;
  }
  int StepsRun() const { return next_; }

 private:
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    ModalScript *s = current_;
    TAboutBox *box = FindBox();
    if (!s || !box) return;
    if (s->next_ < static_cast<int>(s->steps_.size())) {
      s->steps_[s->next_++](*box);
    } else if (++s->idle_ > 33) {
      s->timedOut_ = true;
      PostMessageA(box->Handle(), WM_CLOSE, 0, 0);
    }
  }
  static ModalScript *current_;
  std::vector<Step> steps_;
  int next_ = 0;
  int idle_ = 0;
  bool timedOut_ = false;
};
ModalScript *ModalScript::current_ = nullptr;

// The mouse as a user's click delivers it: the press and the release, to the
// window under the point, in that window's coordinates.
void PostClick(HWND target, POINT inTarget, POINT releaseAt) {
  PostMessageA(target, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(inTarget.x, inTarget.y));
  PostMessageA(target, WM_LBUTTONUP, 0, MAKELPARAM(releaseAt.x, releaseAt.y));
}

struct Target {
  const char *name;
  POINT at;  // in the box's client area
  std::function<HWND(TAboutBox &)> expected;
};

std::vector<Target> Targets() {
  return {
      {"icon", {20, 20}, [](TAboutBox &b) { return b.ProgramIcon->Handle(); }},
      {"title", {60, 12}, [](TAboutBox &b) { return b.Label3D1->Handle(); }},
      {"version", {75, 30}, [](TAboutBox &b) { return b.Version->Handle(); }},
      {"notice", {150, 46}, [](TAboutBox &b) { return b.Copyright->Handle(); }},
      {"empty area", {175, 15}, [](TAboutBox &b) { return b.Handle(); }},
      {"empty corner", {2, 56}, [](TAboutBox &b) { return b.Handle(); }},
  };
}

HWND WindowAt(TAboutBox &box, POINT at, POINT *inTarget) {
  HWND h = ChildWindowFromPointEx(box.Handle(), at, CWP_SKIPINVISIBLE);
  *inTarget = at;
  MapWindowPoints(box.Handle(), h, inTarget, 1);
  return h;
}

}  // namespace

TEST(AboutBox, AClickAnywhereClosesTheModalBox) {
  for (const Target &t : Targets()) {
    SCOPED_TRACE(t.name);
    int seenResult = -1;
    bool wasVisible = false;
    HWND owner = nullptr;
    ModalScript script({[&](TAboutBox &box) {
      wasVisible = IsWindowVisible(box.Handle()) != 0;
      owner = GetWindow(box.Handle(), GW_OWNER);
      seenResult = box.ModalResult();
      POINT in;
      HWND h = WindowAt(box, t.at, &in);
      EXPECT_EQ(h, t.expected(box));
      PostClick(h, in, in);
    }});
    EXPECT_TRUE(script.Run());
    EXPECT_TRUE(wasVisible);
    EXPECT_EQ(owner, Application->Handle());
    EXPECT_EQ(seenResult, mrNone);
    EXPECT_EQ(FindBox(false), nullptr);  // freed with its window
  }
  EXPECT_TRUE(TakeExceptions().empty());
}

TEST(AboutBox, AReleaseOutsideThePressedControlIsNoClick) {
  bool stillOpen = false;
  ModalScript script({
      [](TAboutBox &box) {
        // Pressed on the title, released beyond its right edge.
        PostClick(box.Label3D1->Handle(), {10, 10}, {box.Label3D1->Width() + 5, 10});
      },
      [&](TAboutBox &box) {
        stillOpen = IsWindowVisible(box.Handle()) && box.ModalResult() == mrNone;
        PostClick(box.Label3D1->Handle(), {10, 10}, {10, 10});
      },
  });
  EXPECT_TRUE(script.Run());
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(script.StepsRun(), 2);
}

TEST(AboutBox, ADoubleClickOnTheCaptionLeavesItsSize) {
  TAboutBox box(Application->Handle());
  box.Show();
  const RECT before = WindowRect(box.Handle());
  POINT onCaption = {before.left + 20, before.top + 5};
  SendMessageA(box.Handle(), WM_NCLBUTTONDBLCLK, HTCAPTION, MAKELPARAM(onCaption.x, onCaption.y));
  Pump();
  EXPECT_FALSE(IsZoomed(box.Handle()));
  const RECT after = WindowRect(box.Handle());
  EXPECT_EQ(after.right - after.left, before.right - before.left);
  EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
}

TEST(AboutBox, FormClickEndsTheModalLoopWithOk) {
  TAboutBox box(Application->Handle());
  EXPECT_EQ(box.ModalResult(), mrNone);
  box.FormClick(box.Version.get());
  EXPECT_EQ(box.ModalResult(), mrOk);
}
