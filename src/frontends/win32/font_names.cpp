/*
 * Finds the "name" table in a font's bytes and picks the family names out of its records. Offsets
 * come from the data itself, so reads go through Read16, which gives 0 past the end, and a bad
 * offset leads to empty names instead of a failure.
 */
#include "frontends/win32/font_names.h"

namespace oak::win32 {
namespace {

uint32_t Read16(const std::vector<uint8_t>& data, size_t at) {
  return at + 2 <= data.size() ? uint32_t(data[at]) << 8 | data[at + 1] : 0;
}

uint32_t Read32(const std::vector<uint8_t>& data, size_t at) {
  return Read16(data, at) << 16 | Read16(data, at + 2);
}

}  // namespace

FontFamilyNames ReadFontFamilyNames(const std::vector<uint8_t>& data) {
  FontFamilyNames names;
  // The table directory: a 12-byte header, then 16 bytes per table (tag, checksum, offset,
  // length).
  const uint32_t tables = Read16(data, 4);
  for (uint32_t i = 0; i < tables; ++i) {
    // The second table's record, for example, starts at byte 12 + 16 = 28.
    const size_t record = 12 + size_t{16} * i;
    if (record + 16 > data.size()) break;
    if (Read32(data, record) != 0x6E616D65u) continue;  // "name"
    const size_t table = Read32(data, record + 8);
    const uint32_t count = Read16(data, table + 2);
    const size_t strings = table + Read16(data, table + 4);
    for (uint32_t j = 0; j < count; ++j) {
      // platform, encoding, language, name id, length, offset
      const size_t entry = table + 6 + size_t{12} * j;
      if (entry + 12 > data.size()) break;
      const uint32_t nameId = Read16(data, entry + 6);
      if (Read16(data, entry) != 3 || Read16(data, entry + 2) != 1 || (nameId != 1 && nameId != 16))
        continue;
      // String offsets count from the table's string area, not from the start of the file.
      const size_t start = strings + Read16(data, entry + 10);
      const size_t length = Read16(data, entry + 8);
      // Only this name is dropped; later records may still hold a usable one.
      if (start + length > data.size()) continue;
      std::u16string text;
      // The text is big-endian UTF-16, two bytes a unit; an odd last byte is ignored. When several
      // records carry the same name id, the last one wins.
      for (size_t k = 0; k + 1 < length; k += 2)
        text.push_back(static_cast<char16_t>(Read16(data, start + k)));
      (nameId == 1 ? names.legacy : names.typographic) = text;
    }
    break;
  }
  return names;
}

}  // namespace oak::win32
