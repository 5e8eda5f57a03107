/*
 * Writes the manifest as text and works out the timestamp it should carry. The functions fit
 * together in one order: ReadManifestTimestamp takes the value from the previous manifest,
 * NextTimestamp picks a larger one, and BuildManifest puts it into the header ahead of the
 * entries. An empty result from the first is normal when there was no earlier manifest, so a
 * caller must look at *problem to notice a damaged one.
 */
#include "manifest_writer.h"

#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "engine/manifest.h"

namespace oak::publisher {
namespace {

// Goes through the unsigned type so that a negative value prints as its two's complement: 255
// gives ff, -1 gives sixteen f digits. Sixteen digits and the terminator just fill the 17
// characters.
std::string Hex(int64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%llx",
                static_cast<unsigned long long>(static_cast<uint64_t>(value)));
  return text;
}

// Only the path needs escaping, as the other values are digits. An unknown unpacked size leaves
// its attribute out instead of writing a false number.
void AppendEntry(std::string& xml, const char* name, const ManifestEntry& entry) {
  xml += "  <";
  xml += name;
  xml += " path=\"" + XmlAttributeEscape(entry.path) + "\" hash=\"" + DigestHex(entry.md5) +
         "\" size=\"" + std::to_string(entry.compressedSize) + "\"";
  if (entry.unpackedSize != kUnknownSize)
    xml += " unpacked=\"" + std::to_string(entry.unpackedSize) + "\"";
  if (entry.once) xml += " once=\"1\"";
  xml += "/>\n";
}

}  // namespace

// Works in one pass, so the ampersand that a replacement brings in is not escaped again. Bytes of
// multi-byte UTF-8 characters match no case and pass unchanged.
std::string XmlAttributeEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string BuildManifest(int64_t timestamp, const std::optional<ManifestEntry>& self,
                          const std::vector<ManifestEntry>& files) {
  // The launcher takes every node after the header (and self) as a file entry; the parser it uses
  // drops the declaration and the blank text between elements, so neither may be anything else.
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n";
  xml += "  <header timestamp=\"" + Hex(timestamp) + "\"/>\n";
  // The own entry is named "self" whatever its critical flag says; the flag decides only between
  // the two names used below.
  if (self) AppendEntry(xml, "self", *self);
  for (const ManifestEntry& entry : files)
    AppendEntry(xml, entry.critical ? "critical" : "file", entry);
  xml += "</files>\n";
  return xml;
}

std::optional<int64_t> ReadManifestTimestamp(const std::filesystem::path& file,
                                             std::string* problem) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened leaves *problem untouched, which is how the caller tells it from
  // one that is unreadable inside.
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // The launcher's own reader: the timestamp is the one every launcher will compare against.
  ManifestReader manifest(text.str());
  if (!manifest.ParseError().empty()) {
    *problem = file.string() + ": not readable XML (" + manifest.ParseError() + ")";
    return std::nullopt;
  }
  try {
    return manifest.Timestamp();
  } catch (const ConversionError& e) {
    *problem = file.string() + ": no readable header timestamp (" + e.what() + ")";
    return std::nullopt;
  }
}

// With a previous value of 105, a clock at 110 gives 110, while a clock at 105 or 90 gives 106.
std::optional<int64_t> NextTimestamp(std::optional<int64_t> previous, int64_t now) {
  if (!previous || *previous < now) return now;
  // Adding one to the largest value would overflow a signed integer, which is undefined, so this
  // test has to come first.
  if (*previous == std::numeric_limits<int64_t>::max()) return std::nullopt;
  return *previous + 1;
}

}  // namespace oak::publisher
