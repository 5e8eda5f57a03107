#include "engine/file_digest.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace oak {
namespace {

TEST(FileDigest, KnownDigestsIncludingSeveralBlocks) {
  test::TempFolder folder;
  const std::pair<std::string, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},  // 15.3 blocks
  };
  for (const auto& [content, expected] : cases) {
    SCOPED_TRACE(expected);
    folder.Write("f", content);
    Digest digest{};
    EXPECT_TRUE(FileDigest((folder / "f").string(), digest));
    EXPECT_EQ(DigestHex(digest), expected);
  }
}

TEST(FileDigest, MissingFileNamesPathWithErrorCodeAsTitle) {
  test::TempFolder folder;
  Digest digest{};
  std::string path = (folder / "missing.dat").string();
  Problem problem;
  EXPECT_FALSE(FileDigest(path, digest, &problem));
  EXPECT_EQ(problem.text, std::u16string(path.begin(), path.end()));
  EXPECT_EQ(problem.title, u"2");  // ENOENT
  EXPECT_EQ(problem.level, ProblemLevel::kPlain);
  EXPECT_FALSE(FileDigest(path, digest));  // without a problem to fill
}

}  // namespace
}  // namespace oak
