#pragma once
// The skin core's pixels and masks in GDI's forms: premultiplied 32-bit DIB sections (the word
// layout of RgbaImage, 0xAARRGGBB, is the DIB's BGRA in memory) and regions.
// clang-format off
#include <windows.h>
// clang-format on

#include "skin/pixel_mask.h"
#include "skin/rgba_image.h"

namespace oak::win32 {

// A top-down 32-bit DIB section holding the picture's words as they are (a premultiplied
// picture stays so); null for an empty picture. The caller deletes it.
HBITMAP BitmapOf(const RgbaImage& picture);

// Gives a layered window the premultiplied picture of a bitmap of that size, blended by its
// alpha per pixel (UpdateLayeredWindow); the window keeps its place.
void PutLayeredPicture(HWND window, HBITMAP bitmap, SIZE size);

// A top-down 32-bit DIB section holding the picture premultiplied, as UpdateLayeredWindow and
// AlphaBlend take it; null for an empty picture. The caller deletes it.
HBITMAP PremultipliedBitmap(const RgbaImage& picture);

// A picture made ready for GDI once, to be drawn as often as its control is painted: its
// premultiplied DIB section. Drawn at (x, y) onto a DC, it is blended by its alpha (source over);
// an opaque picture is copied.
class GdiPicture {
 public:
  explicit GdiPicture(const RgbaImage& picture);
  ~GdiPicture();
  GdiPicture(const GdiPicture&) = delete;
  GdiPicture& operator=(const GdiPicture&) = delete;

  void Draw(HDC dc, int x, int y) const;

 private:
  HBITMAP bitmap_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  bool alpha_ = false;
};

// The mask as a region, one rectangle per run. The caller owns it (or hands it to SetWindowRgn).
HRGN RegionOf(const PixelMask& mask);

}  // namespace oak::win32
