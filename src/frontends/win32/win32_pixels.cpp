/*
 * Turns the skin core's pictures and masks into GDI bitmaps and regions and draws them. Pixels
 * pass through a premultiplying step where alpha blending needs it, then into a DIB section, which
 * GdiPicture keeps for repeated draws. Each draw selects the bitmap into a temporary memory DC and
 * puts the former one back before deleting that DC, so the bitmap is free for its owner to delete.
 */
#include "frontends/win32/win32_pixels.h"

#include <vector>

namespace oak::win32 {

HBITMAP BitmapOf(const RgbaImage& picture) {
  if (picture.IsNull()) return nullptr;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = picture.Width();
  info.bmiHeader.biHeight = -picture.Height();  // top-down, as RgbaImage's rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // A failed creation also comes back as null, so null does not prove that the picture was empty.
  if (!bitmap || !bits) return bitmap;
  const std::vector<Pixel>& pixels = picture.Pixels();
  // One copy covers all rows, because 32-bit rows need no padding: a width of 3 takes 12 bytes,
  // already a multiple of four.
  std::copy(pixels.begin(), pixels.end(), static_cast<Pixel*>(bits));
  GdiFlush();
  return bitmap;
}

HBITMAP PremultipliedBitmap(const RgbaImage& picture) {
  return BitmapOf(PremultipliedPicture(picture));
}

void PutLayeredPicture(HWND window, HBITMAP bitmap, SIZE size) {
  HDC screen = GetDC(nullptr);
  HDC source = CreateCompatibleDC(screen);
  HGDIOBJ previous = SelectObject(source, bitmap);
  POINT origin{0, 0};
  // The constant alpha of 255 leaves the pixels' own alpha as the sole weight.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  UpdateLayeredWindow(window, screen, nullptr, &size, source, &origin, 0, &blend, ULW_ALPHA);
  SelectObject(source, previous);
  DeleteDC(source);
  ReleaseDC(nullptr, screen);
}

GdiPicture::GdiPicture(const RgbaImage& picture)
    : bitmap_(PremultipliedBitmap(picture)),
      width_(picture.Width()),
      height_(picture.Height()),
      alpha_(picture.HasAlpha()) {}

GdiPicture::~GdiPicture() {
  if (bitmap_) DeleteObject(bitmap_);
}

void GdiPicture::Draw(HDC dc, int x, int y) const {
  if (!bitmap_) return;
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ previous = SelectObject(source, bitmap_);
  if (alpha_) {
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    AlphaBlend(dc, x, y, width_, height_, source, 0, 0, width_, height_, blend);
  } else {
    BitBlt(dc, x, y, width_, height_, source, 0, 0, SRCCOPY);
  }
  SelectObject(source, previous);
  DeleteDC(source);
}

HRGN RegionOf(const PixelMask& mask) {
  const std::vector<PixelRect> runs = mask.Runs();
  // RGNDATA is a header with its rectangles directly behind it. Two runs take 32 + 2 * 16 = 64
  // bytes.
  std::vector<uint8_t> storage(sizeof(RGNDATAHEADER) + runs.size() * sizeof(RECT));
  auto* data = reinterpret_cast<RGNDATA*>(storage.data());
  data->rdh.dwSize = sizeof(RGNDATAHEADER);
  data->rdh.iType = RDH_RECTANGLES;
  data->rdh.nCount = static_cast<DWORD>(runs.size());
  data->rdh.nRgnSize = static_cast<DWORD>(runs.size() * sizeof(RECT));
  data->rdh.rcBound = RECT{0, 0, mask.Width(), mask.Height()};
  auto* rects = reinterpret_cast<RECT*>(data->Buffer);
  for (size_t i = 0; i < runs.size(); ++i)
    rects[i] = RECT{runs[i].x, runs[i].y, runs[i].Right(), runs[i].Bottom()};
  // The region keeps its own copy of the rectangles, so the storage may go at return.
  return ExtCreateRegion(nullptr, static_cast<DWORD>(storage.size()), data);
}

}  // namespace oak::win32
