// The headless front-end run as a player's machine runs it: a real process in a folder of its
// own, against the loopback test server. Every case runs with the Linux program and, when
// OAK_WINDOWS_UPDATE_BINARY names it, with oakhelm-update.exe under Wine: one table of cases,
// two runners.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/runners.h"
#include "support/batch_endpoint.h"
#include "support/fixtures.h"
#include "support/test_http_server.h"

namespace oak {
namespace {

using test::RunIn;
using test::RunResult;
using test::ShellQuote;

class HeadlessTest : public ::testing::TestWithParam<test::Runner> {
 protected:
  std::string Program() const { return GetParam().Program(); }

  void SetUp() override {
    test::ServeBatches(server);
    serverRoot.Write("files.xml",
                     test::ManifestText(
                         "1F", test::PublishFile(serverRoot, "system/l2.exe", "game", "critical") +
                                   test::PublishFile(serverRoot, "maps/a b.unr", "map data") +
                                   test::PublishFile(serverRoot, "textures/Öl.utx", "texture")));
  }
  void ExpectInstalled() {
    EXPECT_EQ(player.Read("system/l2.exe"), "game");
    EXPECT_EQ(player.Read("maps/a b.unr"), "map data");
    EXPECT_EQ(player.Read("textures/Öl.utx"), "texture");
    EXPECT_EQ(player.Read("system/data.dat"), std::string("\x1F\0\0\0\0\0\0\0", 8));
  }

  test::TempFolder serverRoot;
  test::TempFolder player;
  test::TestHttpServer server{serverRoot.Path()};
};

TEST_P(HeadlessTest, InstallsAClientAndThenFindsNothingToDo) {
  std::string command = Program() + " --url " + server.BaseUrl();
  RunResult first = RunIn(player.Path(), command);
  EXPECT_EQ(first.exitCode, 0) << first.output;
  EXPECT_NE(first.output.find("Downloading updates list\n"), std::string::npos) << first.output;
  // The first file of a transfer always reaches the status line; later files of the same batch
  // may follow each other within one received piece.
  EXPECT_NE(first.output.find("Downloading system\\l2.exe\n"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("You may start the game\n"), std::string::npos) << first.output;
  ExpectInstalled();

  RunResult second = RunIn(player.Path(), command);
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_NE(second.output.find("All files are up to date\n"), std::string::npos) << second.output;
}

TEST_P(HeadlessTest, UsesTheAddressStampedIntoItsExecutable) {
  std::filesystem::path launcher = player.Path() / GetParam().launcher;
  std::filesystem::copy_file(GetParam().binary, launcher);
  RunResult stamp =
      RunIn(player.Path(), ShellQuote(OAK_PACKSMITH_BINARY) + " settings " +
                               ShellQuote(launcher.string()) + " --url " + server.BaseUrl());
  ASSERT_EQ(stamp.exitCode, 0) << stamp.output;
  RunResult run = RunIn(player.Path(), GetParam().Command("./" + GetParam().launcher));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  ExpectInstalled();
}

// The update address is down: the mirror, stamped or given on the command line, serves the run,
// and a line says so.
TEST_P(HeadlessTest, FallsBackOnAMirrorAndSaysSo) {
  std::string down;
  {
    test::TempFolder gone;
    test::TestHttpServer server(gone.Path());
    down = server.BaseUrl();
  }
  const std::string launcher = GetParam().launcher;
  std::filesystem::copy_file(GetParam().binary, player.Path() / launcher);
  RunResult stamp =
      RunIn(player.Path(), ShellQuote(OAK_PACKSMITH_BINARY) + " settings " + ShellQuote(launcher) +
                               " --url " + down + " --mirror " + server.BaseUrl());
  ASSERT_EQ(stamp.exitCode, 0) << stamp.output;
  struct Case {
    const char* name;
    std::string command;
  };
  const Case cases[] = {
      {"stamped", GetParam().Command("./" + launcher) + " --retries 0"},
      {"on the command line",
       Program() + " --retries 0 --url " + down + " --mirror " + server.BaseUrl()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* installed : {"system", "maps", "textures"})
      std::filesystem::remove_all(player.Path() / installed);
    RunResult run = RunIn(player.Path(), c.command);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Using mirror 127.0.0.1:" + std::to_string(server.Port()) + "\n"),
              std::string::npos)
        << run.output;
    ExpectInstalled();
  }
}

TEST_P(HeadlessTest, ReportsFailuresWithExitCode1) {
  struct Case {
    const char* name;
    std::string arguments;
    std::vector<const char*> expected;
  };
  std::string down;
  {
    test::TempFolder empty;
    test::TestHttpServer gone(empty.Path());
    down = gone.BaseUrl();
  }
  const Case cases[] = {
      // One retry, told on a line of its own, before the failure.
      {"server down",
       "--url " + down + " --retries 1",
       {"Server unreachable, retrying in 1 s (1 of 1)", "Could not update files"}},
      {"no final slash", "--url http://127.0.0.1:1/update", {"Address is not ending with \"/\"!"}},
      {"manifest without timestamp", "--url " + server.BaseUrl(), {"is not a valid integer value"}},
      {"batch refused twice", "--url " + server.BaseUrl() + "broken/", {"Could not update files"}},
  };
  serverRoot.Write("broken/files.xml", serverRoot.Read("files.xml"));
  serverRoot.Write("files.xml", "<files><header/></files>");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run = RunIn(player.Path(), Program() + " " + c.arguments);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    for (const char* expected : c.expected)
      EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
  }
}

// A hostile manifest must not reach the terminal: paths with escape sequences, C1 controls and
// line breaks are printed escaped, and the file still arrives under its real name.
TEST_P(HeadlessTest, PrintsHostilePathsEscaped) {
  // Windows cannot hold control characters in a file name at all.
  if (GetParam().IsWindows()) GTEST_SKIP() << "no such file name on Windows";
  const std::string hostile =
      "maps/\x1B]0;pwned\x07\x1B[2J\xC2\x9B"
      "31m.unr";
  serverRoot.Write("files.xml",
                   test::ManifestText("1F", test::PublishFile(serverRoot, hostile, "map data") +
                                                "<file path=\"bad\x1B[5m&#10;name\" hash=\"x\"/>"));
  RunResult run = RunIn(player.Path(), Program() + " --url " + server.BaseUrl());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(player.Read(hostile), "map data");
  EXPECT_NE(run.output.find("Downloading maps\\\\x1B]0;pwned\\x07\\x1B[2J\\u009B31m.unr\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("No valid hash for \"bad\\x1B[5m\\x0Aname\""), std::string::npos)
      << run.output;
  for (size_t i = 0; i < run.output.size(); ++i) {
    const auto c = static_cast<unsigned char>(run.output[i]);
    const bool c1 = c == 0xC2 && i + 1 < run.output.size() &&
                    static_cast<unsigned char>(run.output[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(run.output[i + 1]) <= 0x9F;
    EXPECT_FALSE((c < 0x20 && c != '\n') || c == 0x7F || c1) << "control byte at " << i;
  }
}

OAK_INSTANTIATE_FOR_RUNNERS(HeadlessTest);

}  // namespace
}  // namespace oak
