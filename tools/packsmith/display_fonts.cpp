/*
 * Ties the fonts that the message tables name to the font resources a launcher carries.
 * FontsNamedBy walks the tables base by base to get the names, FontProblem looks one name up among
 * the entries, and RemoveUnnamedFonts drops the fonts that no name reaches. Resource names are
 * compared through SameResourceName throughout, so a font that the lookup finds is also one that
 * the removal keeps. The functions work on a list of entries in memory and write nothing to disk.
 */
#include "display_fonts.h"

#include <algorithm>

#include "platform/desktop_shortcut.h"
#include "skin/pack_format.h"

namespace oak::packsmith {
namespace {

using formats::ResourceEntry;
using formats::ResourceType;

constexpr uint32_t kTableSpan = 100;
constexpr char kLayoutResourceName[] = "TMAINFORM";

// An entry without a bar gives an empty name, which FontProblem then reports as not carried.
// "TrajanPro|Trajan Pro" gives "TrajanPro".
std::string ResourceNameOf(const std::string& fontEntry) {
  const size_t bar = fontEntry.find('|');
  return bar == std::string::npos ? std::string() : fontEntry.substr(0, bar);
}

// Fonts are told by their bytes, not by their name. The icon's name is ruled out first, so the
// icon can never be counted or removed as a font.
bool IsFontResource(const ResourceEntry& entry) {
  return entry.type == ResourceType::Data && !entry.id &&
         !formats::SameResourceName(entry.name, platform::kIconResourceName) &&
         IsFontFile(entry.data);
}

// The pointer goes into `entries`, so it is good only until that vector changes. Of several
// entries with one name the first wins.
const ResourceEntry* FindData(const std::vector<ResourceEntry>& entries, const std::string& name) {
  for (const ResourceEntry& entry : entries)
    if (entry.type == ResourceType::Data && !entry.id &&
        formats::SameResourceName(entry.name, name))
      return &entry;
  return nullptr;
}

}  // namespace

bool IsFontFile(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 12) return false;
  const std::string tag(bytes.begin(), bytes.begin() + 4);
  // The second tag starts with a zero byte, so its length is given; without it the string would
  // end up empty.
  return tag == "OTTO" || tag == std::string("\0\1\0\0", 4) || tag == "true" || tag == "ttcf";
}

std::vector<NamedFont> FontsNamedBy(const MessageTables& tables) {
  std::vector<NamedFont> named;
  for (uint32_t base = 0;; base += kTableSpan) {
    auto entry = tables.find(base);
    // An empty entry 0 ends the walk just as a missing one does: with bases 0, 100 and 300
    // present, only 0 and 100 are returned.
    if (entry == tables.end() || entry->second.empty()) break;
    named.push_back({base, ResourceNameOf(entry->second)});
  }
  return named;
}

std::vector<NamedFont> FontsNamedBy(const std::vector<ResourceEntry>& entries) {
  MessageTables tables;
  // Only the base entries are copied, since the walk looks at nothing else. If an id occurs twice,
  // the later entry's text counts.
  for (const ResourceEntry& entry : entries)
    if (entry.type == ResourceType::String && entry.id && *entry.id % kTableSpan == 0)
      tables[*entry.id] = std::string(entry.data.begin(), entry.data.end());
  return FontsNamedBy(tables);
}

bool CarriesWindow(const std::vector<ResourceEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const ResourceEntry& entry) {
    return (entry.type == ResourceType::Data && entry.id == kPackResourceId) ||
           (entry.type == ResourceType::Layout &&
            formats::SameResourceName(entry.name, kLayoutResourceName)) ||
           IsFontResource(entry);
  });
}

std::string FontProblem(const std::vector<ResourceEntry>& entries, const std::string& name) {
  const ResourceEntry* font = name.empty() ? nullptr : FindData(entries, name);
  if (!font) return "the launcher does not carry it";
  if (!IsFontFile(font->data)) return "the launcher's data resource of that name is no font file";
  return {};
}

std::vector<std::string> RemoveUnnamedFonts(std::vector<ResourceEntry>& entries,
                                            const std::vector<NamedFont>& named,
                                            const std::string& keep) {
  std::vector<std::string> removed;
  // Besides deciding, the predicate notes the name, which must happen before remove_if overwrites
  // the entry. remove_if asks once per entry, so no name is noted twice.
  auto unnamed = [&](const ResourceEntry& entry) {
    if (!IsFontResource(entry)) return false;
    if (!keep.empty() && formats::SameResourceName(entry.name, keep)) return false;
    for (const NamedFont& font : named)
      if (formats::SameResourceName(entry.name, font.name)) return false;
    removed.push_back(entry.name);
    return true;
  };
  entries.erase(std::remove_if(entries.begin(), entries.end(), unnamed), entries.end());
  return removed;
}

}  // namespace oak::packsmith
