// The skin core's pictures: PNG decoding with libspng, the white key, strip cutting, the window
// masks and the premultiplied background.
#include <gtest/gtest.h>
#include <spng.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "skin/pixel_mask.h"
#include "skin/png_codec.h"
#include "skin/strip_frames.h"
#include "skin/white_key.h"

namespace oak {
namespace {

// A PNG in any form the format has, written by libspng from samples in the file's own layout
// (16-bit samples in the host's byte order: libspng swaps them into the file's).
struct PngRecipe {
  uint32_t width = 1;
  uint32_t height = 1;
  uint8_t colorType = 2;
  uint8_t bitDepth = 8;
  std::vector<uint8_t> samples;
  std::vector<spng_plte_entry> palette;
  std::optional<spng_trns> transparency;
};

std::vector<uint8_t> WritePng(const PngRecipe& recipe) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> context(spng_ctx_new(SPNG_CTX_ENCODER),
                                                         spng_ctx_free);
  spng_ctx* ctx = context.get();
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = recipe.width;
  ihdr.height = recipe.height;
  ihdr.bit_depth = recipe.bitDepth;
  ihdr.color_type = recipe.colorType;
  EXPECT_EQ(spng_set_ihdr(ctx, &ihdr), 0);
  if (!recipe.palette.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<uint32_t>(recipe.palette.size());
    for (size_t i = 0; i < recipe.palette.size(); ++i) plte.entries[i] = recipe.palette[i];
    EXPECT_EQ(spng_set_plte(ctx, &plte), 0);
  }
  if (recipe.transparency) {
    spng_trns trns = *recipe.transparency;
    EXPECT_EQ(spng_set_trns(ctx, &trns), 0);
  }
  EXPECT_EQ(spng_encode_image(ctx, recipe.samples.data(), recipe.samples.size(), SPNG_FMT_PNG,
                              SPNG_ENCODE_FINALIZE),
            0);
  size_t length = 0;
  int error = 0;
  auto* buffer = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &length, &error));
  std::vector<uint8_t> file(buffer, buffer + length);
  std::free(buffer);
  return file;
}

std::vector<uint8_t> Samples16(std::initializer_list<uint16_t> samples) {
  std::vector<uint8_t> bytes(samples.size() * sizeof(uint16_t));
  std::memcpy(bytes.data(), samples.begin(), bytes.size());
  return bytes;
}

uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutBigEndian(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// --- Decoding ---------------------------------------------------------------------------------

struct DecodeCase {
  const char* name;
  PngRecipe recipe;
  int colorType;
  bool hasAlpha;
  std::vector<Pixel> pixels;  // left to right, top to bottom
};

TEST(PngDecode, EveryColourTypeToStraightRgba) {
  spng_trns keyRed{};
  keyRed.red = 200;
  keyRed.green = 10;
  keyRed.blue = 10;
  spng_trns paletteAlpha{};
  paletteAlpha.n_type3_entries = 2;
  paletteAlpha.type3_alpha[0] = 0;
  paletteAlpha.type3_alpha[1] = 128;
  const DecodeCase cases[] = {
      {"truecolour",
       {2, 1, 2, 8, {1, 2, 3, 250, 251, 252}, {}, std::nullopt},
       2,
       false,
       {MakePixel(1, 2, 3), MakePixel(250, 251, 252)}},
      {"truecolour with alpha",
       {2, 1, 6, 8, {1, 2, 3, 0, 9, 8, 7, 77}, {}, std::nullopt},
       6,
       true,
       {MakePixel(1, 2, 3, 0), MakePixel(9, 8, 7, 77)}},
      {"grey",
       {2, 1, 0, 8, {0, 99}, {}, std::nullopt},
       0,
       false,
       {MakePixel(0, 0, 0), MakePixel(99, 99, 99)}},
      {"grey with alpha",
       {1, 1, 4, 8, {40, 41}, {}, std::nullopt},
       4,
       true,
       {MakePixel(40, 40, 40, 41)}},
      // The transparent colour of a truecolour file gives the picture an alpha channel.
      {"truecolour with a transparent colour",
       {2, 1, 2, 8, {200, 10, 10, 200, 10, 11}, {}, keyRed},
       2,
       true,
       {MakePixel(200, 10, 10, 0), MakePixel(200, 10, 11)}},
      {"palette with alpha",
       {3,
        1,
        3,
        8,
        {0, 1, 2},
        {{10, 20, 30, 255}, {40, 50, 60, 255}, {70, 80, 90, 255}},
        paletteAlpha},
       3,
       true,
       {MakePixel(10, 20, 30, 0), MakePixel(40, 50, 60, 128), MakePixel(70, 80, 90)}},
      // 16-bit samples are rounded to the nearest 8-bit value: 0x7FFF is 127.5, so 128.
      {"16-bit truecolour with alpha",
       {1, 1, 6, 16, Samples16({0x7FFF, 0x0000, 0xFFFF, 0xC8C8}), {}, std::nullopt},
       6,
       true,
       {MakePixel(128, 0, 255, 200)}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = WritePng(c.recipe);
    std::optional<DecodedPng> png = DecodePng(file);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->colorType, c.colorType);
    EXPECT_EQ(png->bitDepth, c.recipe.bitDepth);
    EXPECT_EQ(png->image.HasAlpha(), c.hasAlpha);
    ASSERT_EQ(png->image.Width(), static_cast<int>(c.recipe.width));
    ASSERT_EQ(png->image.Height(), static_cast<int>(c.recipe.height));
    EXPECT_EQ(png->image.Pixels(), c.pixels);
  }
}

TEST(PngDecode, EncodedPicturesComeBackAsTheyWere) {
  for (bool alpha : {false, true}) {
    RgbaImage image(5, 3, 0, alpha);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x)
        image.At(x, y) = MakePixel(static_cast<uint32_t>(x * 50), static_cast<uint32_t>(y * 80), 7,
                                   alpha ? static_cast<uint32_t>(x * 60) : 255u);
    std::optional<DecodedPng> png = DecodePng(EncodePng(image));
    ASSERT_TRUE(png) << alpha;
    EXPECT_EQ(png->colorType, alpha ? 6 : 2);
    EXPECT_EQ(png->image, image);
    EXPECT_EQ(png->image.HasAlpha(), alpha);
  }
}

// The pack hands the decoder everything from a picture's start to the index: what follows the
// IEND chunk is not part of the picture.
TEST(PngDecode, BytesAfterTheEndAreNotRead) {
  std::vector<uint8_t> file = EncodePng(RgbaImage(3, 2, MakePixel(1, 2, 3)));
  std::vector<uint8_t> followed = file;
  followed.insert(followed.end(), {'n', 'o', 't', ' ', 'a', ' ', 'P', 'N', 'G'});
  std::optional<DecodedPng> png = DecodePng(followed);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->image, RgbaImage(3, 2, MakePixel(1, 2, 3)));
}

TEST(PngDecode, DamagedFilesGiveNothing) {
  const std::vector<uint8_t> good = EncodePng(RgbaImage(40, 30, MakePixel(9, 99, 199)));
  ASSERT_TRUE(DecodePng(good));
  std::vector<uint8_t> cut(good.begin(), good.end() - 20);
  std::vector<uint8_t> flipped = good;
  flipped[good.size() / 2] ^= 0x40;  // inside the image data: its CRC no longer matches
  // A header that claims 40000 x 40000 pixels, with a correct CRC: 6.4 GB decoded.
  std::vector<uint8_t> huge = good;
  PutBigEndian(huge.data() + 16, 40000);
  PutBigEndian(huge.data() + 20, 40000);
  PutBigEndian(huge.data() + 29, Crc32(huge.data() + 12, 17));
  const std::string text = "not a PNG at all";
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {{"cut short", cut},
               {"a changed byte", flipped},
               {"a huge header", huge},
               {"no PNG", std::vector<uint8_t>(text.begin(), text.end())},
               {"nothing", {}}};
  for (const auto& c : cases) EXPECT_FALSE(DecodePng(c.bytes)) << c.name;
}

// --- White key --------------------------------------------------------------------------------

TEST(WhiteKey, OnlyPureWhiteThatShowsIsKeyed) {
  RgbaImage image(4, 1, 0, false);
  image.At(0, 0) = MakePixel(255, 255, 255);
  image.At(1, 0) = MakePixel(254, 255, 255);
  image.At(2, 0) = MakePixel(255, 255, 255, 0);  // white already invisible
  image.At(3, 0) = MakePixel(255, 255, 255, 10);
  EXPECT_TRUE(HasOpaqueWhite(image));
  const RgbaImage keyed = KeyWhite(image);
  EXPECT_TRUE(keyed.HasAlpha());
  EXPECT_EQ(keyed.At(0, 0), kTransparentWhite);
  EXPECT_EQ(keyed.At(1, 0), MakePixel(254, 255, 255));
  EXPECT_EQ(keyed.At(2, 0), MakePixel(255, 255, 255, 0));
  EXPECT_EQ(keyed.At(3, 0), kTransparentWhite);

  RgbaImage none(2, 2, MakePixel(1, 1, 1), false);
  none.At(1, 1) = MakePixel(255, 255, 255, 0);
  EXPECT_FALSE(HasOpaqueWhite(none));
  EXPECT_FALSE(KeyWhite(none).HasAlpha()) << "a picture without white stays as it is";
}

// --- Strips -----------------------------------------------------------------------------------

// Three frames of 2 x 1 with alpha; blocks after the first carry alpha 255, which is not read.
TEST(XorStrip, FramesAreTheRunningXorWithTheFirstBlocksAlpha) {
  const std::vector<Pixel> frames[] = {{MakePixel(10, 20, 30, 100), MakePixel(1, 2, 3, 0)},
                                       {MakePixel(11, 20, 30, 100), MakePixel(200, 2, 3, 0)},
                                       {MakePixel(11, 20, 30, 100), MakePixel(200, 9, 9, 0)}};
  RgbaImage strip(2, 3, 0, true);
  for (int x = 0; x < 2; ++x) {
    strip.At(x, 0) = frames[0][x];
    for (int i = 1; i < 3; ++i)
      strip.At(x, i) = 0xFF000000u | ((frames[i][x] ^ frames[i - 1][x]) & 0x00FFFFFFu);
  }
  const std::vector<RgbaImage> cut = CutXorStrip({strip, 6, 8}, 2, 1, 3);
  ASSERT_EQ(cut.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(cut[i].Pixels(), frames[i]) << "frame " << i;
    EXPECT_TRUE(cut[i].HasAlpha());
  }
}

TEST(XorStrip, OnlyEightBitTruecolourStripsOfTheFrameSizeAreCut) {
  const RgbaImage strip(4, 6, MakePixel(1, 2, 3), false);
  struct Case {
    const char* name;
    DecodedPng picture;
    int width, height;
    uint32_t count;
    size_t frames;
  } cases[] = {
      {"truecolour", {strip, 2, 8}, 4, 2, 3, 3},
      {"palette", {strip, 3, 8}, 4, 2, 3, 0},
      {"grey", {strip, 0, 8}, 4, 2, 3, 0},
      {"16-bit", {strip, 6, 16}, 4, 2, 3, 0},
      {"not from a PNG", {strip, DecodedPng::kNotPng, 8}, 4, 2, 3, 0},
      {"another width", {strip, 2, 8}, 3, 2, 3, 0},
      {"another frame count", {strip, 2, 8}, 4, 2, 2, 0},
      // 2^31 frames of 2 rows would wrap a 32-bit height around to 0.
      {"a count that wraps 32 bits", {strip, 2, 8}, 4, 2, 0x80000003u, 0},
      {"no frames", {strip, 2, 8}, 4, 2, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CutXorStrip(c.picture, c.width, c.height, c.count).size(), c.frames) << c.name;
}

// --- Masks ------------------------------------------------------------------------------------

// The foreground window's region: rectangles united, the fully transparent pixels of a button
// switched within its control, so that a pixel covered by two pictures comes back.
TEST(PixelMask, UnionsAndTogglesWithinTheWindow) {
  PixelMask mask(10, 6);
  mask.Add({-5, -5, 8, 7});  // clipped to 0..2 x 0..1
  mask.Add({6, 3, 10, 10});  // clipped to 6..9 x 3..5
  RgbaImage button(3, 2, MakePixel(1, 1, 1), true);
  button.At(0, 0) = MakePixel(1, 1, 1, 0);
  button.At(2, 1) = MakePixel(1, 1, 1, 0);
  // Placed at (2, 0): its transparent pixels at (2, 0), which is in the mask, and (4, 1), which
  // is not; the clip leaves out column 4.
  mask.ToggleTransparent(button, 2, 0, {0, 0, 4, 6});
  const bool expected[6][10] = {
      {1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 1, 1, 1, 1},
      {0, 0, 0, 0, 0, 0, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 1, 1, 1, 1},
  };
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(mask.Contains(x, y), expected[y][x]) << x << "," << y;
  EXPECT_FALSE(mask.Contains(-1, 0));
  EXPECT_FALSE(mask.Contains(10, 5));

  // Toggled twice, a pixel comes back.
  mask.ToggleTransparent(button, 2, 0, {0, 0, 4, 6});
  EXPECT_TRUE(mask.Contains(2, 0));

  const std::vector<PixelRect> runs = mask.Runs();
  const std::vector<PixelRect> expectedRuns = {
      {0, 0, 3, 1}, {0, 1, 3, 1}, {6, 3, 4, 1}, {6, 4, 4, 1}, {6, 5, 4, 1}};
  EXPECT_EQ(runs, expectedRuns);
}

TEST(PixelMask, TheBackgroundLetsPressesThroughOnlyWhereFullyTransparent) {
  RgbaImage picture(3, 1, MakePixel(5, 5, 5, 255), true);
  picture.At(0, 0) = MakePixel(5, 5, 5, 0);
  picture.At(1, 0) = MakePixel(5, 5, 5, 1);
  PixelMask mask(3, 1);
  mask.Add(picture.Rect());
  mask.RemoveTransparent(picture);
  EXPECT_FALSE(mask.Contains(0, 0));
  EXPECT_TRUE(mask.Contains(1, 0));
  EXPECT_TRUE(mask.Contains(2, 0));
}

// MulDiv(value, alpha, 255): 255 * 128 / 255 = 128, 1 * 128 / 255 = 0.502 rounds to 1,
// 200 * 1 / 255 = 0.784 rounds to 1.
TEST(PremultipliedPicture, RoundsToTheNearest) {
  RgbaImage picture(3, 1, 0, true);
  picture.At(0, 0) = MakePixel(255, 1, 0, 128);
  picture.At(1, 0) = MakePixel(200, 100, 50, 1);
  picture.At(2, 0) = MakePixel(9, 8, 7, 255);
  const RgbaImage premultiplied = PremultipliedPicture(picture);
  EXPECT_EQ(premultiplied.At(0, 0), MakePixel(128, 1, 0, 128));
  EXPECT_EQ(premultiplied.At(1, 0), MakePixel(1, 0, 0, 1));
  EXPECT_EQ(premultiplied.At(2, 0), MakePixel(9, 8, 7, 255));
}

}  // namespace
}  // namespace oak
