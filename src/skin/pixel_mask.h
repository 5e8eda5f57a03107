#pragma once
// A set of pixels of a window: the foreground window's region (what it shows and what takes the
// mouse), the background window's mask and the drag mask. Computed here once, with the same
// unions and XORs on every platform; a front-end turns it into its own region form through
// Runs() (a QRegion, or an HRGN from RGNDATA rectangles).
#include <cstdint>
#include <vector>

#include "skin/rgba_image.h"

namespace oak {

class PixelMask {
 public:
  PixelMask() = default;
  // An empty mask of the window's size; pixels outside the window are never in it.
  PixelMask(int width, int height);

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Contains(int x, int y) const;
  bool IsEmpty() const;

  void Add(const PixelRect& rect);
  // The fully transparent pixels of a picture placed at (x, y), limited to `clip`, are switched:
  // a pixel in the mask leaves it and one outside comes in.
  void ToggleTransparent(const RgbaImage& picture, int x, int y, const PixelRect& clip);
  // Takes out the fully transparent pixels of a picture placed at (0, 0).
  void RemoveTransparent(const RgbaImage& picture);

  // The mask as horizontal runs of one row each, row by row from the top, left to right.
  std::vector<PixelRect> Runs() const;

  bool operator==(const PixelMask& other) const {
    return width_ == other.width_ && height_ == other.height_ && bits_ == other.bits_;
  }

 private:
  size_t Index(int x, int y) const {
    return static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
  }

  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> bits_;
};

// The background window's picture as a layered window takes it: premultiplied, each colour
// byte value * alpha / 255 rounded to the nearest (MulDiv).
RgbaImage PremultipliedPicture(const RgbaImage& picture);

}  // namespace oak
