// Writes that the system refuses half-way: a full disk and the process's file-size limit. Either
// ends the run as a failed download does, with its messages, no temporary file left and data.dat
// as it was.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "cli/update_process.h"
#include "support/batch_endpoint.h"
#include "support/fixtures.h"
#include "support/test_http_server.h"

namespace oak {
namespace {

namespace fs = std::filesystem;

// Bytes bzip2 cannot shrink, so that the download is as big as the file.
std::string Noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class WriteFailureTest : public ::testing::Test {
 protected:
  void SetUp() override { test::ServeBatches(server); }

  void Release(const std::string& timestamp, const std::map<std::string, std::string>& files) {
    std::string entries;
    for (const auto& [path, content] : files)
      entries += test::PublishFile(serverRoot, path, content);
    serverRoot.Write("files.xml", test::ManifestText(timestamp, entries));
  }

  // Runs the front-end in the folder; its output is kept in `output`.
  test::ProcessEnd Update(const fs::path& folder, rlim_t fileSizeLimit = RLIM_INFINITY) {
    test::UpdateProcessOptions options;
    options.output = "";
    options.fileSizeLimit = fileSizeLimit;
    test::UpdateProcess process(
        folder, {OAK_UPDATE_BINARY, "--url", server.BaseUrl(), "--game-path", "system/l2.exe"},
        options);
    EXPECT_TRUE(process.Started());
    test::ProcessEnd end = process.Finish();
    output = process.Output();
    return end;
  }

  // A clean failure of the download phase at `path`.
  void ExpectFailedAt(const test::ProcessEnd& end, const fs::path& folder,
                      const std::string& path) {
    EXPECT_TRUE(end.exited) << "ended by signal " << end.signal << "\n" << output;
    EXPECT_EQ(end.code, 1) << output;
    EXPECT_NE(output.find("Unable to download...: " + path), std::string::npos) << output;
    EXPECT_NE(output.find("Could not update files"), std::string::npos) << output;
    for (const auto& leftover : test::TemporaryFilesBelow(folder)) ADD_FAILURE() << leftover;
  }

  test::TempFolder serverRoot;
  test::TestHttpServer server{serverRoot.Path()};
  std::string output;
};

TEST_F(WriteFailureTest, AFileSizeLimitFailsTheWriteInsteadOfEndingTheProcess) {
  test::TempFolder player;
  Release("1", {{"small.txt", "fits"}, {"big.bin", Noise(300000, 1)}});
  test::ProcessEnd end = Update(player.Path(), 65536);
  ExpectFailedAt(end, player.Path(), "big.bin");
  EXPECT_FALSE(fs::exists(player / "big.bin"));
  EXPECT_FALSE(fs::exists(player / "system" / "data.dat"));
}

// A tmpfs of a few hundred kilobytes: big enough for the first release, too small for the
// second.
class MountedTmpfs {
 public:
  explicit MountedTmpfs(const fs::path& path) : path_(path) {
    mounted_ = mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k") == 0;
    error_ = errno;
  }
  ~MountedTmpfs() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  std::string Error() const { return std::strerror(error_); }

 private:
  fs::path path_;
  bool mounted_ = false;
  int error_ = 0;
};

TEST_F(WriteFailureTest, AFullDiskFailsCleanlyAndKeepsDataDat) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; this test runs as root";
  test::TempFolder mountPoint;
  MountedTmpfs disk(mountPoint.Path());
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.Error();
  const fs::path player = mountPoint.Path();

  const std::map<std::string, std::string> first = {
      {"system/l2.ini", "[Engine]\n"}, {"maps/a.map", Noise(20000, 2)}, {"readme.txt", "hello"}};
  Release("1", first);
  test::ProcessEnd installed = Update(player);
  ASSERT_TRUE(installed.exited && installed.code == 0) << output;
  const std::string dataDat = ReadAll(player / "system" / "data.dat");
  ASSERT_EQ(dataDat, std::string("\x01\0\0\0\0\0\0\0", 8));

  // Changed small files around a file that cannot fit.
  const std::map<std::string, std::string> second = {{"system/l2.ini", "[Engine]\nSize=1\n"},
                                                     {"maps/a.map", Noise(20000, 3)},
                                                     {"maps/huge.map", Noise(2000000, 4)},
                                                     {"readme.txt", "hello again"}};
  Release("2", second);
  test::ProcessEnd end = Update(player);
  ExpectFailedAt(end, player, "maps\\huge.map");
  EXPECT_EQ(ReadAll(player / "system" / "data.dat"), dataDat);
  EXPECT_FALSE(fs::exists(player / "maps" / "huge.map"));
  // Every file is whole: the release before or the new one.
  for (const auto& [path, content] : first) {
    std::string now = ReadAll(player / path);
    EXPECT_TRUE(now == content || now == second.at(path)) << path;
  }
}

}  // namespace
}  // namespace oak
