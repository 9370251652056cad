// Colours, fonts and a canvas, and the small controls that draw themselves
// on it: the custom-control base, the label and the image.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "vcl/Forms.h"
#include "vcl/Handles.h"

namespace vcl {

// ---------------------------------------------------------------------------
// Colours

// An RGB value (0x00BBGGRR), or with the top byte 0xFF a system colour index
// in the low byte, so that it follows the user's colour scheme.
using TColor = uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBtnFace = 0xFF000000u | COLOR_BTNFACE;
constexpr TColor clBtnText = 0xFF000000u | COLOR_BTNTEXT;

COLORREF ColorToRGB(TColor color);

// ---------------------------------------------------------------------------
// Fonts

// A font description and the GDI font made from it. The handle is created on
// first use and remade after a change of name, height, weight or character
// set; the object owns it.
class TFont {
 public:
  // The forms' own font: "MS UI Gothic", 12 pixels, Shift-JIS, regular,
  // button text colour.
  TFont();
  ~TFont();
  TFont(const TFont &) = delete;
  TFont &operator=(const TFont &) = delete;

  // Takes every property of `other` (not its handle).
  void Assign(const TFont &other);

  const std::string &Name() const { return name_; }
  void SetName(const std::string &name);
  // Character height in pixels (internal leading excluded).
  int Height() const { return height_; }
  void SetHeight(int pixels);
  bool Bold() const { return bold_; }
  void SetBold(bool on);
  BYTE Charset() const { return charset_; }
  void SetCharset(BYTE charset);
  TColor Color() const { return color_; }
  void SetColor(TColor color);

  HFONT Handle() const;

  // Called after every change; the owning control repaints.
  std::function<void()> OnChange;

 private:
  void Changed(bool shape);

  std::string name_;
  int height_;
  bool bold_ = false;
  BYTE charset_ = SHIFTJIS_CHARSET;
  TColor color_ = clBtnText;
  mutable TGdiObject<HFONT> handle_;
};

// ---------------------------------------------------------------------------
// Canvas

// Drawing on a device context it does not own. Whatever it selects or sets
// is undone when the canvas goes.
class TCanvas {
 public:
  explicit TCanvas(HDC dc);
  ~TCanvas();
  TCanvas(const TCanvas &) = delete;
  TCanvas &operator=(const TCanvas &) = delete;

  HDC Handle() const { return dc_; }
  // Selects the font and takes its colour for text.
  void SetFont(const TFont &font);
  void SetFontColor(TColor color);
  // Text and patterns leave the background as it is.
  void SetBrushClear();
  void FillRect(const RECT &r, TColor color);

 private:
  HDC dc_;  // not owned
  int saved_;
};

// ---------------------------------------------------------------------------
// Clicks

// A click as the form library counts one: the left button pressed over a
// window and released over the same window. The window holds the mouse in
// between, so a release elsewhere is seen and is no click.
class TClickTracker {
 public:
  // Feeds one message of `hwnd`; true when it completes a click.
  bool Feed(HWND hwnd, UINT msg, LPARAM lp);
  // The button went down on the window and is still down.
  bool Pressed() const { return pressed_; }

 private:
  bool pressed_ = false;
};

// ---------------------------------------------------------------------------
// Controls

// A child window that paints itself on a canvas. Its background is erased
// with Color; Paint draws the rest.
class TCustomControl : public TWinControl {
 public:
  std::string Caption() const { return Text(); }
  void SetCaption(const std::string &s) { SetText(s); }

  TColor Color() const { return color_; }
  void SetColor(TColor color);
  TFont &Font() { return font_; }
  const TFont &Font() const { return font_; }

  void Invalidate();
  // Paints the client area into `dc`, as WM_PAINT does, without erasing.
  void PaintTo(HDC dc);

  TNotifyEvent OnClick;

 protected:
  TCustomControl(TWinControl *parent, const std::string &caption);

  // Draws the control on Canvas (valid only while Paint runs).
  virtual void Paint() = 0;
  // The caption has changed (already stored in the window). Nothing by
  // default: a control whose picture shows its caption repaints.
  virtual void TextChanged();
  virtual void Click();

  bool WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) override;

  TCanvas *Canvas = nullptr;  // not owned; set while Paint runs

 private:
  TColor color_ = clBtnFace;
  TFont font_;
  TClickTracker click_;
};

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// A line of text in the parent's font. With AutoSize (the default) a new
// caption resizes the label to its text, keeping the edge it is aligned to.
class TLabel : public TCustomControl {
 public:
  TLabel(TWinControl *parent, const std::string &caption);

  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment a);
  bool AutoSize = true;

 protected:
  void Paint() override;
  void TextChanged() override;

 private:
  UINT DrawFlags() const;
  TAlignment alignment_ = taLeftJustify;
};

// A picture at the top-left corner of the control, drawn at its own size.
class TImage : public TCustomControl {
 public:
  explicit TImage(TWinControl *parent);
  ~TImage() override;

  // Takes ownership of the icon (nullptr clears the picture).
  void SetIcon(HICON icon);
  HICON Icon() const { return icon_.get(); }

 protected:
  void Paint() override;

 private:
  TIcon icon_;
};

}  // namespace vcl
