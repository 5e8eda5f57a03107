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

}  // namespace oak::skingen
