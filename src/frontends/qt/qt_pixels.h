#pragma once
// The skin core's pictures and masks in Qt's forms. RgbaImage's 0xAARRGGBB words are QRgb
// words, so the conversions copy rows as they are.
#include <QImage>
#include <QRegion>

#include "skin/pixel_mask.h"
#include "skin/rgba_image.h"

namespace oak {

// ARGB32 for a picture with an alpha channel, RGB32 otherwise.
QImage ToQImage(const RgbaImage& image);
// The words taken as premultiplied (ARGB32_Premultiplied), for the core's premultiplied pictures,
// over the picture's own words without a copy: the picture must outlive the QImage and every
// copy of it, and stay unchanged meanwhile.
QImage WrapPremultiplied(const RgbaImage& image);
// The same for a straight picture (ARGB32, or RGB32 without an alpha channel).
QImage WrapStraight(const RgbaImage& image);
// Straight ARGB32 words; HasAlpha() as the image's alpha channel.
RgbaImage FromQImage(const QImage& image);
QRegion ToRegion(const PixelMask& mask);

// The core's white key (skin/white_key.h) for pictures held as QImage.
bool HasOpaqueWhite(const QImage& picture);
// The picture with every pure white pixel fully transparent (ARGB32); the picture itself,
// unconverted, when it has none.
QImage KeyWhite(const QImage& picture);

}  // namespace oak
