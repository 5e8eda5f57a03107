// A real self-update: a launcher at version A finds version B in the manifest's self entry,
// downloads it, writes and starts its script and quits; the script puts B in A's place and
// starts it, and B runs a normal update.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/runners.h"
#include "engine/file_digest.h"
#include "support/batch_endpoint.h"
#include "support/fixtures.h"
#include "support/test_http_server.h"

namespace oak {
namespace {

int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class SelfUpdate : public ::testing::TestWithParam<test::Runner> {};

TEST_P(SelfUpdate, ReplacesTheLauncherAndTheNewOneUpdatesTheGame) {
  const test::Runner& runner = GetParam();
  const std::string name = runner.launcher, script = runner.UpdateScript();
  test::TempFolder serverRoot, player, builds;
  test::TestHttpServer server(serverRoot.Path());
  test::ServeBatches(server);
  const std::string stamp = Quoted(OAK_PACKSMITH_BINARY) + " settings ";

  // Versions A and B differ only in their settings record, which gives them other digests.
  std::filesystem::path a = player / name, b = builds / name;
  std::filesystem::copy_file(runner.binary, a);
  std::filesystem::copy_file(runner.binary, b);
  ASSERT_EQ(Shell(stamp + Quoted(a) + " --url " + server.BaseUrl() + " --shortcut A >/dev/null"),
            0);
  ASSERT_EQ(Shell(stamp + Quoted(b) + " --url " + server.BaseUrl() + " --shortcut B >/dev/null"),
            0);
  std::string versionB = FileBytes(b);
  ASSERT_NE(FileBytes(a), versionB);

  serverRoot.Write(
      "files.xml",
      test::ManifestText("2A", test::PublishFile(serverRoot, name, versionB, "self") +
                                   test::PublishFile(serverRoot, "system/l2.ini", "x=1")));

  std::string output = (player / "a.log").string();
  int exitCode = Shell("cd " + Quoted(player.Path()) + " && " + runner.Command("./" + name) + " >" +
                       output + " 2>&1");
  std::string log = FileBytes(output);
  EXPECT_EQ(exitCode, 0) << log;
  EXPECT_NE(log.find("Downloading " + name), std::string::npos) << log;
  // A left the game files alone: only B, started by the script, brings them.
  EXPECT_NE(log.find("replaced by its new version"), std::string::npos) << log;

  // The script waits for A to end, puts B in place, starts it and removes itself; B then runs.
  // Under Wine the script and B run on after A's wine process has returned, in the prefix's
  // wineserver, and cmd waits seconds before it replaces A.
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(runner.IsWindows() ? 180 : 30);
  while (std::chrono::steady_clock::now() < deadline &&
         !(std::filesystem::exists(player / "system" / "data.dat") &&
           !std::filesystem::exists(player / script)))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  EXPECT_EQ(FileBytes(a), versionB);
  if (!runner.IsWindows()) {
    struct stat info;
    ASSERT_EQ(stat(a.c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);
  }
  EXPECT_FALSE(std::filesystem::exists(player / (name + ".new")));
  EXPECT_FALSE(std::filesystem::exists(player / script));
  // Only B, under A's name, and the game files: no copy, script or leftover beside them.
  std::vector<std::string> contents;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(player.Path()))
    contents.push_back(std::filesystem::relative(entry.path(), player.Path()).string());
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"a.log", name, "system", "system/data.dat",
                                                "system/l2.ini"}));
  EXPECT_EQ(player.Read("system/l2.ini"), "x=1");
  EXPECT_EQ(player.Read("system/data.dat"), std::string("\x2A\0\0\0\0\0\0\0", 8));
}

// Started from another folder, the launcher updates that folder, but its script could only replace
// a copy there, not the executable that was compared: every start would download it again and
// never reach the game files. The self entry is refused instead, saying why.
TEST_P(SelfUpdate, ALauncherStartedFromAnotherFolderIsNotReplaced) {
  const test::Runner& runner = GetParam();
  const std::string name = runner.launcher, script = runner.UpdateScript();
  test::TempFolder serverRoot, player, home;
  test::TestHttpServer server(serverRoot.Path());
  test::ServeBatches(server);
  std::filesystem::path launcher = home / name;
  std::filesystem::copy_file(runner.binary, launcher);
  const std::string before = FileBytes(launcher);
  serverRoot.Write(
      "files.xml",
      test::ManifestText("2A", test::PublishFile(serverRoot, name, "another launcher", "self") +
                                   test::PublishFile(serverRoot, "system/l2.ini", "x=1")));

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    std::string output = (home / "run.log").string();
    int exitCode = Shell("cd " + Quoted(player.Path()) + " && " + runner.Command(Quoted(launcher)) +
                         " --url " + server.BaseUrl() + " >" + output + " 2>&1");
    std::string log = FileBytes(output);
    EXPECT_EQ(exitCode, 1) << log;
    EXPECT_NE(log.find("Cannot replace the launcher"), std::string::npos) << log;
    EXPECT_NE(log.find("not in the folder being updated"), std::string::npos) << log;
    EXPECT_EQ(log.find("replaced by its new version"), std::string::npos) << log;
    // Nothing was downloaded, written or started in either folder.
    for (const auto& folder : {player.Path(), home.Path()}) {
      EXPECT_FALSE(std::filesystem::exists(folder / script));
      EXPECT_FALSE(std::filesystem::exists(folder / (name + ".new")));
    }
    EXPECT_FALSE(std::filesystem::exists(player / name));
    EXPECT_EQ(FileBytes(launcher), before);
  }
}

// The script could not replace the launcher and started the old one again with the argument that
// says so: that start updates the game and leaves itself as it is, instead of downloading its new
// version once more and looping.
TEST_P(SelfUpdate, AStartAfterABlockedReplaceUpdatesTheGameWithoutItself) {
  const test::Runner& runner = GetParam();
  const std::string name = runner.launcher, script = runner.UpdateScript();
  test::TempFolder serverRoot, player;
  test::TestHttpServer server(serverRoot.Path());
  test::ServeBatches(server);
  std::filesystem::path launcher = player / name;
  std::filesystem::copy_file(runner.binary, launcher);
  const std::string before = FileBytes(launcher);
  serverRoot.Write(
      "files.xml",
      test::ManifestText("2A", test::PublishFile(serverRoot, name, "the new launcher", "self") +
                                   test::PublishFile(serverRoot, "system/l2.ini", "x=1")));

  std::string output = (player / "run.log").string();
  int exitCode =
      Shell("cd " + Quoted(player.Path()) + " && " + runner.Command("./" + name) + " --url " +
            server.BaseUrl() + " --self-update-blocked >" + output + " 2>&1");
  std::string log = FileBytes(output);
  EXPECT_EQ(exitCode, 0) << log;
  EXPECT_NE(log.find("Not updated to its new version"), std::string::npos) << log;
  EXPECT_EQ(log.find("replaced by its new version"), std::string::npos) << log;
  EXPECT_EQ(player.Read("system/l2.ini"), "x=1");
  EXPECT_EQ(FileBytes(launcher), before);
  EXPECT_FALSE(std::filesystem::exists(player / script));
  EXPECT_FALSE(std::filesystem::exists(player / (name + ".new")));
}

// Two updates of one folder at once would write the same files: the second start ends at once,
// saying why, and the first one finishes.
TEST_P(SelfUpdate, ASecondUpdateOfTheSameFolderEndsAndLeavesItToTheFirst) {
  const test::Runner& runner = GetParam();
  test::TempFolder serverRoot, player;
  test::TestHttpServer server(serverRoot.Path());
  test::ServeBatches(server);
  serverRoot.Write("files.xml",
                   test::ManifestText("2A", test::PublishFile(serverRoot, "system/l2.ini", "x=1")));
  // The first update waits on its file list until the second has been tried.
  const auto marker = player / "second.done";
  server.SetHandler("files.xml", [&](const test::HttpRequest&) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    test::HttpResponse answer;
    answer.body = serverRoot.Read("files.xml");
    return answer;
  });
  const std::string command =
      "cd " + Quoted(player.Path()) + " && " + runner.Program() + " --url " + server.BaseUrl();
  std::thread first([&] { EXPECT_EQ(Shell(command + " >first.log 2>&1"), 0); });
  // The first one holds the folder once it asks for its list.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (server.Requests().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(server.Requests().empty());
  int second = Shell(command + " >second.log 2>&1");
  std::ofstream(marker).put('\n');
  first.join();
  const std::string log = player.Read("second.log");
  EXPECT_EQ(second, 1) << log;
  EXPECT_NE(log.find("Another update of this folder is running"), std::string::npos) << log;
  EXPECT_EQ(player.Read("system/l2.ini"), "x=1") << player.Read("first.log");
}

OAK_INSTANTIATE_FOR_RUNNERS(SelfUpdate);

}  // namespace
}  // namespace oak
