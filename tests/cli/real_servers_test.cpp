// The headless front-end against the servers an operator runs: download.php under PHP's built-in
// server, and nginx with TLS in front of it, whose self-signed certificate is refused unless the
// certificate switches say otherwise. Every case runs with the Linux program and, when
// OAK_WINDOWS_UPDATE_BINARY names it, with oakhelm-update.exe under Wine, whose TLS is Schannel.
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/runners.h"
#include "support/batch_endpoint.h"
#include "support/fixtures.h"
#include "support/nginx_server.h"
#include "support/php_server.h"

namespace oak {
namespace {

using test::RunIn;
using test::RunResult;
using test::ShellQuote;

// More than 10 MiB once compressed, so that it is fetched with a request of its own rather than
// in a batch through download.php.
const std::string& BigFile() {
  static const std::string noise = [] {
    std::mt19937_64 random(11);
    std::string bytes(10 * 1024 * 1024 + 1, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    return bytes;
  }();
  return noise;
}

class RealServersTest : public ::testing::TestWithParam<test::Runner> {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(std::filesystem::path(OAK_SOURCE_DIR) / "server" / "download.php",
                               serverRoot / "download.php");
    serverRoot.Write(
        "files.xml",
        test::ManifestText(
            "3C", test::PublishFile(serverRoot, "system/l2.exe", "game", "critical") +
                      test::PublishFile(serverRoot, "maps/a b.unr", "map data") +
                      test::PublishFile(serverRoot, "textures/Öl und Wasser.utx", "texture") +
                      test::PublishFile(serverRoot, "data/big.dat", BigFile())));
    try {
      php.emplace(serverRoot.Path());
    } catch (const std::exception& error) {
      FAIL() << error.what();
    }
  }

  // The launcher copied into the player's folder with settings stamped into it.
  std::string StampedLauncher(const std::string& url, const std::string& switches) {
    std::filesystem::copy_file(GetParam().binary, player / GetParam().launcher,
                               std::filesystem::copy_options::overwrite_existing);
    RunResult stamp = RunIn(player.Path(), ShellQuote(OAK_PACKSMITH_BINARY) + " settings " +
                                               ShellQuote(GetParam().launcher) + " --url " + url +
                                               " " + switches);
    EXPECT_EQ(stamp.exitCode, 0) << stamp.output;
    return GetParam().Command("./" + GetParam().launcher);
  }

  void ExpectInstalled() {
    EXPECT_EQ(player.Read("system/l2.exe"), "game");
    EXPECT_EQ(player.Read("maps/a b.unr"), "map data");
    EXPECT_EQ(player.Read("textures/Öl und Wasser.utx"), "texture");
    EXPECT_TRUE(player.Read("data/big.dat") == BigFile());
    EXPECT_EQ(player.Read("system/data.dat"), std::string("\x3C\0\0\0\0\0\0\0", 8));
  }

  // What the player's folder holds besides the launcher itself.
  std::vector<std::string> PlayerFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(player.Path()))
      if (entry.path().filename() != GetParam().launcher)
        names.push_back(std::filesystem::relative(entry.path(), player.Path()).string());
    return names;
  }

  test::TempFolder serverRoot;
  test::TempFolder player;
  std::optional<test::PhpServer> php;
};

TEST_P(RealServersTest, InstallsThroughDownloadPhpAndThenFindsNothingToDo) {
  const std::string command = GetParam().Program() + " --url " + php->Url();
  RunResult first = RunIn(player.Path(), command);
  EXPECT_EQ(first.exitCode, 0) << first.output;
  EXPECT_NE(first.output.find("You may start the game\n"), std::string::npos) << first.output;
  ExpectInstalled();

  RunResult second = RunIn(player.Path(), command);
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_NE(second.output.find("All files are up to date\n"), std::string::npos) << second.output;
}

struct TlsCase {
  const char* name;
  bool namesHost;        // the certificate names 127.0.0.1
  const char* switches;  // the stamped settings, or "--insecure" on the command line
  bool accepted;
};

// No certificate here has a trusted issuer. Not verifying the peer accepts any issuer but still
// wants the address among the certificate's names; not verifying the host alone changes nothing
// for an unknown issuer.
TEST_P(RealServersTest, SelfSignedCertificateOnlyWithTheSwitches) {
  std::string missing = test::NginxServer::Unavailable();
  if (!missing.empty()) GTEST_SKIP() << missing;
  std::optional<test::NginxServer> namingHost, namingOther;
  try {
    namingHost.emplace(serverRoot.Path(), php->Port(), true);
    namingOther.emplace(serverRoot.Path(), php->Port(), false);
  } catch (const std::exception& error) {
    FAIL() << error.what();
  }
  // clang-format off
  const TlsCase cases[] = {
      {"verified by default",             true,  "", false},
      {"--insecure",                      true,  "--insecure", true},
      {"peer not verified",               true,  "--skip-peer-verify 1", true},
      {"host not verified",               true,  "--skip-host-verify 1", false},
      {"other name, verified by default", false, "", false},
      {"other name, peer not verified",   false, "--skip-peer-verify 1", false},
      {"other name, host not verified",   false, "--skip-host-verify 1", false},
      {"other name, neither verified",    false, "--skip-peer-verify 1 --skip-host-verify 1", true},
      {"other name, --insecure",          false, "--insecure", true},
  };
  // clang-format on
  for (const TlsCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(player.Path());
    std::filesystem::create_directory(player.Path());
    const test::NginxServer& nginx = c.namesHost ? *namingHost : *namingOther;
    const std::string logBefore = nginx.AccessLog();
    const bool commandLine = std::string(c.switches) == "--insecure";
    std::string command = commandLine
                              ? GetParam().Program() + " --url " + nginx.BaseUrl() + " --insecure"
                              : StampedLauncher(nginx.BaseUrl(), c.switches);
    RunResult run = RunIn(player.Path(), command);
    if (!c.accepted) {
      EXPECT_EQ(run.exitCode, 1) << run.output;
      EXPECT_NE(run.output.find("Could not update files"), std::string::npos) << run.output;
      EXPECT_EQ(PlayerFiles(), std::vector<std::string>{});
      // The handshake or the check after it failed, so nginx never saw a request.
      EXPECT_EQ(nginx.AccessLog(), logBefore);
      continue;
    }
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ExpectInstalled();
    // The manifest and the big file from nginx itself, the small ones in a batch through it.
    std::string requests = nginx.AccessLog().substr(logBefore.size());
    EXPECT_NE(requests.find("\"GET /files.xml "), std::string::npos) << requests;
    EXPECT_NE(requests.find("\"GET /data/big.dat.bz2 "), std::string::npos) << requests;
    EXPECT_NE(requests.find("\"POST /download.php "), std::string::npos) << requests;
  }
}

OAK_INSTANTIATE_FOR_RUNNERS(RealServersTest);

}  // namespace
}  // namespace oak
