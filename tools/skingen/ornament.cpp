/*
 * Provides the procedural textures and the gold, shadow and gem drawing used to decorate shapes.
 * The textures compute each pixel from noise and the seed, and return opaque images. The drawing
 * functions work on the caller's painter and restore its state before returning. DrawGoldRim is
 * the common trim, and DrawGem builds on it.
 */
#include "ornament.h"

#include <QRadialGradient>
#include <algorithm>
#include <cmath>

#include "raster.h"

namespace oak::skingen {
namespace {

// Caps each channel at full, so a factor above 1 brightens without overflowing; alpha is left
// alone.
QColor Scaled(const QColor& colour, double factor) {
  return QColor::fromRgbF(std::min(1.0, colour.redF() * factor),
                          std::min(1.0, colour.greenF() * factor),
                          std::min(1.0, colour.blueF() * factor), colour.alphaF());
}

}  // namespace

QLinearGradient GoldGradient(const QRectF& box, double brightness) {
  // Light, dark and light again along the diagonal, which reads as polished metal rather than a
  // flat fade. The second highlight is slightly dimmer than the first.
  QLinearGradient gradient(box.topLeft(), box.bottomRight());
  gradient.setColorAt(0.0, Scaled(palette::kGoldLight, brightness));
  gradient.setColorAt(0.22, Scaled(palette::kGold, brightness));
  gradient.setColorAt(0.45, Scaled(palette::kGoldDark, brightness));
  gradient.setColorAt(0.62, Scaled(palette::kGold, brightness));
  gradient.setColorAt(0.8, Scaled(palette::kGoldLight, brightness * 0.92));
  gradient.setColorAt(1.0, Scaled(palette::kGoldDark, brightness));
  return gradient;
}

void DrawGoldRim(QPainter& painter, const QPainterPath& outline, double width, double brightness) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  const QRectF box = outline.boundingRect();
  // The bed is 2.5 wider than the metal, so 1.25 shows on both sides. A rim of width 6 covers 8.5
  // pixels centred on the outline, reaching 4.25 beyond it; callers need that much room.
  painter.setPen(
      QPen(palette::kBronzeShadow, width + 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(outline);
  painter.setPen(QPen(QBrush(GoldGradient(box, brightness)), width, Qt::SolidLine, Qt::RoundCap,
                      Qt::RoundJoin));
  painter.drawPath(outline);
  // The highlight sits up and left of the rim's middle, where the light from above strikes it.
  painter.translate(-width * 0.18, -width * 0.22);
  QColor shine = Scaled(palette::kGoldLight, brightness);
  shine.setAlphaF(0.55);
  painter.setPen(
      QPen(shine, std::max(0.8, width * 0.22), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(outline);
  painter.restore();
}

QImage StoneTexture(QSize size, uint32_t seed) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < size.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      const double mottle = FractalNoise(x / 46.0, y / 46.0, seed, 5);
      // Small wherever the noise passes through 0.5, which happens along thin winding lines; those
      // lines become the veins. The differing seeds keep veins, mottling and grain from following
      // one another.
      const double vein = std::abs(FractalNoise(x / 70.0, y / 90.0, seed + 101, 4) - 0.5);
      const double grain = ValueNoise(x * 0.9, y * 0.9, seed + 202);
      double shade = 0.55 + 0.75 * (mottle - 0.5) + 0.12 * (grain - 0.5);
      // Fades the vein in from its edge: at the centre the shade drops by 0.018 * 9, about 0.16,
      // and at the threshold by nothing.
      if (vein < 0.018) shade -= (0.018 - vein) * 9;
      shade = std::clamp(shade, 0.0, 1.0);
      const QColor colour = Mix(palette::kStoneDark, palette::kStoneLight, shade);
      // qRgb sets full alpha, so the values are valid premultiplied pixels as they stand.
      row[x] = qRgb(colour.red(), colour.green(), colour.blue());
    }
  }
  return image;
}

QImage OakTexture(QSize size, uint32_t seed) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  const double board = 19.0;
  for (int y = 0; y < size.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    const int boardIndex = static_cast<int>(y / board);
    // Position within the board from 0 to 1. Row 40 is in board 2 at 2 / 19, about 0.105. The seam
    // test below darkens rows 0 and 1 of a board, since 1 / 19 is about 0.053.
    const double inBoard = std::fmod(y, board) / board;
    for (int x = 0; x < size.width(); ++x) {
      // Noise is stretched far more along x than y, giving long horizontal grain. The jump of 13
      // per board samples a distant part of the noise, so the grain does not run on across a seam.
      const double warp = FractalNoise(x / 140.0, y / 9.0 + boardIndex * 13, seed, 4);
      // The sine repeats about every 7 rows, and the warp bends those bands by up to 26 rows per
      // unit of noise. Squaring the result below narrows the light bands.
      const double rings = 0.5 + 0.5 * std::sin((y + warp * 26) * 0.9 + boardIndex * 2.1);
      const double fibre = ValueNoise(x / 18.0, y * 1.3, seed + 31);
      double shade = 0.35 + 0.35 * rings * rings + 0.2 * (fibre - 0.5);
      // Dark seams between boards.
      if (inBoard < 0.06 || inBoard > 0.96) shade *= 0.35;
      shade = std::clamp(shade, 0.0, 1.0);
      const QColor colour = Mix(palette::kOakDark, palette::kOakLight, shade);
      row[x] = qRgb(colour.red(), colour.green(), colour.blue());
    }
  }
  return image;
}

void DrawInnerShadow(QPainter& painter, const QPainterPath& shape, QSize canvasSize, int radius,
                     QPointF offset, double strength) {
  // The shadow of everything outside the shape, cast inwards and kept inside the shape. Only a
  // frame around the shape matters: the blur reaches about `radius` pixels.
  const double margin = 2 * radius + 4 + std::abs(offset.x()) + std::abs(offset.y());
  const QRect area = shape.boundingRect()
                         .adjusted(-margin, -margin, margin, margin)
                         .toAlignedRect()
                         .intersected(QRect(QPoint(0, 0), canvasSize));
  // A shape lying wholly off the canvas has nothing to draw.
  if (area.isEmpty()) return;
  QPainterPath outside;
  outside.addRect(
      QRectF(QPointF(-margin, -margin), QSizeF(area.size()) + QSizeF(2 * margin, 2 * margin)));
  // The path is in the area's own coordinates, hence the shift by its top left corner. The
  // rectangle overhangs the area by the margin, so moving the shadow by `offset` does not bare a
  // strip at the edge.
  outside = outside.subtracted(shape.translated(-QPointF(area.topLeft())));
  QImage shadow = ShadowOf(outside, area.size(), offset, radius,
                           QColor::fromRgbF(0, 0, 0, std::clamp(strength, 0.0, 1.0)));
  painter.save();
  // Without this clip the shadow would also darken everything around the shape.
  painter.setClipPath(shape);
  painter.drawImage(area.topLeft(), shadow);
  painter.restore();
}

void DrawGem(QPainter& painter, QPointF center, double radius, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath gem;
  gem.moveTo(center + QPointF(0, -radius));
  gem.lineTo(center + QPointF(radius * 0.8, 0));
  gem.lineTo(center + QPointF(0, radius));
  gem.lineTo(center + QPointF(-radius * 0.8, 0));
  gem.closeSubpath();
  // The rim goes first, as the body then covers its inner half and gives the stone a crisp edge.
  // For radius 10 the rim is 3 wide, its bed 5.5, and 2.75 stays visible outside the gem.
  DrawGoldRim(painter, gem, radius * 0.3);
  QRadialGradient body(center + QPointF(-radius * 0.25, -radius * 0.3), radius * 1.2);
  body.setColorAt(0, Mix(colour, Qt::white, 0.55));
  body.setColorAt(0.45, colour);
  body.setColorAt(1, Mix(colour, Qt::black, 0.7));
  painter.setPen(Qt::NoPen);
  painter.fillPath(gem, body);
  QPainterPath facet;
  facet.moveTo(center + QPointF(0, -radius * 0.75));
  facet.lineTo(center + QPointF(radius * 0.35, -radius * 0.1));
  facet.lineTo(center + QPointF(-radius * 0.3, -radius * 0.05));
  facet.closeSubpath();
  painter.fillPath(facet, QColor(255, 250, 235, 120));
  painter.restore();
}

}  // namespace oak::skingen
