#pragma once
// Writing of the server's manifest files.xml as the launcher reads it: the header with the
// timestamp first, the launcher's own entry "self" second when there is one, then one element per
// file, "critical" or "file".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_record.h"

namespace oak::publisher {

inline constexpr const char* kManifestFileName = "files.xml";
// The minisign signature of files.xml, beside it in the same publication.
inline constexpr const char* kSignatureFileName = "files.xml.minisig";

struct ManifestEntry {
  std::string path;  // UTF-8, "\" between folders
  Digest md5{};
  int64_t compressedSize = 0;
  bool critical = false;
  bool once = false;
  // Written as "unpacked": launchers stop a stream's output there (older ones ignore it).
  int64_t unpackedSize = kUnknownSize;
};

// Escapes the five characters XML gives a meaning to in a double-quoted attribute value.
std::string XmlAttributeEscape(std::string_view text);

std::string BuildManifest(int64_t timestamp, const std::optional<ManifestEntry>& self,
                          const std::vector<ManifestEntry>& files);

// The timestamp of an existing manifest; nothing when there is no such file. When the file exists
// but its timestamp cannot be read, nothing with *problem saying why.
std::optional<int64_t> ReadManifestTimestamp(const std::filesystem::path& file,
                                             std::string* problem);

// The timestamp of the next publication: the current Unix time, or one more than the previous
// manifest's when that is not smaller, so that the launcher always sees a newer manifest, also for
// two publications within a second or after the clock went back. Nothing when the previous one is
// already the largest value.
std::optional<int64_t> NextTimestamp(std::optional<int64_t> previous, int64_t now);

}  // namespace oak::publisher
