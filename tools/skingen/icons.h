#pragma once
// Button glyphs as filled outlines in a 24 x 24 box centred on the origin, so that each can be
// filled with metal, embossed and scaled like any other shape.
#include <QPainterPath>

namespace oak::skingen {

QPainterPath GlobeIcon();          // the website
QPainterPath SpeechBubblesIcon();  // the forum
QPainterPath PeopleIcon();         // the community page
QPainterPath KeyIcon();            // the account panel
QPainterPath CloseGlyph();
QPainterPath MinimiseGlyph();
QPainterPath FullCheckIcon();  // a magnifier with a tick in its lens

}  // namespace oak::skingen
