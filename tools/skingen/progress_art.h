#pragma once
// The two progress bars' pictures: groove, fill, glass and the spark at the moving end.
#include <QColor>
#include <QImage>
#include <QRect>

namespace oak::skingen {

struct BarColours {
  QColor highlight;  // top edge of the fill
  QColor body;       // middle of the fill
  QColor deep;       // bottom of the fill
  QColor spark;      // tint of the peak's halo
};

// Amber for the current file, teal-green for the whole run.
BarColours FileBarColours();
BarColours TotalBarColours();

struct BarPictures {
  QImage background;  // opaque: the groove as the frame shows it (the bar drops alpha anyway)
  QImage bar;         // opaque: the groove filled, revealed from the left as progress grows
  QImage decoration;  // translucent glass and tick marks over everything
  QImage peak;        // translucent spark, centred on the fill's end
};

// The bar drawn at `rect` of the window. The peak is as high as the bar and of even width, so
// the bar draws it at its own size: the bar squeezes an odd-width peak by one column.
BarPictures PaintBar(const QImage& background, const QRect& rect, const BarColours& colours);

}  // namespace oak::skingen
