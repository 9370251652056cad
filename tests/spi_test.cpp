// The plug-in manager: rows from registry lines and lines from rows, the
// dialog as laid out, and every command driven through the real dialog's
// messages (buttons, keys, check boxes, drags, in-place edits) with the
// fixture plug-ins, the real open dialog and the real message box.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "res/resource.h"
#include "tests/app_harness.h"
#include "tests/test_wait.h"
#include "window/OptionDlg.h"

using namespace vcl;

namespace {

// ---------------------------------------------------------------------------
// Driving the modal dialog

// Handles what is queued the way the modal loop does (dialog keys included).
void Settle() {
  // Each message is first peeked without being removed, so that HandleMessage can take it from the
  // queue itself. A WM_QUIT therefore ends this loop while still queued, and the loop outside can
  // see it. The function returns as soon as the queue is empty; it does not wait, so callers that
  // expect something to happen later pass it to WaitUntil as the step between two looks.
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    if (msg.message == WM_QUIT || !Application->HandleMessage()) break;
  }
}

// The dialog that RunManager has open, null otherwise. It is a global because a timer callback is
// handed no pointer of the caller's.
HWND g_dialog = nullptr;

// The way out for a drive that does not end the dialog. The timer belongs to no window, so the
// modal loop dispatches it like any other message and this runs inside that loop. It kills its own
// timer first so that the failure is reported once, then posts WM_CLOSE so that the test fails
// instead of hanging.
void CALLBACK DialogLeftOpen(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  ADD_FAILURE() << "the dialog was left open";
  if (g_dialog) PostMessageA(g_dialog, WM_CLOSE, 0, 0);
}

// Presses the Env button; `drive` runs once the dialog's modal loop has
// started and must end it (OK, Cancel, a key, WM_CLOSE).
void RunManager(MainWindow &w, const std::function<void(TOptionDlg &)> &drive) {
  // Counted rather than flagged: the check for exactly 1 at the end fails both when the button
  // opened no dialog, where none of the checks in drive would have run, and when it opened a
  // second one.
  int shown = 0;
  TOptionDlg::OnShown = [&](TOptionDlg &d) {
    ++shown;
    g_dialog = d.Handle();
    // Under Xvfb the X server's focus events may still move the activation
    // around for a moment; the user meets the dialog once it is active.
    WaitUntil([&] { return GetActiveWindow() == d.Handle() && GetFocus(); }, 3000, Settle);
    // A failing ASSERT inside drive returns from drive only. The dialog then stays open, and it is
    // the 30 second timer that closes it.
    drive(d);
  };
  UINT_PTR guard = SetTimer(nullptr, 0, 30000, DialogLeftOpen);
  // The whole of drive runs within this call, from the dialog's own loop. The lines below rely on
  // the dialog being closed by the time it returns.
  w.Press(w->EnvBtn);
  KillTimer(nullptr, guard);
  // The hook holds references to this call's locals and to the caller's drive. It has to go before
  // they do, or the next dialog shown would call into a dead stack frame.
  TOptionDlg::OnShown = nullptr;
  g_dialog = nullptr;
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(IsWindowEnabled(w->Handle()));
}

// Sent, not posted: the button's command has finished when this returns, so the caller can check
// its effect on the next line. It is used on the speed buttons, which are 23 by 22 pixels, so the
// point (5, 5) lies inside them.
void Click(HWND button) {
  SendMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  SendMessageA(button, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
}

void PressOk(TOptionDlg &d) { SendMessageA(d.OKBtn->Handle(), BM_CLICK, 0, 0); }
void PressCancel(TOptionDlg &d) { SendMessageA(d.CancelBtn->Handle(), BM_CLICK, 0, 0); }

bool RowChecked(HWND list, int row) {
  LRESULT s = SendMessageA(list, LVM_GETITEMSTATE, row, LVIS_STATEIMAGEMASK);
  // The check box is the item's state image, whose index sits in bits 12 to 15: 1 is the empty
  // box, 2 the ticked one. A ticked row gives 0x2000, and 0x2000 >> 12 is 2.
  return ((s & LVIS_STATEIMAGEMASK) >> 12) == 2;
}

// The rows as the list shows them: description|patterns|location|check.
std::vector<std::string> Rows(TOptionDlg &d) {
  // Asks the control itself through messages, not the dialog's own item objects, so a test
  // compares what the user would see. A row reads for example "LHA
  // archive|*.lzh,*.lha|axlzh.spi|on".
  HWND list = d.ListView1->Handle();
  std::vector<std::string> out;
  int n = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < n; ++i)
    out.push_back(ListItemText(list, i, 0) + "|" + ListItemText(list, i, 1) + "|" +
                  ListItemText(list, i, 2) + (RowChecked(list, i) ? "|on" : "|off"));
  return out;
}

void SelectRow(TOptionDlg &d, int row) {
  HWND list = d.ListView1->Handle();
  LVITEMA clear = {};
  clear.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  // The index -1 applies the state to all items. With state left at 0 and both bits in the mask,
  // this clears selection and focus everywhere, so a negative row leaves nothing selected.
  SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
  if (row < 0) return;
  LVITEMA it = {};
  it.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  it.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageA(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&it));
}

void SetCheck(TOptionDlg &d, int row, bool on) {
  LVITEMA it = {};
  // The mask limits the change to the state image, so selection and focus stay as they are.
  // INDEXTOSTATEIMAGEMASK(2) is 0x2000, the value RowChecked looks for.
  it.stateMask = LVIS_STATEIMAGEMASK;
  it.state = INDEXTOSTATEIMAGEMASK(on ? 2 : 1);
  SendMessageA(d.ListView1->Handle(), LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&it));
}

int SelectedCount(TOptionDlg &d) {
  return static_cast<int>(SendMessageA(d.ListView1->Handle(), LVM_GETSELECTEDCOUNT, 0, 0));
}

// The middle of a row's caption, in the list's client coordinates.
POINT RowPoint(TOptionDlg &d, int row) {
  RECT r = {};
  // On the way in, left names the part of the row that is wanted; the control then overwrites the
  // whole rectangle with that part's bounds.
  r.left = LVIR_LABEL;
  SendMessageA(d.ListView1->Handle(), LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r));
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Below the last row, inside the list.
POINT BelowRows(TOptionDlg &d) {
  int n = static_cast<int>(SendMessageA(d.ListView1->Handle(), LVM_GETITEMCOUNT, 0, 0));
  // Measured from the last row, so the list must have at least one. The point starts at that row's
  // middle, and 30 pixels further down is past its lower edge as long as a row is less than 60
  // pixels high.
  POINT p = RowPoint(d, n - 1);
  p.y += 30;
  return p;
}

// A drag as the mouse makes it: press on a row, move, release elsewhere.
void Drag(TOptionDlg &d, int fromRow, POINT to) {
  HWND list = d.ListView1->Handle();
  POINT from = RowPoint(d, fromRow);
  // The messages are all queued before any is handled. A list view, on a button press, looks in
  // the queue itself for the moves that tell a drag from a click; sent one by one, the press would
  // wait for moves that had not been made yet. A drop on the starting row moves the mouse by one
  // pixel only, which is a click and not a drag.
  PostMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(from.x, from.y));
  PostMessageA(list, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(from.x + 1, to.y));
  PostMessageA(list, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(to.x, to.y));
  PostMessageA(list, WM_LBUTTONUP, 0, MAKELPARAM(to.x, to.y));
  Settle();
}

// Sets the test plug-in's environment for a scope.
class EnvVar {
 public:
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals. An empty value still sets the variable, while a null one would remove it.
  EnvVar(const char *name, const char *value) : name_(name) {
    SetEnvironmentVariableA(name, value);
  }
  // Removes the variable and does not bring back an earlier value, so two of these for the same
  // name must not be nested.
  ~EnvVar() { SetEnvironmentVariableA(name_, nullptr); }
  EnvVar(const EnvVar &) = delete;
  EnvVar &operator=(const EnvVar &) = delete;

 private:
  const char *name_;
};

// Answers the add command's open dialog with a chosen file.
class PluginChooser : public TOpenDialog {
 public:
  std::string Answer;
  bool Confirm = true;
  int Calls = 0;
  std::string SeenInitialDir, SeenFileName;
  // Notes what the command had set up before the answer overwrites it, so a test can check the
  // folder and the name the dialog would have opened with. With Confirm off it returns false and
  // leaves FileName untouched, as a cancelled dialog does.
  bool Execute() override {
    ++Calls;
    SeenInitialDir = InitialDir;
    SeenFileName = FileName;
    if (!Confirm) return false;
    FileName = Answer;
    return true;
  }
};

PluginChooser *UseChooser(TOptionDlg &d) {
  auto chooser = std::make_unique<PluginChooser>();
  // The pointer is taken before the dialog object becomes the owner. It is good only while that
  // object keeps this chooser, so it should not be used after the drive that asked for it.
  PluginChooser *raw = chooser.get();
  d.OpenDialog1 = std::move(chooser);
  return raw;
}

std::vector<std::string> Lines(TForm1 &f) {
  std::vector<std::string> out;
  for (int i = 0; i < f.FSpiList->Count(); ++i) out.push_back(f.FSpiList->Strings(i));
  return out;
}

std::vector<std::string> Strings(const TStringList &l) {
  std::vector<std::string> out;
  for (int i = 0; i < l.Count(); ++i) out.push_back(l.Strings(i));
  return out;
}

std::string HexHandle(HWND h) {
  char buf[32];
  // The form the expected log text in the configure test uses: lower-case digits with a 0x prefix
  // and no padding. The cast through unsigned long long lets one format serve for any pointer
  // size.
  std::snprintf(buf, sizeof buf, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
  return buf;
}

// A bitmap's pixels as 32-bit values, top row first.
std::vector<uint32_t> Pixels(HBITMAP bmp) {
  BITMAP bm = {};
  // A null or deleted handle gives an empty vector, so comparing it with a real picture's pixels
  // comes out unequal.
  if (!GetObjectA(bmp, sizeof bm, &bm)) return {};
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = bm.bmWidth;
  // A negative height asks for rows from the top down; a positive one would give the bottom row
  // first. With 32 bits a pixel the rows need no padding, so width times height values hold the
  // picture exactly.
  bi.bmiHeader.biHeight = -bm.bmHeight;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  std::vector<uint32_t> px(static_cast<size_t>(bm.bmWidth) * bm.bmHeight);
  HDC dc = GetDC(nullptr);
  GetDIBits(dc, bmp, 0, bm.bmHeight, px.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  return px;
}

RECT ChildRect(HWND parent, HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  // A RECT is laid out as two POINTs, so both corners are converted in one call, from screen
  // coordinates (the null window) to the parent's client area.
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT *>(&r), 2);
  return r;
}

// The line the program writes for the fixture plug-in with its own texts: patterns bare,
// description and location quoted, no ",x" as it is enabled. Tests use it both as the list to
// start from and as the result to expect, so it must match that form byte for byte.
const std::string kFixtureLine = "*.fxa,\"Fixture archive\",\"axfixture.spi\"";

}  // namespace

// ---------------------------------------------------------------------------
// Rows and lines

TEST(SpiRows, RegistryLinesGiveRowsByTheirLastField) {
  // Fields are counted from the end. A last field of exactly "x" marks the row disabled and is set
  // aside; then come the location, the description before it, and the rest, joined by commas, as
  // patterns. So "a b c d" gives location d, description c and patterns "a,b". A capital X is no
  // mark but the location itself. In "one,two,x" only two fields are left, and "one" serves as
  // both description and patterns. Fewer than three fields in all make no row.
  struct Case {
    std::string line;
    bool row;
    SpiRow expected;
  } cases[] = {
      {"*.lzh,*.lha,\"LHA archive\",\"axlzh.spi\"",
       true,
       {"LHA archive", "*.lzh,*.lha", "axlzh.spi", true}},
      {"*.zip,\"ZIP\",\"C:\\a b\\axzip.spi\",x",
       true,
       {"ZIP", "*.zip", "C:\\a b\\axzip.spi", false}},
      {"*.tar,\"TAR\",\"axtar.spi\",X", true, {"axtar.spi", "*.tar,TAR", "X", true}},
      {"one,two,x", true, {"one", "one", "two", false}},
      {",\"Empty\",\"axe.spi\"", true, {"Empty", "", "axe.spi", true}},
      {"*.q,\"say \"\"hi\"\"\",\"axq.spi\"", true, {"say \"hi\"", "*.q", "axq.spi", true}},
      {"a b c d", true, {"c", "a,b", "d", true}},
      {"\"D\",\"L\"", false, {}},
      {"", false, {}},
      {"   ", false, {}},
      {"x,x", false, {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.line);
    SpiRow row;
    ASSERT_EQ(SpiRowFromLine(c.line, &row), c.row);
    if (!c.row) continue;
    EXPECT_EQ(row.description, c.expected.description);
    EXPECT_EQ(row.patterns, c.expected.patterns);
    EXPECT_EQ(row.location, c.expected.location);
    EXPECT_EQ(row.enabled, c.expected.enabled);
  }
}

// Writing puts the patterns bare and always quotes the other two fields, doubling quotes inside
// them; ",x" is added for a disabled row. Empty patterns still leave their comma, or the
// description would be read back as a pattern. The Shift-JIS case has bytes equal to a backslash
// and a bar as second bytes, which must pass through unchanged.
TEST(SpiRows, RowsGiveLinesThatReadBackTheSame) {
  struct Case {
    SpiRow row;
    std::string line;
  } cases[] = {
      {{"LHA archive", "*.lzh,*.lha", "axlzh.spi", true},
       "*.lzh,*.lha,\"LHA archive\",\"axlzh.spi\""},
      {{"ZIP", "*.zip", "C:\\a b\\axzip.spi", false}, "*.zip,\"ZIP\",\"C:\\a b\\axzip.spi\",x"},
      {{"Empty", "", "axe.spi", true}, ",\"Empty\",\"axe.spi\""},
      {{"say \"hi\"", "*.q", "C:\\\"odd\"\\axq.spi", true},
       "*.q,\"say \"\"hi\"\"\",\"C:\\\"\"odd\"\"\\axq.spi\""},
      // Shift-JIS text whose second bytes are "\" (0x5C) and "|" (0x7C).
      {{"\x95\x5C\x83\x7C", "*.\x83\x5C", "C:\\\x83\x5C\\ax.spi", false},
       "*.\x83\x5C,\"\x95\x5C\x83\x7C\",\"C:\\\x83\x5C\\ax.spi\",x"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SpiLineFromRow(c.row), c.line);
    SpiRow back;
    ASSERT_TRUE(SpiRowFromLine(c.line, &back));
    EXPECT_EQ(back.description, c.row.description);
    EXPECT_EQ(back.patterns, c.row.patterns);
    EXPECT_EQ(back.location, c.row.location);
    EXPECT_EQ(back.enabled, c.row.enabled);
  }
}

// Capitals are turned into small letters, ";" becomes the comma that separates patterns, and
// whatever is outside the set is dropped without a trace. The last case shows that nothing is
// parsed: from "LZH files (*.lzh)" the spaces and brackets vanish and the rest runs together as
// "lzhfiles*.lzh".
TEST(SpiRows, PatternTextsKeepOnlyStarsDotsDigitsAndSmallLetters) {
  struct Case {
    const char *info;
    std::string patterns;
  } cases[] = {
      {"*.LZH;*.LHA", "*.lzh,*.lha"},
      {"*.l?h", "*.lh"},
      {" *.tar ; *.TGZ ", "*.tar,*.tgz"},
      {"*.7z;*.a_b-c", "*.7z,*.abc"},
      {"*.\x95\x5Cz", "*.z"},  // both bytes of "表" go
      {"", ""},
      {"LZH files (*.lzh)", "lzhfiles*.lzh"},
  };
  for (auto &c : cases) EXPECT_EQ(SpiPatternsFromInfo(c.info), c.patterns) << c.info;
}

// ---------------------------------------------------------------------------
// The dialog

TEST(PluginManager, FormAsLaidOut) {
  MainWindow w({kFixtureLine});
  RunManager(w, [&](TOptionDlg &d) {
    HWND h = d.Handle();
    EXPECT_FALSE(IsWindowEnabled(w->Handle()));  // modal over the main window
    EXPECT_EQ(d.Text(), "オプション設定");
    LONG style = GetWindowLongA(h, GWL_STYLE);
    EXPECT_TRUE(style & WS_CAPTION);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    EXPECT_TRUE(GetWindowLongA(h, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);
    EXPECT_EQ(GetWindow(h, GW_OWNER), w->Handle());
    RECT client;
    GetClientRect(h, &client);
    // The client area is compared and not the window, whose size also depends on the system's
    // caption and border widths.
    EXPECT_EQ(client.right, 352);
    EXPECT_EQ(client.bottom, 214);

    LOGFONTA lf = {};
    GetObjectA(reinterpret_cast<HFONT>(SendMessageA(d.OKBtn->Handle(), WM_GETFONT, 0, 0)),
               sizeof lf, &lf);
    EXPECT_STREQ(lf.lfFaceName, "MS UI Gothic");
    // A negative height means the height of the characters without the internal leading; +12 would
    // select a smaller face.
    EXPECT_EQ(lf.lfHeight, -12);
    EXPECT_EQ(lf.lfCharSet, SHIFTJIS_CHARSET);

    // Right and bottom are exclusive, so {8, 4, 31, 26} is a button 23 wide and 22 high. ChildRect
    // gives positions relative to the dialog's client area, so they do not depend on where the
    // dialog was placed.
    struct Place {
      const char *name;
      HWND hwnd;
      RECT r;
    } places[] = {
        {"SpeedButton1", d.SpeedButton1->Handle(), {8, 4, 31, 26}},
        {"SpeedButton2", d.SpeedButton2->Handle(), {32, 4, 55, 26}},
        {"SpeedButton3", d.SpeedButton3->Handle(), {56, 4, 79, 26}},
        {"OKBtn", d.OKBtn->Handle(), {103, 184, 178, 209}},
        {"CancelBtn", d.CancelBtn->Handle(), {183, 184, 258, 209}},
        {"ListView1", d.ListView1->Handle(), {4, 28, 349, 178}},
    };
    for (auto &p : places) {
      RECT r = ChildRect(h, p.hwnd);
      EXPECT_TRUE(EqualRect(&r, &p.r))
          << p.name << " at " << r.left << "," << r.top << " " << r.right << "," << r.bottom;
    }

    // Buttons: texts, tab order, Cancel default and focused; speed buttons
    // take no focus.
    EXPECT_EQ(d.OKBtn->Text(), "OK");
    EXPECT_EQ(d.CancelBtn->Text(), "キャンセル");
    EXPECT_EQ(GetFocus(), d.CancelBtn->Handle());
    // The three calls together close the circle OK, Cancel, list and back to OK. The speed buttons
    // must not appear in it, which the missing WS_TABSTOP below also shows.
    EXPECT_EQ(GetNextDlgTabItem(h, d.OKBtn->Handle(), FALSE), d.CancelBtn->Handle());
    EXPECT_EQ(GetNextDlgTabItem(h, d.CancelBtn->Handle(), FALSE), d.ListView1->Handle());
    EXPECT_EQ(GetNextDlgTabItem(h, d.ListView1->Handle(), FALSE), d.OKBtn->Handle());
    // The answer has the button's identifier in the low word and DC_HASDEFID in the high one. The
    // button styles are checked as well, because the default button that Enter presses and the one
    // drawn as default are kept separately.
    LRESULT def = SendMessageA(h, DM_GETDEFID, 0, 0);
    EXPECT_EQ(HIWORD(def), DC_HASDEFID);
    EXPECT_EQ(LOWORD(def), d.CancelBtn->Id());
    EXPECT_EQ(GetWindowLongA(d.CancelBtn->Handle(), GWL_STYLE) & 0x0F, BS_DEFPUSHBUTTON);
    EXPECT_EQ(GetWindowLongA(d.OKBtn->Handle(), GWL_STYLE) & 0x0F, BS_PUSHBUTTON);
    for (TSpeedButton *b : {d.SpeedButton1.get(), d.SpeedButton2.get(), d.SpeedButton3.get()})
      EXPECT_FALSE(GetWindowLongA(b->Handle(), GWL_STYLE) & WS_TABSTOP);
    Click(d.SpeedButton2->Handle());  // delete, with no row selected
    EXPECT_EQ(GetFocus(), d.CancelBtn->Handle());
    EXPECT_EQ(d.SpeedButton1->TooltipText(), "spi Read");
    EXPECT_EQ(d.SpeedButton2->TooltipText(), "削除");
    EXPECT_EQ(d.SpeedButton3->TooltipText(), "spi環境設定");
    // The hint holds two texts with a bar between them; the tooltip above shows only the part
    // before the bar.
    EXPECT_EQ(d.SpeedButton2->Hint(), "削除|選択したspiをリストから削除します。");

    // The list.
    HWND list = d.ListView1->Handle();
    LONG ls = GetWindowLongA(list, GWL_STYLE);
    // The view type is a number within the style and not a bit of its own, so it has to be masked
    // out before it is compared.
    EXPECT_EQ(ls & LVS_TYPEMASK, LVS_REPORT);
    EXPECT_TRUE(ls & LVS_SINGLESEL);
    EXPECT_TRUE(ls & LVS_EDITLABELS);
    EXPECT_TRUE(ls & LVS_NOSORTHEADER);
    auto header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
    EXPECT_FALSE(GetWindowLongA(header, GWL_STYLE) & HDS_BUTTONS);
    DWORD ex = static_cast<DWORD>(SendMessageA(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    EXPECT_EQ(ex & (LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT),
              static_cast<DWORD>(LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT));
    const char *captions[] = {"説明", "拡張子", "Susie 32bit plug-in"};
    for (int c = 0; c < 3; ++c) {
      char buf[64] = {};
      LVCOLUMNA col = {};
      col.mask = LVCF_TEXT;
      col.pszText = buf;
      col.cchTextMax = sizeof buf;
      SendMessageA(list, LVM_GETCOLUMNA, c, reinterpret_cast<LPARAM>(&col));
      EXPECT_STREQ(buf, captions[c]);
    }
    EXPECT_EQ(d.ListView1->ColumnWidth(0), 120);
    EXPECT_EQ(d.ListView1->ColumnWidth(1), 52);
    RECT lc;
    GetClientRect(list, &lc);
    // The last column takes what the first two leave, so the three together fill the client width
    // exactly and no sideways scroll bar is needed.
    EXPECT_EQ(120 + 52 + d.ListView1->ColumnWidth(2), lc.right);

    EXPECT_EQ(d.OpenDialog1->Filter, "Susie 32bit plug-in|ax*.spi");
    EXPECT_EQ(d.OpenDialog1->Title, "Susie 32bit plug-in の選択");
    EXPECT_EQ(d.OpenDialog1->Owner, h);
    PressCancel(d);
  });
}

TEST(PluginManager, ButtonGlyphsAreTheFormsOwnOrCopiesOfTheAlternativeSet) {
  MainWindow w({});
  const bool savedXP = UseXPImages;
  // Glyphs of the alternative set for this test only, where no window made
  // them yet.
  bool made[3] = {};
  // Glyphs that exist already are left alone, and made[] remembers the ones created here, so that
  // only those are released at the end and the globals are left as they were found.
  for (int i = 0; i < 3; ++i) {
    if (OptionGlyphs[i]) continue;
    OptionGlyphs[i] = w->ImageList2.GetBitmap(GlyphIndexes[i], 8);
    made[i] = true;
  }

  for (bool xp : {false, true}) {
    SCOPED_TRACE(xp ? "alternative images" : "classic images");
    UseXPImages = xp;
    RunManager(w, [&](TOptionDlg &d) {
      TSpeedButton *b[3] = {d.SpeedButton1.get(), d.SpeedButton2.get(), d.SpeedButton3.get()};
      std::vector<uint32_t> px[3];
      for (int i = 0; i < 3; ++i) {
        ASSERT_NE(b[i]->Glyph(), nullptr);
        BITMAP bm = {};
        GetObjectA(b[i]->Glyph(), sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, 16);
        EXPECT_EQ(bm.bmHeight, 16);
        px[i] = Pixels(b[i]->Glyph());
        // A button that held the global bitmap itself would share its lifetime with the dialog. So
        // the handle must differ in both modes, while the pixels must be equal with the
        // alternative images and must differ with the classic ones.
        EXPECT_NE(b[i]->Glyph(), OptionGlyphs[i].get());  // never the global itself
        EXPECT_EQ(px[i] == Pixels(OptionGlyphs[i].get()), xp) << i;
        // A picture, not a blank.
        EXPECT_NE(std::count(px[i].begin(), px[i].end(), px[i][0]),
                  static_cast<long>(px[i].size()));
      }
      EXPECT_NE(px[0], px[1]);
      EXPECT_NE(px[1], px[2]);
      PressCancel(d);
    });
    // Looked at once the dialog is gone: GetObjectType gives 0 for a handle that has been deleted,
    // which would mean the dialog took the shared bitmap with it.
    for (int i = 0; i < 3; ++i)
      EXPECT_NE(GetObjectType(OptionGlyphs[i].get()), 0u) << "global freed";
  }
  UseXPImages = savedXP;
  for (int i = 0; i < 3; ++i)
    if (made[i]) OptionGlyphs[i].reset();
}

TEST(Hints, TheShortHintEndsAtTheFirstBarThatIsACharacterOfItsOwn) {
  // In Shift-JIS the byte 0x7C, a bar in ASCII, can also be the second half of a character. In the
  // second case the byte at index 3 belongs to the pair 83 7C, and the bar that counts is the one
  // at index 8. A search byte by byte would cut the text in the middle of that character.
  struct Case {
    std::string hint, shortHint;
  } cases[] = {
      {"spi Read|long text", "spi Read"},
      {"\x83\x54\x83\x7C\x81\x5B\x83\x67|long", "\x83\x54\x83\x7C\x81\x5B\x83\x67"},  // サポート
      {"\x95\x5C\x8E\xA6|\x83\x5C", "\x95\x5C\x8E\xA6"},                              // 表示|ソ
      {"no bar", "no bar"},
      {"\x83\x7C", "\x83\x7C"},
      {"|long", ""},
      {"a|b|c", "a"},
  };
  for (auto &c : cases) EXPECT_EQ(GetShortHint(c.hint), c.shortHint) << c.hint;
}

TEST(PluginManager, TooltipShowsTheShortHintUnderTheMouse) {
  MainWindow w({});
  RunManager(w, [&](TOptionDlg &d) {
    HWND button = d.SpeedButton3->Handle();
    RECT r;
    GetWindowRect(button, &r);
    SetCursorPos(r.left + 5, r.top + 5);
    PostMessageA(button, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    std::string shown;
    // The tip comes up only after a delay, by way of messages, so the queue is kept moving with
    // Settle while waiting, for up to 5 seconds.
    WaitUntil(
        [&] {
          for (HWND tip : ThreadWindows(TOOLTIPS_CLASSA)) {
            if (!IsWindowVisible(tip)) continue;
            char buf[128] = {};
            GetWindowTextA(tip, buf, sizeof buf);
            // A tip that is up but has no text also ends the wait, under a name of its own, so
            // that a failure tells an empty tip from none at all.
            shown = buf[0] ? buf : "(visible)";
          }
          return !shown.empty();
        },
        5000, Settle);
    EXPECT_EQ(shown, "spi環境設定");
    PressCancel(d);
  });
}

TEST(PluginManager, PlacedAtTheMouseInsideTheWorkArea) {
  MainWindow w({});
  const RECT saved = WorkArea;
  int width = 0, height = 0;
  // A first run only measures the window. Its outer size includes caption and borders, which
  // differ between systems, so the expected positions below are computed from it and not written
  // as numbers.
  RunManager(w, [&](TOptionDlg &d) {
    width = d.Width();
    height = d.Height();
    PressCancel(d);
  });
  ASSERT_GT(width, 352);
  ASSERT_GT(height, 214);
  // The dialog is centred on the mouse and then pushed back inside the area. In the last case it
  // cannot fit, and the lower right edge wins: with a width above 352, 200 - width is below -152,
  // so the upper left corner lies outside the area.
  struct Case {
    const char *what;
    RECT area;
    POINT mouse;
    POINT topLeft;
  } cases[] = {
      {"centred on the mouse", {0, 0, 1024, 738}, {500, 400}, {500 - width / 2, 400 - height / 2}},
      {"odd sizes round toward zero",
       {0, 0, 1024, 738},
       {301, 301},
       {301 - width / 2, 301 - height / 2}},
      {"near the lower right corner", {0, 0, 1024, 738}, {1020, 735}, {1024 - width, 738 - height}},
      {"near the upper left corner", {10, 20, 1000, 700}, {3, 4}, {10, 20}},
      {"work area smaller than the dialog",
       {100, 100, 200, 150},
       {150, 125},
       {200 - width, 150 - height}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    WorkArea = c.area;
    SetCursorPos(c.mouse.x, c.mouse.y);
    POINT at = {};
    // The system keeps the cursor within the screen, so the position is read back; had it been
    // moved, the expected corner would be computed from the wrong point.
    GetCursorPos(&at);
    ASSERT_EQ(at.x, c.mouse.x);
    RunManager(w, [&](TOptionDlg &d) {
      RECT r;
      GetWindowRect(d.Handle(), &r);
      EXPECT_EQ(r.left, c.topLeft.x);
      EXPECT_EQ(r.top, c.topLeft.y);
      EXPECT_EQ(r.right - r.left, width);
      EXPECT_EQ(r.bottom - r.top, height);
      PressCancel(d);
    });
  }
  // A global of the program, put back for the tests that follow.
  WorkArea = saved;
}

TEST(PluginManager, RowsComeFromTheRegistryLinesAndOkWritesThemBack) {
  const std::vector<std::string> lines = {
      "*.lzh,*.lha,\"LHA archive\",\"axlzh.spi\"",
      "*.zip,\"ZIP archive\",\"C:\\plug\\axzip.spi\",x",
      "\"two\",\"fields\"",
      "",
      "one,two,x",
      "*.tar,\"TAR\",\"axtar.spi\",X",
      ",\"Empty\",\"axe.spi\"",
      "*.q,\"say \"\"hi\"\"\",\"axq.spi\"",
  };
  MainWindow w(lines);
  TForm1 &f = w.Form();
  // Eight lines give six rows: the line with two fields and the empty one make none. Both are
  // still in the list after Cancel, since it leaves the lines alone, and both are gone after OK,
  // which writes the list anew from the rows.
  const std::vector<std::string> rows = {
      "LHA archive|*.lzh,*.lha|axlzh.spi|on",
      "ZIP archive|*.zip|C:\\plug\\axzip.spi|off",
      "one|one|two|off",
      "axtar.spi|*.tar,TAR|X|on",
      "Empty||axe.spi|on",
      "say \"hi\"|*.q|axq.spi|on",
  };
  const std::string filter = w.OpenDialog()->Filter;

  // Cancel after changes: nothing of them stays.
  RunManager(w, [&](TOptionDlg &d) {
    EXPECT_EQ(Rows(d), rows);
    SetCheck(d, 0, false);
    SelectRow(d, 2);
    Click(d.SpeedButton2->Handle());
    EXPECT_EQ(Rows(d).size(), rows.size() - 1);
    PressCancel(d);
  });
  EXPECT_EQ(Lines(f), lines);
  EXPECT_FALSE(f.FSpiChanged);
  EXPECT_EQ(w.OpenDialog()->Filter, filter);

  // The rows start from the lines again; OK writes them in the program's
  // form and rebuilds the tables at once.
  RunManager(w, [&](TOptionDlg &d) {
    EXPECT_EQ(Rows(d), rows);
    SetCheck(d, 0, false);
    SetCheck(d, 1, true);
    PressOk(d);
  });
  // The written form shows how each line was understood. "one,two,x" comes back as
  // one,"one","two",x, and the capital X of the TAR line, taken for a location, is now quoted as
  // one.
  EXPECT_EQ(Lines(f), (std::vector<std::string>{
                          "*.lzh,*.lha,\"LHA archive\",\"axlzh.spi\",x",
                          "*.zip,\"ZIP archive\",\"C:\\plug\\axzip.spi\"",
                          "one,\"one\",\"two\",x",
                          "*.tar,TAR,\"axtar.spi\",\"X\"",
                          ",\"Empty\",\"axe.spi\"",
                          "*.q,\"say \"\"hi\"\"\",\"axq.spi\"",
                      }));
  EXPECT_TRUE(f.FSpiChanged);
  // Only the enabled rows reach the tables, in their order in the list. The LHA row was just
  // switched off and "one" was off already, so the first file is the ZIP plug-in, and a name
  // ending in .lzh is no longer found (-1).
  EXPECT_EQ(Strings(*f.FSpiFiles),
            (std::vector<std::string>{"C:\\plug\\axzip.spi", "X", "axe.spi", "axq.spi"}));
  EXPECT_EQ(f.FSpiExts->IndexOfFile("a.zip"), 0);
  EXPECT_EQ(f.FSpiExts->IndexOfFile("a.lzh"), -1);
  EXPECT_NE(w.OpenDialog()->Filter, filter);
  EXPECT_EQ(w.OpenDialog()->Filter.find("*.lzh"), std::string::npos);

  // The written lines show the same rows.
  RunManager(w, [&](TOptionDlg &d) {
    EXPECT_EQ(Rows(d), (std::vector<std::string>{
                           "LHA archive|*.lzh,*.lha|axlzh.spi|off",
                           "ZIP archive|*.zip|C:\\plug\\axzip.spi|on",
                           "one|one|two|off",
                           "axtar.spi|*.tar,TAR|X|on",
                           "Empty||axe.spi|on",
                           "say \"hi\"|*.q|axq.spi|on",
                       }));
    PressCancel(d);
  });
}

TEST(PluginManager, OnlyOkKeepsTheRows) {
  // The two extra lines make no row, so they tell the outcomes apart: OK leaves a single line, the
  // fixture's with ",x", while each other way out must leave all three exactly as they were.
  const std::vector<std::string> lines = {kFixtureLine, "\"two\",\"fields\"", ""};
  // Several of these only post a message and return. The key is then handled by the dialog's own
  // loop after drive has ended, as a key from the user would be. Enter in the list cancels because
  // Cancel is the default button.
  struct Case {
    const char *what;
    std::function<void(TOptionDlg &)> close;
    bool ok;
  } cases[] = {
      {"Cancel button", [](TOptionDlg &d) { PressCancel(d); }, false},
      {"Esc", [](TOptionDlg &) { PostMessageA(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0); }, false},
      {"Enter in the list",
       [](TOptionDlg &d) {
         d.ListView1->SetFocus();
         PostMessageA(d.ListView1->Handle(), WM_KEYDOWN, VK_RETURN, 0);
       },
       false},
      {"Enter on the Cancel button",
       [](TOptionDlg &) { PostMessageA(GetFocus(), WM_KEYDOWN, VK_RETURN, 0); }, false},
      {"close box", [](TOptionDlg &d) { PostMessageA(d.Handle(), WM_CLOSE, 0, 0); }, false},
      {"OK button", [](TOptionDlg &d) { PressOk(d); }, true},
      {"Enter on the focused OK button",
       [](TOptionDlg &d) {
         d.OKBtn->SetFocus();
         PostMessageA(d.OKBtn->Handle(), WM_KEYDOWN, VK_RETURN, 0);
       },
       true},
      {"Space on the OK button reached with Tab",
       [](TOptionDlg &d) {
         // Cancel -> list -> OK
         PostMessageA(GetFocus(), WM_KEYDOWN, VK_TAB, 0);
         // The first Tab has to be handled before the focus is asked for again; otherwise both
         // would go to the Cancel button.
         Settle();
         PostMessageA(GetFocus(), WM_KEYDOWN, VK_TAB, 0);
         Settle();
         EXPECT_EQ(GetFocus(), d.OKBtn->Handle());
         PostMessageA(GetFocus(), WM_KEYDOWN, VK_SPACE, 0);
         PostMessageA(GetFocus(), WM_KEYUP, VK_SPACE, 0);
       },
       true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A new main window for each case, so that FSpiChanged and the lines do not carry over from
    // the one before.
    MainWindow w(lines);
    RunManager(w, [&](TOptionDlg &d) {
      EXPECT_EQ(GetFocus(), d.CancelBtn->Handle());
      SetCheck(d, 0, false);
      c.close(d);
    });
    EXPECT_EQ(w->FSpiChanged, c.ok);
    EXPECT_EQ(Lines(w.Form()), c.ok ? std::vector<std::string>{kFixtureLine + ",x"} : lines);
  }
}

TEST(PluginManager, AddReadsThePluginsPatternListsAndDescriptions) {
  TempDir tmp;
  const std::string bin = BinDir();
  std::string upperBin = bin;
  // The same folder in another case: the location must be shortened to the bare file name whatever
  // the case of the path the open dialog returns.
  CharUpperBuffA(&upperBin[0], static_cast<DWORD>(upperBin.size()));
  const std::string sub = bin + "\\spitest-sub";
  // The result is not checked, so a folder left by an earlier run will do as well; the copy into
  // it is what must succeed.
  CreateDirectoryA(sub.c_str(), nullptr);
  ASSERT_TRUE(
      CopyFileA((bin + "\\axfixture.spi").c_str(), (sub + "\\axfixture.spi").c_str(), FALSE));
  ASSERT_TRUE(CopyFileA((bin + "\\axfixture.spi").c_str(), (tmp / "axfixture.spi").c_str(), FALSE));
  // A copy in the system directory under a name of its own.
  const std::string sysCopy = SystemDir + "\\axfxsystest.spi";
  ASSERT_TRUE(CopyFileA((bin + "\\axfixture.spi").c_str(), sysCopy.c_str(), FALSE));
  std::string lowerSys = SystemDir;
  CharLowerBuffA(&lowerSys[0], static_cast<DWORD>(lowerSys.size()));
  WriteFileBytes(tmp / "axtext.spi", "not a DLL");

  // The text is split at its bars into pairs of patterns and description, each pair a row; a list
  // left without a description is dropped, so "*.a|A|*.b" adds one row. The location is the bare
  // file name when the plug-in lies directly in the executable's or the system directory and the
  // full path anywhere else, a sub-folder included. Files that cannot be used add nothing and show
  // no message.
  struct Case {
    const char *what;
    const char *info;  // nullptr: the plug-in's own texts
    std::string file;
    std::vector<std::string> rows;
  } cases[] = {
      {"two capital patterns",
       "*.LZH;*.LHA|LZH archive",
       bin + "\\axfixture.spi",
       {"LZH archive|*.lzh,*.lha|axfixture.spi|on"}},
      {"bytes outside the set",
       "*.l?h; *.T_A-R |Odd one",
       bin + "\\axfixture.spi",
       {"Odd one|*.lh,*.tar|axfixture.spi|on"}},
      {"a pattern list without a description",
       "*.a|A|*.b",
       bin + "\\axfixture.spi",
       {"A|*.a|axfixture.spi|on"}},
      {"two lists",
       "*.a|A|*.b|B",
       bin + "\\axfixture.spi",
       {"A|*.a|axfixture.spi|on", "B|*.b|axfixture.spi|on"}},
      {"no pattern list", "", bin + "\\axfixture.spi", {}},
      {"the plug-in's own texts",
       nullptr,
       bin + "\\axfixture.spi",
       {"Fixture archive|*.fxa|axfixture.spi|on"}},
      {"the same plug-in again",
       nullptr,
       bin + "\\axfixture.spi",
       {"Fixture archive|*.fxa|axfixture.spi|on"}},
      {"the executable's directory in capitals",
       "*.x|X",
       upperBin + "\\axfixture.spi",
       {"X|*.x|axfixture.spi|on"}},
      {"the system directory in small letters",
       "*.x|X",
       lowerSys + "\\axfxsystest.spi",
       {"X|*.x|axfxsystest.spi|on"}},
      {"a sub-folder of the executable's directory",
       "*.x|X",
       sub + "\\axfixture.spi",
       {"X|*.x|" + sub + "\\axfixture.spi|on"}},
      {"another folder",
       "*.x|X",
       tmp / "axfixture.spi",
       {"X|*.x|" + (tmp / "axfixture.spi") + "|on"}},
      {"no GetArchiveInfo", "*.x|X", bin + "\\axfxnoai.spi", {}},
      {"no GetPluginInfo", "*.x|X", bin + "\\axfxnopi.spi", {}},
      {"no such file", "*.x|X", tmp / "axnone.spi", {}},
      {"not a DLL", "*.x|X", tmp / "axtext.spi", {}},
  };
  MainWindow w({});
  std::vector<std::string> added;
  RunManager(w, [&](TOptionDlg &d) {
    PluginChooser *chooser = UseChooser(d);
    for (auto &c : cases) {
      SCOPED_TRACE(c.what);
      std::unique_ptr<EnvVar> info;
      // Held by a pointer so that the variable exists for this case only. It is removed at the end
      // of the pass, and the next case with a null text gets the plug-in's own texts again.
      if (c.info) info = std::make_unique<EnvVar>("ARCLUME_FIXTURE_INFO", c.info);
      size_t before = Rows(d).size();
      chooser->Answer = c.file;
      // The dialog object is used again for each case, so the command must clear the name from the
      // time before; SeenFileName being empty below proves that it does.
      chooser->FileName = "left over";
      auto boxes = WithMessageBoxes([&] { Click(d.SpeedButton1->Handle()); });
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(chooser->SeenInitialDir, bin);
      EXPECT_EQ(chooser->SeenFileName, "");
      std::vector<std::string> rows = Rows(d);
      // The rows pile up in one dialog over all the cases, so only those behind the earlier count
      // belong to this case.
      EXPECT_EQ(std::vector<std::string>(rows.begin() + before, rows.end()), c.rows);
      // Loading raises a module's count and only the matching release takes it out of the process,
      // so a null handle shows that the command let go of the plug-in, also where an export was
      // missing.
      for (const char *dll : {"axfixture.spi", "axfxsystest.spi", "axfxnoai.spi", "axfxnopi.spi"})
        EXPECT_EQ(GetModuleHandleA(dll), nullptr) << dll << " still loaded";
      added.insert(added.end(), c.rows.begin(), c.rows.end());
    }
    // Cancelling the open dialog adds nothing.
    size_t before = Rows(d).size();
    chooser->Confirm = false;
    Click(d.SpeedButton1->Handle());
    EXPECT_EQ(Rows(d).size(), before);
    // One call for each of the 15 cases and one for the cancelled dialog.
    EXPECT_EQ(chooser->Calls, static_cast<int>(std::size(cases)) + 1);
    EXPECT_EQ(Rows(d), added);
    PressOk(d);
  });
  // Every row is written, the two identical ones included.
  EXPECT_EQ(Lines(w.Form()), (std::vector<std::string>{
                                 "*.lzh,*.lha,\"LZH archive\",\"axfixture.spi\"",
                                 "*.lh,*.tar,\"Odd one\",\"axfixture.spi\"",
                                 "*.a,\"A\",\"axfixture.spi\"",
                                 "*.a,\"A\",\"axfixture.spi\"",
                                 "*.b,\"B\",\"axfixture.spi\"",
                                 "*.fxa,\"Fixture archive\",\"axfixture.spi\"",
                                 "*.fxa,\"Fixture archive\",\"axfixture.spi\"",
                                 "*.x,\"X\",\"axfixture.spi\"",
                                 "*.x,\"X\",\"axfxsystest.spi\"",
                                 "*.x,\"X\",\"" + sub + "\\axfixture.spi\"",
                                 "*.x,\"X\",\"" + (tmp / "axfixture.spi") + "\"",
                             }));
  DeleteFileA(sysCopy.c_str());
  // The file goes first, since RemoveDirectory works on an empty folder only.
  DeleteFileA((sub + "\\axfixture.spi").c_str());
  RemoveDirectoryA(sub.c_str());
}

TEST(PluginManager, DeleteRemovesTheSelectedRowAtOnce) {
  MainWindow w({"*.a,\"A\",\"a.spi\"", "*.b,\"B\",\"b.spi\"", "*.c,\"C\",\"c.spi\""});
  RunManager(w, [&](TOptionDlg &d) {
    SelectRow(d, 1);
    Click(d.SpeedButton2->Handle());
    EXPECT_EQ(Rows(d), (std::vector<std::string>{"A|*.a|a.spi|on", "C|*.c|c.spi|on"}));
    SelectRow(d, -1);
    Click(d.SpeedButton2->Handle());
    EXPECT_EQ(Rows(d).size(), 2u);
    // The rows are then removed from the end, so the indexes stay right: two are left, row 1 goes
    // and then row 0. OK on the empty list must write no lines and still mark the list as changed.
    SelectRow(d, 1);
    Click(d.SpeedButton2->Handle());
    SelectRow(d, 0);
    Click(d.SpeedButton2->Handle());
    EXPECT_TRUE(Rows(d).empty());
    PressOk(d);
  });
  EXPECT_TRUE(Lines(w.Form()).empty());
  EXPECT_TRUE(w->FSpiChanged);
}

TEST(PluginManager, ConfigureOpensThePluginsOwnDialogOrSaysItIsMissing) {
  TempDir tmp;
  const std::string log = tmp / "calls.log";
  EnvVar logging("ARCLUME_FIXTURE_LOG", log.c_str());
  const std::string bin = BinDir();
  const std::string gone = bin + "\\axgone.spi";
  // One row for each outcome: a plug-in with a settings dialog, one without, and one whose file
  // does not exist. The last is also disabled, and the command must still answer for it, so it
  // does not depend on the check box.
  MainWindow w({kFixtureLine, "*.n,\"No settings\",\"" + bin + "\\axfxnocfg.spi\"",
                "*.g,\"Gone\",\"" + gone + "\",x"});
  RunManager(w, [&](TOptionDlg &d) {
    // The log shows the plug-in's whole stay in the process: attached for the command, called with
    // this dialog's handle as parent, and detached again. Without a selected row nothing may be
    // loaded, so the log stays empty.
    struct Case {
      const char *what;
      int row;
      std::string logged;  // the log's text after the command
      std::vector<std::string> boxes;
    } cases[] = {
        {"no row selected", -1, "", {}},
        {"a plug-in with settings",
         0,
         "axfixture.spi attach\r\naxfixture.spi ConfigurationDlg " + HexHandle(d.Handle()) +
             " 1\r\naxfixture.spi detach\r\n",
         {}},
        {"a plug-in without settings", 1, "axfxnocfg.spi attach\r\naxfxnocfg.spi detach\r\n", {}},
        {"a plug-in that is gone", 2, "", {gone + " が見つかりません。"}},
    };
    for (auto &c : cases) {
      SCOPED_TRACE(c.what);
      // Each case starts without a log, so the text compared is that of its own command alone.
      DeleteFileA(log.c_str());
      SelectRow(d, c.row);
      auto boxes = WithMessageBoxes([&] { Click(d.SpeedButton3->Handle()); });
      EXPECT_EQ(ReadFixtureLog(log), c.logged);
      ASSERT_EQ(boxes.size(), c.boxes.size());
      for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].text, c.boxes[i]);
        EXPECT_EQ(boxes[i].caption, "zpx");
        EXPECT_EQ(boxes[i].owner, d.Handle());
        EXPECT_TRUE(boxes[i].errorIcon);
      }
      EXPECT_EQ(GetModuleHandleA("axfixture.spi"), nullptr);
      EXPECT_EQ(GetModuleHandleA("axfxnocfg.spi"), nullptr);
      EXPECT_TRUE(IsWindowVisible(d.Handle()));
    }
    EXPECT_EQ(Rows(d).size(), 3u);
    PressCancel(d);
  });
  EXPECT_FALSE(w->FSpiChanged);
}

// A plug-in of ours that opened and extracted an archive is not loaded any
// more once that is done: its file can be deleted, and the configure command
// then finds it gone (a plug-in still mapped would be found by its path and
// show its own dialog instead).
TEST(PluginManager, ConfigureOnAPluginOfOursDeletedAfterUseSaysItIsMissing) {
  TempDir installed, out;
  const std::string copy = installed / "axalzip.spi";
  ASSERT_TRUE(CopyFileA((BinDir() + "\\axalzip.spi").c_str(), copy.c_str(), FALSE));
  MainWindow w({"*.zip,\"ZIP\",\"" + copy + "\""});
  w.Open(std::string(ARCLUME_TESTDATA) + "\\zip\\deflate.zip");
  w->TreeView1->SetFocus();
  w.FolderDialog()->Answer = out.Path();
  w.Press(w->SaveBtn);
  // Makes sure that the archive was really extracted with the copied plug-in; otherwise the
  // deletion below would succeed without having shown anything.
  ASSERT_FALSE(FileTree(out.Path()).empty());
  // Windows refuses to delete a DLL while it is mapped into a process, so this call is itself the
  // check that the plug-in has been unloaded.
  ASSERT_TRUE(DeleteFileA(copy.c_str())) << "error " << GetLastError();
  RunManager(w, [&](TOptionDlg &d) {
    SelectRow(d, 0);
    auto boxes = WithMessageBoxes([&] { Click(d.SpeedButton3->Handle()); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, copy + " が見つかりません。");
    EXPECT_EQ(boxes[0].caption, "zpx");
    PressCancel(d);
  });
}

TEST(PluginManager, DraggedRowsLandJustBeforeTheRowTheyAreDroppedOn) {
  const std::vector<std::string> lines = {"*.a,\"A\",\"a.spi\"", "*.b,\"B\",\"b.spi\",x",
                                          "*.c,\"C\",\"c.spi\"", "*.d,\"D\",\"d.spi\""};
  // The row is put in front of its target as the rows stood before the move. Row 0 dropped on row
  // 2 goes before C and so ends second: "BACD". Dropped on row 1 it goes before B, where it
  // already is, and nothing changes.
  struct Case {
    const char *what;
    int from;
    int onto;  // -1: the empty space below the rows
    std::string order;
  } cases[] = {
      {"onto the next row: stays", 0, 1, "ABCD"},
      {"two rows down: one place down", 0, 2, "BACD"},
      {"up to the first row", 3, 0, "DABC"},
      {"one row up", 2, 1, "ACBD"},
      {"below the rows: last", 1, -1, "ACDB"},
      {"the last row below the rows: stays", 3, -1, "ABCD"},
      {"onto itself", 2, 2, "ABCD"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    MainWindow w(lines);
    RunManager(w, [&](TOptionDlg &d) {
      Drag(d, c.from, c.onto < 0 ? BelowRows(d) : RowPoint(d, c.onto));
      // The end of the drag must also give back the mouse; a capture left behind would send later
      // clicks to the list.
      EXPECT_FALSE(d.ListView1->Dragging());
      EXPECT_EQ(GetCapture(), nullptr);
      std::string order;
      for (const std::string &row : Rows(d)) {
        order += row[0];
        // The check box, patterns and location travel with the row.
        const std::string l(1, static_cast<char>(row[0] - 'A' + 'a'));
        // B is the one row that starts disabled, so a check box that stayed at its old place while
        // the captions moved would show up here.
        EXPECT_EQ(
            row, row.substr(0, 1) + "|*." + l + "|" + l + ".spi|" + (row[0] == 'B' ? "off" : "on"));
      }
      EXPECT_EQ(order, c.order);
      if (order != "ABCD") {
        EXPECT_EQ(SelectedCount(d), 0);
      }
      PressOk(d);
    });
    std::vector<std::string> expected;
    // The letters are indexes into the lines the test began with ('C' - 'A' is 2), so what OK
    // writes must be the original lines, only in another order.
    for (char ch : c.order) expected.push_back(lines[ch - 'A']);
    EXPECT_EQ(Lines(w.Form()), expected);
    EXPECT_TRUE(TakeExceptions().empty());
  }
}

TEST(PluginManager, DropsAreAcceptedFromListsOnlyAndNeedASelectedRow) {
  MainWindow w({"*.a,\"A\",\"a.spi\"", "*.b,\"B\",\"b.spi\""});
  RunManager(w, [&](TOptionDlg &d) {
    // Starts as the opposite of what the first call should give, and the second call then starts
    // from false, so the handler has to set the value both times; leaving it alone would fail one
    // of the checks.
    bool accept = true;
    d.ListView1DragOver(d.ListView1.get(), d.OKBtn.get(), 5, 5, dsDragMove, accept);
    EXPECT_FALSE(accept);
    d.ListView1DragOver(d.ListView1.get(), d.ListView1.get(), 5, 5, dsDragEnter, accept);
    EXPECT_TRUE(accept);
    SelectRow(d, -1);
    POINT below = BelowRows(d);
    // Calls the handler directly, because a drag with the mouse would select the row it starts on
    // and could not show a drop with none selected.
    d.ListView1DragDrop(d.ListView1.get(), d.ListView1.get(), below.x, below.y);
    EXPECT_EQ(Rows(d), (std::vector<std::string>{"A|*.a|a.spi|on", "B|*.b|b.spi|on"}));
    PressCancel(d);
  });
}

TEST(PluginManager, CaptionsAreEditedInPlace) {
  MainWindow w({"*.a,\"A\",\"a.spi\"", "*.b,\"B\",\"b.spi\",x", "*.c,\"C\",\"c.spi\""});
  RunManager(w, [&](TOptionDlg &d) {
    HWND list = d.ListView1->Handle();
    auto edit = [&](int row, const std::string &text, const std::string &typed, UINT endKey) {
      // A list view starts an in-place edit only while it has the focus. LVM_EDITLABEL then
      // returns the edit box, which lives until the edit ends.
      d.ListView1->SetFocus();
      SelectRow(d, row);
      auto box = reinterpret_cast<HWND>(SendMessageA(list, LVM_EDITLABELA, row, 0));
      ASSERT_NE(box, nullptr);
      SendMessageA(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
      // Setting the text leaves the caret at the start, so it is moved to the end; the characters
      // typed next are then appended and do not land in front.
      SendMessageA(box, EM_SETSEL, text.size(), text.size());
      // The cast keeps a byte above 0x7F from being sign-extended into a different character code.
      for (char ch : typed) PostMessageA(box, WM_CHAR, static_cast<unsigned char>(ch), 0);
      PostMessageA(box, WM_KEYDOWN, endKey, 0);
      Settle();
      EXPECT_FALSE(IsWindow(box));
      // Enter and Esc mean something to the dialog too: either would press Cancel and close it.
      // They must stop at the edit box, so the modal result has to be still unset.
      EXPECT_EQ(d.ModalResult(), mrNone) << "the key reached the dialog";
    };
    edit(0, "\x90\x56\x82\xB5\x82\xA2", " text", VK_RETURN);  // "新しい"
    edit(2, "never", "", VK_ESCAPE);
    // An edit that ends with an empty text. Wine's list view reports it as
    // a cancelled edit (no text at all), so the control's notification is
    // sent as Windows sends it.
    char empty[1] = "";
    NMLVDISPINFOA di = {};
    di.hdr.hwndFrom = list;
    di.hdr.idFrom = GetDlgCtrlID(list);
    di.hdr.code = LVN_ENDLABELEDITA;
    di.item.iItem = 1;
    di.item.pszText = empty;
    // Sent to the dialog, since a control's notifications go to its parent. The row is still in
    // the list afterwards with an empty caption; it is left out only when OK writes the lines.
    SendMessageA(d.Handle(), WM_NOTIFY, di.hdr.idFrom, reinterpret_cast<LPARAM>(&di));
    EXPECT_EQ(Rows(d), (std::vector<std::string>{"\x90\x56\x82\xB5\x82\xA2 text|*.a|a.spi|on",
                                                 "|*.b|b.spi|off", "C|*.c|c.spi|on"}));
    PressOk(d);
  });
  // A caption edited to nothing drops its row.
  EXPECT_EQ(Lines(w.Form()),
            (std::vector<std::string>{"*.a,\"\x90\x56\x82\xB5\x82\xA2 text\",\"a.spi\"",
                                      "*.c,\"C\",\"c.spi\""}));
}

// ---------------------------------------------------------------------------
// End to end

TEST(PluginManager, AnAddedPluginOpensArchivesAtOnceAndIsSavedAtClose) {
  TempDir tmp;
  const std::string other = "*.zzz,\"Other\",\"" + BinDir() + "\\axfxunsup.spi\"";
  MainWindow w({other});
  TForm1 &f = w.Form();
  RunManager(w, [&](TOptionDlg &d) {
    PluginChooser *chooser = UseChooser(d);
    chooser->Answer = BinDir() + "\\axfixture.spi";
    Click(d.SpeedButton1->Handle());
    // Row 0 is the plug-in that was there from the start. With it switched off, the filter checked
    // below can hold the added plug-in's patterns only.
    SetCheck(d, 0, false);
    PressOk(d);
  });
  EXPECT_EQ(w.OpenDialog()->Filter, "アーカイブ|*.fxa|Fixture archive|*.fxa");
  FixtureArchive a;
  a.AddMember("M", {}, 3, 3, "docs", "a.txt");
  ASSERT_TRUE(a.Write(tmp / "new.fxa"));
  w.Open(tmp / "new.fxa");
  EXPECT_EQ(TreeLines(f), (std::vector<std::string>{"new.fxa", "  docs"}));

  f.Close();
  // The saved file has one line per row, each ended by CR LF, and keeps the disabled plug-in with
  // its ",x", so it can be switched on again later.
  EXPECT_EQ(ReadFileBytes(SpiListPath()), other + ",x\r\n" + kFixtureLine + "\r\n");
  EXPECT_TRUE(TakeExceptions().empty());
}

namespace {

// These two carry the title out of the timer callback and the file name into it, as the callback
// has no parameter for either.
std::string g_chooserTitle;
std::string g_chosenFile;

// Fills the real open dialog's file name and confirms it.
void CALLBACK AnswerOpenDialog(HWND, UINT, UINT_PTR id, DWORD) {
  // The timer may fire before the open dialog is up. Then no visible window is found, the timer is
  // left running, and the next tick tries again.
  for (HWND box : ThreadWindows("#32770")) {
    if (!IsWindowVisible(box)) continue;
    // Stopped before anything else is done, so that a later tick cannot answer the dialog a second
    // time.
    KillTimer(nullptr, id);
    char title[256] = {};
    GetWindowTextA(box, title, sizeof title);
    g_chooserTitle = title;
    // The file name field is an edit (edt1) or an editable combo box (cmb13).
    HWND name = GetDlgItem(box, 0x480);
    if (!name) name = GetDlgItem(box, 0x47C);
    SetWindowTextA(name, g_chosenFile.c_str());
    // Posted, so that this callback returns to the open dialog's loop before the dialog closes.
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
    return;
  }
}

}  // namespace

TEST(PluginManager, AddThroughTheRealOpenDialog) {
  MainWindow w({});
  g_chosenFile = BinDir() + "\\axfixture.spi";
  g_chooserTitle.clear();
  RunManager(w, [&](TOptionDlg &d) {
    // Set before the click, because the click does not return until the open dialog has been
    // answered. The KillTimer after it matters only when no dialog came up; on a timer already
    // stopped it has no effect.
    UINT_PTR timer = SetTimer(nullptr, 0, 200, AnswerOpenDialog);
    Click(d.SpeedButton1->Handle());
    KillTimer(nullptr, timer);
    EXPECT_EQ(g_chooserTitle, "Susie 32bit plug-in の選択");
    EXPECT_EQ(Rows(d), std::vector<std::string>{"Fixture archive|*.fxa|axfixture.spi|on"});
    PressOk(d);
  });
  EXPECT_EQ(Lines(w.Form()), std::vector<std::string>{kFixtureLine});
}
