/*
 * Carries pictures and masks between the skin core and Qt in two ways: ToQImage and FromQImage
 * copy the pixels, so their results stand alone, while WrapPremultiplied and WrapStraight only
 * look at the words the RgbaImage holds. A null picture comes out null in either direction. The
 * white-key functions go through FromQImage to reach the core's overloads.
 */
#include "frontends/qt/qt_pixels.h"

#include <algorithm>

#include "skin/white_key.h"

namespace oak {
namespace {

QImage Wrap(const RgbaImage& image, QImage::Format format) {
  if (image.IsNull()) return {};
  QImage result(image.Width(), image.Height(), format);
  for (int y = 0; y < image.Height(); ++y)
    std::copy(image.Row(y), image.Row(y) + image.Width(),
              reinterpret_cast<QRgb*>(result.scanLine(y)));
  return result;
}

}  // namespace

QImage ToQImage(const RgbaImage& image) {
  return Wrap(image, image.HasAlpha() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

namespace {

// One pointer and a stride of width times pixel size (400 bytes for 100 pixels) describe the whole
// picture, so its rows must lie back to back in memory.
QImage WrapPixels(const RgbaImage& image, QImage::Format format) {
  if (image.IsNull()) return {};
  // The const constructor: Qt never writes through these words, and copies them before a change.
  return QImage(reinterpret_cast<const uchar*>(image.Row(0)), image.Width(), image.Height(),
                static_cast<qsizetype>(image.Width()) * static_cast<qsizetype>(sizeof(Pixel)),
                format);
}

}  // namespace

QImage WrapPremultiplied(const RgbaImage& image) {
  return WrapPixels(image, QImage::Format_ARGB32_Premultiplied);
}

QImage WrapStraight(const RgbaImage& image) {
  return WrapPixels(image, image.HasAlpha() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

RgbaImage FromQImage(const QImage& image) {
  if (image.isNull()) return {};
  const QImage straight =
      image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_RGB32
          ? image
          : image.convertToFormat(QImage::Format_ARGB32);
  // The alpha flag is asked of the image as given: an RGB888 picture is ARGB32 by now, and the
  // converted copy would report an alpha channel.
  RgbaImage result(straight.width(), straight.height(), 0, image.hasAlphaChannel());
  for (int y = 0; y < straight.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(straight.constScanLine(y));
    std::copy(row, row + straight.width(), result.Row(y));
  }
  return result;
}

QRegion ToRegion(const PixelMask& mask) {
  QRegion region;
  const std::vector<PixelRect> runs = mask.Runs();
  std::vector<QRect> rects;
  rects.reserve(runs.size());
  for (const PixelRect& run : runs) rects.emplace_back(run.x, run.y, run.width, run.height);
  // setRects relies on its input: the runs must come sorted by y, then x, and must not overlap.
  region.setRects(rects.data(), static_cast<int>(rects.size()));
  return region;
}

bool HasOpaqueWhite(const QImage& picture) {
  return HasOpaqueWhite(FromQImage(picture));
}

QImage KeyWhite(const QImage& picture) {
  const RgbaImage core = FromQImage(picture);
  if (!HasOpaqueWhite(core)) return picture;
  return ToQImage(KeyWhite(core));
}

}  // namespace oak
