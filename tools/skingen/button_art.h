#pragma once
// The image buttons' state pictures. Each picture is the background's own pixels under the
// button with the button painted over them, fully opaque: the foreground window then shows no
// seam and no halo, whatever it composes the picture onto.
#include <QImage>
#include <QPainterPath>
#include <QRect>
#include <QString>

namespace oak::skingen {

enum class Look { Disabled, Normal, Over, Down };

// A web-link button: an icon medallion over a small caption.
QImage PaintLinkButton(const QImage& background, const QRect& rect, const QPainterPath& icon,
                       const QString& caption, Look look);

// Close and minimise: a small plate with a glyph. `danger` tints the hover red (close).
QImage PaintWindowButton(const QImage& background, const QRect& rect, const QPainterPath& glyph,
                         bool danger, Look look);

// Full check: a magnifier medallion over the caption of the language.
QImage PaintFullCheckButton(const QImage& background, const QString& caption, Look look);

enum class Flag { English, Portuguese };
// 19 x 12 language flags, stylised.
QImage PaintFlag(Flag flag);

// Shared by the Start button: places `layer` (premultiplied, the button's own pixels) over the
// background under `rect` and returns the opaque straight-alpha picture.
QImage ComposeOnBackground(const QImage& background, const QRect& rect, const QImage& layer);

}  // namespace oak::skingen
