#include "engine/timestamp_file.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace oak {
namespace {

TEST(TimestampFile, ReadsUpToEightLittleEndianBytes) {
  test::TempFolder folder;
  const std::pair<std::string, int64_t> cases[] = {
      {"", 0},
      {std::string("\x01\x02\x03", 3), 197121},
      {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9), 0x0807060504030201},
      {std::string(8, '\xFF'), -1},
  };
  for (const auto& [bytes, value] : cases) {
    folder.Write("data.dat", bytes);
    EXPECT_EQ(ReadTimestampFile((folder / "data.dat").string()), value);
  }
  EXPECT_EQ(ReadTimestampFile((folder / "missing.dat").string()), 0);
}

TEST(TimestampFile, WritesEightBytesAndReplacesTheOldFile) {
  test::TempFolder folder;
  std::string path = (folder / "data.dat").string();
  folder.Write("data.dat", std::string(12, 'x'));
  WriteTimestampFile(path, -2);
  EXPECT_EQ(folder.Read("data.dat"), std::string("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8));
  WriteTimestampFile(path, 0x1F);
  EXPECT_EQ(ReadTimestampFile(path), 0x1F);
  EXPECT_TRUE(test::TemporaryFilesBelow(folder.Path()).empty());
}

// data.dat is written through the writer's temporary name, which no manifest entry can take: a
// game file named like the old temporary file stays as it is.
TEST(TimestampFile, LeavesFilesNamedLikeTemporaryFilesAlone) {
  test::TempFolder folder;
  folder.Write("data.dat.tmp", "a game file");
  WriteTimestampFile((folder / "data.dat").string(), 7);
  EXPECT_EQ(folder.Read("data.dat.tmp"), "a game file");
  EXPECT_EQ(ReadTimestampFile((folder / "data.dat").string()), 7);
}

// The signed timestamp follows the manifest's; a reader of the first value sees the same file.
TEST(TimestampFile, SignedTimestampFollowsTheFirstValue) {
  test::TempFolder folder;
  std::string path = (folder / "data.dat").string();
  WriteTimestampFile(path, 0x1F, 1797330682);
  EXPECT_EQ(folder.Read("data.dat"), std::string("\x1F\0\0\0\0\0\0\0\xFA\x16\x21\x6B\0\0\0\0", 16));
  EXPECT_EQ(ReadTimestampFile(path), 0x1F);
  EXPECT_EQ(ReadSignedTimestamp(path), 1797330682);
  struct Case {
    std::string bytes;
    int64_t expected;
  };
  const Case cases[] = {
      {std::string(8, '\x01'), 0},                    // written by a launcher without a key
      {std::string(8, '\x01') + "\x01\x02", 0x0201},  // a short second value
      {std::string(8, '\x01') + std::string(9, '\x02'), 0x0202020202020202},
      {"", 0},
  };
  for (const Case& c : cases) {
    folder.Write("data.dat", c.bytes);
    EXPECT_EQ(ReadSignedTimestamp(path), c.expected);
  }
  EXPECT_EQ(ReadSignedTimestamp((folder / "missing.dat").string()), 0);
}

TEST(TimestampFile, FailuresThrow) {
  test::TempFolder folder;
  EXPECT_THROW(WriteTimestampFile((folder / "no" / "data.dat").string(), 1), std::runtime_error);
  // A folder in the file's place cannot be replaced by the new timestamp.
  std::filesystem::create_directory(folder / "dir.dat");
  EXPECT_THROW(WriteTimestampFile((folder / "dir.dat").string(), 1), std::runtime_error);
}

TEST(TimestampFile, AFolderOfThatNameIsNoTimestamp) {
  test::TempFolder folder;
  std::filesystem::create_directory(folder / "data.dat");
  EXPECT_EQ(ReadTimestampFile((folder / "data.dat").string()), 0);
}

}  // namespace
}  // namespace oak
