#include "skin/strip_frames.h"

namespace oak {
namespace {

constexpr Pixel kColorBytes = 0x00FFFFFFu;

}  // namespace

bool IsCuttableStrip(const DecodedPng& picture) {
  return (picture.colorType == 2 || picture.colorType == 6) && picture.bitDepth <= 8;
}

std::vector<RgbaImage> CutXorStrip(const DecodedPng& strip, int frameWidth, int frameHeight,
                                   uint32_t count) {
  std::vector<RgbaImage> frames;
  const RgbaImage& source = strip.image;
  // 64-bit, so that an absurd frame count cannot wrap around to a height that would make the
  // cut read past the strip.
  const uint64_t stripHeight = uint64_t{count} * static_cast<uint64_t>(frameHeight);
  if (source.IsNull() || count == 0 || frameHeight <= 0 || source.Width() != frameWidth ||
      static_cast<uint64_t>(source.Height()) != stripHeight || !IsCuttableStrip(strip))
    return frames;
  frames.reserve(count);
  frames.push_back(source.Copy({0, 0, frameWidth, frameHeight}));
  for (uint32_t i = 1; i < count; ++i) {
    RgbaImage next = frames.back();
    for (int r = 0; r < frameHeight; ++r) {
      Pixel* out = next.Row(r);
      const Pixel* block = source.Row(static_cast<int>(i) * frameHeight + r);
      for (int c = 0; c < frameWidth; ++c) out[c] ^= block[c] & kColorBytes;
    }
    frames.push_back(std::move(next));
  }
  return frames;
}

}  // namespace oak
