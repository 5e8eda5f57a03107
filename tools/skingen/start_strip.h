#pragma once
// The Start button: a glowing plate whose enabled pictures are 60-frame strips in the image
// button's XOR form, so the button plays the glow by itself.
#include <QImage>
#include <QString>
#include <vector>

#include "button_art.h"

namespace oak::skingen {

// The frames of one Start picture: kStartFrames frames for Normal and Over (one loop of the
// glow), a single frame for Disabled. Straight-alpha ARGB32, 201 x 40, all opaque.
std::vector<QImage> RenderStartFrames(const QImage& background, const QString& caption, Look look);

// Stacks equally sized frames into a strip the image button decodes back into them: block 0 is
// frame 0; every later block holds, per pixel, the XOR of a frame's colour bytes with the
// previous frame's, so unchanged pixels encode as zeros. The button gives every frame the alpha
// of block 0, so all frames must share it (std::invalid_argument otherwise); later blocks carry
// alpha 255, which the button never reads. The result is ARGB32, saved as PNG colour type 6.
QImage EncodeXorStrip(const std::vector<QImage>& frames);

}  // namespace oak::skingen
