#pragma once
// The window background (pack id -1): the carved frame, its shadow, and the recesses in which
// the controls sit.
#include <QImage>
#include <QPainterPath>

namespace oak::skingen {

// The frame's silhouette: everything that is not (soft) shadow.
QPainterPath FrameOutline();

// 800 x 600, straight (non-premultiplied) alpha, transparent around the frame.
QImage PaintBackground();

}  // namespace oak::skingen
