// The version resource's block tree: written and read back, its padding, the strings packsmith
// sets, and the damaged forms the reader refuses.
#include "formats/version_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oak::formats {
namespace {

using testing::HasSubstr;

// The value is UTF-16 with the low byte first, closed by a two-byte zero that is part of the
// value. So u"x" gives 'x', 0, 0, 0, and an empty text still has two bytes. Trees read back keep
// that terminator, which is why comparing them with these blocks works.
VersionBlock Text(std::u16string key, std::u16string text) {
  VersionBlock block;
  block.key = std::move(key);
  block.text = true;
  for (char16_t c : text) {
    block.value.push_back(static_cast<uint8_t>(c & 0xFF));
    block.value.push_back(static_cast<uint8_t>(c >> 8));
  }
  block.value.push_back(0);
  block.value.push_back(0);
  return block;
}

// The text flag stays at its default, which the writer stores as type 0; the value's length is
// then counted in bytes.
VersionBlock Bytes(std::u16string key, std::vector<uint8_t> value,
                   std::vector<VersionBlock> children = {}) {
  VersionBlock block;
  block.key = std::move(key);
  block.value = std::move(value);
  block.children = std::move(children);
  return block;
}

// Goes through Text to get the text flag, then drops the terminator that Text added. A group
// therefore has no value at all, unlike Text(key, u""), whose value is two bytes long.
VersionBlock Group(std::u16string key, std::vector<VersionBlock> children) {
  VersionBlock block = Text(std::move(key), u"");
  block.value.clear();
  block.children = std::move(children);
  return block;
}

// A resource as resource compilers make it: fixed information, one string table, translations.
VersionBlock Resource(std::vector<VersionBlock> strings) {
  // The repeated 0xAB is filler that has to come through unchanged. The translation's bytes are
  // 0x0409 and 0x04B0 with the low byte first, the same pair that the string table's key spells in
  // hex digits.
  return Bytes(u"VS_VERSION_INFO", std::vector<uint8_t>(52, 0xAB),
               {Group(u"StringFileInfo", {Group(u"040904B0", std::move(strings))}),
                Group(u"VarFileInfo", {Bytes(u"Translation", {0x09, 0x04, 0xB0, 0x04})})});
}

// A refused tree is recorded as a failure with the writer's reason, and the caller goes on with an
// empty vector. EXPECT is needed because GoogleTest's ASSERT macros cannot be used in a function
// that returns a value.
std::vector<uint8_t> Write(const VersionBlock& root) {
  std::string error;
  std::optional<std::vector<uint8_t>> bytes = WriteVersionInfo(root, &error);
  EXPECT_TRUE(bytes) << error;
  return bytes.value_or(std::vector<uint8_t>{});
}

// Low byte first: 32, 0 reads as 32. Both at and at + 1 must lie inside the bytes.
uint16_t At16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

struct RoundTripCase {
  const char* name;
  VersionBlock root;
};

class VersionRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(VersionRoundTrip, ReadsBackWhatWasWritten) {
  const VersionBlock& root = GetParam().root;
  const std::vector<uint8_t> bytes = Write(root);
  EXPECT_EQ(At16(bytes, 0), bytes.size()) << "the root's length is the resource's";
  std::string error;
  std::optional<VersionBlock> read = ReadVersionInfo(bytes, &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(*read, root);
  // Writing the tree that was read must give the same bytes again, so reading loses nothing that
  // the writer needs.
  EXPECT_EQ(Write(*read), bytes);
}

// The key lengths show the padding rule: behind the 6 header bytes, "A" with its terminator ends
// at 10 and needs 2 bytes of padding, while "AB" ends at 12 and needs none. The lambda turns the
// case name into the test's name, so names must be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Trees, VersionRoundTrip,
    testing::Values(
        RoundTripCase{"Strings", Resource({Text(u"FileDescription", u"Lineage 2 Oakhelm"),
                                           Text(u"ProductVersion", u"0.1")})},
        RoundTripCase{"NonAscii", Resource({Text(u"ProductName", u"Линейдж II · 天堂 \U0001F5E1"),
                                            Text(u"CompanyName", u"Société Ærø")})},
        // Keys of every length modulo 4 bytes: the value starts behind padding of 0 or 2 bytes.
        RoundTripCase{"KeyLengths", Resource({Text(u"A", u"1"), Text(u"AB", u"12"),
                                              Text(u"ABC", u"123"), Text(u"ABCD", u"1234")})},
        // Values of 1 to 3 bytes leave padding before the next block.
        RoundTripCase{"OddValues", Bytes(u"Root", {1},
                                         {Bytes(u"B", {1, 2}, {Text(u"C", u"")}),
                                          Bytes(u"D", {1, 2, 3}), Bytes(u"E", {})})},
        RoundTripCase{"EmptyText", Resource({Text(u"CompanyName", u"")})},
        RoundTripCase{"NoChildren", Bytes(u"VS_VERSION_INFO", {})}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

TEST(VersionInfoLayout, BlocksAndValuesStartOnFourByteBoundaries) {
  // Root "R" with 3 bytes of value and a text child "ST" = "x":
  //   0: length 32, value length 3, bytes; "R\0"; 2 bytes of padding; value at 12; 1 of padding
  //  16: length 16, value length 2 (units), text; "ST\0"; value "x\0" at 12; no padding behind
  const std::vector<uint8_t> bytes = Write(Bytes(u"R", {7, 8, 9}, {Text(u"ST", u"x")}));
  // The root's length counts its child and the padding before it: 6 header + 4 key + 2 padding + 3
  // value + 1 padding + 16 child = 32. The child's value length of 2 stands for 4 bytes, since
  // text is counted in UTF-16 units with the terminator.
  const std::vector<uint8_t> expected = {32, 0, 3, 0, 0, 0, 'R', 0, 0,   0, 0, 0, 7,   8, 9, 0,  //
                                         16, 0, 2, 0, 1, 0, 'S', 0, 'T', 0, 0, 0, 'x', 0, 0, 0};
  EXPECT_EQ(bytes, expected);
}

// The message is a part of the expected error, not the whole text.
struct DamagedCase {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* message;
};

class DamagedVersionInfo : public testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedVersionInfo, IsRefusedWithItsReason) {
  std::string error;
  EXPECT_FALSE(ReadVersionInfo(GetParam().bytes, &error));
  EXPECT_THAT(error, HasSubstr(GetParam().message));
}

// A sound resource with bytes changed at an offset.
std::vector<uint8_t> Changed(size_t at, std::vector<uint8_t> with) {
  // These are the 32 bytes of the layout test, so offset 0 is the root's length, and 16, 18 and 20
  // are the child's length, value length and type. The replacement overwrites in place and must
  // end within the 32 bytes.
  std::vector<uint8_t> bytes = Write(Bytes(u"R", {7, 8, 9}, {Text(u"ST", u"x")}));
  std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

// Levels counts the blocks from the root to the innermost one, so 1 gives a single block. The
// writer has to accept the depth that the reader then refuses.
std::vector<uint8_t> Nested(int levels) {
  VersionBlock block = Bytes(u"L", {});
  for (int i = 1; i < levels; ++i) block = Bytes(u"L", {}, {block});
  return Write(block);
}

// Each changed number just misses a rule. A child of 17 bytes at offset 16 ends at 33 in a root of
// 32; a value of 3 units at 12 ends at 18 in a block of 16; a length of 5 is less than the 6
// header bytes. In KeyWithoutEnd the two letters fill the block up to its length of 10, leaving no
// room for a zero unit.
INSTANTIATE_TEST_SUITE_P(
    Forms, DamagedVersionInfo,
    testing::Values(DamagedCase{"Empty", {}, "header is cut off"},
                    DamagedCase{"ShortHeader", {6, 0, 0, 0}, "header is cut off"},
                    DamagedCase{"LongerThanTheData", Changed(0, {33}), "does not fit"},
                    DamagedCase{"ShorterThanAHeader", Changed(0, {5}), "does not fit"},
                    DamagedCase{"ChildLongerThanItsParent", Changed(16, {17}), "does not fit"},
                    DamagedCase{
                        "KeyWithoutEnd", {10, 0, 0, 0, 0, 0, 'R', 0, 'S', 0}, "key has no end"},
                    DamagedCase{"ValueOutsideTheBlock", Changed(18, {3}), "lies outside the block"},
                    DamagedCase{"UnknownType", Changed(20, {2}), "neither text nor bytes"},
                    DamagedCase{"TooDeep", Nested(12), "nests too deep"}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

// The text alone takes 66000 bytes, too many for the 16-bit block length, although its 33001 units
// would still fit the 16-bit value length.
TEST(VersionInfoLimits, ABlockLongerThanItsLengthCanSayIsNotWritten) {
  std::string error;
  EXPECT_FALSE(
      WriteVersionInfo(Resource({Text(u"Comments", std::u16string(33000, u'x'))}), &error));
  EXPECT_THAT(error, HasSubstr("longer than 65535 bytes"));
}

TEST(VersionStrings, SetReplacesOrAddsTheStringInEveryTable) {
  VersionBlock root = Resource({Text(u"FileDescription", u"old"), Text(u"ProductName", u"P")});
  // A reference into root.children, so the table pushed here becomes part of the tree. It would
  // dangle if root.children itself grew.
  VersionBlock& info = root.children[0];
  info.children.push_back(Group(u"041904B0", {Text(u"ProductName", u"Q")}));

  SetVersionString(root, u"FileDescription", u"Игра");
  SetVersionString(root, u"CompanyName", u"Oak & Co.");
  // Gives the raw value of the first match, or no bytes when the key is missing. A missing string
  // cannot pass for a present one, because even an empty text has its terminator.
  auto valueIn = [](const VersionBlock& table, std::u16string_view key) {
    for (const VersionBlock& string : table.children)
      if (string.key == key) return string.value;
    return std::vector<uint8_t>{};
  };
  for (const VersionBlock& table : info.children) {
    EXPECT_EQ(valueIn(table, u"FileDescription"), Text(u"", u"Игра").value);
    EXPECT_EQ(valueIn(table, u"CompanyName"), Text(u"", u"Oak & Co.").value);
  }
  // The replaced string keeps its place; an added one goes last.
  EXPECT_EQ(info.children[0].children[0].key, u"FileDescription");
  EXPECT_EQ(info.children[0].children.back().key, u"CompanyName");
  // Both tables hold a ProductName; the lookup answers with the first table's "P", not the
  // second's "Q".
  EXPECT_EQ(VersionString(root, u"ProductName"), u"P");
  EXPECT_EQ(VersionString(root, u"InternalName"), std::nullopt);

  // And all of it survives the bytes.
  std::string error;
  std::optional<VersionBlock> read = ReadVersionInfo(Write(root), &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(*read, root);
}

TEST(VersionStrings, AResourceWithoutStringsGetsATableBeforeTheTranslations) {
  VersionBlock root = Resource({});
  // Removes the string group and leaves VarFileInfo as the sole child, so the setter has to build
  // both the group and its table.
  root.children.erase(root.children.begin());
  ASSERT_EQ(VersionString(root, u"ProductName"), std::nullopt);

  SetVersionString(root, u"ProductName", u"Oakhelm");
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0].key, u"StringFileInfo");
  // The checked at() makes a group without a table fail the test with an exception instead of
  // reading past the end.
  EXPECT_EQ(root.children[0].children.at(0).key, u"040904B0");
  EXPECT_EQ(root.children[1].key, u"VarFileInfo");
  EXPECT_EQ(VersionString(root, u"ProductName"), u"Oakhelm");
}

}  // namespace
}  // namespace oak::formats
