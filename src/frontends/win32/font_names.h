#pragma once
// The names GDI knows an OpenType font by. A font's family of the typographic kind ("EB
// Garamond", name 16, which the message tables and Qt use) may differ from its legacy family ("EB
// Garamond 12", name 1), which is the only one GDI's CreateFont matches.
#include <cstdint>
#include <string>
#include <vector>

namespace oak::win32 {

struct FontFamilyNames {
  std::u16string legacy;       // name 1
  std::u16string typographic;  // name 16; empty when the font has none
};

// The Windows-platform (3, Unicode BMP) family names of an OpenType or TrueType file; empty names
// for bytes that are no such font. Reads nothing outside `data`.
FontFamilyNames ReadFontFamilyNames(const std::vector<uint8_t>& data);

}  // namespace oak::win32
