#pragma once
// PNG files to and from RgbaImage, with libspng. The colour type of the file is kept beside the
// picture: the image button cuts strips only from 8-bit truecolour files, and the decoded
// pixels alone no longer tell which form the file had.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "skin/rgba_image.h"

namespace oak {

struct DecodedPng {
  static constexpr int kNotPng = -1;  // a picture that did not come from a PNG file

  RgbaImage image;
  int colorType = kNotPng;  // the IHDR byte: 0 grey, 2 truecolour, 3 indexed, 4 grey+alpha, 6 RGBA
  int bitDepth = 0;

  bool IsEmpty() const { return image.IsNull(); }
};

// Decodes a PNG file that starts at `data`; bytes after its IEND chunk are not read. The
// picture has an alpha channel when the file has one or a transparent colour (tRNS); 16-bit
// samples are rounded to 8 bits. None for bytes that are no complete, intact PNG, and for a
// picture of more than 256 MiB decoded.
std::optional<DecodedPng> DecodePng(const uint8_t* data, size_t size);
inline std::optional<DecodedPng> DecodePng(const std::vector<uint8_t>& png) {
  return DecodePng(png.data(), png.size());
}

// A PNG file of the picture: colour type 6 (RGBA) when it has an alpha channel, otherwise 2
// (RGB), 8 bits per sample. Empty for an empty picture.
std::vector<uint8_t> EncodePng(const RgbaImage& image);

}  // namespace oak
