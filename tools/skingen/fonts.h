#pragma once
// Fonts and text outlines. Captions are drawn as paths, so they can be outlined, filled with
// gradients and squeezed to fit a button without depending on the font's hinting.
#include <QFont>
#include <QPainterPath>
#include <QPointF>
#include <QString>

namespace oak::skingen {

// Text rendering needs a QGuiApplication. Creates one on the offscreen platform when the
// process has none (the tests), and never destroys it.
void EnsureGuiApplication();

// The engraved display face (titles, the Start caption): EB Garamond Bold when installed,
// DejaVu Serif Bold otherwise.
QFont DisplayFont(double pixelSize, double letterSpacing = 0);
// The small caption face: DejaVu Sans Bold.
QFont CaptionFont(double pixelSize, double letterSpacing = 0);

// `text` as an outline whose box is centred on `center`; narrowed horizontally when it is wider
// than `maxWidth`.
QPainterPath CenteredText(const QString& text, const QFont& font, QPointF center,
                          double maxWidth = 1e9);

}  // namespace oak::skingen
