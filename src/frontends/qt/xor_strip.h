#pragma once
// The strip form of an animated button picture, as ImageButtonWidget cuts it: equally sized frames
// stacked from the top, block 0 holding frame 0 as it is and every later block holding, per pixel,
// the XOR of a frame's three colour bytes with the previous frame's. Every frame takes the alpha of
// block 0. The default skin's painter and packsmith both write strips through this one encoder.
#include <QImage>
#include <QPoint>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace oak {

// A frame the strip cannot carry, with the index of that frame among the frames given.
class StripFrameError : public std::invalid_argument {
 public:
  enum class Problem { kNoFrames, kSize, kAlpha };

  StripFrameError(Problem problem, size_t frame, QPoint pixel, const std::string& what)
      : std::invalid_argument(what), problem_(problem), frame_(frame), pixel_(pixel) {}

  Problem What() const { return problem_; }
  size_t Frame() const { return frame_; }
  // For kAlpha: the first pixel (in reading order) whose alpha differs from the first frame's.
  QPoint Pixel() const { return pixel_; }

 private:
  Problem problem_;
  size_t frame_;
  QPoint pixel_;
};

// Stacks the frames into a strip; unchanged pixels encode as zeros, so a strip of a gentle
// animation compresses well. All frames must have the first frame's size and, pixel by pixel,
// its alpha (the button gives every frame block 0's alpha): StripFrameError names the first frame
// that does not. Later blocks carry alpha 255, which the button never reads. The result is
// ARGB32, which QImage saves as an 8-bit PNG of colour type 6, a form the button can cut.
QImage EncodeXorStrip(const std::vector<QImage>& frames);

}  // namespace oak
