#pragma once
// One manifest entry as the update run keeps it.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace oak {

using Digest = std::array<uint8_t, 16>;

// Reads 32 hexadecimal digits (either case) into 16 bytes; characters after the 32nd are ignored.
// False when the text is shorter or holds a character that is not a hexadecimal digit.
bool ParseDigest(std::string_view text, Digest& out);

// Lower-case hexadecimal form of a digest.
std::string DigestHex(const Digest& digest);

// A size of -1 marks a record that needs no download.
constexpr int64_t kVerifiedSize = -1;
// The decompressed size of an entry whose manifest does not give it.
constexpr int64_t kUnknownSize = -1;

struct File {
  bool critical = false;
  bool once = false;
  std::u16string path;  // relative to the launcher's folder, "\" between folders
  Digest digest{};
  int64_t size = 0;  // compressed download size
  // The file's size once decompressed, from the manifest's "unpacked" attribute; kUnknownSize
  // when the manifest does not give it (a publication from an older publisher).
  int64_t unpackedSize = kUnknownSize;

  File() = default;
  // The digest text must hold a valid digest (see ParseDigest); otherwise the digest stays zero,
  // so callers check the text first.
  File(bool critical, bool once, std::u16string path, std::string_view digestText, int64_t size);
};

}  // namespace oak
