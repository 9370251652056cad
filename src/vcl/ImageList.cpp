// The image list: image strips loaded from resources, and single images
// drawn into bitmaps.
#include "vcl/ComCtrls.h"
#include "vcl/Handles.h"

namespace vcl {

// Cuts a bitmap resource into 16 by 16 images held in one Win32 image list, and draws single
// images from it into new bitmaps that belong to the caller. LoadStrip replaces himl_, GetBitmap
// reads it and the destructor frees it; with a null himl_, GetBitmap returns just the button-face
// background.
TImageList::~TImageList() {
  if (himl_) ImageList_Destroy(himl_);
}

void TImageList::LoadStrip(HINSTANCE inst, int resourceId) {
  TGdiObject<HBITMAP> bmp(static_cast<HBITMAP>(
      LoadImageA(inst, MAKEINTRESOURCEA(resourceId), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
  // A strip that can't be loaded leaves the former images in place, since himl_ is replaced only
  // further down.
  if (!bmp) return;
  BITMAP info;
  GetObjectA(bmp.get(), sizeof info, &info);
  // A strip 80 pixels wide holds 80 / 16 = 5 images.
  int count = info.bmWidth / 16;
  if (himl_) ImageList_Destroy(himl_);
  himl_ = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, count, 0);
  // Magenta pixels become the transparent part. The list copies the pixels, so bmp may be freed on
  // return.
  ImageList_AddMasked(himl_, bmp.get(), RGB(255, 0, 255));
}

TGdiObject<HBITMAP> TImageList::GetBitmap(int index, int bitsPerPixel) const {
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colors[256];
  } bi = {};
  bi.h.biSize = sizeof bi.h;
  bi.h.biWidth = 16;
  bi.h.biHeight = 16;
  bi.h.biPlanes = 1;
  bi.h.biBitCount = static_cast<WORD>(bitsPerPixel);
  bi.h.biCompression = BI_RGB;
  TMemoryDC dc;
  TGdiObject<HBITMAP> bmp;
  {
    TWindowDC screen(nullptr);
    if (bitsPerPixel == 8) {
      // An 8-bit bitmap needs a palette; the halftone palette covers the colours.
      TGdiObject<HPALETTE> pal(CreateHalftonePalette(screen.get()));
      PALETTEENTRY entries[256] = {};
      UINT n = GetPaletteEntries(pal.get(), 0, 256, entries);
      // Copied field by field: PALETTEENTRY starts with red, RGBQUAD with blue.
      for (UINT i = 0; i < n; ++i)
        bi.colors[i] = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
      bi.h.biClrUsed = n;
    }
    void *bits = nullptr;
    bmp.reset(CreateDIBSection(screen.get(), reinterpret_cast<BITMAPINFO *>(&bi), DIB_RGB_COLORS,
                               &bits, nullptr, 0));
    dc.reset(CreateCompatibleDC(screen.get()));
  }
  {
    // The inner scope deselects the bitmap before it is returned, so the caller can select it into
    // another DC.
    TSelectObject select(dc.get(), bmp.get());
    RECT r = {0, 0, 16, 16};
    FillRect(dc.get(), &r, GetSysColorBrush(COLOR_BTNFACE));
    if (himl_) ImageList_Draw(himl_, index, dc.get(), 0, 0, ILD_TRANSPARENT);
  }
  return bmp;
}

}  // namespace vcl
