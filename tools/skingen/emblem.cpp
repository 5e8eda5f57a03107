/*
 * Paints a round medallion in layers from back to front: stone disc, rim, green field, rivets,
 * leaf wreath, acorn, helm and crest. Shapes are built as outlines in small unit or leaf
 * coordinates, mapped into place by a QTransform and only then filled, so gradients and pen widths
 * are worked out in final pixels. The painter carries state from step to step, above all the clip
 * and the pen, so the order of the drawing calls matters. Both the stone and the helm's shadow are
 * laid at (0, 0), which means the painter must be working in canvas coordinates.
 */
#include "emblem.h"

#include <QRadialGradient>
#include <QTransform>
#include <cmath>

#include "ornament.h"
#include "raster.h"

namespace oak::skingen {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The helm in units of its size: y grows downwards, the origin is the middle of the face.
QPainterPath HelmShell() {
  QPainterPath helm;
  helm.moveTo(-0.36, 0.52);
  helm.lineTo(-0.385, -0.05);
  helm.cubicTo(-0.385, -0.44, -0.2, -0.6, 0, -0.6);
  helm.cubicTo(0.2, -0.6, 0.385, -0.44, 0.385, -0.05);
  helm.lineTo(0.36, 0.52);
  helm.quadTo(0, 0.66, -0.36, 0.52);
  helm.closeSubpath();
  return helm;
}

// The parts are united into one silhouette, so the dark line FillGold draws follows the outer edge
// only and does not cross where cap, nut and stem overlap.
QPainterPath Acorn() {
  QPainterPath nut;
  nut.addEllipse(QPointF(0, 0.06), 0.07, 0.095);
  QPainterPath cap;
  cap.addEllipse(QPointF(0, -0.03), 0.085, 0.055);
  QPainterPath stem;
  stem.addRect(QRectF(-0.012, -0.12, 0.024, 0.06));
  return nut.united(cap).united(stem);
}

// Expects a shape already mapped to its final place: the gradient spans the shape's own box, and
// the 0.9 outline would grow with a scaled painter. It leaves the painter with no pen and no
// brush, and PaintEmblem relies on the missing pen later.
void FillGold(QPainter& painter, const QPainterPath& shape, double brightness = 1.0) {
  painter.fillPath(shape, GoldGradient(shape.boundingRect(), brightness));
  painter.setPen(QPen(palette::kBronzeShadow, 0.9));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(shape);
  painter.setPen(Qt::NoPen);
}

}  // namespace

QPainterPath OakLeaf(double length, double width) {
  constexpr int kSteps = 60;
  constexpr double kLobes = 4.5;
  QPainterPath leaf;
  // Half the leaf's width at fraction t of its length. The sine gives the body and the second
  // factor pinches it to between 62% and 100% for the lobes. Since t is stretched by 1.08, the
  // width reaches zero at about t = 0.926 and the rest is a thin tip. The cap at 1 keeps the sine
  // from going negative, for which pow with exponent 0.8 would return NaN.
  auto halfWidth = [&](double t) {
    const double body = std::pow(std::sin(kPi * std::min(1.0, t * 1.08)), 0.8);
    const double lobe = 0.62 + 0.38 * std::abs(std::sin(kLobes * kPi * t));
    return width / 2 * body * lobe;
  };
  leaf.moveTo(0, 0);
  for (int i = 1; i <= kSteps; ++i) {
    const double t = static_cast<double>(i) / kSteps;
    leaf.lineTo(t * length, -halfWidth(t));
  }
  // Walks back from tip to stem. The shifted t still has some width at i = 0, so closing the path
  // adds the short edge back to the origin.
  for (int i = kSteps; i >= 0; --i) {
    const double t = static_cast<double>(i) / kSteps;
    // The lower edge's lobes sit between the upper ones, as on a real leaf.
    leaf.lineTo(t * length, halfWidth(std::min(1.0, t + 0.5 / (kLobes * 2))));
  }
  leaf.closeSubpath();
  return leaf;
}

void PaintEmblem(QPainter& painter, QPointF center, double radius, const QImage& stone) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);

  QPainterPath disc;
  disc.addEllipse(center, radius, radius);
  painter.save();
  // The clip lasts only until the restore below. The rim is centred on the disc's edge, so drawing
  // it under this clip would lose its outer half.
  painter.setClipPath(disc);
  painter.drawImage(0, 0, stone);
  QRadialGradient shade(center - QPointF(0, radius * 0.4), radius * 1.4);
  shade.setColorAt(0, QColor(255, 220, 160, 30));
  shade.setColorAt(1, QColor(0, 0, 0, 150));
  painter.fillPath(disc, shade);
  painter.restore();
  DrawGoldRim(painter, disc, 6);

  // Leaves a 17 pixel stone band: a radius of 100 gives a field of 83, with the rivet centres at
  // 90.5. The radius must be well above 17 for a field to remain.
  const double fieldRadius = radius - 17;
  QPainterPath field;
  field.addEllipse(center, fieldRadius, fieldRadius);
  QRadialGradient green(center - QPointF(0, fieldRadius * 0.35), fieldRadius * 1.2);
  green.setColorAt(0, QColor(46, 84, 58));
  green.setColorAt(0.6, QColor(20, 44, 30));
  green.setColorAt(1, QColor(6, 16, 10));
  painter.fillPath(field, green);
  DrawGoldRim(painter, field, 2.5);

  // Rivets on the stone band.
  for (int i = 0; i < 16; ++i) {
    // Steps of 22.5 degrees, starting at 11.25, so no rivet falls exactly on the vertical or
    // horizontal axis.
    const double angle = 2 * kPi * i / 16 + kPi / 16;
    const QPointF at = center + QPointF(std::cos(angle), std::sin(angle)) * (radius - 9.5);
    QRadialGradient rivet(at - QPointF(0.8, 1), 3.2);
    rivet.setColorAt(0, palette::kGoldLight);
    rivet.setColorAt(0.6, palette::kGold);
    rivet.setColorAt(1, palette::kBronzeShadow);
    painter.setPen(Qt::NoPen);
    painter.setBrush(rivet);
    painter.drawEllipse(at, 2.6, 2.6);
  }

  painter.save();
  // Stays in force to the end, keeping wreath and crest off the stone band.
  painter.setClipPath(field);
  const double size = fieldRadius * 1.3;

  // A wreath of oak leaves around the helm's lower half, climbing both sides.
  for (int side = -1; side <= 1; side += 2) {
    for (int i = 0; i < 5; ++i) {
      // Angles run clockwise on screen because y grows downwards, so 90 degrees is the bottom.
      // Side 1 goes from about 108 to 177 degrees, up the left; side -1 mirrors it on the right.
      const double along = 0.5 * kPi + side * (0.32 + i * 0.3);
      const QPointF base = center + QPointF(std::cos(along), std::sin(along)) * fieldRadius * 0.7 +
                           QPointF(0, fieldRadius * 0.04);
      QTransform place;
      place.translate(base.x(), base.y());
      // Tangent to the wreath, pointing upwards, tilted outwards a little.
      place.rotate(along * 180 / kPi + side * 90 + side * 12);
      // Flips the leaf across its own axis, since its two edges differ; the right side then
      // mirrors the left exactly.
      if (side < 0) place.scale(1, -1);
      FillGold(painter, place.map(OakLeaf(fieldRadius * 0.42, fieldRadius * 0.2)), 0.95);
    }
  }
  QTransform acornPlace;
  acornPlace.translate(center.x(), center.y() + fieldRadius * 0.74);
  acornPlace.scale(size * 0.7, size * 0.7);
  FillGold(painter, acornPlace.map(Acorn()));

  QTransform helmPlace;
  helmPlace.translate(center.x(), center.y() + fieldRadius * 0.02);
  // One helm unit is about 1.01 field radii, so the helm, roughly 1.19 units tall, fills some 60%
  // of the field's height.
  helmPlace.scale(size * 0.78, size * 0.78);
  const QPainterPath shell = helmPlace.map(HelmShell());
  painter.drawImage(0, 0, ShadowOf(shell, QSize(800, 600), QPointF(2, 3), 4, QColor(0, 0, 0, 200)));
  QLinearGradient steel(shell.boundingRect().topLeft(), shell.boundingRect().topRight());
  steel.setColorAt(0, QColor(70, 74, 86));
  steel.setColorAt(0.3, QColor(214, 218, 226));
  steel.setColorAt(0.55, QColor(150, 156, 170));
  steel.setColorAt(1, QColor(44, 46, 56));
  painter.fillPath(shell, steel);
  // Brow band, nasal ridge and the eye slit.
  painter.fillPath(helmPlace
                       .map([] {
                         QPainterPath band;
                         band.addRect(QRectF(-0.39, -0.1, 0.78, 0.07));
                         band.addRect(QRectF(-0.035, -0.6, 0.07, 1.2));
                         return band;
                       }())
                       .intersected(shell),
                   GoldGradient(shell.boundingRect()));
  // The cut-out has the same x range as the gold nasal ridge, so the ridge runs unbroken across
  // the dark slit. Change both widths together.
  QPainterPath slit;
  slit.addRoundedRect(QRectF(-0.31, 0.02, 0.62, 0.075), 0.03, 0.03);
  painter.fillPath(helmPlace.map(slit).subtracted(helmPlace.map([] {
    QPainterPath ridge;
    ridge.addRect(QRectF(-0.035, 0, 0.07, 0.2));
    return ridge;
  }())),
                   QColor(6, 6, 8));
  // The pen is still off from the acorn's FillGold call, so the holes get no outline.
  painter.setBrush(QColor(10, 10, 12));
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 2; ++column) {
      for (int side = -1; side <= 1; side += 2) {
        const QPointF hole =
            helmPlace.map(QPointF(side * (0.12 + column * 0.09), 0.24 + row * 0.08));
        painter.drawEllipse(hole, size * 0.016, size * 0.016);
      }
    }
  }
  painter.setPen(QPen(QColor(20, 20, 24), 1.1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(shell);

  // Two leaves rise from the crown like a crest.
  for (int side = -1; side <= 1; side += 2) {
    const QPointF crown = helmPlace.map(QPointF(side * 0.05, -0.56));
    QTransform place;
    place.translate(crown.x(), crown.y());
    // Turns the leaf from the x axis to point up, then leans it 28 degrees to its own side.
    place.rotate(-90 + side * 28);
    if (side < 0) place.scale(1, -1);
    FillGold(painter, place.map(OakLeaf(fieldRadius * 0.5, fieldRadius * 0.22)));
  }
  painter.restore();
  painter.restore();
}

}  // namespace oak::skingen
