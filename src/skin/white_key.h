#pragma once
// The foreground window's transparent colour: pure white (255, 255, 255) is see-through there,
// whatever the pixel's own alpha, as it is for a window whose transparent colour is white.
#include "skin/rgba_image.h"

namespace oak {

inline constexpr Pixel kTransparentWhite = 0x00FFFFFFu;

// True when the picture has a pixel whose colour is pure white and that is not already fully
// transparent.
bool HasOpaqueWhite(const RgbaImage& picture);

// The picture with every pure white pixel made fully transparent, and so with an alpha channel;
// the picture itself when it has none.
RgbaImage KeyWhite(const RgbaImage& picture);

}  // namespace oak
