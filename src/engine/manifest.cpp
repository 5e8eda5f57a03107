/*
 * Parses the manifest once in the constructor, then answers each query by walking the parsed tree
 * afresh. Timestamp, Self and Entries start from the document element's first child and tell the
 * parts apart by position. Missing nodes and attributes read as empty in pugixml, so an incomplete
 * document reaches the number and digest parsers as empty text, and they decide whether that
 * throws, gives a default or rejects the entry.
 */
#include "engine/manifest.h"

#include <pugixml.hpp>

#include <cstdint>

#include "engine/paths.h"
#include "engine/text.h"

namespace oak {

// Keeps pugixml out of the header. The destructor is defaulted in this file because unique_ptr
// needs the complete type there.
struct ManifestReader::Document {
  pugi::xml_document xml;
};

int64_t ParseTimestamp(std::string_view hex) {
  if (hex.empty()) throw ConversionError("'0x' is not a valid integer value");
  uint64_t value = 0;
  int significant = 0;
  for (char c : hex) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      throw ConversionError("'0x" + std::string(hex) + "' is not a valid integer value");
    // Counting starts at the first non-zero digit: "0001f" has two significant digits and reads as
    // 31. A seventeenth would push the top bits out of the value.
    if (significant > 0 || digit != 0) ++significant;
    if (significant > 16)
      throw ConversionError("'0x" + std::string(hex) + "' is not a valid integer value");
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  // Sixteen digits can set the sign bit: "ffffffffffffffff" comes back as -1.
  return static_cast<int64_t>(value);
}

int64_t ParseUnpackedSize(std::string_view text) {
  // Nineteen digits stay below 10^19, which fits uint64_t, so the loop cannot wrap and the
  // comparison with INT64_MAX can wait until after it. Leading zeros count towards the 19.
  if (text.empty() || text.size() > 19) return kUnknownSize;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kUnknownSize;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value > static_cast<uint64_t>(INT64_MAX) ? kUnknownSize : static_cast<int64_t>(value);
}

ManifestReader::ManifestReader(const std::string& text) : document_(std::make_unique<Document>()) {
  // The text ends at its first zero byte, like the C string the parser is given.
  pugi::xml_parse_result result = document_->xml.load_string(text.c_str(), pugi::parse_default);
  if (!result) parseError_ = result.description();
}

ManifestReader::~ManifestReader() = default;

int64_t ManifestReader::Timestamp() const {
  pugi::xml_node header = document_->xml.document_element().first_child();
  return ParseTimestamp(header.attribute("timestamp").value());
}

std::optional<SelfEntry> ManifestReader::Self() const {
  pugi::xml_node node = document_->xml.document_element().first_child().next_sibling();
  if (!node || std::string_view(node.name()) != "self") return std::nullopt;
  return SelfEntry{node.attribute("path").value(), node.attribute("hash").value(),
                   node.attribute("size").as_llong(0),
                   ParseUnpackedSize(node.attribute("unpacked").value())};
}

ManifestEntries ManifestReader::Entries() const {
  ManifestEntries entries;
  std::vector<File>& files = entries.files;
  auto reject = [&entries](std::u16string path, std::u16string reason) {
    entries.rejections.push_back({std::move(path), std::move(reason)});
  };
  pugi::xml_node node = document_->xml.document_element().first_child().next_sibling();
  // Only a "self" directly after the header is skipped; one further down is read as an ordinary
  // file entry.
  if (node && std::string_view(node.name()) == "self") node = node.next_sibling();
  for (; node; node = node.next_sibling()) {
    std::u16string path = Utf8ToWide(node.attribute("path").value());
    std::string_view hash = node.attribute("hash").value();
    Digest digest;
    // Each failed check moves on to the next element, so an entry gets a single rejection, with
    // path problems reported ahead of a bad hash.
    if (!IsSafeManifestPath(path)) {
      reject(path, u"Refused a file outside the game folder: \"" + path + u"\"");
      continue;
    }
    if (NamesTemporaryFile(path)) {
      reject(path, u"Refused a name kept for temporary files: \"" + path + u"\"");
      continue;
    }
    if (!ParseDigest(hash, digest)) {
      reject(path, u"No valid hash for \"" + path + u"\"");
      continue;
    }
    // The presence of "once" is what counts, so once="0" sets the flag too. The hash goes in as
    // text because the constructor decodes it again; a missing size becomes 0.
    files.emplace_back(std::string_view(node.name()) == "critical", !node.attribute("once").empty(),
                       std::move(path), hash, node.attribute("size").as_llong(0));
    files.back().unpackedSize = ParseUnpackedSize(node.attribute("unpacked").value());
  }
  return entries;
}

}  // namespace oak
