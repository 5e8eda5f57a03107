#pragma once
// The resources of a Windows executable (PE image): the ".rsrc" section that the shell reads the
// program's icon from. Reading and rewriting them is plain file-format work with no system call,
// so packsmith does it the same on Linux and on Windows.
//
// A rewrite rebuilds the whole resource section: the tree (type, name, language) is read, the
// icon entries or one resource's data replaced, and the tree written again with its directories,
// names, data entries and data, 8-byte aligned. The section keeps its place; sections behind it in
// the image are moved up when it grows or shrinks, which is only done for the base relocations
// (what a mingw build puts behind the resources): their contents name no address of their own. Any
// other section behind the resources, a signed image and anything malformed is refused.
//
// Every read is checked against the bytes present: truncated headers, offsets or sizes outside
// the file, a resource tree whose directories are reached twice (a loop), and entries that share
// their data or names so that copying them would take more than the section's size are refused
// with a message, never followed.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace oak::formats {

inline constexpr uint16_t kPeIconType = 3;        // RT_ICON
inline constexpr uint16_t kPeIconGroupType = 14;  // RT_GROUP_ICON
inline constexpr int kPeLargestIconSide = 256;    // an icon directory entry says 0 for 256

// A resource type or name: a number, or a UTF-16 string when `id` is unset.
struct PeResourceName {
  std::optional<uint16_t> id;
  std::u16string text;
  bool operator==(const PeResourceName& other) const {
    return id == other.id && (id || text == other.text);
  }
};

struct PeResource {
  PeResourceName type;
  PeResourceName name;
  uint16_t language = 0;
  uint32_t codePage = 0;
  std::vector<uint8_t> data;
};

// True when the bytes start with a DOS header whose e_lfanew points at a "PE\0\0" signature.
// Anything else (an ELF file, a short file) is not a PE image; whether the PE headers behind the
// signature are sound is for ReadPeResources and ReplacePeIcon to check.
bool IsPeImage(const std::vector<uint8_t>& image);

// False only for a PE image with sound headers whose resource directory is unset: a program
// linked without any resources (no ".rc" file). Malformed headers give true, so that
// ReplacePeIcon says what is wrong with them.
bool HasPeResourceSection(const std::vector<uint8_t>& image);

// Every resource of the image in the tree's order (types, names, languages as stored); an image
// without a resource section has none. nullopt with *error saying why for a malformed image.
std::optional<std::vector<PeResource>> ReadPeResources(const std::vector<uint8_t>& image,
                                                       std::string* error);

// The image with the icon shown for icon index 0 (the first RT_GROUP_ICON) replaced by one
// image: `png`, a square PNG of `side` pixels (at most kPeLargestIconSide). The group's former
// RT_ICON images go unless another group names them; every other resource stays byte for byte.
// An image whose resource section holds no icon group gets one. Bytes behind the last section
// (a symbol table, appended data) are kept behind it. nullopt with *error saying why when the
// image is malformed or cannot be rewritten (no resource section, a signed image, a section
// other than the base relocations behind the resources).
std::optional<std::vector<uint8_t>> ReplacePeIcon(const std::vector<uint8_t>& image,
                                                  const std::vector<uint8_t>& png, int side,
                                                  std::string* error);

// Changes a resource's data in place: false, with *error saying why, refuses the change.
using ResourceDataEdit = std::function<bool(std::vector<uint8_t>& data, std::string* error)>;

// The image with the data of the resource (type, name) changed by `edit`, once for each of its
// languages; every other resource stays byte for byte, and the section is rebuilt as for
// ReplacePeIcon (with the same refusals). An image without that resource is refused.
std::optional<std::vector<uint8_t>> EditPeResource(const std::vector<uint8_t>& image, uint16_t type,
                                                   uint16_t name, const ResourceDataEdit& edit,
                                                   std::string* error);

// The PE checksum of the whole file as Windows' CheckSumMappedFile computes it, the checksum
// field left out; none for a file that is not a PE image with intact headers.
std::optional<uint32_t> PeChecksum(const std::vector<uint8_t>& file);

// Writes the checksum of the whole file into a PE image's header when the header carries one
// (a zero checksum means "none" and stays so); anything else is left as it is.
void UpdatePeChecksum(std::vector<uint8_t>& file);

}  // namespace oak::formats
