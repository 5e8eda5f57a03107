#pragma once
// The strings of a Windows launcher's version resource that packsmith stamps: the game's name as
// FileDescription and ProductName (what Task Manager, the firewall's prompt and Explorer show),
// and the operator's CompanyName.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oak::packsmith {

struct VersionStrings {
  std::optional<std::u16string> name;     // FileDescription and ProductName
  std::optional<std::u16string> company;  // CompanyName
  bool Empty() const { return !name && !company; }
};

enum class VersionStamp {
  kNothingToDo,        // no string given
  kWritten,            // the resource holds the strings
  kNotWindows,         // the program is not a PE image
  kNoVersionResource,  // a PE image linked without a version resource
};

// Writes the strings into the version resource of `program` (the bytes before the resource
// archive), rebuilding its resource section. False with *error saying why when the program is a
// PE image that cannot be rewritten or whose version resource is damaged.
bool StampVersionStrings(std::vector<uint8_t>& program, const VersionStrings& strings,
                         VersionStamp* stamp, std::string* error);

}  // namespace oak::packsmith
