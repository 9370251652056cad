// Buttons: the push button of a dialog and the flat speed button of a
// button bar.
#pragma once

#include <windows.h>

#include <string>

#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace vcl {

// A push button. Clicking it hands its ModalResult to its form (ending a
// modal loop) before OnClick runs.
//
// The form's dialog keys find buttons by id: Esc presses the button whose id
// is IDCANCEL, Enter the default button, or the push button that has the
// focus (it takes the default look while focused, as in a dialog box).
class TButton : public TWinControl {
 public:
  TButton(TWinControl *parent, const std::string &caption, int id);

  int Id() const { return GetDlgCtrlID(hwnd_); }
  bool Default() const { return default_; }
  // Makes this the button Enter presses wherever else the focus is.
  void SetDefault(bool on);

  int ModalResult = mrNone;
  TNotifyEvent OnClick;

  // What a click does.
  void Click();
  bool Command(WORD code, WORD id) override;

 protected:
  bool WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) override;

 private:
  void SetDefLook(HWND button, bool on);
  HWND FormDefaultButton() const;
  bool default_ = false;
};

// A flat button with a 16 x 16 glyph and a tooltip; it never takes the focus.
class TSpeedButton : public TWinControl {
 public:
  explicit TSpeedButton(TWinControl *parent);
  ~TSpeedButton() override;

  // "short text|long text": the tooltip shows the short text, whether or not
  // the form shows hints.
  const std::string &Hint() const { return hint_; }
  void SetHint(const std::string &hint);
  // The text the tooltip control holds.
  std::string TooltipText() const;

  // The bitmap drawn as it is (its background should be the button face
  // colour); the button owns it from here, and frees the one it had.
  void SetGlyph(TGdiObject<HBITMAP> glyph);
  HBITMAP Glyph() const { return glyph_.get(); }

  TNotifyEvent OnClick;
  void Click();

 protected:
  bool WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) override;

 private:
  void Paint();
  void SetHot(bool on);
  HWND tooltip_ = nullptr;  // owned
  TGdiObject<HBITMAP> glyph_;
  std::string hint_;
  std::string tipText_;  // the tooltip keeps a pointer to it
  bool hot_ = false;     // the mouse is over the button
  TClickTracker click_;
  bool tracking_ = false;  // WM_MOUSELEAVE has been asked for
};

// The text of a hint before its first "|" (all of it when there is none).
std::string GetShortHint(const std::string &hint);

}  // namespace vcl
