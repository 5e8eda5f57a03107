#include "skin/al_progress_bar.h"

#include <QPainter>
#include <QRectF>

#include <algorithm>

#include "skin/white_key.h"

namespace oak {
namespace {

// An opaque copy whose colour bytes are the stored ones: the alpha is dropped, not composed
// over black.
QImage DropAlpha(const QImage& image) {
  if (image.isNull()) return image;
  if (!image.hasAlphaChannel()) return image.convertToFormat(QImage::Format_RGB32);
  QImage opaque = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < opaque.height(); ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(opaque.scanLine(y));
    for (int x = 0; x < opaque.width(); ++x) row[x] |= 0xFF000000u;
  }
  opaque.reinterpretAsFormat(QImage::Format_RGB32);
  return opaque;
}

// A rectangle given by its edges, right and bottom exclusive. 64-bit, because offsets may put
// a picture anywhere.
struct Edges {
  int64_t left, top, right, bottom;

  bool Meets(int w, int h) const {
    return right > left && bottom > top && right > 0 && bottom > 0 && left < w && top < h;
  }
  QRectF ToRectF() const {
    return QRectF(static_cast<qreal>(left), static_cast<qreal>(top),
                  static_cast<qreal>(right - left), static_cast<qreal>(bottom - top));
  }
};

}  // namespace

TALProgressBar::TALProgressBar(QWidget* parent) : QWidget(parent) {
  // Every paint covers the whole control with the opaque back buffer.
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(200, 20);
}

int TALProgressBar::FilledLength(int64_t min, int64_t max, int64_t position, int d) {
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

QImage TALProgressBar::Render() const {
  Paint();
  return transparentWhite_ ? KeyWhite(buffer_) : buffer_;
}

void TALProgressBar::SetTransparentWhite(bool value) {
  transparentWhite_ = value;
  // Keyed pixels let what lies below show through, so a paint no longer covers the control.
  setAttribute(Qt::WA_OpaquePaintEvent, !value);
  update();
}

void TALProgressBar::Paint() const {
  const int w = width();
  const int h = height();
  if (buffer_.size() != QSize(w, h)) {
    buffer_ = w > 0 && h > 0 ? QImage(w, h, QImage::Format_RGB32) : QImage();
    if (!buffer_.isNull()) buffer_.fill(Qt::black);
  }
  if (buffer_.isNull()) return;

  QPainter painter(&buffer_);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!background_.isNull()) painter.drawImage(0, 0, background_);

  if (position_ > min_ && max_ > min_) {
    const bool horizontal = direction_ == pdLeftToRight || direction_ == pdRightToLeft;
    const int d = horizontal ? w : h;
    const int m = FilledLength(min_, max_, position_, d);

    QRect fill;
    switch (direction_) {
      case pdLeftToRight:
        fill = QRect(0, 0, m, h);
        break;
      case pdRightToLeft:
        fill = QRect(w - m, 0, m, h);
        break;
      case pdBottomToTop:
        fill = QRect(0, h - m, w, m);
        break;
      case pdTopToBottom:
        fill = QRect(0, 0, w, m);
        break;
    }
    // The bar is revealed pixel for pixel, never stretched; where the bar picture is smaller
    // than the control (or empty) the background stays.
    const QRect revealed = fill.intersected(bar_.rect());
    if (!revealed.isEmpty()) {
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      painter.drawImage(revealed.topLeft(), bar_, revealed);
      painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    if (!peak_.isNull() && position_ < max_) {
      // Along the bar the peak spans 2 * (size / 2), one pixel less than an odd-sized picture,
      // and the picture is scaled into it; across the bar it keeps its size.
      const int64_t pw = peak_.width();
      const int64_t ph = peak_.height();
      const int64_t ox = peakOffsetX_;
      const int64_t oy = peakOffsetY_;
      const int64_t m64 = m;
      const int64_t w64 = w;
      const int64_t h64 = h;
      Edges peak{};
      switch (direction_) {
        case pdLeftToRight:
          peak = {m64 - pw / 2 + ox, (h64 - ph) / 2 + oy, m64 + pw / 2 + ox, (h64 + ph) / 2 + oy};
          break;
        case pdRightToLeft:
          peak = {w64 - m64 - pw / 2 + ox, (h64 - ph) / 2 + oy, w64 - m64 + pw / 2 + ox,
                  (h64 + ph) / 2 + oy};
          break;
        case pdBottomToTop:
          peak = {(w64 - pw) / 2 + ox, h64 - m64 - ph / 2 + oy, (w64 + pw) / 2 + ox,
                  h64 - m64 + ph / 2 + oy};
          break;
        case pdTopToBottom:
          peak = {(w64 - pw) / 2 + ox, m64 - ph / 2 + oy, (w64 + pw) / 2 + ox, m64 + ph / 2 + oy};
          break;
      }
      if (peak.Meets(w, h)) painter.drawImage(peak.ToRectF(), peak_);
    }
  }

  if (!decoration_.isNull()) {
    const Edges decoration{decorationOffsetX_, decorationOffsetY_,
                           int64_t{decorationOffsetX_} + decoration_.width(),
                           int64_t{decorationOffsetY_} + decoration_.height()};
    if (decoration.Meets(w, h)) painter.drawImage(decoration.ToRectF(), decoration_);
  }
}

void TALProgressBar::paintEvent(QPaintEvent*) {
  const QImage shown = Render();
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(0, 0, shown);
}

void TALProgressBar::SetProgressDirection(TProgressDirection value) {
  direction_ = value;
  update();
}

void TALProgressBar::SetBackground(const QImage& value) {
  background_ = DropAlpha(value);
  resize(background_.width(), background_.height());
  update();
}

void TALProgressBar::SetBar(const QImage& value) {
  bar_ = DropAlpha(value);
  update();
}

void TALProgressBar::SetDecoration(const QImage& value) {
  decoration_ = value;
  update();
}

void TALProgressBar::SetPeak(const QImage& value) {
  peak_ = value;
  update();
}

void TALProgressBar::SetDecorX(int32_t value) {
  decorationOffsetX_ = value;
  update();
}

void TALProgressBar::SetDecorY(int32_t value) {
  decorationOffsetY_ = value;
  update();
}

void TALProgressBar::SetPeakX(int32_t value) {
  peakOffsetX_ = value;
  update();
}

void TALProgressBar::SetPeakY(int32_t value) {
  peakOffsetY_ = value;
  update();
}

void TALProgressBar::SetMin(int64_t value) {
  min_ = value;
  update();
}

void TALProgressBar::SetMax(int64_t value) {
  max_ = value;
  update();
}

void TALProgressBar::SetPosition(int64_t value) {
  position_ = value;
  update();
}

}  // namespace oak
