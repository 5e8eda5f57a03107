#pragma once
// Resources of the running executable: an archive appended to the end of the executable file and
// found through a fixed trailer (the format is described in resource_archive.h). A missing,
// truncated or forged archive reads as "resource missing".
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oak::formats {

class ResourceArchive;

enum class ResourceType : uint16_t {
  String = 6,   // one text of a message table, UTF-8, by numeric id
  Data = 10,    // raw bytes (settings record, image pack, font)
  Layout = 100  // the window layout
};

// Looks a resource up by numeric id, or by name (compared without regard to ASCII case).
std::optional<std::vector<uint8_t>> LoadResource(ResourceType type, uint32_t id);
std::optional<std::vector<uint8_t>> LoadResource(ResourceType type, std::string_view name);

// The archive that the loads above read now; null when the file has none. It stays the same
// object for as long as the file is the same file, so what a caller made of a resource may be
// kept for it.
std::shared_ptr<const ResourceArchive> CurrentResourceArchive();

// A string resource as UTF-16; missing or empty gives the empty text.
std::u16string LoadResourceString(uint32_t id);

// The file read for the resources: the running executable unless a test or a tool chose another.
// The archive read before is let go (and with it its open file, which Windows would not let
// anyone replace); the next load opens the chosen file again.
void SetResourceFile(const std::string& path);

}  // namespace oak::formats
