/*
 * Implements a standard push button that takes part in the form's default-button handling, and a
 * flat button that paints itself and leaves the focus alone. A TButton click arrives as a
 * BN_CLICKED command and goes through Command to Click. TSpeedButton gets the raw mouse messages,
 * keeps the press in click_ and the hover in hot_, and Paint draws from these two, so a change to
 * either must be followed by an invalidation.
 */
#include "vcl/Buttons.h"

#include <commctrl.h>

#include <vector>

namespace vcl {

// "Open|Opens an archive" gives "Open"; a hint without a bar is returned whole.
std::string GetShortHint(const std::string &hint) {
  // 0x7C is also the second byte of many Shift-JIS characters (ポ, 表...).
  size_t bar = FindSingleByte(hint, '|');
  return bar == std::string::npos ? hint : hint.substr(0, bar);
}

// ---------------------------------------------------------------------------
// TButton

TButton::TButton(TWinControl *parent, const std::string &caption, int id) {
  CreateChild(parent, "BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, caption.c_str());
  // SetDefault and FormDefaultButton name the button by this id, so it has to be set before either
  // is used.
  SetWindowLongPtrA(hwnd_, GWLP_ID, id);
}

void TButton::SetDefault(bool on) {
  default_ = on;
  // With a parent that is not a form only the flag and the look change.
  if (auto *form = dynamic_cast<TForm *>(parent_)) {
    if (on)
      form->SetDefaultButton(Id());
    else if (FormDefaultButton() == hwnd_)
      form->SetDefaultButton(0);
  }
  // A focused button keeps the default look even when the flag is taken away.
  SetDefLook(hwnd_, on || Focused());
}

HWND TButton::FormDefaultButton() const {
  if (!parent_) return nullptr;
  LRESULT r = SendMessageA(parent_->Handle(), DM_GETDEFID, 0, 0);
  // The low word is an id only when the high word says DC_HASDEFID; otherwise there is no default
  // button and callers get nullptr.
  return HIWORD(r) == DC_HASDEFID ? GetDlgItem(parent_->Handle(), LOWORD(r)) : nullptr;
}

void TButton::SetDefLook(HWND button, bool on) {
  if (button) SendMessageA(button, BM_SETSTYLE, on ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

void TButton::Click() {
  // The result goes to the top-level form, so the button may sit in a nested parent, and it is set
  // before OnClick runs.
  if (ModalResult != mrNone) {
    HWND root = GetAncestor(hwnd_, GA_ROOT);
    if (auto *form = dynamic_cast<TForm *>(FromHandle(root))) form->SetModalResult(ModalResult);
  }
  if (OnClick) OnClick(this);
}

bool TButton::Command(WORD code, WORD) {
  if (code != BN_CLICKED) return false;
  Click();
  return true;
}

bool TButton::WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) {
  // The focused button looks like, and answers Enter as, the default button;
  // the form's own default button gets its look back when the focus leaves.
  if (msg == WM_SETFOCUS) {
    // The form's default button loses its look before this one gains it, so the two do not show it
    // together.
    HWND def = FormDefaultButton();
    if (def && def != hwnd_) SetDefLook(def, false);
    SetDefLook(hwnd_, true);
  } else if (msg == WM_KILLFOCUS) {
    // The default button itself keeps its look when it loses the focus.
    if (!default_) SetDefLook(hwnd_, false);
    HWND def = FormDefaultButton();
    // For WM_KILLFOCUS wp is the window gaining the focus, or null.
    HWND next = reinterpret_cast<HWND>(wp);
    bool nextIsButton = false;
    if (next) {
      if (auto *b = dynamic_cast<TButton *>(FromHandle(next))) nextIsButton = b != this;
    }
    // When another TButton gains the focus, its own WM_SETFOCUS takes over the look, so giving it
    // back to the default button here would only make it flicker.
    if (def && def != hwnd_ && !nextIsButton) SetDefLook(def, true);
  }
  return TWinControl::WndProc(msg, wp, lp, result);
}

// ---------------------------------------------------------------------------
// TSpeedButton

TSpeedButton::TSpeedButton(TWinControl *parent) {
  CreateChild(parent, ChildWindowClass("TArclumeSpeedButton"), 0, 0);
  // The tooltip belongs to the top-level window, so it shows above it; it
  // watches the button's mouse messages itself (TTF_SUBCLASS).
  tooltip_ = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr,
                             WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, GetAncestor(parent->Handle(), GA_ROOT),
                             nullptr, Application->Instance(), nullptr);
  // Without a tooltip window the button still works; the methods that use tooltip_ test it first.
  if (tooltip_) {
    TTTOOLINFOA ti = {};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = parent->Handle();
    // hwnd and uId together identify the tool: SetHint and TooltipText must fill in the same pair
    // to reach it.
    ti.uId = reinterpret_cast<UINT_PTR>(hwnd_);
    ti.lpszText = const_cast<char *>(tipText_.c_str());
    SendMessageA(tooltip_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
  }
}

TSpeedButton::~TSpeedButton() {
  // The tooltip is a popup owned by the top-level window, not a child of the button, so it does
  // not go away with the button's window.
  if (tooltip_) DestroyWindow(tooltip_);
}

void TSpeedButton::SetHint(const std::string &hint) {
  hint_ = hint;
  // hint_ keeps the full text; the tooltip gets only the part before the bar.
  tipText_ = GetShortHint(hint);
  if (!tooltip_) return;
  TTTOOLINFOA ti = {};
  ti.cbSize = sizeof ti;
  ti.hwnd = parent_->Handle();
  ti.uId = reinterpret_cast<UINT_PTR>(hwnd_);
  ti.lpszText = const_cast<char *>(tipText_.c_str());
  SendMessageA(tooltip_, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&ti));
}

std::string TSpeedButton::TooltipText() const {
  if (!tooltip_) return std::string();
  std::vector<char> buf(1024, '\0');
  TTTOOLINFOA ti = {};
  ti.cbSize = sizeof ti;
  ti.hwnd = parent_->Handle();
  ti.uId = reinterpret_cast<UINT_PTR>(hwnd_);
  ti.lpszText = buf.data();
  SendMessageA(tooltip_, TTM_GETTEXTA, buf.size(), reinterpret_cast<LPARAM>(&ti));
  return buf.data();
}

void TSpeedButton::SetGlyph(TGdiObject<HBITMAP> glyph) {
  glyph_ = std::move(glyph);
  InvalidateRect(hwnd_, nullptr, TRUE);
}

void TSpeedButton::Click() {
  if (OnClick) OnClick(this);
}

void TSpeedButton::SetHot(bool on) {
  // Mouse moves call this again and again; without the test each one would cause a repaint.
  if (hot_ == on) return;
  hot_ = on;
  InvalidateRect(hwnd_, nullptr, TRUE);
}

void TSpeedButton::Paint() {
  TPaintDC paint(hwnd_);
  const HDC dc = paint.get();
  RECT r;
  GetClientRect(hwnd_, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  // Flat: the frame shows only under the mouse; sunk while pressed on it.
  const bool down = click_.Pressed() && hot_;
  if (down)
    DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
  else if (hot_)
    DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT);
  if (glyph_) {
    BITMAP bm = {};
    GetObjectA(glyph_.get(), sizeof bm, &bm);
    // A 16-pixel glyph in a button 22 wide starts at x = 3, or at 4 while down, which makes it
    // seem to sink.
    int x = (r.right - bm.bmWidth) / 2 + (down ? 1 : 0);
    int y = (r.bottom - bm.bmHeight) / 2 + (down ? 1 : 0);
    TMemoryDC mem(CreateCompatibleDC(dc));
    // Declared after mem, so it is destroyed before the DC it refers to.
    TSelectObject select(mem.get(), glyph_.get());
    BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem.get(), 0, 0, SRCCOPY);
  }
}

bool TSpeedButton::WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) {
  switch (msg) {
    case WM_PAINT:
      Paint();
      *result = 0;
      return true;
    case WM_ERASEBKGND:
      *result = 1;  // WM_PAINT fills everything
      return true;
    case WM_LBUTTONDOWN:
    // The second press of a quick pair can arrive as a double click; treated as a press, it is not
    // lost.
    case WM_LBUTTONDBLCLK:
      // No SetFocus: the focus stays where it was.
      click_.Feed(hwnd_, msg, lp);
      SetHot(true);
      InvalidateRect(hwnd_, nullptr, TRUE);
      *result = 0;
      return true;
    case WM_MOUSEMOVE: {
      // TrackMouseEvent asks for a single WM_MOUSELEAVE, so tracking_ is cleared there and the
      // request made again on the next move.
      if (!tracking_) {
        TRACKMOUSEEVENT tme = {sizeof tme, TME_LEAVE, hwnd_, 0};
        tracking_ = TrackMouseEvent(&tme) != 0;
      }
      RECT r;
      GetClientRect(hwnd_, &r);
      // The casts keep the sign: left of the button x can be -1, which LOWORD alone would turn
      // into 65535.
      POINT p = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      SetHot(PtInRect(&r, p) != 0);
      *result = 0;
      return true;
    }
    case WM_MOUSELEAVE:
      tracking_ = false;
      // During a press the hover state is left to WM_MOUSEMOVE.
      if (!click_.Pressed()) SetHot(false);
      *result = 0;
      return true;
    case WM_LBUTTONUP: {
      // A release whose press did not begin here is no click.
      if (!click_.Pressed()) return false;
      // The capture is released first: the click may open a modal window.
      const bool clicked = click_.Feed(hwnd_, msg, lp);
      SetHot(clicked);
      InvalidateRect(hwnd_, nullptr, TRUE);
      // Runs last, once the state is settled and the repaint requested.
      if (clicked) Click();
      *result = 0;
      return true;
    }
    case WM_CAPTURECHANGED:
      // The capture can go without a button-up, so click_ is told and the frame redrawn.
      click_.Feed(hwnd_, msg, lp);
      InvalidateRect(hwnd_, nullptr, TRUE);
      return false;
    default:
      return TWinControl::WndProc(msg, wp, lp, result);
  }
}

}  // namespace vcl
