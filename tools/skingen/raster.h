#pragma once
// Pixel-level helpers of the generator. Everything here is a pure function of its arguments
// (seeded noise, no clock, no global random state), so two runs write the same bytes.
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRect>
#include <cstdint>

namespace oak::skingen {

// SplitMix64: a small generator whose sequence is fixed by its seed on every platform.
class SeededRandom {
 public:
  explicit SeededRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  // Uniform in [0, 1).
  double Unit();
  double Range(double low, double high) { return low + (high - low) * Unit(); }

 private:
  uint64_t state_;
};

// Value noise on an integer lattice, smoothly interpolated; results lie in [0, 1].
double ValueNoise(double x, double y, uint32_t seed);
// Fractal sum of `octaves` layers of value noise, each twice as fine and half as strong.
double FractalNoise(double x, double y, uint32_t seed, int octaves);

// A new transparent premultiplied canvas.
QImage NewCanvas(QSize size);

// Gaussian-like blur (three box passes) of a premultiplied image, all four channels.
void Blur(QImage& image, int radius);

// The soft shadow of `shape` (filled with `color`), moved by `offset` and blurred.
QImage ShadowOf(const QPainterPath& shape, QSize size, QPointF offset, int radius, QColor color);

// Straight-alpha ARGB32 copy of `rect` of `image`.
QImage CropStraight(const QImage& image, const QRect& rect);

// The launcher's foreground window keys out pure white; nudge such pixels to 254 so that no
// opaque control picture gets holes.
void AvoidPureWhite(QImage& image);

// Colour interpolation: t = 0 gives `a`, t = 1 gives `b`.
QColor Mix(const QColor& a, const QColor& b, double t);

// Desaturates and darkens a premultiplied image in place (the disabled look).
void Grey(QImage& image, double darken);

}  // namespace oak::skingen
