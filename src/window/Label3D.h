// A caption drawn with a shade: the face 2 pixels inside the top-left corner,
// the same text in the shade colour 2 pixels further right and down,
// beneath it.
#pragma once

#include "vcl/StdCtrls.h"

class TLabel3D : public vcl::TCustomControl {
 public:
  // 96 x 24, white text on a black shade.
  explicit TLabel3D(vcl::TWinControl *parent);

  vcl::TColor ShadeColor() const { return shadeColor_; }
  // Stores the colour and repaints at once, not at the next WM_PAINT.
  void SetShadeColor(vcl::TColor color);

 protected:
  void Paint() override;
  void TextChanged() override;

 private:
  vcl::TColor shadeColor_ = vcl::clBlack;
};
