#include "frontends/qt/progress_bar_widget.h"

#include <gtest/gtest.h>

#include "support/qt_application.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPixmap>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace oak {
namespace {

// Each layer has its own colour family (blue 40, 90, 255), and background and bar vary per
// pixel, so every rendered pixel tells which layer and which source pixel it came from.
QRgb BackgroundPixel(int x, int y) {
  return qRgb(x % 64, y % 256, 40);
}
QRgb BarPixel(int x, int y) {
  return qRgb(128 + x % 128, (y * 5) % 256, 90);
}
constexpr QRgb kPeakColor = 0xFFFF00FFu;

QImage Picture(QSize size, const std::function<QRgb(int, int)>& pixel,
               QImage::Format format = QImage::Format_RGB32) {
  QImage image(size, format);
  for (int y = 0; y < size.height(); ++y) {
    for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, pixel(x, y));
  }
  return image;
}

QImage Solid(QSize size, QRgb color) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(QColor::fromRgba(color));
  return image;
}

std::string Describe(QRgb color) {
  std::ostringstream out;
  out << "rgba(" << qRed(color) << "," << qGreen(color) << "," << qBlue(color) << ","
      << qAlpha(color) << ")";
  return out.str();
}

// Empty when every pixel is within `tolerance` of the expected one per channel; otherwise the
// first mismatch and the number of mismatching pixels.
std::string CompareImage(const QImage& actual, const std::function<QRgb(int, int)>& expected,
                         int tolerance = 0) {
  std::ostringstream out;
  int mismatches = 0;
  for (int y = 0; y < actual.height(); ++y) {
    for (int x = 0; x < actual.width(); ++x) {
      const QRgb got = actual.pixel(x, y);
      const QRgb want = expected(x, y);
      const bool close = std::abs(qRed(got) - qRed(want)) <= tolerance &&
                         std::abs(qGreen(got) - qGreen(want)) <= tolerance &&
                         std::abs(qBlue(got) - qBlue(want)) <= tolerance;
      if (close) continue;
      if (mismatches++ == 0)
        out << "first at (" << x << "," << y << "): " << Describe(got) << " instead of "
            << Describe(want);
    }
  }
  if (mismatches > 0) out << "; " << mismatches << " pixels differ";
  return out.str();
}

// The layers' pixel rules are the skin core's (tests/skin/progress_painter_test.cpp); these
// tests check what the widget adds: its size, the Qt forms of the pictures and the paint.

const QSize kLauncherBar(495, 23);
const QSize kPeak(23, 23);

TEST(ProgressBarWidget, BackgroundResizesTheControl) {
  ProgressBarWidget bar;
  EXPECT_EQ(bar.size(), QSize(200, 20));
  bar.SetBackground(Picture(QSize(300, 30), BackgroundPixel));
  EXPECT_EQ(bar.size(), QSize(300, 30));
  const QImage image = bar.Render();
  ASSERT_EQ(image.size(), QSize(300, 30));
  EXPECT_EQ(CompareImage(image, BackgroundPixel), "");
}

// Background and bar lose their alpha but keep their stored colour bytes: a transparent pixel
// is neither blended over what lies below nor darkened by premultiplication.
TEST(ProgressBarWidget, BackgroundAndBarAreOpaqueWithTheirStoredColours) {
  const QSize size(40, 8);
  const auto background = [](int x, int y) { return qRgba(10 + x, 20 + y, 30, (x * 16) % 256); };
  const auto fill = [](int x, int y) { return qRgba(200, 100 + x, 50 + y, 0x40); };
  ProgressBarWidget bar;
  bar.SetBackground(Picture(size, background, QImage::Format_ARGB32));
  bar.SetBar(Picture(size, fill, QImage::Format_ARGB32));
  bar.SetPosition(25);  // of 100: m = 10
  EXPECT_FALSE(bar.Background().hasAlphaChannel());
  EXPECT_FALSE(bar.Bar().hasAlphaChannel());
  EXPECT_EQ(CompareImage(bar.Render(),
                         [&](int x, int y) { return x < 10 ? fill(x, y) : background(x, y); }),
            "");
}

// The screen receives the composed buffer as it is.
TEST(ProgressBarWidget, PaintCopiesTheBufferToTheScreen) {
  ProgressBarWidget bar;
  bar.SetBackground(Picture(kLauncherBar, BackgroundPixel));
  bar.SetBar(Picture(kLauncherBar, BarPixel));
  bar.SetPeak(Solid(kPeak, kPeakColor));
  bar.SetPosition(42);
  const QImage screen = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage buffer = bar.Render();
  ASSERT_EQ(screen.size(), buffer.size());
  EXPECT_EQ(CompareImage(screen, [&](int x, int y) { return buffer.pixel(x, y); }), "");
}

// In the foreground window pure white is see-through: every layer's white pixels, the revealed
// bar's as well as the background's, reach the screen fully transparent; other colours stay.
TEST(ProgressBarWidget, TransparentWhiteKeysTheComposedPicture) {
  const QSize size(12, 4);
  auto background = [](int x, int y) {
    return x == 2 && y == 1 ? qRgb(255, 255, 255) : x == 3 ? qRgb(254, 255, 255) : qRgb(9, 9, 9);
  };
  auto bar = [](int x, int y) { return x == 8 && y == 2 ? qRgb(255, 255, 255) : qRgb(200, 0, 0); };
  struct Case {
    int64_t position;
    QPoint at;
    int alpha;
  } cases[] = {
      {0, {2, 1}, 0},     // the background's white
      {0, {3, 1}, 255},   // nearly white is not white
      {0, {8, 2}, 255},   // the background elsewhere
      {50, {2, 1}, 255},  // the red bar now covers the background's white
      {50, {8, 2}, 255},  // the bar's white pixel is not revealed yet
      {100, {8, 2}, 0},   // revealed, it is keyed like the background's
  };
  ProgressBarWidget widget;
  widget.SetBackground(Picture(size, background));
  widget.SetBar(Picture(size, bar));
  EXPECT_EQ(qAlpha(widget.Render().pixel(2, 1)), 255) << "white stays unless asked for";
  widget.SetTransparentWhite(true);
  for (const Case& c : cases) {
    widget.SetPosition(c.position);
    EXPECT_EQ(qAlpha(widget.Render().pixel(c.at)), c.alpha)
        << "position " << c.position << " at " << c.at.x() << "," << c.at.y();
  }
}

}  // namespace
}  // namespace oak
