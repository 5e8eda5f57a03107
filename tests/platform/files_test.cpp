// The file-system calls as the engine uses them, with the names a game client has: letters
// outside ASCII and spaces, folders deep enough that the whole path passes 260 characters.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/executable.h"
#include "support/fixtures.h"

namespace oak::platform {
namespace {

// The native form of a test folder: UTF-8 with "/" between folders.
std::string Native(const std::filesystem::path& path) {
  // Returns std::string only up to C++17; from C++20 generic_u8string gives std::u8string, which
  // does not convert.
  return path.generic_u8string();
}

// A set makes the comparison independent of the order in which the system lists entries. u8path is
// needed because Windows would otherwise read the narrow string in its own code page. The iterator
// throws if the folder cannot be opened.
std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder)))
    names.insert(entry.path().filename().u8string());
  return names;
}

// ASSERT macros need a void function and leave only this helper: after a failure here the calling
// test is marked failed but runs on.
void WriteText(const std::string& path, const std::string& text) {
  WritableFile file;
  ASSERT_TRUE(file.Create(path)) << path << ": " << ErrorText(LastError());
  ASSERT_TRUE(file.Write(text.data(), text.size()));
  ASSERT_TRUE(file.Close());
}

// A failure comes back as text in angle brackets, so the caller's EXPECT_EQ fails and prints the
// cause instead of an empty string.
std::string ReadText(const std::string& path) {
  ReadOnlyFile file;
  if (!file.Open(path)) return "<" + ErrorText(LastError()) + ">";
  std::string text(static_cast<size_t>(file.Size()), '\0');
  if (!file.ReadAt(0, text.data(), text.size())) return "<read failed>";
  return text;
}

TEST(Files, NamesKeepEveryCharacter) {
  test::TempFolder temp;
  const std::string root = Native(temp.Path());
  const std::string folder = root + "/textures/Öl und Wasser";
  ASSERT_TRUE(CreateFolders(folder));
  WriteText(folder + "/sea.utx", "sea");
  WriteText(folder + "/日本語 ñ.u", "other");
  EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"sea.utx", "日本語 ñ.u"}));
  EXPECT_EQ(NamesIn(root + "/textures"), std::set<std::string>{"Öl und Wasser"});
  EXPECT_EQ(ReadText(folder + "/sea.utx"), "sea");
  EXPECT_EQ(KindOf(folder), PathKind::kFolder);
  EXPECT_EQ(KindOf(folder + "/sea.utx"), PathKind::kFile);
  EXPECT_EQ(KindOf(folder + "/none"), PathKind::kMissing);
}

TEST(Files, PathsLongerThan260CharactersWork) {
  test::TempFolder temp;
  std::string folder = Native(temp.Path());
  // Each level adds 41 characters, so eight add 328 and pass the 300 checked below however short
  // the temporary folder's path is. Each single name stays at 40, well under the usual limit of
  // 255 for one name.
  for (int depth = 0; depth < 8; ++depth) folder += "/" + std::string(40, char('a' + depth));
  ASSERT_GT(folder.size(), 300u);
  ASSERT_TRUE(CreateFolders(folder)) << ErrorText(LastError());
  const std::string file = folder + "/Ölfass.dat";
  WriteText(file + ".part", "new");
  // The target must exist before the rename; otherwise this would test only a plain move and not a
  // replacement.
  WriteText(file, "old");
  ASSERT_TRUE(RenameOver(file + ".part", file)) << ErrorText(LastError());
  EXPECT_EQ(ReadText(file), "new");
  EXPECT_EQ(KindOf(file + ".part"), PathKind::kMissing);
  EXPECT_TRUE(StampOf(file).has_value());
  // This is the level made at depth 0, so removing it has to walk down through the whole long
  // chain.
  EXPECT_TRUE(RemoveTree(Native(temp.Path()) + "/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
  EXPECT_EQ(KindOf(folder), PathKind::kMissing);
}

TEST(Files, RenameOverReplacesTheFileAndItsIdentity) {
  test::TempFolder temp;
  const std::string target = Native(temp.Path()) + "/data.dat";
  WriteText(target, "12345678");
  // Taken before the rename, since afterwards the name leads to the new file. The replacement is
  // written while the old file still exists, so the two are separate files side by side.
  std::optional<FileStamp> before = StampOf(target);
  ASSERT_TRUE(before);
  WriteText(target + ".tmp", "87654321");
  ASSERT_TRUE(RenameOver(target + ".tmp", target));
  std::optional<FileStamp> after = StampOf(target);
  ASSERT_TRUE(after);
  // Same size, and possibly the same time: the file is told from the old one all the same.
  EXPECT_FALSE(*before == *after);
  EXPECT_EQ(ReadText(target), "87654321");
}

TEST(Files, FailuresReportTheirCause) {
  test::TempFolder temp;
  const std::string root = Native(temp.Path());
  ReadOnlyFile file;
  EXPECT_FALSE(file.Open(root + "/missing"));
  // LastError is read straight after the call that failed, before another file call can change it.
  EXPECT_TRUE(IsNotFoundError(LastError()));
  EXPECT_FALSE(file.Open(root + "/no folder/missing"));
  EXPECT_TRUE(IsNotFoundError(LastError()));
  // A folder is not a file to read, and not a "not found" either.
  EXPECT_FALSE(file.Open(root));
  EXPECT_FALSE(IsNotFoundError(LastError()));

  EXPECT_FALSE(CreateFolder(root + "/a/b"));  // its parent is missing
  EXPECT_TRUE(CreateFolder(root + "/a"));
  EXPECT_FALSE(CreateFolder(root + "/a"));  // it exists
  // CreateFolders accepts a folder that is already there, where CreateFolder above reports failure
  // for the same path.
  EXPECT_TRUE(CreateFolders(root + "/a"));
  EXPECT_FALSE(RemoveFile(root + "/missing"));
  EXPECT_FALSE(RemoveTree(root + "/missing"));
  WritableFile writer;
  // Create does not make missing parent folders; a caller has to create them first.
  EXPECT_FALSE(writer.Create(root + "/missing/file"));
  EXPECT_TRUE(IsNotFoundError(LastError()));
  EXPECT_FALSE(ErrorText(LastError()).empty());
}

TEST(Files, ReadsAtAnyOffsetAndWritesAgainFromTheStart) {
  test::TempFolder temp;
  const std::string path = Native(temp.Path()) + "/bytes";
  WritableFile writer;
  ASSERT_TRUE(writer.Create(path));
  ASSERT_TRUE(writer.Write("first content", 13));
  // Truncate must both drop the 13 bytes and move the write position back to the start. With the
  // position left at 13, the next write would make a file of 19 bytes instead of the 6 checked
  // below.
  ASSERT_TRUE(writer.Truncate());
  ASSERT_TRUE(writer.Write("second", 6));
  ASSERT_TRUE(writer.Flush());
  ASSERT_TRUE(writer.Close());

  ReadOnlyFile file;
  ASSERT_TRUE(file.Open(path));
  EXPECT_EQ(file.Size(), 6u);
  char piece[4] = {};
  EXPECT_TRUE(file.ReadAt(2, piece, 4));
  EXPECT_EQ(std::string(piece, 4), "cond");
  // ReadAt is all or nothing: offset 3 plus 4 bytes needs 7 and the file has 6.
  EXPECT_FALSE(file.ReadAt(3, piece, 4));  // past the end
  EXPECT_EQ(file.ReadSome(6, piece, 4), 0);
  // ReadSome returns the count it could read, here 6 - 4 = 2, and 0 at the end of the file is not
  // an error.
  EXPECT_EQ(file.ReadSome(4, piece, 4), 2);
}

TEST(Files, TheWorkingAndTheExecutableFoldersAreNativePaths) {
  std::string folder = CurrentFolder();
  // Must stop the test when empty, because back() on an empty string is undefined.
  ASSERT_FALSE(folder.empty());
  // The closing slash lets a name be appended directly, and KindOf must accept a folder written
  // that way.
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(folder.find('\\'), std::string::npos);
  EXPECT_EQ(KindOf(folder), PathKind::kFolder);
  std::string executable = ExecutablePath();
  EXPECT_EQ(executable.find('\\'), std::string::npos);
  EXPECT_EQ(KindOf(executable), PathKind::kFile);
  EXPECT_EQ(KindOf(FolderPart(executable)), PathKind::kFolder);
}

}  // namespace
}  // namespace oak::platform
