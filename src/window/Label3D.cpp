/*
 * Draws one caption twice, shade then face, in rectangles 2 pixels apart. A caption change waits
 * for the next paint, while a new shade colour is painted directly.
 */
#include "window/Label3D.h"

using namespace vcl;

namespace {
const UINT kDrawFlags = DT_EXPANDTABS | DT_WORDBREAK;
}

TLabel3D::TLabel3D(TWinControl *parent) : TCustomControl(parent, "") {
  SetBounds(Left(), Top(), 96, 24);
  Font().SetColor(clWhite);
  shadeColor_ = clBlack;
}

void TLabel3D::SetShadeColor(TColor color) {
  shadeColor_ = color;
  TWindowDC dc(hwnd_);
  if (dc) PaintTo(dc.get());
}

void TLabel3D::Paint() {
  RECT r;
  GetClientRect(hwnd_, &r);
  InflateRect(&r, -2, -2);
  // A 100 x 20 client area shrinks to (2,2)-(98,18); the shade uses (4,4)-(100,20).
  OffsetRect(&r, 2, 2);
  const std::string text = Caption();
  Canvas->SetBrushClear();
  // The shade first, so the face covers it where the two overlap.
  Canvas->SetFont(Font());
  Canvas->SetFontColor(shadeColor_);
  DrawTextA(Canvas->Handle(), text.c_str(), -1, &r, kDrawFlags);
  // Setting the font again replaces the shade colour with the face's own.
  Canvas->SetFont(Font());
  OffsetRect(&r, -2, -2);
  DrawTextA(Canvas->Handle(), text.c_str(), -1, &r, kDrawFlags);
}

void TLabel3D::TextChanged() { Invalidate(); }
