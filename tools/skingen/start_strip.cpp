/*
 * Paints the frames of a button picture: a six-sided plate lit from within, with a metallic
 * caption over a blurred glow. The plate, caption outline and blurred glow are built once per
 * call, then each frame is painted from them onto a new canvas and composed onto the background.
 * Two numbers drive the animation, the glow strength and the position of a shine band, and both
 * are computed from the frame index alone. The disabled look takes the same path once, with both
 * effects off, and is greyed before composing.
 */
#include "start_strip.h"

#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

#include "fonts.h"
#include "ornament.h"
#include "raster.h"
#include "skin_layout.h"

namespace oak::skingen {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A larger inset gives a smaller plate inside the first. On a 201 x 40 button, inset 0 puts the
// left tip at x 2 and the upper left corner at (16, 3); inset 4 moves them to x 8.4 and (18.4, 7).
QPainterPath PlateShape(QSizeF size, double inset) {
  const double w = size.width(), h = size.height(), mid = h / 2;
  QPainterPath plate;
  plate.moveTo(2 + inset * 1.6, mid);
  plate.lineTo(16 + inset * 0.6, 3 + inset);
  plate.lineTo(w - 16 - inset * 0.6, 3 + inset);
  plate.lineTo(w - 2 - inset * 1.6, mid);
  plate.lineTo(w - 16 - inset * 0.6, h - 3 - inset);
  plate.lineTo(16 + inset * 0.6, h - 3 - inset);
  plate.closeSubpath();
  return plate;
}

// What stays the same in every frame of one look: the plate, the caption outline and its
// blurred glow.
struct StartParts {
  QSize size;
  QPainterPath plate;
  QPainterPath caption;
  // As large as the whole button, so it is drawn at (0, 0) without an offset.
  QImage captionGlow;
};

StartParts MakeParts(const QString& caption) {
  StartParts parts;
  parts.size = kStartBtn.size();
  parts.plate = PlateShape(parts.size, 0);
  parts.caption = CenteredText(caption, DisplayFont(23, 2.6),
                               QPointF(parts.size.width() / 2.0, parts.size.height() / 2.0 + 0.5),
                               parts.size.width() - 48);
  parts.captionGlow = NewCanvas(parts.size);
  {
    // The inner scope ends the painter before Blur works on the same image.
    QPainter painter(&parts.captionGlow);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 170, 60), 3));
    // Filled and also stroked 3 wide, so the glow starts out broader than the letters.
    painter.fillPath(parts.caption, QColor(255, 170, 60));
    painter.drawPath(parts.caption);
  }
  Blur(parts.captionGlow, 6);
  return parts;
}

// One frame. `glow` in [0, 1] is the pulse's strength; `sweep` is the x of the shine band's
// middle (Over only), far outside the plate when no band is to be seen.
QImage PaintFrame(const StartParts& parts, Look look, double glow, double sweep) {
  QImage layer = NewCanvas(parts.size);
  QPainter painter(&layer);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool lit = look == Look::Over;
  const QRectF box(QPointF(0, 0), QSizeF(parts.size));

  QLinearGradient face(box.topLeft(), box.bottomLeft());
  face.setColorAt(0, lit ? QColor(150, 42, 26) : QColor(124, 32, 22));
  face.setColorAt(0.5, lit ? QColor(96, 22, 14) : QColor(80, 16, 11));
  face.setColorAt(1, QColor(38, 7, 5));
  painter.fillPath(parts.plate, face);

  painter.save();
  painter.setClipPath(parts.plate);
  QRadialGradient heart(box.center(), box.width() * 0.5);
  heart.setColorAt(0, QColor(255, 150, 50, static_cast<int>(180 * glow)));
  heart.setColorAt(0.5, QColor(230, 100, 30, static_cast<int>(70 * glow)));
  heart.setColorAt(1, QColor(200, 80, 20, 0));
  painter.scale(1, 0.34);
  // The height is divided by the same 0.34 that the painter scales by, so the squashed rectangle
  // still reaches the bottom edge.
  painter.fillRect(QRectF(0, 0, box.width(), box.height() / 0.34), heart);
  painter.resetTransform();
  if (lit) {
    QLinearGradient band(QPointF(sweep - 26, 0), QPointF(sweep + 26, 0));
    band.setColorAt(0, QColor(255, 240, 200, 0));
    band.setColorAt(0.5, QColor(255, 240, 200, 70));
    band.setColorAt(1, QColor(255, 240, 200, 0));
    // The shear moves a point left by 0.6 of its y, 24 pixels at y 40, which slants the band. The
    // rectangle is 100 wider on both sides so that its slanted ends stay off the plate.
    painter.shear(-0.6, 0);
    painter.fillRect(QRectF(-100, 0, box.width() + 200, box.height()), band);
    painter.resetTransform();
  }
  // Lifts the clip, which resetTransform leaves in place, before the rims are drawn.
  painter.restore();
  DrawInnerShadow(painter, parts.plate, parts.size, 4, QPointF(0, 2), 0.7);
  DrawGoldRim(painter, PlateShape(parts.size, 4), 0.9, 0.75);
  DrawGoldRim(painter, parts.plate, 2.6, lit ? 1.2 : 1.0);

  // Plus adds the glow to the colours beneath it. Opacity and mode must both be set back, or the
  // caption would be faded and added too.
  painter.setOpacity(glow);
  painter.setCompositionMode(QPainter::CompositionMode_Plus);
  painter.drawImage(0, 0, parts.captionGlow);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.setOpacity(1);
  painter.fillPath(parts.caption.translated(0, 1.5), QColor(20, 4, 2, 220));
  QLinearGradient metal(parts.caption.boundingRect().topLeft(),
                        parts.caption.boundingRect().bottomLeft());
  const double shine = 1.0 + 0.18 * glow;
  auto bright = [shine](const QColor& c) {
    // The factor reaches 1.18 at full glow, so a channel of 0.9 would become 1.062; the cap keeps
    // it within the range fromRgbF takes.
    return QColor::fromRgbF(std::min(1.0, c.redF() * shine), std::min(1.0, c.greenF() * shine),
                            std::min(1.0, c.blueF() * shine));
  };
  metal.setColorAt(0, bright(palette::kGoldLight));
  metal.setColorAt(0.5, bright(palette::kGold));
  // The stop at 0.56 sits close to the one at 0.5, giving a sharp dark line just below the middle
  // of the letters.
  metal.setColorAt(0.56, bright(palette::kGoldDark));
  metal.setColorAt(1, bright(palette::kGold));
  painter.setPen(QPen(palette::kBronzeShadow, 0.8));
  painter.setBrush(metal);
  painter.drawPath(parts.caption);
  painter.end();
  return layer;
}

}  // namespace

std::vector<QImage> RenderStartFrames(const QImage& background, const QString& caption, Look look) {
  const StartParts parts = MakeParts(caption);
  std::vector<QImage> frames;
  if (look == Look::Disabled) {
    QImage layer = PaintFrame(parts, Look::Normal, 0, -1000);
    Grey(layer, 0.55);
    frames.push_back(ComposeOnBackground(background, kStartBtn, layer));
    return frames;
  }
  for (int i = 0; i < kStartFrames; ++i) {
    // Stays below 1, so the last frame does not repeat frame 0.
    const double phase = static_cast<double>(i) / kStartFrames;
    // A slow breath: a raised cosine, so the loop closes without a jump.
    const double pulse = 0.5 - 0.5 * std::cos(2 * kPi * phase);
    // Runs from 0.3 in frame 0 to 0.65 halfway; Over runs from 0.72 to 1, so its dimmest frame
    // outshines the brightest Normal one.
    double glow = 0.3 + 0.35 * pulse;
    double sweep = -1000;
    if (look == Look::Over) {
      glow = 0.72 + 0.28 * pulse;
      // The band crosses during the first two thirds of the loop and stays off the plate for
      // the rest, so frame 59 and frame 0 both show none.
      sweep = -60 + phase * 1.5 * (kStartBtn.width() + 120);
    }
    frames.push_back(
        ComposeOnBackground(background, kStartBtn, PaintFrame(parts, look, glow, sweep)));
  }
  return frames;
}

}  // namespace oak::skingen
