/*
 * Converts a version resource between its bytes and a tree of VersionBlock, and reads or sets
 * single strings in that tree. ReadBlock and WriteBlock each handle one block and call themselves
 * for its children, so nesting in the bytes mirrors nesting in the tree. Padding is computed from
 * the start of the buffer, so the root block has to begin at offset 0. VersionString and
 * SetVersionString work on the tree alone; a change reaches the bytes only through
 * WriteVersionInfo.
 */
#include "formats/version_info.h"

#include <algorithm>

#include "formats/little_endian.h"

namespace oak::formats {
namespace {

constexpr size_t kHeaderSize = 6;  // wLength, wValueLength, wType
// Real resources nest four deep (root, StringFileInfo, table, string); deeper trees are refused
// rather than followed.
constexpr int kDeepestLevel = 8;
constexpr std::u16string_view kStringFileInfo = u"StringFileInfo";
constexpr std::u16string_view kVarFileInfo = u"VarFileInfo";

// Rounds up to a multiple of 4: 10 becomes 12, and 12 stays 12.
size_t Align4(size_t offset) {
  return (offset + 3) & ~size_t{3};
}

bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// The block at `at`, which ends at or before `end`.
bool ReadBlock(const std::vector<uint8_t>& data, size_t at, size_t end, int level,
               VersionBlock* out, size_t* length, std::string* error) {
  // The root is level 0, so levels 0 to 8 are accepted. This bounds the recursion whatever the
  // data says.
  if (level > kDeepestLevel) return Fail(error, "the version resource nests too deep");
  // Needs at <= end, or the subtraction wraps; the root call and the child loop both ensure it.
  if (end - at < kHeaderSize) return Fail(error, "a version block's header is cut off");
  const size_t blockLength = Le16(&data[at]);
  const size_t valueLength = Le16(&data[at + 2]);
  const uint16_t type = Le16(&data[at + 4]);
  // The lower limit also guarantees that the child loop advances by at least a header each time.
  if (blockLength < kHeaderSize || blockLength > end - at) {
    return Fail(error, "a version block's length (" + std::to_string(blockLength) +
                           " bytes) does not fit in what holds it");
  }
  if (type > 1) return Fail(error, "a version block is neither text nor bytes");
  const size_t blockEnd = at + blockLength;
  size_t position = at + kHeaderSize;
  out->key.clear();
  for (;;) {
    if (blockEnd - position < 2) return Fail(error, "a version block's key has no end");
    const char16_t c = static_cast<char16_t>(Le16(&data[position]));
    position += 2;
    if (c == 0) break;
    out->key.push_back(c);
  }
  out->text = type == 1;
  // Text values are counted in 16-bit units and others in bytes: a text length of 4 means 8 bytes.
  const size_t valueBytes = out->text ? 2 * valueLength : valueLength;
  // A block without a value may end right after its key, before any padding. One at offset 0 with
  // a one-letter key ends at 10, and aligning to 12 would pass its end and wrap the subtraction
  // below.
  position = std::min(Align4(position), blockEnd);
  if (valueBytes > blockEnd - position) {
    return Fail(error, "the value of the version block \"" +
                           std::string(out->key.begin(), out->key.end()) +
                           "\" lies outside the block");
  }
  out->value.assign(data.begin() + static_cast<std::ptrdiff_t>(position),
                    data.begin() + static_cast<std::ptrdiff_t>(position + valueBytes));
  position += valueBytes;
  out->children.clear();
  // A child's length leaves out the padding after it, so the position is aligned before each
  // child. Aligning past blockEnd simply ends the loop.
  for (position = Align4(position); position < blockEnd; position = Align4(position)) {
    VersionBlock child;
    size_t childLength = 0;
    if (!ReadBlock(data, position, blockEnd, level + 1, &child, &childLength, error)) return false;
    out->children.push_back(std::move(child));
    position += childLength;
  }
  *length = blockLength;
  return true;
}

void Pad4(std::vector<uint8_t>& out) {
  out.resize(Align4(out.size()), 0);
}

bool WriteBlock(const VersionBlock& block, std::vector<uint8_t>& out, std::string* error) {
  // The length field stays 0 until the children are written, then is patched in place. Key "A"
  // with text "B" takes 6 + 4 bytes, 2 of padding and 4 of value, so 16 is stored, with a value
  // length of 2.
  const size_t start = out.size();
  AppendLe(out, 0, 2);  // the length, once known
  AppendLe(out, block.text ? block.value.size() / 2 : block.value.size(), 2);
  AppendLe(out, block.text ? 1 : 0, 2);
  for (char16_t c : block.key) AppendLe(out, c, 2);
  AppendLe(out, 0, 2);
  Pad4(out);
  out.insert(out.end(), block.value.begin(), block.value.end());
  for (const VersionBlock& child : block.children) {
    // Padding goes in before the child records its start, so it counts towards this block's length
    // but not the previous child's.
    Pad4(out);
    if (!WriteBlock(child, out, error)) return false;
  }
  // This also covers the value length written above: a value too long for its 2-byte field makes
  // the whole block too long.
  if (out.size() - start > 0xFFFF) {
    return Fail(error, "the version block \"" + std::string(block.key.begin(), block.key.end()) +
                           "\" would be longer than 65535 bytes");
  }
  StoreLe(&out[start], out.size() - start, 2);
  return true;
}

// The terminating zero is part of the value and so counts in the stored length.
std::vector<uint8_t> TextValue(std::u16string_view text) {
  std::vector<uint8_t> value;
  for (char16_t c : text) AppendLe(value, c, 2);
  AppendLe(value, 0, 2);
  return value;
}

std::u16string TextOf(const std::vector<uint8_t>& value) {
  std::u16string text;
  // Stops at the first zero or at the end of the value; an odd last byte is ignored.
  for (size_t i = 0; i + 1 < value.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(Le16(&value[i]));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

VersionBlock TextBlock(std::u16string_view key, std::u16string_view text) {
  VersionBlock block;
  block.key = key;
  block.text = true;
  block.value = TextValue(text);
  return block;
}

}  // namespace

std::optional<VersionBlock> ReadVersionInfo(const std::vector<uint8_t>& data, std::string* error) {
  VersionBlock root;
  size_t length = 0;
  // Bytes after the root block are ignored, since its length is not compared with the data size.
  if (!ReadBlock(data, 0, data.size(), 0, &root, &length, error)) return std::nullopt;
  return root;
}

std::optional<std::vector<uint8_t>> WriteVersionInfo(const VersionBlock& root, std::string* error) {
  std::vector<uint8_t> out;
  if (!WriteBlock(root, out, error)) return std::nullopt;
  return out;
}

std::optional<std::u16string> VersionString(const VersionBlock& root, std::u16string_view name) {
  for (const VersionBlock& info : root.children) {
    if (info.key != kStringFileInfo || info.children.empty()) continue;
    // Only the first table is searched, and the key must match exactly, including case.
    for (const VersionBlock& string : info.children.front().children)
      if (string.key == name) return TextOf(string.value);
    return std::nullopt;
  }
  return std::nullopt;
}

void SetVersionString(VersionBlock& root, std::u16string_view name, std::u16string_view value) {
  auto info = std::find_if(root.children.begin(), root.children.end(),
                           [](const VersionBlock& b) { return b.key == kStringFileInfo; });
  if (info == root.children.end()) {
    // Before the translations, where resource compilers put it.
    auto translations = std::find_if(root.children.begin(), root.children.end(),
                                     [](const VersionBlock& b) { return b.key == kVarFileInfo; });
    VersionBlock added;
    added.key = kStringFileInfo;
    added.text = true;
    // Inserting invalidates the old iterators, so info takes the returned one. Without a
    // VarFileInfo block, translations is the end and the new block goes last.
    info = root.children.insert(translations, std::move(added));
  }
  // The loop below writes only into existing tables, so an empty block gets one first.
  if (info->children.empty()) {
    VersionBlock table;
    table.key = u"040904B0";
    table.text = true;
    info->children.push_back(std::move(table));
  }
  // Every table gets the value, so the first one, which VersionString reads, agrees with the
  // others.
  for (VersionBlock& table : info->children) {
    auto string = std::find_if(table.children.begin(), table.children.end(),
                               [&](const VersionBlock& b) { return b.key == name; });
    if (string != table.children.end()) {
      // TextValue produces 16-bit text, so a block that was marked as bytes must change its kind
      // too.
      string->text = true;
      string->value = TextValue(value);
    } else {
      table.children.push_back(TextBlock(name, value));
    }
  }
}

}  // namespace oak::formats
