#pragma once
// Reading of the server's manifest files.xml: a document element whose first child is the header
// (attribute timestamp), optionally followed by the launcher's own entry named exactly "self",
// followed by one element per file (name "critical" or any other; attributes path, hash, size,
// once, and unpacked: the decompressed size, which newer publishers add and older launchers
// ignore).
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_record.h"

namespace oak {

// Raised when a timestamp text is not a hexadecimal number of at most 16 significant digits.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads hexadecimal digits (no prefix, no sign, either case) as a signed 64-bit value: sixteen
// digits with a first digit of 8 or more are negative. Leading zeros do not count as digits.
int64_t ParseTimestamp(std::string_view hex);

// The "unpacked" attribute: plain decimal digits that fit a signed 64-bit value; anything else,
// and a missing attribute, reads as kUnknownSize.
int64_t ParseUnpackedSize(std::string_view text);

struct SelfEntry {
  std::string path;  // the launcher's file name as the manifest gives it (UTF-8, not decoded)
  std::string hash;
  int64_t size = 0;
  int64_t unpackedSize = kUnknownSize;
};

// An entry the reader left out: its path as the manifest gives it, and why, in the words the
// launcher shows under "Error in XML file!".
struct ManifestRejection {
  std::u16string path;
  std::u16string reason;
};

struct ManifestEntries {
  std::vector<File> files;  // in document order
  std::vector<ManifestRejection> rejections;
};

class ManifestReader {
 public:
  // Parses the text up to its first zero byte. On a parse error, ParseError() tells what went
  // wrong and reading goes on with whatever the parser produced.
  explicit ManifestReader(const std::string& text);
  ~ManifestReader();
  ManifestReader(const ManifestReader&) = delete;
  ManifestReader& operator=(const ManifestReader&) = delete;

  // The parser's description of the first error; empty when the text parsed.
  const std::string& ParseError() const { return parseError_; }

  // T of the header; throws ConversionError when there is no header or no readable timestamp.
  int64_t Timestamp() const;

  // The self entry, when the header's next sibling is named exactly "self".
  std::optional<SelfEntry> Self() const;

  // The file entries in document order. An entry whose hash is not a digest, whose path could
  // lead outside the game folder or names a temporary file is left out and listed as rejected.
  ManifestEntries Entries() const;

 private:
  std::string parseError_;
  struct Document;
  std::unique_ptr<Document> document_;
};

}  // namespace oak
