#pragma once
// The picture of a progress bar drawn entirely from pictures: an opaque background, an opaque
// bar picture that is revealed (never stretched) in proportion to the position, an optional
// peak picture centred on the moving end of the bar, and an optional decoration over
// everything. Range and position are signed 64-bit, so byte counts are shown without scaling.
// The layers are composed in a back buffer of the control's size that a front-end shows in one
// copy per paint.
#include <cstdint>

#include "skin/rgba_image.h"

namespace oak {

enum class ProgressDirection : int32_t {
  kLeftToRight = 0,
  kRightToLeft = 1,
  kBottomToTop = 2,
  kTopToBottom = 3,
};

class ProgressPainter {
 public:
  // The filled length in pixels of a bar d pixels long; 0 when Position <= Min or Max <= Min,
  // d when Position >= Max. Exact for every 64-bit range.
  static int FilledLength(int64_t min, int64_t max, int64_t position, int d);

  // The control's size; the background sets it to its own.
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetSize(int width, int height);

  // Composes the layers into the back buffer and returns what the screen receives: the buffer
  // (opaque), with its pure white pixels fully transparent while TransparentWhite is on.
  RgbaImage Render() const;

  // The foreground window's transparent colour.
  void SetTransparentWhite(bool value) { transparentWhite_ = value; }
  bool TransparentWhite() const { return transparentWhite_; }

  ProgressDirection Direction() const { return direction_; }
  void SetProgressDirection(ProgressDirection value) { direction_ = value; }

  // The background's alpha is dropped (its colour bytes stay as stored) and the control takes
  // its size.
  const RgbaImage& Background() const { return background_; }
  void SetBackground(const RgbaImage& value);
  // The bar's alpha is dropped as well: it is copied, never blended.
  const RgbaImage& Bar() const { return bar_; }
  void SetBar(const RgbaImage& value) { bar_ = value.Opaque(); }
  const RgbaImage& Decoration() const { return decoration_; }
  void SetDecoration(const RgbaImage& value) { decoration_ = value; }
  const RgbaImage& Peak() const { return peak_; }
  void SetPeak(const RgbaImage& value) { peak_ = value; }

  int32_t DecorationOffsetX() const { return decorationOffsetX_; }
  int32_t DecorationOffsetY() const { return decorationOffsetY_; }
  int32_t PeakOffsetX() const { return peakOffsetX_; }
  int32_t PeakOffsetY() const { return peakOffsetY_; }
  void SetDecorX(int32_t value) { decorationOffsetX_ = value; }
  void SetDecorY(int32_t value) { decorationOffsetY_ = value; }
  void SetPeakX(int32_t value) { peakOffsetX_ = value; }
  void SetPeakY(int32_t value) { peakOffsetY_ = value; }

  // None of these clamps: a position outside Min..Max or a Max below Min is stored as given and
  // drawn as an empty or a full bar.
  int64_t Min() const { return min_; }
  int64_t Max() const { return max_; }
  int64_t Position() const { return position_; }
  void SetMin(int64_t value) { min_ = value; }
  void SetMax(int64_t value) { max_ = value; }
  void SetPosition(int64_t value) { position_ = value; }

 private:
  void Paint() const;

  int width_ = 200;
  int height_ = 20;
  RgbaImage bar_;
  RgbaImage background_;
  RgbaImage peak_;
  RgbaImage decoration_;
  // Lives as long as the control and keeps its pixels between paints; every paint draws the
  // background over it first.
  mutable RgbaImage buffer_;
  int32_t peakOffsetX_ = 0;
  int32_t peakOffsetY_ = 0;
  int32_t decorationOffsetX_ = 0;
  int32_t decorationOffsetY_ = 0;
  int64_t position_ = 0;
  int64_t min_ = 0;
  int64_t max_ = 100;
  ProgressDirection direction_ = ProgressDirection::kLeftToRight;
  bool transparentWhite_ = false;
};

}  // namespace oak
