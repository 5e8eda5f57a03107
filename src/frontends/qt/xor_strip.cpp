/*
 * Builds the strip in two passes: the first checks every size and converts the frames, the second
 * fills one block per frame and checks alpha on the way. A frame that does not fit ends the work
 * with an exception, so no partial strip is returned.
 */
#include "frontends/qt/xor_strip.h"

#include <algorithm>

namespace oak {

QImage EncodeXorStrip(const std::vector<QImage>& frames) {
  if (frames.empty())
    throw StripFrameError(StripFrameError::Problem::kNoFrames, 0, {},
                          "a strip needs at least one frame");
  const QSize size = frames.front().size();
  std::vector<QImage> straight;
  for (size_t i = 0; i < frames.size(); ++i) {
    // Checked before any pixel is read, because the second pass uses the first frame's width and
    // height for every frame.
    if (frames[i].size() != size)
      throw StripFrameError(StripFrameError::Problem::kSize, i, {}, "strip frames differ in size");
    // Straight (not premultiplied) colours: those are the bytes the button XORs.
    straight.push_back(frames[i].convertToFormat(QImage::Format_ARGB32));
  }
  QImage strip(size.width(), size.height() * static_cast<int>(frames.size()),
               QImage::Format_ARGB32);
  for (size_t i = 0; i < straight.size(); ++i) {
    for (int y = 0; y < size.height(); ++y) {
      const auto* current = reinterpret_cast<const QRgb*>(straight[i].constScanLine(y));
      const auto* first = reinterpret_cast<const QRgb*>(straight[0].constScanLine(y));
      auto* block =
          reinterpret_cast<QRgb*>(strip.scanLine(static_cast<int>(i) * size.height() + y));
      if (i == 0) {
        std::copy(current, current + size.width(), block);
        continue;
      }
      // The difference is taken against the previous source frame, not its block in the strip,
      // which from block 1 on holds only differences.
      const auto* previous = reinterpret_cast<const QRgb*>(straight[i - 1].constScanLine(y));
      for (int x = 0; x < size.width(); ++x) {
        if (qAlpha(current[x]) != qAlpha(first[x]))
          throw StripFrameError(StripFrameError::Problem::kAlpha, i, QPoint(x, y),
                                "strip frames differ in alpha from the first frame");
        // For example, 0x80FF1020 after 0x80FF1010 gives 0xFF000030; XORing that with the previous
        // colour restores the current one.
        block[x] = 0xFF000000u | ((current[x] ^ previous[x]) & 0x00FFFFFFu);
      }
    }
  }
  return strip;
}

}  // namespace oak
