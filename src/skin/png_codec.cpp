/*
 * Converts between PNG bytes in memory and RgbaImage through a libspng context that lives for one
 * call. Decoding reads the header and transparency first, checks the decoded size, and only then
 * allocates and decodes. Failures come back as nullopt or an empty vector, and the smart pointer
 * frees the context on every early return.
 */
#include "skin/png_codec.h"

#include <spng.h>

#include <cstdlib>
#include <memory>

namespace oak {
namespace {

// The most a picture may take decoded: an absurd header must not make the launcher allocate
// gigabytes before the first row proves it wrong.
constexpr size_t kMostDecodedBytes = size_t{256} << 20;

struct ContextFree {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

// 16-bit samples to 8 bits, rounded to the nearest value.
uint32_t Round16(uint16_t x) {
  // Subtracting the high byte keeps the top value within a byte: 65535 gives 65408 >> 8 = 255,
  // where adding 0x80 alone would give 256.
  return (x - (x >> 8) + 0x80u) >> 8;
}

}  // namespace

std::optional<DecodedPng> DecodePng(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return std::nullopt;
  Context context(spng_ctx_new(0));
  if (!context) return std::nullopt;
  spng_ctx* ctx = context.get();
  if (spng_set_png_buffer(ctx, data, size) != 0) return std::nullopt;
  // Caps a single chunk and the chunk cache; the decoded picture has its own check below.
  spng_set_chunk_limits(ctx, kMostDecodedBytes, kMostDecodedBytes);
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx, &ihdr) != 0) return std::nullopt;
  spng_trns trns{};
  // A failed call here is no error: it leaves the picture without a transparent colour.
  const bool transparentColour = spng_get_trns(ctx, &trns) == 0;
  const bool wide = ihdr.bit_depth == 16;
  const int format = wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
  size_t decodedSize = 0;
  // At 4 bytes per pixel 8192 x 8192 just passes; 16-bit files take 8 bytes, so half as many
  // pixels fit. The limit also keeps width and height within int for the casts below.
  if (spng_decoded_image_size(ctx, format, &decodedSize) != 0 || decodedSize > kMostDecodedBytes)
    return std::nullopt;

  DecodedPng png;
  png.colorType = ihdr.color_type;
  png.bitDepth = ihdr.bit_depth;
  const int width = static_cast<int>(ihdr.width);
  const int height = static_cast<int>(ihdr.height);
  const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                     ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || transparentColour;
  RgbaImage image(width, height, 0, alpha);
  if (wide) {
    std::vector<uint16_t> samples(decodedSize / sizeof(uint16_t));
    if (spng_decode_image(ctx, samples.data(), decodedSize, format, SPNG_DECODE_TRNS) != 0)
      return std::nullopt;
    const uint16_t* in = samples.data();
    for (Pixel& p : image.Pixels()) {
      p = MakePixel(Round16(in[0]), Round16(in[1]), Round16(in[2]), Round16(in[3]));
      in += 4;
    }
  } else {
    // Straight into the picture's own words, which are then turned from the file's R, G, B, A
    // bytes into 0xAARRGGBB in place: a skin's big pictures take no second buffer.
    std::vector<Pixel>& pixels = image.Pixels();
    // The sizes must agree exactly, since the decoder writes straight into the vector's memory.
    if (decodedSize != pixels.size() * sizeof(Pixel) ||
        spng_decode_image(ctx, pixels.data(), decodedSize, format, SPNG_DECODE_TRNS) != 0)
      return std::nullopt;
    const auto* in = reinterpret_cast<const uint8_t*>(pixels.data());
    // `in` and `p` advance together over the same four bytes, and all four are read before the
    // word is overwritten.
    for (Pixel& p : pixels) {
      p = MakePixel(in[0], in[1], in[2], in[3]);
      in += 4;
    }
  }
  png.image = std::move(image);
  return png;
}

std::vector<uint8_t> EncodePng(const RgbaImage& image) {
  if (image.IsNull()) return {};
  Context context(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!context) return {};
  spng_ctx* ctx = context.get();
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  const bool alpha = image.HasAlpha();
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(image.Width());
  ihdr.height = static_cast<uint32_t>(image.Height());
  ihdr.bit_depth = 8;
  ihdr.color_type = alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  if (spng_set_ihdr(ctx, &ihdr) != 0) return {};
  const size_t channels = alpha ? 4 : 3;
  std::vector<uint8_t> samples;
  samples.reserve(image.Pixels().size() * channels);
  for (Pixel p : image.Pixels()) {
    samples.push_back(static_cast<uint8_t>(RedOf(p)));
    samples.push_back(static_cast<uint8_t>(GreenOf(p)));
    samples.push_back(static_cast<uint8_t>(BlueOf(p)));
    if (alpha) samples.push_back(static_cast<uint8_t>(AlphaOf(p)));
  }
  // SPNG_FMT_PNG means the samples already have the layout declared in the header, so the 3 or 4
  // channels pushed above must match color_type. Finalizing completes the file before its buffer
  // is fetched.
  if (spng_encode_image(ctx, samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) !=
      0)
    return {};
  size_t length = 0;
  int error = 0;
  // The caller owns this buffer, and the context does not free it; hence the copy and the
  // std::free.
  void* buffer = spng_get_png_buffer(ctx, &length, &error);
  if (!buffer || error != 0) return {};
  std::vector<uint8_t> file(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
  std::free(buffer);
  return file;
}

}  // namespace oak
