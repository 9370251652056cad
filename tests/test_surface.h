// A surface to draw on and read back pixel by pixel: a 32-bit top-down DIB
// section selected into a memory DC. Header only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <set>
#include <utility>

class Surface {
 public:
  // w x h pixels, all of colour `fill`.
  Surface(int w, int h, COLORREF fill = RGB(0, 0, 0)) : w_(w), h_(h) {
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    bm_ = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, reinterpret_cast<void **>(&bits_), nullptr, 0);
    if (bm_) old_ = SelectObject(dc_, bm_);
    if (Ok()) Clear(fill);
  }
  ~Surface() {
    if (old_) SelectObject(dc_, old_);
    if (bm_) DeleteObject(bm_);
    if (dc_) DeleteDC(dc_);
  }
  Surface(const Surface &) = delete;
  Surface &operator=(const Surface &) = delete;

  bool Ok() const { return dc_ && bm_ && bits_; }
  HDC Dc() const { return dc_; }
  int W() const { return w_; }
  int H() const { return h_; }
  void Clear(COLORREF c) {
    GdiFlush();
    for (int i = 0; i < w_ * h_; ++i) bits_[i] = RGB(GetBValue(c), GetGValue(c), GetRValue(c));
  }
  COLORREF At(int x, int y) const {
    GdiFlush();
    const uint32_t p = bits_[y * w_ + x];  // 0x00RRGGBB
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
  // The pixels whose colour `pred` takes.
  std::set<std::pair<int, int>> Where(const std::function<bool(COLORREF)> &pred) const {
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x)
        if (pred(At(x, y))) out.insert({x, y});
    return out;
  }

 private:
  int w_, h_;
  HDC dc_ = nullptr;
  HBITMAP bm_ = nullptr;
  HGDIOBJ old_ = nullptr;
  uint32_t *bits_ = nullptr;
};
