#pragma once
// packsmith's command for animated buttons: a folder of numbered frames becomes one strip in the
// form the image button cuts back into frames.
#include <ostream>
#include <string>

namespace oak::packsmith {

// Reads every PNG file of framesFolder as a frame, in the order of the number that ends its name
// (frame1.png, frame2.png, ..., frame10.png), and writes their strip to stripFile as a PNG.
// Refuses, naming the file, a picture without a number or with the number of another, one that
// cannot be decoded, and one whose size or transparency differs from the first frame's; nothing
// is written then.
int RunStrip(const std::string& framesFolder, const std::string& stripFile, std::ostream& out,
             std::ostream& err);

}  // namespace oak::packsmith
