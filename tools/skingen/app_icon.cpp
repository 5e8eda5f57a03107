#include "app_icon.h"

#include <QPainter>

#include "emblem.h"
#include "ornament.h"
#include "raster.h"

namespace oak::skingen {

QImage PaintAppIcon() {
  constexpr int kSide = 256;
  QImage canvas = NewCanvas(QSize(kSide, kSide));
  {
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The rim is drawn on the circle's line, so the circle keeps a few pixels from the edge.
    PaintEmblem(painter, QPointF(kSide / 2.0, kSide / 2.0), kSide / 2.0 - 6,
                StoneTexture(QSize(kSide, kSide), 0x1C0Du));
  }
  return canvas.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace oak::skingen
