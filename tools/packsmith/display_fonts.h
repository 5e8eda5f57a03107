#pragma once
// The display fonts of a launcher: entry 0 of each message table names the data resource that
// holds its font ("Resource|Face"), and the window registers each of them at start. A font the
// tables name that the launcher does not carry makes the window fall back to a system font, so
// packsmith refuses to get there and says so where the launcher already is.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/resource_archive.h"
#include "message_file.h"

namespace oak::packsmith {

// True for the bytes of an OpenType or TrueType font file (or collection).
bool IsFontFile(const std::vector<uint8_t>& bytes);

struct NamedFont {
  uint32_t tableBase;  // 0, 100, ...
  std::string name;    // the part of entry 0 before its "|"
};

// The font each table names, in the launcher's order of tables: from the base 0, 100, ... up to
// the first table without an entry 0.
std::vector<NamedFont> FontsNamedBy(const MessageTables& tables);
std::vector<NamedFont> FontsNamedBy(const std::vector<formats::ResourceEntry>& entries);

// A launcher with a window carries its image pack, its layout or a font; a launcher without one
// (the headless updater) shows no font, so its tables may name one it does not carry.
bool CarriesWindow(const std::vector<formats::ResourceEntry>& entries);

// What is wrong with each named font among the entries, "" when it is there: missing, or a data
// resource of that name that is no font file.
std::string FontProblem(const std::vector<formats::ResourceEntry>& entries,
                        const std::string& name);

// Removes the font resources that no table names, except `keep` (which may be empty); returns
// their names.
std::vector<std::string> RemoveUnnamedFonts(std::vector<formats::ResourceEntry>& entries,
                                            const std::vector<NamedFont>& named,
                                            const std::string& keep);

}  // namespace oak::packsmith
