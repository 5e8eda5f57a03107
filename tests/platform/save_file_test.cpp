#include "platform/save_file.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/fixtures.h"

namespace oak::platform {
namespace {

namespace fs = std::filesystem;

// The native form of a test path: UTF-8 with "/" between folders.
std::string Native(const fs::path& path) {
  return path.generic_u8string();
}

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

#ifndef _WIN32
// Links need rights on Windows that a player does not have; there CREATE_NEW refuses any name
// that exists, which the leftover case below covers.

// Nothing found at the temporary name receives the bytes: it is removed and the file created
// anew, so a link planted there never sends them elsewhere.
TEST(SaveFile, WhatLiesAtTheTemporaryNameIsReplacedNotWrittenThrough) {
  test::TempFolder folder, outside;
  const std::string target = Native(folder / "x.dat");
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
    ASSERT_TRUE(file.Open(target)) << ErrorText(LastError());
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
#endif

TEST(SaveFile, ALeftoverAtTheTemporaryNameIsReplaced) {
  test::TempFolder folder;
  const std::string target = Native(folder / "x.dat");
  const std::string temporary = SaveFile::TemporaryPathFor(target);
  folder.Write(fs::path(temporary).filename().string(), "half of an earlier file");
  SaveFile file;
  ASSERT_TRUE(file.Open(target)) << ErrorText(LastError());
  ASSERT_TRUE(file.Write("new", 3));
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(folder.Read("x.dat"), "new");
  EXPECT_FALSE(fs::exists(temporary));
}

TEST(SaveFile, AbandonAndFailedCommitLeaveTheTargetAndNoTemporaryFile) {
  test::TempFolder folder;
  folder.Write("x.dat", "old");
  const std::string target = Native(folder / "x.dat");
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
    ASSERT_TRUE(file.Open(Native(folder / "gone" / "y.dat")) == false);
    EXPECT_TRUE(IsNotFoundError(LastError())) << ErrorText(LastError());
  }
  {
    // A folder takes the target's name before the rename.
    SaveFile file;
    ASSERT_TRUE(file.Open(Native(folder / "y.dat")));
    fs::create_directories(folder / "y.dat" / "inside");
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(LastError(), FolderInTheWayError()) << ErrorText(LastError());
  }
  EXPECT_EQ(folder.Read("x.dat"), "old");
  EXPECT_TRUE(test::TemporaryFilesBelow(folder.Path()).empty());
}

#ifndef _WIN32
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

// A launcher rewritten by root (packsmith run with sudo) stays its owner's.
TEST(SaveFile, ACommitKeepsTheOwnerWhereTheSystemAllowsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  test::TempFolder folder;
  folder.Write("launcher", "old");
  ASSERT_EQ(chown((folder / "launcher").c_str(), 12345, 23456), 0);
  ASSERT_EQ(chmod((folder / "launcher").c_str(), 04755), 0);
  SaveFile file;
  ASSERT_TRUE(file.Open((folder / "launcher").string()));
  ASSERT_TRUE(file.Write("new", 3));
  ASSERT_TRUE(file.Commit());
  struct stat info;
  ASSERT_EQ(stat((folder / "launcher").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 12345u);
  EXPECT_EQ(info.st_gid, 23456u);
  // Giving the file away cleared the set-user-id bit; the permissions came back after it.
  EXPECT_EQ(info.st_mode & 07777, 04755u);
}
#endif

// Writers of one folder at once (the publisher's workers) each get a temporary file of their own,
// also for targets whose per-target names would be the same, and none removes another's.
TEST(SaveFile, UniqueTemporaryNamesLetSeveralWritersShareAFolder) {
  test::TempFolder folder;
  constexpr int kWriters = 16;
  std::vector<SaveFile> files(kWriters);
  std::vector<std::string> temporaries;
  for (int i = 0; i < kWriters; ++i) {
    // The same target each time: the per-target name would be one name for all of them.
    ASSERT_TRUE(files[i].Open(Native(folder / "same.bz2"), SaveFile::Naming::kUnique));
    EXPECT_TRUE(HasTemporaryPrefix(fs::path(files[i].TemporaryPath()).filename().string()));
    EXPECT_EQ(fs::path(files[i].TemporaryPath()).parent_path(), folder.Path());
    temporaries.push_back(files[i].TemporaryPath());
  }
  std::sort(temporaries.begin(), temporaries.end());
  EXPECT_EQ(std::unique(temporaries.begin(), temporaries.end()), temporaries.end());
  for (int i = 0; i < kWriters; ++i) {
    const std::string content = "writer " + std::to_string(i);
    ASSERT_TRUE(files[i].Write(content.data(), content.size()));
  }
  // Every temporary file still holds its own writer's bytes; the last commit wins the name.
  for (int i = 0; i < kWriters; ++i) ASSERT_TRUE(files[i].Commit());
  EXPECT_EQ(folder.Read("same.bz2"), "writer " + std::to_string(kWriters - 1));
  EXPECT_TRUE(test::TemporaryFilesBelow(folder.Path()).empty());
}

TEST(TemporaryFiles, OnlyNamesWithThePrefixAreLeftovers) {
  test::TempFolder folder;
  for (const char* name : {".oak~0badf00d", ".OAK~x", ".oak~", "oak~x", "x.oak~", "x.oakpart"})
    folder.Write(name, "bytes");
  fs::create_directories(folder / ".oak~folder");
  EXPECT_EQ(RemoveTemporaryFiles(Native(folder.Path()) + "/"), 3);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder.Path()))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".oak~folder", "oak~x", "x.oakpart", "x.oak~"}));
  EXPECT_EQ(RemoveTemporaryFiles(Native(folder / "missing/")), 0);
}

TEST(SyncFileSystems, FailsOnlyForAFolderThatCannotBeOpened) {
  test::TempFolder folder;
  EXPECT_TRUE(SyncFileSystems({Native(folder.Path()) + "/", "", Native(folder.Path())}));
  RestoreError(0);
  EXPECT_FALSE(SyncFileSystems({Native(folder.Path()), Native(folder / "missing")}));
  EXPECT_TRUE(IsNotFoundError(LastError())) << ErrorText(LastError());
}

}  // namespace
}  // namespace oak::platform
