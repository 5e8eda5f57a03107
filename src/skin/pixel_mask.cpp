/*
 * Holds one byte per pixel, 0 or 1, row after row without padding, and edits that set by
 * rectangles and by the transparent pixels of pictures. Each edit first cuts its area to the mask,
 * because Index does no bounds check. Runs reads the result back as rectangles.
 * PremultipliedPicture shares no state with the mask.
 */
#include "skin/pixel_mask.h"

#include <algorithm>

namespace oak {

PixelMask::PixelMask(int width, int height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)) {
  bits_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0);
}

bool PixelMask::Contains(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
  return bits_[Index(x, y)] != 0;
}

bool PixelMask::IsEmpty() const {
  return std::none_of(bits_.begin(), bits_.end(), [](uint8_t bit) { return bit != 0; });
}

void PixelMask::Add(const PixelRect& rect) {
  const PixelRect inside = rect.Intersected({0, 0, width_, height_});
  for (int y = inside.y; y < inside.Bottom(); ++y)
    std::fill_n(bits_.begin() + static_cast<std::ptrdiff_t>(Index(inside.x, y)), inside.width, 1);
}

void PixelMask::ToggleTransparent(const RgbaImage& picture, int x, int y, const PixelRect& clip) {
  const PixelRect area =
      PixelRect{x, y, picture.Width(), picture.Height()}.Intersected(clip).Intersected(
          {0, 0, width_, height_});
  // Subtracting x and y turns a mask position into a picture position: with x = 10, column 12
  // reads picture column 2. The XOR relies on the bytes being exactly 0 or 1; a pixel toggled
  // twice is back where it began.
  for (int row = area.y; row < area.Bottom(); ++row)
    for (int column = area.x; column < area.Right(); ++column)
      if (AlphaOf(picture.At(column - x, row - y)) == 0) bits_[Index(column, row)] ^= 1;
}

void PixelMask::RemoveTransparent(const RgbaImage& picture) {
  const PixelRect area = picture.Rect().Intersected({0, 0, width_, height_});
  for (int row = area.y; row < area.Bottom(); ++row)
    for (int column = area.x; column < area.Right(); ++column)
      if (AlphaOf(picture.At(column, row)) == 0) bits_[Index(column, row)] = 0;
}

std::vector<PixelRect> PixelMask::Runs() const {
  std::vector<PixelRect> runs;
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_;) {
      if (!bits_[Index(x, y)]) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < width_ && bits_[Index(x, y)]) ++x;
      // A row 0 1 1 0 1 yields {1, y, 2, 1} and {4, y, 1, 1}; equal runs in neighbouring rows are
      // not merged.
      runs.push_back({start, y, x - start, 1});
    }
  }
  return runs;
}

RgbaImage PremultipliedPicture(const RgbaImage& picture) {
  // MulDiv(value, alpha, 255): rounded to the nearest integer.
  const auto scale = [](uint32_t value, uint32_t alpha) { return (value * alpha * 2 + 255) / 510; };
  RgbaImage result = picture;
  for (Pixel& p : result.Pixels()) {
    const uint32_t a = AlphaOf(p);
    // Most of a skin's pixels are opaque or fully transparent, which the scale keeps as they are
    // or makes black.
    if (a == 255) continue;
    if (a == 0) {
      p = 0;
      continue;
    }
    // Alpha itself stays unscaled. Value 200 with alpha 128 gives (51200 + 255) / 510 = 100.
    p = MakePixel(scale(RedOf(p), a), scale(GreenOf(p), a), scale(BlueOf(p), a), a);
  }
  return result;
}

}  // namespace oak
