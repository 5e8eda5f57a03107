#include "platform/save_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace oak::platform {
namespace {

namespace fs = std::filesystem;

TEST(SaveFile, TheTemporaryNameIsShortAndInTheTargetsFolder) {
  const std::string longName(255, 'n');
  for (const std::string& target :
       {std::string("x"), std::string("a/b/c.dat"), "a/" + longName, longName}) {
    SCOPED_TRACE(target);
    std::string temporary = SaveFile::TemporaryPathFor(target);
    fs::path path(temporary);
    EXPECT_EQ(path.parent_path(), fs::path(target).parent_path());
    EXPECT_TRUE(HasTemporaryPrefix(path.filename().string()));
    EXPECT_EQ(path.filename().string().size(), 13u);
  }
}

// Nothing found at the temporary name receives the bytes: it is removed and the file created
// anew, so a link planted there never sends them elsewhere.
TEST(SaveFile, WhatLiesAtTheTemporaryNameIsReplacedNotWrittenThrough) {
  test::TempFolder folder, outside;
  const std::string target = (folder / "x.dat").string();
  const std::string temporary = SaveFile::TemporaryPathFor(target);
  enum class Planted { kLinkToFile, kDanglingLink, kLinkToFolder, kLeftover };
  for (Planted planted :
       {Planted::kLinkToFile, Planted::kDanglingLink, Planted::kLinkToFolder, Planted::kLeftover}) {
    SCOPED_TRACE(static_cast<int>(planted));
    fs::remove_all(outside / "victim");
    fs::remove(temporary);
    switch (planted) {
      case Planted::kLinkToFile:
        outside.Write("victim", "someone else's file");
        fs::create_symlink(outside / "victim", temporary);
        break;
      case Planted::kDanglingLink:
        fs::create_symlink(outside / "victim", temporary);
        break;
      case Planted::kLinkToFolder:
        fs::create_directory(outside / "victim");
        fs::create_symlink(outside / "victim", temporary);
        break;
      case Planted::kLeftover:
        folder.Write(fs::path(temporary).filename().string(), "half of an earlier file");
        break;
    }
    SaveFile file;
    ASSERT_TRUE(file.Open(target)) << std::strerror(errno);
    ASSERT_TRUE(file.Write("new", 3));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(folder.Read("x.dat"), "new");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
    switch (planted) {
      case Planted::kLinkToFile:
        EXPECT_EQ(outside.Read("victim"), "someone else's file");
        break;
      case Planted::kDanglingLink:
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "victim")));
        break;
      case Planted::kLinkToFolder:
        EXPECT_TRUE(fs::is_empty(outside / "victim"));
        break;
      case Planted::kLeftover:
        break;
    }
  }
}

TEST(SaveFile, AbandonAndFailedCommitLeaveTheTargetAndNoTemporaryFile) {
  test::TempFolder folder;
  folder.Write("x.dat", "old");
  const std::string target = (folder / "x.dat").string();
  {
    SaveFile file;
    ASSERT_TRUE(file.Open(target));
    ASSERT_TRUE(file.Write("new", 3));
    file.Abandon();
  }
  {
    SaveFile file;  // closed without a commit
    ASSERT_TRUE(file.Open(target));
    ASSERT_TRUE(file.Write("new", 3));
  }
  {
    SaveFile file;
    ASSERT_TRUE(file.Open((folder / "gone" / "y.dat").string()) == false);
    EXPECT_EQ(errno, ENOENT);
  }
  {
    // A folder takes the target's name before the rename.
    SaveFile file;
    ASSERT_TRUE(file.Open((folder / "y.dat").string()));
    fs::create_directories(folder / "y.dat" / "inside");
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(errno, EISDIR);
  }
  EXPECT_EQ(folder.Read("x.dat"), "old");
  EXPECT_TRUE(test::TemporaryFilesBelow(folder.Path()).empty());
}

TEST(SaveFile, ACommitKeepsThePermissionsOfTheReplacedFileAndCanFlush) {
  test::TempFolder folder;
  folder.Write("tool.sh", "old");
  ASSERT_EQ(chmod((folder / "tool.sh").c_str(), 0750), 0);
  SaveFile file;
  ASSERT_TRUE(file.Open((folder / "tool.sh").string()));
  ASSERT_TRUE(file.Write("new", 3));
  ASSERT_TRUE(file.Commit(true));
  struct stat info;
  ASSERT_EQ(stat((folder / "tool.sh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_EQ(folder.Read("tool.sh"), "new");
}

TEST(TemporaryFiles, OnlyNamesWithThePrefixAreLeftovers) {
  test::TempFolder folder;
  for (const char* name : {".oak~0badf00d", ".OAK~x", ".oak~", "oak~x", "x.oak~", "x.oakpart"})
    folder.Write(name, "bytes");
  fs::create_directories(folder / ".oak~folder");
  EXPECT_EQ(RemoveTemporaryFiles(folder.Path().string() + "/"), 3);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder.Path()))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".oak~folder", "oak~x", "x.oakpart", "x.oak~"}));
  EXPECT_EQ(RemoveTemporaryFiles((folder / "missing/").string()), 0);
}

TEST(SyncFileSystems, FailsOnlyForAFolderThatCannotBeOpened) {
  test::TempFolder folder;
  EXPECT_TRUE(SyncFileSystems({folder.Path().string() + "/", "", folder.Path().string()}));
  errno = 0;
  EXPECT_FALSE(SyncFileSystems({folder.Path().string(), (folder / "missing").string()}));
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace oak::platform
