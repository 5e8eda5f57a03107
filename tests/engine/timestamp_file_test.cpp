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
