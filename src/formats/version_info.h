#pragma once
// A Windows version resource (RT_VERSION, the VS_VERSIONINFO structure): what Explorer's
// properties, Task Manager and the firewall's prompt show of a program. It is a tree of blocks,
// each with a key, a value (text or bytes) and child blocks: the root holds the fixed file
// information, its child "StringFileInfo" holds one table per translation ("040904B0") of named
// strings (FileDescription, ProductName, CompanyName, ...), and "VarFileInfo" the translations.
//
// Every block starts on a 4-byte boundary of the resource and its value does too; the lengths
// it stores are those of the block with its children (without the padding behind it), and of
// the value, in UTF-16 units for text (the terminating zero included), in bytes otherwise. The
// writer writes that form; the reader takes any block whose lengths lie within the bytes given
// and refuses the others with a message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oak::formats {

inline constexpr uint16_t kPeVersionType = 16;  // RT_VERSION

struct VersionBlock {
  std::u16string key;
  bool text = false;           // the value is UTF-16 text (wType 1), else bytes (wType 0)
  std::vector<uint8_t> value;  // as stored: text in UTF-16LE with its terminating zero
  std::vector<VersionBlock> children;

  bool operator==(const VersionBlock& other) const {
    return key == other.key && text == other.text && value == other.value &&
           children == other.children;
  }
};

// The block tree of a version resource's bytes; nullopt with *error saying why when they are not
// one sound block.
std::optional<VersionBlock> ReadVersionInfo(const std::vector<uint8_t>& data, std::string* error);

// The bytes of a version resource holding `root`; nullopt with *error saying why when a block
// would be longer than its 16-bit length can say (64 KiB).
std::optional<std::vector<uint8_t>> WriteVersionInfo(const VersionBlock& root, std::string* error);

// The string `name` of the first string table, without its terminating zero; nullopt when that
// table has no such string (or there is no table).
std::optional<std::u16string> VersionString(const VersionBlock& root, std::u16string_view name);

// Sets the string `name` to `value` in every string table, adding it where a table lacks it. A
// resource without any string table gets one for US English in Unicode ("040904B0").
void SetVersionString(VersionBlock& root, std::u16string_view name, std::u16string_view value);

}  // namespace oak::formats
