/*
 * Makes the four pictures of a progress bar from the piece of window background it lies on.
 * PaintBar cuts that groove out; it becomes the opaque background, and PaintFill paints the
 * coloured fill over a copy of it. PaintDecoration and PaintPeak draw translucent layers that need
 * no background. FillArea gives the fill and the glass the same rectangle, which keeps the two
 * aligned.
 */
#include "progress_art.h"

#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ornament.h"
#include "raster.h"

namespace oak::skingen {
namespace {

constexpr int kPeakWidth = 24;

// The fill leaves the groove's dark lip visible: two rows on top, two below, two columns left.
QRectF FillArea(QSize size) {
  // For a bar of 495 by 23 the area runs from x 2 to 493 and from y 3 to 21.
  return QRectF(2, 3, size.width() - 4, size.height() - 5);
}

// The white check comes after the conversion, because it must see the colours that are handed out.
// It returns the image in the format it got, so the result stays RGB32.
QImage Opaque(const QImage& image) {
  QImage copy = image.convertToFormat(QImage::Format_RGB32);
  AvoidPureWhite(copy);
  return copy;
}

QImage PaintFill(const QImage& groove, const BarColours& colours, uint32_t seed) {
  // The fill goes over the groove and not onto an empty canvas: the bar is revealed at full
  // height, so its rows and corners outside the rounded shape must match the background picture.
  QImage bar = groove.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QRectF area = FillArea(bar.size());
  QPainter painter(&bar);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(area, 3, 3);
  QLinearGradient body(area.topLeft(), area.bottomLeft());
  body.setColorAt(0, colours.highlight);
  body.setColorAt(0.35, colours.body);
  body.setColorAt(0.75, Mix(colours.body, colours.deep, 0.6));
  body.setColorAt(1, colours.deep);
  painter.fillPath(shape, body);

  // Slanted bands and a slow shimmer along the bar, so a long fill is not a flat slab.
  painter.setClipPath(shape);
  // The texture spans the whole bar; the clip set above keeps it inside the fill's shape.
  QImage texture = NewCanvas(bar.size());
  for (int y = 0; y < bar.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(texture.scanLine(y));
    for (int x = 0; x < bar.width(); ++x) {
      // x + y is constant along a diagonal, which slants the bands; they repeat every 14 pixels.
      const double stripe = 0.5 + 0.5 * std::sin((x + y) * 2 * 3.14159265358979 / 14);
      const double shimmer = FractalNoise(x / 38.0, y / 12.0, seed, 3);
      // Squaring narrows the bright bands, and noise below 0.5 adds nothing. The sum peaks at 0.10
      // + 0.11 = 0.21, so `a` reaches 53 at most.
      const double light = 0.10 * stripe * stripe + 0.22 * std::max(0.0, shimmer - 0.5);
      const int a = static_cast<int>(std::min(1.0, light) * 255);
      row[x] = qRgba(a, a, a, a);
    }
  }
  // Plus adds the texture to the colours and stops at 255, so it can only lighten. SourceOver must
  // be back before the edge lines, as translucent black added with Plus would darken nothing.
  painter.setCompositionMode(QPainter::CompositionMode_Plus);
  painter.drawImage(0, 0, texture);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  QColor edge = Mix(colours.highlight, QColor(255, 255, 240), 0.4);
  edge.setAlpha(150);
  painter.fillRect(QRectF(area.left() + 2, area.top(), area.width() - 4, 1), edge);
  painter.fillRect(QRectF(area.left(), area.bottom() - 1, area.width(), 1), QColor(0, 0, 0, 90));
  painter.end();
  return Opaque(bar);
}

QImage PaintDecoration(QSize size) {
  QImage glass = NewCanvas(size);
  QPainter painter(&glass);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area = FillArea(size);
  // The glass: a bright upper half fading out towards the middle.
  QLinearGradient gloss(area.topLeft(), QPointF(area.left(), area.top() + area.height() * 0.55));
  gloss.setColorAt(0, QColor(255, 250, 235, 92));
  gloss.setColorAt(0.45, QColor(255, 250, 235, 34));
  gloss.setColorAt(1, QColor(255, 250, 235, 0));
  QPainterPath upper;
  upper.addRoundedRect(QRectF(area.left() + 1, area.top(), area.width() - 2, area.height() * 0.55),
                       3, 3);
  painter.fillPath(upper, gloss);
  // Ticks every tenth, dark with a lit edge, as if engraved in the glass.
  for (int i = 1; i < 10; ++i) {
    // Rounding keeps a tick on whole columns, so antialiasing does not smear it over two. At a
    // width of 495 the first falls at 49.5 and moves to 50.
    const double x = std::round(size.width() * i / 10.0);
    painter.fillRect(QRectF(x, area.top() + 3, 1, area.height() - 6), QColor(0, 0, 0, 70));
    painter.fillRect(QRectF(x + 1, area.top() + 3, 1, area.height() - 6),
                     QColor(255, 240, 210, 30));
  }
  // Gold caps hide the fill's square ends at both ends of the groove.
  for (double x : {0.0, size.width() - 4.0}) {
    QPainterPath cap;
    // Each cap is 4 wide while the fill starts 2 from the edge, so a cap overlaps the fill by 2
    // columns.
    cap.addRoundedRect(QRectF(x, 1, 4, size.height() - 2), 1.5, 1.5);
    painter.fillPath(cap, GoldGradient(QRectF(x, 0, 4, size.height()), 0.9));
  }
  painter.end();
  QImage picture = glass.convertToFormat(QImage::Format_ARGB32);
  AvoidPureWhite(picture);
  return picture;
}

// Colour and strength are worked out separately for each pixel and stored as straight alpha. At a
// height of 23, rows 0, 1, 21 and 22 stay empty, rows 2 and 3 get 0.2 and 0.6 of the strength, and
// rows 4 to 18 get all of it.
QImage PaintPeak(int height, const BarColours& colours) {
  QImage peak(kPeakWidth, height, QImage::Format_ARGB32);
  const QColor core(255, 246, 222);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(peak.scanLine(y));
    // Full strength inside the fill, fading over the groove's lips.
    const double vertical = std::clamp(std::min(y - 1.5, height - 2.5 - y) / 2.5, 0.0, 1.0);
    for (int x = 0; x < kPeakWidth; ++x) {
      // Distances run from -11.5 to 11.5, so the spark is symmetric about the line between its two
      // middle columns. The outermost columns still get an alpha of 5 from the halo.
      const double dx = x + 0.5 - kPeakWidth / 2.0;
      const double centre = std::exp(-std::pow(dx / 2.2, 2));
      const double halo = 0.45 * std::exp(-std::pow(dx / 6.5, 2));
      const double strength = std::min(1.0, centre + halo) * vertical;
      const QColor colour = Mix(colours.spark, core, std::min(1.0, centre * 1.3));
      row[x] = qRgba(colour.red(), colour.green(), colour.blue(),
                     static_cast<int>(std::lround(strength * 235)));
    }
  }
  return peak;
}

}  // namespace

// The values follow the field order of BarColours: highlight, body, deep, spark. Swapping two
// would still compile.
BarColours FileBarColours() {
  return {QColor(255, 216, 128), QColor(238, 150, 36), QColor(110, 44, 6), QColor(255, 178, 70)};
}

BarColours TotalBarColours() {
  return {QColor(160, 246, 222), QColor(38, 190, 160), QColor(6, 62, 70), QColor(110, 240, 210)};
}

BarPictures PaintBar(const QImage& background, const QRect& rect, const BarColours& colours) {
  BarPictures pictures;
  const QImage groove = background.copy(rect);
  pictures.background = Opaque(groove);
  // The bar's y serves as the noise seed, so bars at 334 and 359 get different shimmer, yet the
  // same one on each run.
  pictures.bar = PaintFill(groove, colours, static_cast<uint32_t>(rect.y()));
  pictures.decoration = PaintDecoration(rect.size());
  pictures.peak = PaintPeak(rect.height(), colours);
  return pictures;
}

}  // namespace oak::skingen
