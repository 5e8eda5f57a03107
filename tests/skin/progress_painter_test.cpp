#include "skin/progress_painter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

namespace oak {
namespace {

constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

struct Size {
  int width = 0;
  int height = 0;
  bool IsEmpty() const { return width <= 0 || height <= 0; }
};
struct Offset {
  int x = 0;
  int y = 0;
};

// Each layer has its own colour family (blue 40, 90, 255), and background and bar vary per
// pixel, so every rendered pixel tells which layer and which source pixel it came from.
Pixel BackgroundPixel(int x, int y) {
  return MakePixel(static_cast<uint32_t>(x % 64), static_cast<uint32_t>(y % 256), 40);
}
Pixel BarPixel(int x, int y) {
  return MakePixel(static_cast<uint32_t>(128 + x % 128), static_cast<uint32_t>((y * 5) % 256), 90);
}
constexpr Pixel kPeakColor = 0xFFFF00FFu;

RgbaImage Picture(Size size, const std::function<Pixel(int, int)>& pixel, bool alpha = false) {
  RgbaImage image(size.width, size.height, 0, alpha);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) image.At(x, y) = pixel(x, y);
  return image;
}

RgbaImage Solid(Size size, Pixel color) {
  return RgbaImage(size.width, size.height, color, true);
}

// A rectangle by its edges, right and bottom exclusive.
PixelRect Edges(int left, int top, int right, int bottom) {
  return {left, top, right - left, bottom - top};
}

std::string Describe(Pixel color) {
  std::ostringstream out;
  out << "rgba(" << RedOf(color) << "," << GreenOf(color) << "," << BlueOf(color) << ","
      << AlphaOf(color) << ")";
  return out.str();
}

int Distance(uint32_t a, uint32_t b) {
  return std::abs(static_cast<int>(a) - static_cast<int>(b));
}

// Empty when every pixel is within `tolerance` of the expected one per colour channel;
// otherwise the first mismatch and the number of mismatching pixels.
std::string CompareImage(const RgbaImage& actual, const std::function<Pixel(int, int)>& expected,
                         int tolerance = 0) {
  std::ostringstream out;
  int mismatches = 0;
  for (int y = 0; y < actual.Height(); ++y) {
    for (int x = 0; x < actual.Width(); ++x) {
      const Pixel got = actual.At(x, y);
      const Pixel want = expected(x, y);
      const bool close = Distance(RedOf(got), RedOf(want)) <= tolerance &&
                         Distance(GreenOf(got), GreenOf(want)) <= tolerance &&
                         Distance(BlueOf(got), BlueOf(want)) <= tolerance;
      if (close) continue;
      if (mismatches++ == 0)
        out << "first at (" << x << "," << y << "): " << Describe(got) << " instead of "
            << Describe(want);
    }
  }
  if (mismatches > 0) out << "; " << mismatches << " pixels differ";
  return out.str();
}

struct FillCase {
  const char* name;
  Size size;
  ProgressDirection direction;
  int64_t min;
  int64_t max;
  int64_t position;
  bool withBar;
  Size peakSize;  // empty: no peak picture
  Offset peakOffset;
  PixelRect fill;  // the bar's pixels expected at the same place
  PixelRect peak;  // where the peak picture is drawn, before clipping at the control's edges
};

std::ostream& operator<<(std::ostream& out, const FillCase& c) {
  return out << c.name;
}

class ProgressBarFill : public testing::TestWithParam<FillCase> {};

TEST_P(ProgressBarFill, RendersLayersPixelByPixel) {
  const FillCase& c = GetParam();
  ProgressPainter bar;
  bar.SetBackground(Picture(c.size, BackgroundPixel));
  if (c.withBar) bar.SetBar(Picture(c.size, BarPixel));
  if (!c.peakSize.IsEmpty()) bar.SetPeak(Solid(c.peakSize, kPeakColor));
  bar.SetPeakX(c.peakOffset.x);
  bar.SetPeakY(c.peakOffset.y);
  bar.SetProgressDirection(c.direction);
  bar.SetMin(c.min);
  bar.SetMax(c.max);
  bar.SetPosition(c.position);

  // Stored as written, never clamped to each other.
  EXPECT_EQ(bar.Min(), c.min);
  EXPECT_EQ(bar.Max(), c.max);
  EXPECT_EQ(bar.Position(), c.position);

  const RgbaImage image = bar.Render();
  ASSERT_EQ(image.Width(), c.size.width);
  ASSERT_EQ(image.Height(), c.size.height);
  EXPECT_FALSE(image.HasAlpha());
  EXPECT_EQ(CompareImage(image,
                         [&](int x, int y) {
                           if (c.peak.Contains(x, y)) return kPeakColor;
                           if (c.fill.Contains(x, y)) return BarPixel(x, y);
                           return BackgroundPixel(x, y);
                         }),
            "");
}

const Size kLauncherBar{495, 23};
const Size kPeak{23, 23};
const Offset kLauncherPeakOffset{-1, 0};
const PixelRect kNone;

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressBarFill,
    testing::Values(
        // m = 50 * 495 / 100 = 247; the 23-pixel peak spans 2 * 11 = 22 pixels.
        FillCase{"HalfOfHundred", kLauncherBar, ProgressDirection::kLeftToRight, 0, 100, 50, true,
                 kPeak, kLauncherPeakOffset, Edges(0, 0, 247, 23), Edges(235, 0, 257, 23)},
        FillCase{"OneOfHundredPeakClippedAtLeftEdge", kLauncherBar, ProgressDirection::kLeftToRight,
                 0, 100, 1, true, kPeak, kLauncherPeakOffset, Edges(0, 0, 4, 23),
                 Edges(-8, 0, 14, 23)},
        FillCase{"ThreeOfSixBillion", kLauncherBar, ProgressDirection::kLeftToRight, 0, 6000000000,
                 3000000000, true, kPeak, kLauncherPeakOffset, Edges(0, 0, 247, 23),
                 Edges(235, 0, 257, 23)},
        FillCase{"NegativeMin", kLauncherBar, ProgressDirection::kLeftToRight, -100, 100, 0, true,
                 kPeak, kLauncherPeakOffset, Edges(0, 0, 247, 23), Edges(235, 0, 257, 23)},
        FillCase{"PositionAtMin", kLauncherBar, ProgressDirection::kLeftToRight, 0, 100, 0, true,
                 kPeak, kLauncherPeakOffset, kNone, kNone},
        FillCase{"PositionBelowMin", kLauncherBar, ProgressDirection::kLeftToRight, 10, 100, 5,
                 true, kPeak, kLauncherPeakOffset, kNone, kNone},
        FillCase{"PositionAtMaxHasNoPeak", kLauncherBar, ProgressDirection::kLeftToRight, 0, 100,
                 100, true, kPeak, kLauncherPeakOffset, Edges(0, 0, 495, 23), kNone},
        FillCase{"PositionAboveMax", kLauncherBar, ProgressDirection::kLeftToRight, 0, 100, 150,
                 true, kPeak, kLauncherPeakOffset, Edges(0, 0, 495, 23), kNone},
        FillCase{"MaxEqualsMin", kLauncherBar, ProgressDirection::kLeftToRight, 100, 100, 150, true,
                 kPeak, kLauncherPeakOffset, kNone, kNone},
        FillCase{"MaxBelowMin", kLauncherBar, ProgressDirection::kLeftToRight, 100, 50, 75, true,
                 kPeak, kLauncherPeakOffset, kNone, kNone},
        FillCase{"NoPeakPicture", kLauncherBar, ProgressDirection::kLeftToRight, 0, 100, 50, true,
                 Size{}, kLauncherPeakOffset, Edges(0, 0, 247, 23), kNone},
        FillCase{"EmptyBarPictureDrawsNoBar", kLauncherBar, ProgressDirection::kLeftToRight, 0, 100,
                 50, false, kPeak, kLauncherPeakOffset, kNone, Edges(235, 0, 257, 23)},
        // A peak smaller across the bar is centred with truncating division: (23 - 12) / 2.
        FillCase{"NarrowPeakCentredAcross", kLauncherBar, ProgressDirection::kLeftToRight, 0, 100,
                 50, true, Size{9, 12}, Offset{-1, 1}, Edges(0, 0, 247, 23),
                 Edges(242, 6, 250, 18)},
        FillCase{"RightToLeft", kLauncherBar, ProgressDirection::kRightToLeft, 0, 495, 100, true,
                 kPeak, kLauncherPeakOffset, Edges(395, 0, 495, 23), Edges(383, 0, 405, 23)},
        FillCase{"RightToLeftPeakClippedAtRightEdge", kLauncherBar, ProgressDirection::kRightToLeft,
                 0, 495, 1, true, kPeak, kLauncherPeakOffset, Edges(494, 0, 495, 23),
                 Edges(482, 0, 504, 23)},
        // Vertical bars measure m along the height; the 15-row peak spans 14 rows.
        FillCase{"BottomToTop", Size{30, 200}, ProgressDirection::kBottomToTop, 0, 200, 50, true,
                 Size{30, 15}, Offset{0, 2}, Edges(0, 150, 30, 200), Edges(0, 145, 30, 159)},
        FillCase{"TopToBottom", Size{30, 200}, ProgressDirection::kTopToBottom, 0, 200, 50, true,
                 Size{30, 15}, Offset{0, 2}, Edges(0, 0, 30, 50), Edges(0, 45, 30, 59)},
        FillCase{"TopToBottomNarrowPeak", Size{30, 200}, ProgressDirection::kTopToBottom, 0, 200,
                 50, true, Size{11, 15}, Offset{3, 0}, Edges(0, 0, 30, 50), Edges(12, 43, 23, 57)},
        // (Position - Min) * 495 overflows 64 bits here; the length is still exact.
        FillCase{"HugeRange", kLauncherBar, ProgressDirection::kLeftToRight, 0, kInt64Max,
                 kInt64Max / 2, true, kPeak, kLauncherPeakOffset, Edges(0, 0, 247, 23),
                 Edges(235, 0, 257, 23)},
        FillCase{"WholeInt64Range", kLauncherBar, ProgressDirection::kLeftToRight, kInt64Min,
                 kInt64Max, 0, true, kPeak, kLauncherPeakOffset, Edges(0, 0, 247, 23),
                 Edges(235, 0, 257, 23)}),
    [](const testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

#if defined(__SIZEOF_INT128__)
// The filled length against 128-bit arithmetic, over ranges on both sides of the point where
// the 64-bit product would overflow.
TEST(ProgressBarFilledLength, MatchesWideArithmetic) {
  struct Range {
    int64_t min;
    int64_t max;
  };
  const Range ranges[] = {{0, 100},
                          {0, 6000000000},
                          {-5, 7},
                          {0, kInt64Max / 495},
                          {0, kInt64Max / 495 + 1},
                          {0, kInt64Max},
                          {kInt64Min, kInt64Max},
                          {kInt64Min, 0},
                          {-3000000000000000000, 4000000000000000000}};
  const int lengths[] = {1, 23, 200, 495, 4096, std::numeric_limits<int>::max()};
  for (const Range& range : ranges) {
    const unsigned __int128 span =
        static_cast<unsigned __int128>(static_cast<__int128>(range.max) - range.min);
    for (int length : lengths) {
      for (int step = 0; step <= 64; ++step) {
        // Positions spread over the range, including both ends and the step just inside.
        const unsigned __int128 offset = span * static_cast<unsigned>(step) / 64;
        const int64_t position =
            static_cast<int64_t>(static_cast<__int128>(range.min) + static_cast<__int128>(offset));
        for (int64_t nudge : {int64_t{-1}, int64_t{0}, int64_t{1}}) {
          if ((nudge < 0 && position == kInt64Min) || (nudge > 0 && position == kInt64Max))
            continue;
          const int64_t p = position + nudge;
          int expected = 0;
          if (p > range.min) {
            const __int128 done = static_cast<__int128>(p) - range.min;
            const __int128 quotient = done * length / static_cast<__int128>(span);
            expected = quotient > length ? length : static_cast<int>(quotient);
          }
          ASSERT_EQ(ProgressPainter::FilledLength(range.min, range.max, p, length), expected)
              << "min " << range.min << " max " << range.max << " position " << p << " length "
              << length;
        }
      }
    }
  }
}
#endif

TEST(ProgressBar, BackgroundSetsTheSize) {
  ProgressPainter bar;
  EXPECT_EQ(bar.Width(), 200);
  EXPECT_EQ(bar.Height(), 20);
  bar.SetBackground(Picture(Size{300, 30}, BackgroundPixel));
  EXPECT_EQ(bar.Width(), 300);
  EXPECT_EQ(bar.Height(), 30);
  const RgbaImage image = bar.Render();
  ASSERT_EQ(image.Width(), 300);
  ASSERT_EQ(image.Height(), 30);
  EXPECT_EQ(CompareImage(image, BackgroundPixel), "");
}

// Background and bar lose their alpha but keep their stored colour bytes: a transparent pixel
// is neither blended over what lies below nor darkened by premultiplication.
TEST(ProgressBar, BackgroundAndBarAreOpaqueWithTheirStoredColours) {
  const Size size{40, 8};
  const auto background = [](int x, int y) {
    return MakePixel(static_cast<uint32_t>(10 + x), static_cast<uint32_t>(20 + y), 30,
                     static_cast<uint32_t>((x * 16) % 256));
  };
  const auto fill = [](int x, int y) {
    return MakePixel(200, static_cast<uint32_t>(100 + x), static_cast<uint32_t>(50 + y), 0x40);
  };
  ProgressPainter bar;
  bar.SetBackground(Picture(size, background, true));
  bar.SetBar(Picture(size, fill, true));
  bar.SetPosition(25);  // of 100: m = 10
  EXPECT_FALSE(bar.Background().HasAlpha());
  EXPECT_FALSE(bar.Bar().HasAlpha());
  EXPECT_EQ(CompareImage(bar.Render(),
                         [&](int x, int y) { return x < 10 ? fill(x, y) : background(x, y); }),
            "");
}

// The decoration is drawn last, at its own size and offsets, blended by its alpha and clipped
// at the edges, whether or not a bar is shown.
TEST(ProgressBar, DecorationLiesOverEveryLayer) {
  const Pixel decorationColor = MakePixel(255, 255, 0, 128);
  const PixelRect decorationRect{480, 18, 40, 10};
  struct Case {
    const char* name;
    int64_t max;
    PixelRect fill;
  };
  const Case cases[] = {
      {"over the full bar", 100, Edges(0, 0, 495, 23)},
      {"over the background alone", 0, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressPainter bar;
    bar.SetBackground(Picture(kLauncherBar, BackgroundPixel));
    bar.SetBar(Picture(kLauncherBar, BarPixel));
    bar.SetPeak(Solid(kPeak, kPeakColor));
    bar.SetDecoration(Solid({decorationRect.width, decorationRect.height}, decorationColor));
    bar.SetDecorX(decorationRect.x);
    bar.SetDecorY(decorationRect.y);
    bar.SetMax(c.max);
    bar.SetPosition(100);
    const auto below = [&](int x, int y) {
      return c.fill.Contains(x, y) ? BarPixel(x, y) : BackgroundPixel(x, y);
    };
    EXPECT_EQ(CompareImage(
                  bar.Render(),
                  [&](int x, int y) {
                    const Pixel under = below(x, y);
                    if (!decorationRect.Contains(x, y)) return under;
                    const auto mix = [](uint32_t top, uint32_t bottom) {
                      return (top * 128 + bottom * 127) / 255;
                    };
                    return MakePixel(mix(255, RedOf(under)), mix(255, GreenOf(under)),
                                     mix(0, BlueOf(under)));
                  },
                  1),
              "");
  }
}

// A peak of odd length along the bar is scaled into one pixel less: every pixel it covers takes
// the peak's colour (a solid picture stays solid when scaled) and none outside does.
TEST(ProgressBar, OddPeakIsScaledIntoItsSpan) {
  ProgressPainter bar;
  bar.SetBackground(Picture(kLauncherBar, BackgroundPixel));
  bar.SetPeak(Solid(Size{23, 23}, MakePixel(10, 220, 30)));
  bar.SetPosition(50);
  EXPECT_EQ(CompareImage(bar.Render(),
                         [&](int x, int y) {
                           return Edges(236, 0, 258, 23).Contains(x, y) ? MakePixel(10, 220, 30)
                                                                        : BackgroundPixel(x, y);
                         }),
            "");
}

// In the foreground window pure white is see-through: every layer's white pixels, the revealed
// bar's as well as the background's, reach the screen fully transparent; other colours stay.
TEST(ProgressBar, TransparentWhiteKeysTheComposedPicture) {
  const Size size{12, 4};
  auto background = [](int x, int y) {
    return x == 2 && y == 1 ? MakePixel(255, 255, 255)
           : x == 3         ? MakePixel(254, 255, 255)
                            : MakePixel(9, 9, 9);
  };
  auto bar = [](int x, int y) {
    return x == 8 && y == 2 ? MakePixel(255, 255, 255) : MakePixel(200, 0, 0);
  };
  struct Case {
    int64_t position;
    Offset at;
    uint32_t alpha;
  } cases[] = {
      {0, {2, 1}, 0},     // the background's white
      {0, {3, 1}, 255},   // nearly white is not white
      {0, {8, 2}, 255},   // the background elsewhere
      {50, {2, 1}, 255},  // the red bar now covers the background's white
      {50, {8, 2}, 255},  // the bar's white pixel is not revealed yet
      {100, {8, 2}, 0},   // revealed, it is keyed like the background's
  };
  ProgressPainter painter;
  painter.SetBackground(Picture(size, background));
  painter.SetBar(Picture(size, bar));
  EXPECT_EQ(AlphaOf(painter.Render().At(2, 1)), 255u) << "white stays unless asked for";
  painter.SetTransparentWhite(true);
  for (const Case& c : cases) {
    painter.SetPosition(c.position);
    const RgbaImage shown = painter.Render();
    EXPECT_EQ(AlphaOf(shown.At(c.at.x, c.at.y)), c.alpha)
        << "position " << c.position << " at " << c.at.x << "," << c.at.y;
  }
}

}  // namespace
}  // namespace oak
