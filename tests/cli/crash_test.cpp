// The headless front-end killed (SIGKILL) at random moments of an update of a few hundred files,
// each time followed by a normal run. Whatever the moment: data.dat never names a release whose
// files are not all there, every file under its real name is whole (the release before or the new
// one), and the next run repairs everything and leaves no temporary file.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/update_process.h"
#include "engine/download_files.h"
#include "support/batch_endpoint.h"
#include "support/fixtures.h"
#include "support/test_http_server.h"

namespace oak {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 300;
constexpr int kKills = 24;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Text(std::mt19937& random, size_t size) {
  std::string text(size, ' ');
  for (auto& c : text) c = static_cast<char>('a' + random() % 16);
  return text;
}

std::string HexTimestamp(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

int64_t DataDat(const fs::path& file) {
  std::string bytes = ReadAll(file);
  if (bytes.size() != 8) return -1;
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return static_cast<int64_t>(value);
}

// Two versions of every file, each published by a server of its own; release k is version k % 2
// with the timestamp k + 1, so every release changes every file.
class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int version = 0; version < 2; ++version) {
      servers[version] = std::make_unique<test::TestHttpServer>(roots[version].Path());
      test::ServeBatches(*servers[version]);
    }
    std::mt19937 random(20261215);
    for (int i = 0; i < kFiles; ++i) {
      paths.push_back("data" + std::to_string(i % 12) + "/file" + std::to_string(i) + ".dat");
      for (int version = 0; version < 2; ++version) {
        std::string content = Text(random, 200 + random() % 12000);
        std::string stream = CompressBz2(content.data(), content.size());
        roots[version].Write(paths.back() + ".bz2", stream);
        std::string path = paths.back();
        for (char& c : path)
          if (c == '/') c = '\\';
        entries[version] += "<file path=\"" + path + "\" hash=\"" + test::Md5Hex(content) +
                            "\" size=\"" + std::to_string(stream.size()) + "\"/>";
        contents[version].push_back(std::move(content));
      }
    }
  }

  std::string Publish(int release) {
    const int version = release % 2;
    roots[version].Write("files.xml",
                         test::ManifestText(HexTimestamp(release + 1), entries[version]));
    return servers[version]->BaseUrl();
  }

  test::ProcessEnd Update(const std::string& url, std::chrono::microseconds killAfter = {}) {
    test::UpdateProcess process(player.Path(),
                                {OAK_UPDATE_BINARY, "--url", url, "--game-path", "system/l2.exe"});
    EXPECT_TRUE(process.Started());
    if (killAfter.count() > 0) {
      std::this_thread::sleep_for(killAfter);
      process.Kill();
    }
    return process.Finish();
  }

  // Counts the files of each version; fails for a file that is neither.
  std::pair<int, int> CountVersions(int release) {
    int current = 0, previous = 0;
    for (int i = 0; i < kFiles; ++i) {
      const fs::path file = player / paths[i];
      if (!fs::exists(file)) continue;
      std::string content = ReadAll(file);
      if (content == contents[release % 2][i])
        ++current;
      else if (content == contents[(release + 1) % 2][i])
        ++previous;
      else
        ADD_FAILURE() << paths[i] << " is neither release's file (" << content.size() << " bytes)";
    }
    return {current, previous};
  }

  test::TempFolder roots[2], player;
  std::unique_ptr<test::TestHttpServer> servers[2];
  std::vector<std::string> paths;
  std::string entries[2];
  std::vector<std::string> contents[2];
};

TEST_F(CrashTest, AKilledRunNeverLeavesAHalfFileOrAnAdvancedDataDat) {
  const fs::path dataDat = player / "system" / "data.dat";
  auto started = std::chrono::steady_clock::now();
  test::ProcessEnd first = Update(Publish(0));
  const auto fullRun = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(first.exited && first.code == 0);
  ASSERT_EQ(CountVersions(0).first, kFiles);

  // The moments spread over a whole run, from the start of the process to its end.
  std::mt19937 random(42);
  std::uniform_int_distribution<int64_t> moment(1, fullRun.count() * 6 / 5);
  int midway = 0;
  for (int release = 1; release <= kKills; ++release) {
    SCOPED_TRACE("release " + std::to_string(release));
    const std::string url = Publish(release);
    Update(url, std::chrono::microseconds(moment(random)));

    const int64_t recorded = DataDat(dataDat);
    EXPECT_TRUE(recorded == release || recorded == release + 1) << recorded;
    auto [current, previous] = CountVersions(release);
    if (recorded == release + 1) {
      EXPECT_EQ(current, kFiles);
    }
    EXPECT_EQ(current + previous, kFiles);
    if (current > 0 && previous > 0) ++midway;

    test::ProcessEnd repair = Update(url);
    EXPECT_TRUE(repair.exited && repair.code == 0);
    EXPECT_EQ(DataDat(dataDat), release + 1);
    EXPECT_EQ(CountVersions(release).first, kFiles);
    for (const auto& leftover : test::TemporaryFilesBelow(player.Path())) ADD_FAILURE() << leftover;
    if (HasFailure()) break;
  }
  std::printf("%d of %d kills came in the middle of the download (a full run took %lld us)\n",
              midway, kKills, static_cast<long long>(fullRun.count()));
}

}  // namespace
}  // namespace oak
