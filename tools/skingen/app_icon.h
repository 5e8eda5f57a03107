#pragma once
// The launcher's icon for the desktop shortcut and the application's menu entry: the crest
// medallion of the window on its own.
#include <QImage>

namespace oak::skingen {

// 256 x 256, straight alpha, transparent outside the medallion.
QImage PaintAppIcon();

}  // namespace oak::skingen
