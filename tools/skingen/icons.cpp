/*
 * Builds each glyph from simple lines, ellipses and rectangles, turning line work into fillable
 * outlines with Stroked and combining parts by union and subtraction. Nothing is painted here, and
 * no state is kept between calls.
 */
#include "icons.h"

#include <QPainterPathStroker>
#include <QTransform>
#include <cmath>

namespace oak::skingen {
namespace {

// The stroke reaches width / 2 beyond the path on both sides, so paths must stay that far inside
// the icon box. Simplifying merges strokes that cross into one outline.
QPainterPath Stroked(const QPainterPath& path, double width) {
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  return stroker.createStroke(path).simplified();
}

QPainterPath Circle(QPointF center, double radius) {
  QPainterPath path;
  path.addEllipse(center, radius, radius);
  return path;
}

QPainterPath Person(QPointF head, double headRadius, const QRectF& body) {
  QPainterPath torso;
  torso.addEllipse(body);
  QPainterPath cut;
  // Keeps the top 55% of the body ellipse as shoulders. For the front figure, with top 1.5 and
  // height 19, the cut falls at 11.95, just inside the box edge at 12. The extra unit at the sides
  // and top keeps the two outlines from touching there.
  cut.addRect(QRectF(body.left() - 1, body.top() - 1, body.width() + 2, body.height() * 0.55 + 1));
  return Circle(head, headRadius).united(torso.intersected(cut));
}

}  // namespace

QPainterPath GlobeIcon() {
  QPainterPath lines;
  lines.addEllipse(QPointF(0, 0), 10.5, 10.5);
  lines.addEllipse(QPointF(0, 0), 4.6, 10.5);
  lines.moveTo(-10.5, 0);
  lines.lineTo(10.5, 0);
  // Half the width of the circle at height 5.6, about 8.88, so the parallels end exactly on the
  // globe's edge.
  const double chord = std::sqrt(10.5 * 10.5 - 5.6 * 5.6);
  for (double y : {-5.6, 5.6}) {
    lines.moveTo(-chord, y);
    lines.lineTo(chord, y);
  }
  lines.moveTo(0, -10.5);
  lines.lineTo(0, 10.5);
  return Stroked(lines, 1.9);
}

QPainterPath SpeechBubblesIcon() {
  QPainterPath back;
  back.addRoundedRect(QRectF(-2, -3.5, 14, 10.5), 4, 4);
  back.moveTo(5.5, 6);
  back.lineTo(10.5, 11);
  back.lineTo(9.5, 6);
  back.closeSubpath();
  back = back.simplified();
  QPainterPath front;
  front.addRoundedRect(QRectF(-12, -11, 16, 12), 4.5, 4.5);
  front.moveTo(-9, 0);
  front.lineTo(-10.5, 6.5);
  front.lineTo(-4, 0);
  front.closeSubpath();
  front = front.simplified();
  // A gap around the front bubble keeps the two apart when both are filled.
  back = back.subtracted(Stroked(front, 3.2).united(front));
  // The dots are centred on the front bubble, whose middle is (-4, -5).
  for (double x : {-8.0, -4.0, 0.0}) front = front.subtracted(Circle(QPointF(x, -5), 1.3));
  return front.united(back);
}

QPainterPath PeopleIcon() {
  const QPainterPath front = Person(QPointF(-3, -4.2), 4.3, QRectF(-11.5, 1.5, 17, 19));
  QPainterPath back = Person(QPointF(5.5, -7), 3.6, QRectF(-1, -2, 13, 16));
  // The 3.0 stroke reaches 1.5 past the front figure, which leaves a gap of that width; adding the
  // figure itself removes what lies behind it.
  back = back.subtracted(Stroked(front, 3.0).united(front));
  return front.united(back);
}

QPainterPath KeyIcon() {
  // The hole is off centre, leaving the ring thicker towards the shaft.
  QPainterPath key = Circle(QPointF(-7.5, 0), 5.6).subtracted(Circle(QPointF(-8.3, 0), 2.3));
  QPainterPath shaft;
  shaft.addRect(QRectF(-2.5, -1.7, 15.5, 3.4));
  shaft.addRect(QRectF(6.6, 1, 2.6, 4.4));
  shaft.addRect(QRectF(10.4, 1, 2.6, 3.2));
  key = key.united(shaft.simplified());
  QTransform tilt;
  // The key is about 26 units long, too long for the box when flat; tilted, it fits. The shift
  // below is applied first, along the key's own axis.
  tilt.rotate(40);
  tilt.translate(0.5, 0);
  return tilt.map(key);
}

QPainterPath CloseGlyph() {
  QPainterPath cross;
  cross.moveTo(-4.5, -4.5);
  cross.lineTo(4.5, 4.5);
  cross.moveTo(4.5, -4.5);
  cross.lineTo(-4.5, 4.5);
  return Stroked(cross, 2.6);
}

QPainterPath MinimiseGlyph() {
  QPainterPath bar;
  bar.moveTo(-5, 3.5);
  bar.lineTo(5, 3.5);
  return Stroked(bar, 2.6);
}

QPainterPath FullCheckIcon() {
  QPainterPath glass;
  glass.addEllipse(QPointF(-2.5, -2.5), 7.8, 7.8);
  QPainterPath lens = Stroked(glass, 2.6);
  QPainterPath handle;
  // Starts inside the lens ring's stroke, so handle and ring join without a gap.
  handle.moveTo(3.6, 3.6);
  handle.lineTo(10, 10);
  QPainterPath tick;
  tick.moveTo(-6.3, -2.4);
  tick.lineTo(-3.4, 0.8);
  tick.lineTo(1.6, -5.6);
  return lens.united(Stroked(handle, 4.2)).united(Stroked(tick, 2.3));
}

}  // namespace oak::skingen
