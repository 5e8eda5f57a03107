#include "skin/white_key.h"

namespace oak {
namespace {

bool IsOpaqueWhite(QRgb pixel) {
  return (pixel & kTransparentWhite) == kTransparentWhite && qAlpha(pixel) != 0;
}

}  // namespace

bool HasOpaqueWhite(const QImage& picture) {
  if (picture.isNull()) return false;
  const QImage image =
      picture.format() == QImage::Format_ARGB32 || picture.format() == QImage::Format_RGB32
          ? picture
          : picture.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if (IsOpaqueWhite(row[x])) return true;
  }
  return false;
}

QImage KeyWhite(const QImage& picture) {
  if (!HasOpaqueWhite(picture)) return picture;
  QImage keyed = picture.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < keyed.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(keyed.scanLine(y));
    for (int x = 0; x < keyed.width(); ++x)
      if (IsOpaqueWhite(row[x])) row[x] = kTransparentWhite;
  }
  return keyed;
}

}  // namespace oak
