/*
 * Changes the name and company strings inside the version resource of a program image held in
 * memory. The result has two parts: the return value tells success from failure, and *stamp tells
 * what a success amounted to, since a program with nothing to stamp also counts as one. Cases with
 * nothing to write leave early; after them a single callback decodes, changes and encodes the
 * resource while EditPeResource handles the image around it.
 */
#include "version_strings.h"

#include <algorithm>

#include "formats/pe_resources.h"
#include "formats/version_info.h"

namespace oak::packsmith {

bool StampVersionStrings(std::vector<uint8_t>& program, const VersionStrings& strings,
                         VersionStamp* stamp, std::string* error) {
  *stamp = VersionStamp::kNothingToDo;
  if (strings.Empty()) return true;
  if (!formats::IsPeImage(program)) {
    *stamp = VersionStamp::kNotWindows;
    return true;
  }
  // The version resource Windows reads is number 1; a program without one keeps its file name.
  std::optional<std::vector<formats::PeResource>> resources =
      formats::ReadPeResources(program, nullptr);
  // Resources that cannot be read give no value here and are not mistaken for a missing version
  // resource: the edit below still runs and its error reaches the caller.
  if (resources && std::none_of(resources->begin(), resources->end(), [](const auto& r) {
        return r.type.id == formats::kPeVersionType && r.name.id == uint16_t{1};
      })) {
    *stamp = VersionStamp::kNoVersionResource;
    return true;
  }
  auto edit = [&](std::vector<uint8_t>& data, std::string* what) {
    std::optional<formats::VersionBlock> root = formats::ReadVersionInfo(data, what);
    if (!root) return false;
    if (strings.name) {
      formats::SetVersionString(*root, u"FileDescription", *strings.name);
      formats::SetVersionString(*root, u"ProductName", *strings.name);
    }
    if (strings.company) formats::SetVersionString(*root, u"CompanyName", *strings.company);
    std::optional<std::vector<uint8_t>> written = formats::WriteVersionInfo(*root, what);
    if (!written) return false;
    data = std::move(*written);
    return true;
  };
  std::optional<std::vector<uint8_t>> edited =
      formats::EditPeResource(program, formats::kPeVersionType, 1, edit, error);
  if (!edited) {
    *error = "cannot write the Windows version resource: " + *error;
    return false;
  }
  // Assigned only after the whole edit succeeded, so a callback that gives up halfway never
  // supplies the new program.
  program = std::move(*edited);
  *stamp = VersionStamp::kWritten;
  return true;
}

}  // namespace oak::packsmith
