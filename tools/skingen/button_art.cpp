/*
 * Draws the pictures of the launcher's buttons in their different looks, and the small language
 * flags. A button is first painted on a transparent layer of its own size, and ComposeOnBackground
 * then lays it over the matching piece of the window background, so the finished opaque picture
 * blends in at its position. The round buttons share PaintHoverGlow, PaintMedallion and
 * PaintCaption; the window buttons draw their own plate. A background painted anew therefore calls
 * for new button pictures. Flags skip this step and fill their whole picture themselves.
 */
#include "button_art.h"

#include <QPainter>
#include <QRadialGradient>
#include <algorithm>

#include "fonts.h"
#include "icons.h"
#include "ornament.h"
#include "raster.h"
#include "skin_layout.h"

namespace oak::skingen {
namespace {

const QColor kCaption{224, 198, 142};
const QColor kCaptionLit{255, 234, 178};

// The colour keeps its full alpha of 150 out to 0.7 of the radius and then fades to nothing. It
// has to be painted before the medallion, which covers the middle: with radius 28 and a disc of
// 23.5 only the outer 4.5 pixels show.
void PaintHoverGlow(QPainter& painter, QPointF center, double radius, const QColor& colour) {
  QRadialGradient glow(center, radius);
  QColor inner = colour;
  inner.setAlpha(150);
  QColor middle = colour;
  middle.setAlpha(60);
  QColor outer = colour;
  outer.setAlpha(0);
  glow.setColorAt(0.7, inner);
  glow.setColorAt(0.84, middle);
  glow.setColorAt(1, outer);
  painter.setPen(Qt::NoPen);
  painter.setBrush(glow);
  painter.drawEllipse(center, radius, radius);
}

// A round, recessed disc with a gold rim and `icon` embossed in gold at its middle.
void PaintMedallion(QPainter& painter, QPointF center, double radius, const QPainterPath& icon,
                    double iconScale, Look look) {
  // Any look other than Over or Down gets the plain version.
  const bool lit = look == Look::Over;
  const bool pressed = look == Look::Down;
  // The shadow images are drawn at 0,0, so they need the size of the whole picture and not that of
  // the disc.
  const QSize canvas(painter.device()->width(), painter.device()->height());
  QPainterPath disc;
  disc.addEllipse(center, radius, radius);
  // The light spot sits up and to the left of the centre, as if lit from there. The radius of 1.5
  // times the disc lets the gradient span the disc's far side.
  QRadialGradient face(center - QPointF(radius * 0.3, radius * 0.45), radius * 1.5);
  face.setColorAt(0, pressed ? QColor(30, 26, 22) : QColor(58, 50, 42));
  face.setColorAt(0.6, pressed ? QColor(14, 12, 10) : QColor(24, 20, 17));
  face.setColorAt(1, QColor(6, 5, 4));
  painter.fillPath(disc, face);
  if (pressed) DrawInnerShadow(painter, disc, canvas, 4, QPointF(0, 2), 0.9);
  DrawGoldRim(painter, disc, 2.6, lit ? 1.25 : (pressed ? 0.8 : 1.0));

  // The scale applies to the icon first and the shift afterwards, so the icon's own origin lands
  // on the disc's centre whatever iconScale is.
  QTransform place;
  place.translate(center.x(), center.y());
  place.scale(iconScale, iconScale);
  const QPainterPath glyph = place.map(icon);
  painter.drawImage(0, 0, ShadowOf(glyph, canvas, QPointF(0, 1.5), 2, QColor(0, 0, 0, 220)));
  const double brightness = lit ? 1.3 : (pressed ? 0.82 : 1.0);
  painter.fillPath(glyph, GoldGradient(glyph.boundingRect(), brightness));
  if (lit) {
    // The halo needs a canvas of its own because Blur works on a whole image and would smear the
    // disc as well. Its painter is closed before the blur.
    QImage halo = NewCanvas(canvas);
    {
      QPainter haloPainter(&halo);
      haloPainter.setRenderHint(QPainter::Antialiasing);
      haloPainter.fillPath(glyph, QColor(255, 200, 110, 150));
    }
    Blur(halo, 4);
    // Plus adds the light to what is there and so brightens the gold. The normal mode must be
    // restored because the caption is drawn with the same painter.
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    painter.drawImage(0, 0, halo);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
}

void PaintCaption(QPainter& painter, const QString& text, QPointF center, double maxWidth,
                  double pixelSize, Look look) {
  const QPainterPath caption = CenteredText(text, CaptionFont(pixelSize, 0.5), center, maxWidth);
  // A dark copy one pixel lower keeps the letters readable on a light part of the frame.
  painter.fillPath(caption.translated(0, 1), QColor(0, 0, 0, 230));
  painter.fillPath(caption, look == Look::Over ? kCaptionLit : kCaption);
}

}  // namespace

QImage ComposeOnBackground(const QImage& background, const QRect& rect, const QImage& layer) {
  // rect is in window coordinates and cuts out what lies behind the button; layer must have the
  // same size, as it is drawn at 0,0.
  QImage picture = background.copy(rect).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  {
    QPainter painter(&picture);
    painter.drawImage(0, 0, layer);
  }
  picture = picture.convertToFormat(QImage::Format_ARGB32);
  // Every control sits on the opaque frame; make sure no pixel lets the window behind through.
  for (int y = 0; y < picture.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
    // Sets the alpha byte only and leaves the colour alone. This comes after the change to
    // straight alpha, where colour does not depend on alpha.
    for (int x = 0; x < picture.width(); ++x) row[x] |= 0xFF000000u;
  }
  AvoidPureWhite(picture);
  return picture;
}

QImage PaintLinkButton(const QImage& background, const QRect& rect, const QPainterPath& icon,
                       const QString& caption, Look look) {
  QImage layer = NewCanvas(rect.size());
  {
    QPainter painter(&layer);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pressed button moves down by one pixel, medallion and caption together, while the
    // background stays put.
    const double shift = look == Look::Down ? 1 : 0;
    const QPointF center(rect.width() / 2.0, 24 + shift);
    // The glow must fade out inside the picture, or its cut edge shows on the frame.
    if (look == Look::Over) {
      // The centre is 24 pixels below the top, so the radius is at most 23.5. On a button narrower
      // than 48 pixels, half the width becomes the limit.
      PaintHoverGlow(painter, center, std::min(rect.width() / 2.0, 24.0) - 0.5,
                     QColor(255, 170, 60));
    }
    PaintMedallion(painter, center, 19.5, icon, 1.0, look);
    PaintCaption(painter, caption, QPointF(rect.width() / 2.0, 54.5 + shift), rect.width() - 4, 8.5,
                 look);
  }
  return ComposeOnBackground(background, rect, layer);
}

QImage PaintWindowButton(const QImage& background, const QRect& rect, const QPainterPath& glyph,
                         bool danger, Look look) {
  QImage layer = NewCanvas(rect.size());
  {
    QPainter painter(&layer);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool lit = look == Look::Over;
    const bool pressed = look == Look::Down;
    QPainterPath plate;
    plate.addRoundedRect(QRectF(2, 2, rect.width() - 4, rect.height() - 4), 5, 5);
    QLinearGradient face(QPointF(0, 2), QPointF(0, rect.height() - 2));
    // danger changes only the hovered look, here and for the mark below: red instead of bronze. A
    // pressed plate ignores this colour.
    const QColor top =
        lit ? (danger ? QColor(120, 34, 24) : QColor(92, 70, 40)) : QColor(62, 54, 46);
    face.setColorAt(0, pressed ? QColor(24, 20, 17) : top);
    face.setColorAt(1, pressed ? QColor(12, 10, 8) : QColor(20, 17, 14));
    painter.fillPath(plate, face);
    if (pressed) DrawInnerShadow(painter, plate, rect.size(), 3, QPointF(0, 1.5), 0.9);
    DrawGoldRim(painter, plate, 1.6, lit ? 1.2 : 0.95);
    QTransform place;
    // Expects a glyph drawn around its own origin; the pressed look sets it one pixel lower.
    place.translate(rect.width() / 2.0, rect.height() / 2.0 + (pressed ? 1 : 0));
    const QPainterPath mark = place.map(glyph);
    painter.fillPath(mark.translated(0, 1), QColor(0, 0, 0, 200));
    if (lit && danger) {
      painter.fillPath(mark, QColor(255, 136, 96));
    } else {
      painter.fillPath(mark, GoldGradient(mark.boundingRect(), lit ? 1.3 : (pressed ? 0.8 : 1.0)));
    }
  }
  return ComposeOnBackground(background, rect, layer);
}

QImage PaintFullCheckButton(const QImage& background, const QString& caption, Look look) {
  const QRect rect = kFullCheckBtn;
  QImage layer = NewCanvas(rect.size());
  {
    QPainter painter(&layer);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF center(rect.width() / 2.0, 28);
    if (look == Look::Over) PaintHoverGlow(painter, center, 28, QColor(255, 170, 60));
    // The centre at y 28 matches the socket that PaintPanel darkens in the background. A disabled
    // button is drawn in the normal look first and loses its colour afterwards.
    PaintMedallion(painter, center, 23.5, FullCheckIcon(), 1.15,
                   look == Look::Disabled ? Look::Normal : look);
    PaintCaption(painter, caption, QPointF(rect.width() / 2.0, 64), rect.width() - 3, 9.5, look);
  }
  // Only the layer turns grey. Done after composing, this would also grey the piece of frame
  // around the button.
  if (look == Look::Disabled) Grey(layer, 0.62);
  return ComposeOnBackground(background, rect, layer);
}

QImage PaintFlag(Flag flag) {
  const QSize size = kEngBtn.size();
  // A new QImage has undefined pixels, so both branches begin by filling the whole field.
  QImage picture(size, QImage::Format_ARGB32_Premultiplied);
  {
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF field(0, 0, size.width(), size.height());
    const QColor white(250, 250, 246);
    if (flag == Flag::English) {
      painter.fillRect(field, QColor(16, 40, 110));
      painter.setClipRect(field);
      // The coordinates here and in the other branch are written for a flag of 19 x 12 pixels;
      // they do not follow a change in the button's size.
      const QLineF diagonals[] = {QLineF(0, 0, 19, 12), QLineF(19, 0, 0, 12)};
      painter.setPen(QPen(white, 3));
      // Each wide white stroke goes under a narrow red one, and the upright cross comes last, so
      // it covers the diagonals where they meet.
      for (const QLineF& line : diagonals) painter.drawLine(line);
      painter.setPen(QPen(QColor(200, 20, 40), 1));
      for (const QLineF& line : diagonals) painter.drawLine(line);
      painter.fillRect(QRectF(0, 4, 19, 4), white);
      painter.fillRect(QRectF(7.5, 0, 4, 12), white);
      painter.fillRect(QRectF(0, 5, 19, 2), QColor(200, 20, 40));
      painter.fillRect(QRectF(8.5, 0, 2, 12), QColor(200, 20, 40));
    } else {
      painter.fillRect(field, QColor(0, 146, 64));
      QPainterPath rhombus;
      rhombus.moveTo(9.5, 1.5);
      rhombus.lineTo(17.3, 6);
      rhombus.lineTo(9.5, 10.5);
      rhombus.lineTo(1.7, 6);
      rhombus.closeSubpath();
      painter.fillPath(rhombus, QColor(252, 214, 0));
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(0, 39, 118));
      painter.drawEllipse(QPointF(9.5, 6), 3, 3);
      painter.setPen(QPen(white, 0.8));
      painter.setBrush(Qt::NoBrush);
      // drawArc counts in sixteenths of a degree: from 30 to 150 degrees, the upper part of the
      // ellipse, which gives an arch across the disc.
      painter.drawArc(QRectF(5.5, 5, 8, 6), 30 * 16, 120 * 16);
    }
    // A thin dark edge, so the flag reads against any backdrop.
    painter.setClipping(false);
    painter.setPen(QPen(QColor(30, 22, 14), 1));
    painter.setBrush(Qt::NoBrush);
    // Without antialiasing the one-pixel line fills exact pixels. Such a line takes one pixel more
    // than the rectangle's width, hence the minus 1: a width of 18 covers columns 0 to 18.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.drawRect(QRect(0, 0, size.width() - 1, size.height() - 1));
  }
  picture = picture.convertToFormat(QImage::Format_ARGB32);
  AvoidPureWhite(picture);
  return picture;
}

}  // namespace oak::skingen
