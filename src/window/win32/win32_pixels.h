#pragma once
// The skin core's pixels and masks in GDI's forms: premultiplied 32-bit DIB sections (the word
// layout of RgbaImage, 0xAARRGGBB, is the DIB's BGRA in memory) and regions.
// clang-format off
#include <windows.h>
// clang-format on

#include "skin/pixel_mask.h"
#include "skin/rgba_image.h"

namespace oak::win32 {

// A top-down 32-bit DIB section holding the picture premultiplied, as UpdateLayeredWindow and
// AlphaBlend take it; null for an empty picture. The caller deletes it.
HBITMAP PremultipliedBitmap(const RgbaImage& picture);

// Draws the picture at (x, y) onto dc, blended by its alpha (source over). Opaque pictures are
// copied.
void DrawPicture(HDC dc, int x, int y, const RgbaImage& picture);

// The mask as a region, one rectangle per run. The caller owns it (or hands it to SetWindowRgn).
HRGN RegionOf(const PixelMask& mask);

}  // namespace oak::win32
