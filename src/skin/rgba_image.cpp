/*
 * Clips rectangles, builds and copies pictures, and does the integer arithmetic of blending, in
 * which BlendOverOpaque builds on Premultiply and both build on ByteMul.
 */
#include "skin/rgba_image.h"

#include <algorithm>

namespace oak {

PixelRect PixelRect::Intersected(const PixelRect& other) const {
  const int left = std::max(x, other.x);
  const int top = std::max(y, other.y);
  const int right = std::min(Right(), other.Right());
  const int bottom = std::min(Bottom(), other.Bottom());
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

RgbaImage::RgbaImage(int width, int height, Pixel fill, bool hasAlpha)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), hasAlpha_(hasAlpha) {
  // A picture without area becomes 0 x 0, so 0 x 5 and 7 x 0 compare equal.
  if (width_ == 0 || height_ == 0) width_ = height_ = 0;
  pixels_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), fill);
}

RgbaImage RgbaImage::Copy(const PixelRect& rect) const {
  const PixelRect inside = rect.Intersected(Rect());
  RgbaImage part(inside.width, inside.height, 0, hasAlpha_);
  for (int y = 0; y < inside.height; ++y) {
    const Pixel* from = Row(inside.y + y) + inside.x;
    std::copy(from, from + inside.width, part.Row(y));
  }
  return part;
}

RgbaImage RgbaImage::Opaque() const {
  RgbaImage opaque = *this;
  for (Pixel& p : opaque.pixels_) p |= 0xFF000000u;
  opaque.hasAlpha_ = false;
  return opaque;
}

Pixel ByteMul(Pixel p, uint32_t a) {
  // Scales red and blue in one multiplication: with a at most 255 each product fits its 16 bits.
  // For byte 200 and a = 128, (25600 + 100 + 128) >> 8 = 100.
  uint32_t t = (p & 0xFF00FFu) * a;
  t = (t + ((t >> 8) & 0xFF00FFu) + 0x800080u) >> 8;
  t &= 0xFF00FFu;
  uint32_t u = ((p >> 8) & 0xFF00FFu) * a;
  u = u + ((u >> 8) & 0xFF00FFu) + 0x800080u;
  // Alpha and green were shifted down beforehand, so their results already sit in their final
  // bytes.
  u &= 0xFF00FF00u;
  return u | t;
}

Pixel Premultiply(Pixel p) {
  const uint32_t a = AlphaOf(p);
  // ByteMul scales the alpha byte too (128 would become 64), so the original is put back.
  return (ByteMul(p, a) & 0x00FFFFFFu) | a << 24;
}

Pixel BlendOverOpaque(Pixel below, Pixel top) {
  const uint32_t a = AlphaOf(top);
  if (a == 255) return top;
  if (a == 0) return below;
  const Pixel source = Premultiply(top);
  // No byte carries into the next: source bytes are at most a, the scaled ones at most 255 - a.
  return (source + ByteMul(below, 255 - a)) | 0xFF000000u;
}

}  // namespace oak
