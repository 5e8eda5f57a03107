#include "skin/progress_painter.h"

#include <algorithm>
#include <cmath>

#include "skin/white_key.h"

namespace oak {
namespace {

// A rectangle given by its edges, right and bottom exclusive. 64-bit, because offsets may put
// a picture anywhere.
struct Edges {
  int64_t left, top, right, bottom;

  bool Meets(int w, int h) const {
    return right > left && bottom > top && right > 0 && bottom > 0 && left < w && top < h;
  }
};

// The premultiplied pixel of `picture` at (x, y), the coordinates clamped to the picture.
Pixel PremultipliedAt(const RgbaImage& picture, int x, int y) {
  x = std::clamp(x, 0, picture.Width() - 1);
  y = std::clamp(y, 0, picture.Height() - 1);
  return Premultiply(picture.At(x, y));
}

// Bilinear sample of a picture at a point in its pixel space, premultiplied.
Pixel Sample(const RgbaImage& picture, double sx, double sy) {
  const double fx = std::floor(sx);
  const double fy = std::floor(sy);
  const int x0 = static_cast<int>(fx);
  const int y0 = static_cast<int>(fy);
  const uint32_t wx = static_cast<uint32_t>(std::lround((sx - fx) * 256));
  const uint32_t wy = static_cast<uint32_t>(std::lround((sy - fy) * 256));
  const Pixel corners[4] = {PremultipliedAt(picture, x0, y0), PremultipliedAt(picture, x0 + 1, y0),
                            PremultipliedAt(picture, x0, y0 + 1),
                            PremultipliedAt(picture, x0 + 1, y0 + 1)};
  const uint32_t weights[4] = {(256 - wx) * (256 - wy), wx * (256 - wy), (256 - wx) * wy, wx * wy};
  Pixel result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t sum = 0;
    for (int i = 0; i < 4; ++i) sum += ((corners[i] >> shift) & 0xFFu) * weights[i];
    result |= ((sum + 32768) >> 16) << shift;
  }
  return result;
}

// Source-over of a premultiplied pixel onto an opaque one.
Pixel BlendPremultiplied(Pixel below, Pixel top) {
  const uint32_t a = AlphaOf(top);
  if (a == 255) return top;
  return (top + ByteMul(below, 255 - a)) | 0xFF000000u;
}

// Draws `picture` into `target` over the buffer, scaled to the target's size with bilinear
// sampling when the sizes differ, clipped at the buffer's edges.
void DrawOver(RgbaImage& buffer, const Edges& target, const RgbaImage& picture) {
  const int64_t left = std::max<int64_t>(target.left, 0);
  const int64_t top = std::max<int64_t>(target.top, 0);
  const int64_t right = std::min<int64_t>(target.right, buffer.Width());
  const int64_t bottom = std::min<int64_t>(target.bottom, buffer.Height());
  const int64_t tw = target.right - target.left;
  const int64_t th = target.bottom - target.top;
  const bool scaled = tw != picture.Width() || th != picture.Height();
  const double sxStep = static_cast<double>(picture.Width()) / static_cast<double>(tw);
  const double syStep = static_cast<double>(picture.Height()) / static_cast<double>(th);
  for (int64_t y = top; y < bottom; ++y) {
    Pixel* row = buffer.Row(static_cast<int>(y));
    const int64_t py = y - target.top;
    for (int64_t x = left; x < right; ++x) {
      const int64_t px = x - target.left;
      Pixel& out = row[x];
      if (!scaled) {
        out = BlendOverOpaque(out, picture.At(static_cast<int>(px), static_cast<int>(py)));
        continue;
      }
      const double sx = (static_cast<double>(px) + 0.5) * sxStep - 0.5;
      const double sy = (static_cast<double>(py) + 0.5) * syStep - 0.5;
      out = BlendPremultiplied(out, Sample(picture, sx, sy));
    }
  }
}

}  // namespace

int ProgressPainter::FilledLength(int64_t min, int64_t max, int64_t position, int d) {
  if (position <= min || max <= min || d <= 0) return 0;
  // Both differences are positive and fit unsigned 64-bit even across the whole int64 range.
  const uint64_t done = static_cast<uint64_t>(position) - static_cast<uint64_t>(min);
  const uint64_t range = static_cast<uint64_t>(max) - static_cast<uint64_t>(min);
  if (done >= range) return d;
  const uint64_t length = static_cast<uint64_t>(d);
  if (done <= static_cast<uint64_t>(INT64_MAX) / length)
    return static_cast<int>(done * length / range);
  // done * length would overflow: multiply and divide bit by bit over length. The invariant is
  // done * (the bits of length taken so far) = quotient * range + rest, rest < range; done <
  // range keeps quotient below length.
  uint64_t quotient = 0;
  uint64_t rest = 0;
  for (int bit = 31; bit >= 0; --bit) {
    quotient <<= 1;
    if (rest >= range - rest) {
      rest -= range - rest;
      quotient += 1;
    } else {
      rest += rest;
    }
    if ((length >> bit) & 1u) {
      if (rest >= range - done) {
        rest -= range - done;
        quotient += 1;
      } else {
        rest += done;
      }
    }
  }
  return static_cast<int>(quotient);
}

void ProgressPainter::SetSize(int width, int height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
}

void ProgressPainter::SetBackground(const RgbaImage& value) {
  background_ = value.Opaque();
  SetSize(background_.Width(), background_.Height());
}

RgbaImage ProgressPainter::Render() const {
  Paint();
  return transparentWhite_ ? KeyWhite(buffer_) : buffer_;
}

void ProgressPainter::Paint() const {
  const int w = width_;
  const int h = height_;
  if (buffer_.Width() != w || buffer_.Height() != h) buffer_ = RgbaImage(w, h, 0xFF000000u);
  if (buffer_.IsNull()) return;

  // The background and the bar are opaque: copied, clipped at the buffer's edges.
  const auto copy = [this](const RgbaImage& picture, const PixelRect& area) {
    const PixelRect inside = area.Intersected(picture.Rect()).Intersected(buffer_.Rect());
    for (int y = inside.y; y < inside.Bottom(); ++y)
      std::copy(picture.Row(y) + inside.x, picture.Row(y) + inside.Right(),
                buffer_.Row(y) + inside.x);
  };
  if (!background_.IsNull()) copy(background_, background_.Rect());

  if (position_ > min_ && max_ > min_) {
    const bool horizontal = direction_ == ProgressDirection::kLeftToRight ||
                            direction_ == ProgressDirection::kRightToLeft;
    const int d = horizontal ? w : h;
    const int m = FilledLength(min_, max_, position_, d);

    PixelRect fill;
    switch (direction_) {
      case ProgressDirection::kLeftToRight:
        fill = {0, 0, m, h};
        break;
      case ProgressDirection::kRightToLeft:
        fill = {w - m, 0, m, h};
        break;
      case ProgressDirection::kBottomToTop:
        fill = {0, h - m, w, m};
        break;
      case ProgressDirection::kTopToBottom:
        fill = {0, 0, w, m};
        break;
    }
    // The bar is revealed pixel for pixel, never stretched; where the bar picture is smaller
    // than the control (or empty) the background stays.
    if (!bar_.IsNull()) copy(bar_, fill);

    if (!peak_.IsNull() && position_ < max_) {
      // Along the bar the peak spans 2 * (size / 2), one pixel less than an odd-sized picture,
      // and the picture is scaled into it; across the bar it keeps its size.
      const int64_t pw = peak_.Width();
      const int64_t ph = peak_.Height();
      const int64_t ox = peakOffsetX_;
      const int64_t oy = peakOffsetY_;
      const int64_t m64 = m;
      const int64_t w64 = w;
      const int64_t h64 = h;
      Edges peak{};
      switch (direction_) {
        case ProgressDirection::kLeftToRight:
          peak = {m64 - pw / 2 + ox, (h64 - ph) / 2 + oy, m64 + pw / 2 + ox, (h64 + ph) / 2 + oy};
          break;
        case ProgressDirection::kRightToLeft:
          peak = {w64 - m64 - pw / 2 + ox, (h64 - ph) / 2 + oy, w64 - m64 + pw / 2 + ox,
                  (h64 + ph) / 2 + oy};
          break;
        case ProgressDirection::kBottomToTop:
          peak = {(w64 - pw) / 2 + ox, h64 - m64 - ph / 2 + oy, (w64 + pw) / 2 + ox,
                  h64 - m64 + ph / 2 + oy};
          break;
        case ProgressDirection::kTopToBottom:
          peak = {(w64 - pw) / 2 + ox, m64 - ph / 2 + oy, (w64 + pw) / 2 + ox, m64 + ph / 2 + oy};
          break;
      }
      if (peak.Meets(w, h)) DrawOver(buffer_, peak, peak_);
    }
  }

  if (!decoration_.IsNull()) {
    const Edges decoration{decorationOffsetX_, decorationOffsetY_,
                           int64_t{decorationOffsetX_} + decoration_.Width(),
                           int64_t{decorationOffsetY_} + decoration_.Height()};
    if (decoration.Meets(w, h)) DrawOver(buffer_, decoration, decoration_);
  }
}

}  // namespace oak
