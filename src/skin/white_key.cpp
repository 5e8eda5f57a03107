/*
 * Makes a picture's pure white pixels fully transparent; one predicate decides both whether a copy
 * is made and which of its pixels change.
 */
#include "skin/white_key.h"

#include <algorithm>

namespace oak {
namespace {

bool IsOpaqueWhite(Pixel pixel) {
  // The mask ignores alpha: 0x80FFFFFF matches, while 0x00FFFFFF is already transparent and does
  // not.
  return (pixel & kTransparentWhite) == kTransparentWhite && AlphaOf(pixel) != 0;
}

}  // namespace

bool HasOpaqueWhite(const RgbaImage& picture) {
  return std::any_of(picture.Pixels().begin(), picture.Pixels().end(), IsOpaqueWhite);
}

RgbaImage KeyWhite(const RgbaImage& picture) {
  if (!HasOpaqueWhite(picture)) return picture;
  RgbaImage keyed = picture;
  keyed.SetHasAlpha(true);
  for (Pixel& p : keyed.Pixels())
    if (IsOpaqueWhite(p)) p = kTransparentWhite;
  return keyed;
}

}  // namespace oak
