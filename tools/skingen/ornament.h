#pragma once
// The skin's materials and trims: the gold of every rim, the stone of the frame, the dark oak of
// the control panel, and the rules for drawing a bevelled gold edge.
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdint>

namespace oak::skingen {

namespace palette {
inline const QColor kGoldLight{246, 222, 152};
inline const QColor kGold{214, 170, 84};
inline const QColor kGoldDark{122, 84, 32};
inline const QColor kBronzeShadow{46, 30, 12};
inline const QColor kStoneDark{34, 31, 29};
inline const QColor kStoneLight{92, 84, 74};
inline const QColor kOakDark{30, 19, 11};
inline const QColor kOakLight{74, 48, 28};
inline const QColor kInk{12, 9, 7};
inline const QColor kLabel{212, 212, 212};
}  // namespace palette

// Gold lit from the upper left across `box`.
QLinearGradient GoldGradient(const QRectF& box, double brightness = 1.0);

// A bevelled gold rim along `outline`: a dark bed, the metal, then a thin highlight.
void DrawGoldRim(QPainter& painter, const QPainterPath& outline, double width,
                 double brightness = 1.0);

// Carved stone: mottled, with faint veins. `size` pixels; the pattern depends only on `seed`.
QImage StoneTexture(QSize size, uint32_t seed);

// Dark oak boards running horizontally.
QImage OakTexture(QSize size, uint32_t seed);

// A soft inner shadow along the inside of `shape`, for recessed areas.
void DrawInnerShadow(QPainter& painter, const QPainterPath& shape, QSize canvasSize, int radius,
                     QPointF offset, double strength);

// A diamond-shaped gem with a facet highlight, centred on `center`.
void DrawGem(QPainter& painter, QPointF center, double radius, const QColor& colour);

}  // namespace oak::skingen
