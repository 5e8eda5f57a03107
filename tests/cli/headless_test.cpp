// The headless front-end run as a player's machine runs it: a real process in a folder of its
// own, against the loopback test server.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/test_http_server.h"

namespace oak {
namespace {

struct Result {
  int exitCode = -1;
  std::string output;
};

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a command line in a folder and collects what it writes to stdout and stderr.
Result RunIn(const std::filesystem::path& folder, const std::string& command) {
  Result result;
  std::string line = "cd " + Quote(folder.string()) + " && " + command + " 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

const char* const kManifest =
    "<files><header timestamp=\"1F\"/>"
    "<critical path=\"system\\l2.exe\" hash=\"00112233445566778899aabbccddeeff\" size=\"10\"/>"
    "<file path=\"maps\\a b.unr\" hash=\"00112233445566778899aabbccddeeff\" size=\"20\"/>"
    "<file path=\"textures\\Öl.utx\" hash=\"00112233445566778899AABBCCDDEEFF\" size=\"30\"/>"
    "</files>";

class HeadlessTest : public ::testing::Test {
 protected:
  test::TempFolder serverRoot;
  test::TempFolder player;
  test::TestHttpServer server{serverRoot.Path()};
};

TEST_F(HeadlessTest, FetchesAndReadsTheManifest) {
  serverRoot.Write("files.xml", kManifest);
  Result run = RunIn(player.Path(), Quote(OAK_UPDATE_BINARY) + " --url " + server.BaseUrl());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Downloading updates list\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("The update list holds 3 files"), std::string::npos) << run.output;
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].path, "files.xml");
}

TEST_F(HeadlessTest, UsesTheAddressStampedIntoItsExecutable) {
  serverRoot.Write("files.xml", kManifest);
  std::filesystem::path launcher = player.Path() / "launcher";
  std::filesystem::copy_file(OAK_UPDATE_BINARY, launcher);
  Result stamp = RunIn(player.Path(), Quote(OAK_PACKSMITH_BINARY) + " settings " +
                                          Quote(launcher.string()) + " --url " + server.BaseUrl());
  ASSERT_EQ(stamp.exitCode, 0) << stamp.output;
  Result run = RunIn(player.Path(), "./launcher");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("The update list holds 3 files"), std::string::npos) << run.output;
}

TEST_F(HeadlessTest, ReportsFailuresWithExitCode1) {
  struct Case {
    const char* name;
    std::string arguments;
    const char* expected;
  };
  std::string down;
  {
    test::TempFolder empty;
    test::TestHttpServer gone(empty.Path());
    down = gone.BaseUrl();
  }
  const Case cases[] = {
      {"server down", "--url " + down, "Could not update files"},
      {"no final slash", "--url http://127.0.0.1:1/update", "Address is not ending with \"/\"!"},
      {"manifest without timestamp", "--url " + server.BaseUrl(), "is not a valid integer value"},
  };
  serverRoot.Write("files.xml", "<files><header/></files>");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result run = RunIn(player.Path(), Quote(OAK_UPDATE_BINARY) + " " + c.arguments);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
  }
}

}  // namespace
}  // namespace oak
