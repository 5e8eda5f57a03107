#pragma once
// The strip form of an animated button picture: equally sized frames stacked from the top,
// block 0 holding frame 0 as it is and every later block holding, per pixel, the XOR of a
// frame's three colour bytes with the previous frame's. Every frame takes the alpha of block 0.
#include <cstdint>
#include <vector>

#include "skin/png_codec.h"

namespace oak {

// Only 8-bit truecolour files (colour types 2 and 6) store the three colour samples per pixel
// that a strip's author XORed; palette, grey and 16-bit pictures are shown whole.
bool IsCuttableStrip(const DecodedPng& picture);

// The frames of a strip `frameWidth` wide holding `count` blocks of `frameHeight` rows. Empty
// when the strip has another size or is not cuttable.
std::vector<RgbaImage> CutXorStrip(const DecodedPng& strip, int frameWidth, int frameHeight,
                                   uint32_t count);

}  // namespace oak
