#pragma once
// A picture as the skin works with it, whatever toolkit shows it: straight (not premultiplied)
// 8-bit samples, one 32-bit word per pixel laid out as 0xAARRGGBB, rows top to bottom without
// padding. That is the word layout of Qt's ARGB32 and, premultiplied, of a Windows DIB section,
// so a front-end hands the rows over as they are.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace oak {

using Pixel = uint32_t;

constexpr uint32_t AlphaOf(Pixel p) {
  return p >> 24;
}
constexpr uint32_t RedOf(Pixel p) {
  return (p >> 16) & 0xFFu;
}
constexpr uint32_t GreenOf(Pixel p) {
  return (p >> 8) & 0xFFu;
}
constexpr uint32_t BlueOf(Pixel p) {
  return p & 0xFFu;
}
constexpr Pixel MakePixel(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
  return a << 24 | r << 16 | g << 8 | b;
}

// A rectangle of pixels: left and top included, width and height not negative.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool IsEmpty() const { return width <= 0 || height <= 0; }
  int Right() const { return x + width; }    // exclusive
  int Bottom() const { return y + height; }  // exclusive
  bool Contains(int px, int py) const {
    return px >= x && px < Right() && py >= y && py < Bottom();
  }
  PixelRect Intersected(const PixelRect& other) const;
  bool operator==(const PixelRect& other) const {
    return x == other.x && y == other.y && width == other.width && height == other.height;
  }
};

class RgbaImage {
 public:
  RgbaImage() = default;
  // A picture of that size filled with one pixel; hasAlpha tells whether its alpha means anything.
  RgbaImage(int width, int height, Pixel fill = 0xFF000000u, bool hasAlpha = false);

  bool IsNull() const { return width_ <= 0 || height_ <= 0; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  PixelRect Rect() const { return {0, 0, width_, height_}; }
  // False for a picture whose every pixel is opaque by nature (a file without an alpha channel
  // or a transparent colour): its alpha bytes are 255.
  bool HasAlpha() const { return hasAlpha_; }
  void SetHasAlpha(bool value) { hasAlpha_ = value; }

  Pixel At(int x, int y) const { return pixels_[Index(x, y)]; }
  Pixel& At(int x, int y) { return pixels_[Index(x, y)]; }
  const Pixel* Row(int y) const { return pixels_.data() + Index(0, y); }
  Pixel* Row(int y) { return pixels_.data() + Index(0, y); }
  const std::vector<Pixel>& Pixels() const { return pixels_; }
  std::vector<Pixel>& Pixels() { return pixels_; }

  // The part of the picture inside `rect` (which must lie inside the picture).
  RgbaImage Copy(const PixelRect& rect) const;
  // Every pixel with alpha 255: the colour bytes stay as stored.
  RgbaImage Opaque() const;

  bool operator==(const RgbaImage& other) const {
    return width_ == other.width_ && height_ == other.height_ && pixels_ == other.pixels_;
  }
  bool operator!=(const RgbaImage& other) const { return !(*this == other); }

 private:
  size_t Index(int x, int y) const {
    return static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
  }

  int width_ = 0;
  int height_ = 0;
  bool hasAlpha_ = false;
  std::vector<Pixel> pixels_;
};

// Qt's rounding for a straight pixel made premultiplied (x * a / 255, rounded), and for a byte
// scaled by an alpha, so that pictures composed by the skin match what QPainter composed.
Pixel Premultiply(Pixel p);
Pixel ByteMul(Pixel p, uint32_t a);
// Source-over of a straight pixel onto an opaque one.
Pixel BlendOverOpaque(Pixel below, Pixel top);

}  // namespace oak
