/*
 * Fonts, a canvas that restores its device context, and click detection, put together into
 * controls that draw themselves. Messages reach TCustomControl::WndProc, which wraps the device
 * context in a TCanvas, publishes it through Canvas while Paint runs, and passes mouse messages to
 * the click tracker. A font change calls OnChange, which invalidates the control, so the next
 * paint asks for the handle again and gets a rebuilt one if the shape changed. Label and image
 * supply Paint; the label also measures itself again when its text changes.
 */
#include "vcl/StdCtrls.h"

#include <commctrl.h>
#include <windowsx.h>

#include "vcl/Handles.h"

namespace vcl {

COLORREF ColorToRGB(TColor color) {
  // clBtnFace is 0xFF00000F, so index 15 is looked up. The lookup happens at each call, so the
  // next paint sees a changed scheme.
  if ((color & 0xFF000000u) == 0xFF000000u) return GetSysColor(static_cast<int>(color & 0xFF));
  return color & 0x00FFFFFFu;
}

// ---------------------------------------------------------------------------
// TFont

TFont::TFont() : name_("MS UI Gothic"), height_(12) {}

TFont::~TFont() = default;

// OnChange is left alone: the listener belongs to the control, not to the font's description.
// Writing the fields directly gives one notification instead of five.
void TFont::Assign(const TFont &other) {
  if (&other == this) return;
  name_ = other.name_;
  height_ = other.height_;
  bold_ = other.bold_;
  charset_ = other.charset_;
  color_ = other.color_;
  Changed(true);
}

void TFont::SetName(const std::string &name) {
  name_ = name;
  Changed(true);
}

void TFont::SetHeight(int pixels) {
  height_ = pixels;
  Changed(true);
}

void TFont::SetBold(bool on) {
  bold_ = on;
  Changed(true);
}

void TFont::SetCharset(BYTE charset) {
  charset_ = charset;
  Changed(true);
}

void TFont::SetColor(TColor color) {
  color_ = color;
  Changed(false);
}

// Colour is no part of an HFONT; the canvas sets it when drawing, so SetColor passes false and
// keeps the handle. The reset comes before OnChange so that a listener calling Handle() gets the
// new shape.
void TFont::Changed(bool shape) {
  if (shape) handle_.reset();
  if (OnChange) OnChange();
}

// The caller borrows the handle: the next change of shape drops it, so fetch it again for each
// drawing rather than storing it.
HFONT TFont::Handle() const {
  if (!handle_) {
    // A negative height asks for the character height, not the cell height.
    handle_.reset(CreateFontA(-height_, 0, 0, 0, bold_ ? FW_BOLD : FW_NORMAL, 0, 0, 0, charset_,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                              DEFAULT_PITCH | FF_DONTCARE, name_.c_str()));
  }
  return handle_.get();
}

// ---------------------------------------------------------------------------
// TCanvas

TCanvas::TCanvas(HDC dc) : dc_(dc), saved_(SaveDC(dc)) {}

// This also deselects the TFont's handle, which GDI needs before that font can be deleted. The
// canvas must therefore go before its device context does.
TCanvas::~TCanvas() { RestoreDC(dc_, saved_); }

void TCanvas::SetFont(const TFont &font) {
  SelectObject(dc_, font.Handle());
  SetFontColor(font.Color());
}

void TCanvas::SetFontColor(TColor color) { SetTextColor(dc_, ColorToRGB(color)); }

void TCanvas::SetBrushClear() { SetBkMode(dc_, TRANSPARENT); }

void TCanvas::FillRect(const RECT &r, TColor color) {
  TGdiObject<HBRUSH> brush(CreateSolidBrush(ColorToRGB(color)));
  ::FillRect(dc_, &r, brush.get());
}

// ---------------------------------------------------------------------------
// TClickTracker

bool TClickTracker::Feed(HWND hwnd, UINT msg, LPARAM lp) {
  switch (msg) {
    case WM_LBUTTONDOWN:
    // In a window class with CS_DBLCLKS the second press arrives as this message, so a quick
    // double press counts as two clicks.
    case WM_LBUTTONDBLCLK:
      pressed_ = true;
      SetCapture(hwnd);
      return false;
    case WM_LBUTTONUP: {
      if (!pressed_) return false;
      pressed_ = false;
      // ReleaseCapture sends WM_CAPTURECHANGED before it returns, so Feed is entered again here,
      // with pressed_ already false.
      if (GetCapture() == hwnd) ReleaseCapture();
      RECT r;
      GetClientRect(hwnd, &r);
      // The macros keep the sign: under capture, a release 5 pixels left of the window gives x =
      // -5. PtInRect leaves out the right and bottom edges, so in a client area 80 wide x = 79 is
      // a click and x = 80 is not.
      POINT p = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      return PtInRect(&r, p) != 0;
    }
    case WM_CAPTURECHANGED:
      // Someone else took the mouse: the press no longer counts.
      if (reinterpret_cast<HWND>(lp) != hwnd) pressed_ = false;
      return false;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// TCustomControl

TCustomControl::TCustomControl(TWinControl *parent, const std::string &caption) {
  // Virtual calls made while this constructor runs do not reach the derived class, so a label does
  // not size itself to its first caption here.
  CreateChild(parent, ChildWindowClass("TArclumeControl"), 0, 0, caption.c_str());
  font_.OnChange = [this] { Invalidate(); };
}

void TCustomControl::SetColor(TColor color) {
  color_ = color;
  Invalidate();
}

// TRUE asks for an erase as well; a label draws its text transparently, and the old text would
// otherwise show through.
void TCustomControl::Invalidate() { InvalidateRect(hwnd_, nullptr, TRUE); }

void TCustomControl::PaintTo(HDC dc) {
  // Declared after the canvas, so it runs first and Canvas is null before the object it pointed at
  // is destroyed.
  TCanvas canvas(dc);
  // Canvas points at a local: cleared on every way out of Paint.
  Finally reset([this] { Canvas = nullptr; });
  Canvas = &canvas;
  Paint();
}

void TCustomControl::TextChanged() {}

void TCustomControl::Click() {
  if (OnClick) OnClick(this);
}

bool TCustomControl::WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) {
  switch (msg) {
    case WM_PAINT: {
      TPaintDC dc(hwnd_);
      PaintTo(dc.get());
      *result = 0;
      return true;
    }
    // The sender supplies and keeps the device context in wp, so no paint DC is opened here.
    case WM_PRINTCLIENT:
      PaintTo(reinterpret_cast<HDC>(wp));
      *result = 0;
      return true;
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(hwnd_, &r);
      TCanvas canvas(reinterpret_cast<HDC>(wp));
      canvas.FillRect(r, color_);
      *result = 1;
      return true;
    }
    case WM_SETTEXT:
      // The window stores the text first, so the handler sees the new one.
      *result = CallClassProc(msg, wp, lp);
      TextChanged();
      return true;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      // Returns false even after a click, leaving *result unset.
      if (click_.Feed(hwnd_, msg, lp)) Click();
      return false;
    default:
      return TWinControl::WndProc(msg, wp, lp, result);
  }
}

// ---------------------------------------------------------------------------
// TLabel

TLabel::TLabel(TWinControl *parent, const std::string &caption) : TCustomControl(parent, caption) {}

void TLabel::SetAlignment(TAlignment a) {
  alignment_ = a;
  Invalidate();
}

UINT TLabel::DrawFlags() const {
  // Left alignment needs no flag of its own, as DT_LEFT is 0. DT_NOPREFIX shows "&" as a plain
  // character.
  UINT flags = DT_EXPANDTABS | DT_NOPREFIX;
  if (alignment_ == taRightJustify) flags |= DT_RIGHT;
  if (alignment_ == taCenter) flags |= DT_CENTER;
  return flags;
}

void TLabel::Paint() {
  RECT r;
  GetClientRect(hwnd_, &r);
  Canvas->SetFont(Font());
  Canvas->SetBrushClear();
  std::string text = Caption();
  DrawTextA(Canvas->Handle(), text.c_str(), -1, &r, DrawFlags());
}

void TLabel::TextChanged() {
  if (AutoSize) {
    std::string text = Caption();
    RECT r = {0, 0, 0, 0};
    {
      // Measuring needs the label's font selected, or the size would be that of the DC's current
      // font. The block ends before SetBounds, canvas first and DC second.
      TWindowDC dc(hwnd_);
      TCanvas canvas(dc.get());
      canvas.SetFont(Font());
      // DT_CALCRECT only grows r and draws nothing. The tab and prefix flags must match DrawFlags,
      // or the measured size would differ from the painted one.
      DrawTextA(dc.get(), text.c_str(), -1, &r, DT_CALCRECT | DT_EXPANDTABS | DT_NOPREFIX);
    }
    // With Left 100, Width 80 and a new text 50 wide, a right-aligned label moves to 130 and its
    // right edge stays at 180.
    int left = Left();
    // A right-aligned label keeps its right edge, the others their left.
    if (alignment_ == taRightJustify) left += Width() - r.right;
    SetBounds(left, Top(), r.right, r.bottom);
  }
  Invalidate();
}

// ---------------------------------------------------------------------------
// TImage

TImage::TImage(TWinControl *parent) : TCustomControl(parent, "") {}

TImage::~TImage() = default;

void TImage::SetIcon(HICON icon) {
  icon_.reset(icon);
  Invalidate();
}

void TImage::Paint() {
  // Zero sizes with no DI_DEFAULTSIZE: the icon's own size.
  if (icon_) DrawIconEx(Canvas->Handle(), 0, 0, icon_.get(), 0, 0, 0, nullptr, DI_NORMAL);
}

}  // namespace vcl
