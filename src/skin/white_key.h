#pragma once
// The foreground window's transparent colour: pure white (255, 255, 255) is see-through there,
// whatever the pixel's own alpha, as it is for a window whose transparent colour is white.
#include <QImage>

namespace oak {

inline constexpr QRgb kTransparentWhite = 0x00FFFFFFu;

// True when the picture has a pixel whose colour is pure white and that is not already fully
// transparent.
bool HasOpaqueWhite(const QImage& picture);

// The picture with every pure white pixel made fully transparent (ARGB32); the picture itself,
// unconverted, when it has none.
QImage KeyWhite(const QImage& picture);

}  // namespace oak
