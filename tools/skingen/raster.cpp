/*
 * Supplies the generator's pixel arithmetic: lattice noise, a seeded number sequence, blur,
 * shadows and colour changes. The noise builds up from HashLattice through ValueNoise to
 * FractalNoise. ShadowOf fills a shape on a small canvas and passes it to Blur, which runs BoxPass
 * along rows and then columns. Functions taking a QImage& change the caller's image. The only
 * state kept between calls is the counter in a SeededRandom, so its results depend on the order of
 * calls.
 */
#include "raster.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace oak::skingen {
namespace {

// `bits` must lie from 1 to 31, because shifting a 32-bit value by 32 is undefined.
uint32_t Rotate(uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

// Unsigned arithmetic wraps by definition, so negative coordinates are fine once cast. x and y
// enter at different steps with different multipliers, which keeps the hash from being symmetric
// in them.
uint32_t HashLattice(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = seed * 0x9E3779B1u;
  h ^= static_cast<uint32_t>(x) * 0x85EBCA6Bu;
  h = Rotate(h, 13) * 0xC2B2AE35u;
  h ^= static_cast<uint32_t>(y) * 0x27D4EB2Fu;
  h = Rotate(h, 15) * 0x165667B1u;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

double LatticeValue(int32_t x, int32_t y, uint32_t seed) {
  // The divisor is 2^32 - 1, so the largest hash maps to exactly 1.
  return HashLattice(x, y, seed) / 4294967295.0;
}

// Slope and curvature are zero at t = 0 and t = 1, so neighbouring lattice cells join without a
// visible crease. The midpoint stays put: 0.5 gives 0.5.
double Quintic(double t) {
  return t * t * t * (t * (t * 6 - 15) + 10);
}

// One horizontal then one vertical running-sum pass of a box of width 2r + 1. Edge pixels are
// repeated, so a shape near the border does not fade towards black.
void BoxPass(std::vector<double>& data, int width, int height, int radius, bool horizontal) {
  const int lines = horizontal ? height : width;
  const int length = horizontal ? width : height;
  const int stride = horizontal ? 1 : width;
  // Averages wait in this buffer until the line is done, since the running sum still subtracts
  // unblurred samples from behind the current one.
  std::vector<double> line(length);
  for (int l = 0; l < lines; ++l) {
    const int base = horizontal ? l * width : l;
    for (int channel = 0; channel < 4; ++channel) {
      auto at = [&](int i) {
        i = std::clamp(i, 0, length - 1);
        return data[(base + i * stride) * 4 + channel];
      };
      double sum = 0;
      for (int i = -radius; i <= radius; ++i) sum += at(i);
      for (int i = 0; i < length; ++i) {
        line[i] = sum / (2 * radius + 1);
        // Moves the window one step by adding the sample ahead and dropping the last one behind,
        // so the cost per pixel does not grow with the radius. With radius 1 and samples 3, 6, 9
        // the sums are 12, 18 and 24, giving 4, 6 and 8.
        sum += at(i + radius + 1) - at(i - radius);
      }
      for (int i = 0; i < length; ++i) data[(base + i * stride) * 4 + channel] = line[i];
    }
  }
}

}  // namespace

// The stored state moves by a constant and the mixing works on a copy, so the nth number depends
// only on the seed and n.
uint64_t SeededRandom::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double SeededRandom::Unit() {
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so 1 itself is
  // not reached.
  return (Next() >> 11) * (1.0 / 9007199254740992.0);
}

double ValueNoise(double x, double y, uint32_t seed) {
  // floor, unlike a plain cast, rounds negative values down: -0.25 lies in cell -1 at fraction
  // 0.75, so the noise runs on evenly across zero.
  const double fx = std::floor(x), fy = std::floor(y);
  const auto ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
  const double tx = Quintic(x - fx), ty = Quintic(y - fy);
  const double top = LatticeValue(ix, iy, seed) +
                     (LatticeValue(ix + 1, iy, seed) - LatticeValue(ix, iy, seed)) * tx;
  const double bottom = LatticeValue(ix, iy + 1, seed) +
                        (LatticeValue(ix + 1, iy + 1, seed) - LatticeValue(ix, iy + 1, seed)) * tx;
  return top + (bottom - top) * ty;
}

double FractalNoise(double x, double y, uint32_t seed, int octaves) {
  double sum = 0, weight = 0, amplitude = 1, frequency = 1;
  for (int octave = 0; octave < octaves; ++octave) {
    // Each octave has its own seed. At the origin scaling changes nothing, so with one seed all
    // layers would return the same value there.
    sum += amplitude * ValueNoise(x * frequency, y * frequency, seed + octave * 7919u);
    weight += amplitude;
    amplitude *= 0.5;
    frequency *= 2;
  }
  // Dividing by the summed weights, 1.75 for three octaves, keeps the result in the range of one
  // layer. `octaves` must be at least 1, or this is 0 / 0.
  return sum / weight;
}

QImage NewCanvas(QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

void Blur(QImage& image, int radius) {
  if (radius <= 0) return;
  // Averaging needs premultiplied colours, or the hidden colour of transparent pixels would bleed
  // into the edges. A radius of 0 or less has already returned, leaving the format as it was.
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int width = image.width(), height = image.height();
  std::vector<double> data(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < width; ++x) {
      double* pixel = &data[(static_cast<size_t>(y) * width + x) * 4];
      pixel[0] = qRed(row[x]);
      pixel[1] = qGreen(row[x]);
      pixel[2] = qBlue(row[x]);
      pixel[3] = qAlpha(row[x]);
    }
  }
  // Three box passes of a third of the radius each come close to a Gaussian.
  const int step = std::max(1, radius / 3);
  // A radius of 10 gives three passes reaching 3 pixels each, 9 in all. Radii 1 and 2 are raised
  // to a step of 1 and reach 3.
  for (int pass = 0; pass < 3; ++pass) {
    BoxPass(data, width, height, step, true);
    BoxPass(data, width, height, step, false);
  }
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const double* pixel = &data[(static_cast<size_t>(y) * width + x) * 4];
      auto channel = [](double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); };
      const int alpha = channel(pixel[3]);
      // A premultiplied colour may not exceed its alpha; the min upholds that after each channel
      // is rounded on its own.
      row[x] = qRgba(std::min(channel(pixel[0]), alpha), std::min(channel(pixel[1]), alpha),
                     std::min(channel(pixel[2]), alpha), alpha);
    }
  }
}

QImage ShadowOf(const QPainterPath& shape, QSize size, QPointF offset, int radius, QColor color) {
  // Only the shape's surroundings are blurred: the blur reaches about `radius` pixels out.
  const int margin = 2 * radius + 2;
  // The margin gives the blur empty pixels to spread into: radius 9 adds 20 on each side for a
  // reach of 9. A shape wholly off the canvas leaves an empty area and so a transparent shadow.
  const QRect area = shape.boundingRect()
                         .translated(offset)
                         .toAlignedRect()
                         .adjusted(-margin, -margin, margin, margin)
                         .intersected(QRect(QPoint(0, 0), size));
  QImage shadow = NewCanvas(size);
  if (area.isEmpty()) return shadow;
  QImage local = NewCanvas(area.size());
  {
    // The inner block ends this painter before Blur replaces `local`. The translation makes pixel
    // (0, 0) of `local` stand for the area's top left corner.
    QPainter painter(&local);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(offset - QPointF(area.topLeft()));
    painter.fillPath(shape, color);
  }
  Blur(local, radius);
  QPainter painter(&shadow);
  painter.drawImage(area.topLeft(), local);
  return shadow;
}

QImage CropStraight(const QImage& image, const QRect& rect) {
  return image.copy(rect).convertToFormat(QImage::Format_ARGB32);
}

void AvoidPureWhite(QImage& image) {
  // The test needs straight colours: premultiplied, a half-transparent white holds about 128 per
  // channel and would slip past the mask. The caller's format is put back at the end.
  const QImage::Format format = image.format();
  image = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if ((row[x] & 0xFFFFFFu) == 0xFFFFFFu) row[x] = qRgba(254, 254, 254, qAlpha(row[x]));
    }
  }
  image = image.convertToFormat(format);
}

// Alpha is mixed too. `t` is not clamped, so callers must bring it into 0 to 1, as PaintPeak does
// with its min.
QColor Mix(const QColor& a, const QColor& b, double t) {
  auto lerp = [t](double x, double y) { return x + (y - x) * t; };
  return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()),
                          lerp(a.blueF(), b.blueF()), lerp(a.alphaF(), b.alphaF()));
}

// `darken` should not exceed 1: only red is held to alpha, while green and blue rely on the luma
// of a premultiplied pixel being no larger than its alpha.
void Grey(QImage& image, double darken) {
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = row[x];
      // The weights add up to 100. An opaque (200, 100, 50) has luma 124; with darken 0.5 it turns
      // into (71, 62, 60).
      const int luma = (qRed(p) * 30 + qGreen(p) * 59 + qBlue(p) * 11) / 100;
      const int value = static_cast<int>(luma * darken);
      // A trace of the warm tint keeps the disabled look from reading as a different material.
      const int red = std::min(qAlpha(p), value + (qRed(p) - luma) / 8);
      row[x] = qRgba(std::max(0, red), value, std::max(0, value - 2), qAlpha(p));
    }
  }
}

}  // namespace oak::skingen
