// A launcher stamped with the operator's public key, run as a player runs it against the loopback
// test server, with files.xml signed by the minisign program as an operator signs it by hand.
// Every case runs with the Linux program and, when OAK_WINDOWS_UPDATE_BINARY names it, with
// oakhelm-update.exe under Wine.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "cli/runners.h"
#include "engine/file_digest.h"
#include "support/batch_endpoint.h"
#include "support/fixtures.h"
#include "support/minisign_tool.h"
#include "support/test_http_server.h"

namespace oak {
namespace {

namespace fs = std::filesystem;

class SignedUpdateTest : public ::testing::TestWithParam<test::Runner> {
 protected:
  void SetUp() override {
    test::ServeBatches(server);
    keys = test::MakeMinisignKeys(keyFolder.Path(), "operator");
    other = test::MakeMinisignKeys(keyFolder.Path(), "other");
    fs::copy_file(GetParam().binary, launcher);
    test::RunResult stamp = test::RunIn(
        player.Path(), test::ShellQuote(OAK_PACKSMITH_BINARY) + " settings " + Launcher() +
                           " --url " + server.BaseUrl() + " --game-path 'system\\l2.exe'" +
                           " --public-key " + test::ShellQuote(keys.publicKey.string()));
    ASSERT_EQ(stamp.exitCode, 0) << stamp.output;
    Publish("1F", "game");
  }

  // files.xml with two files and the launcher's own entry, which matches the launcher as it is.
  void Publish(const std::string& timestamp, const std::string& game) {
    serverRoot.Write(
        "files.xml",
        test::ManifestText(timestamp,
                           SelfEntry(LauncherDigest()) +
                               test::PublishFile(serverRoot, "system/l2.exe", game, "critical") +
                               test::PublishFile(serverRoot, "maps/a.unr", "map data")));
  }
  std::string SelfEntry(const std::string& digest) {
    return "<self path=\"" + Launcher() + "\" hash=\"" + digest + "\" size=\"1\"/>";
  }
  std::string LauncherDigest() {
    Digest digest{};
    EXPECT_TRUE(FileDigest(launcher.string(), digest));
    return DigestHex(digest);
  }
  void Sign(const std::string& trustedComment = "", const test::MinisignKeys* by = nullptr,
            bool legacy = false) {
    ASSERT_TRUE(test::MinisignSign((by ? *by : keys).secretKey, serverRoot / "files.xml",
                                   serverRoot / "files.xml.minisig", trustedComment, legacy));
  }
  // The launcher's name in the player's folder.
  const std::string& Launcher() const { return GetParam().launcher; }
  test::RunResult Run() {
    return test::RunIn(player.Path(), GetParam().Command("./" + Launcher()));
  }

  // Every file of the player's folder with its content.
  std::map<std::string, std::string> PlayerFiles() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(player.Path()))
      if (entry.is_regular_file())
        files[fs::relative(entry.path(), player.Path()).string()] =
            player.Read(fs::relative(entry.path(), player.Path()).string());
    return files;
  }

  test::TempFolder serverRoot, player, keyFolder;
  test::TestHttpServer server{serverRoot.Path()};
  test::MinisignKeys keys, other;
  fs::path launcher = player.Path() / GetParam().launcher;
};

std::string DataFile(int64_t timestamp, int64_t signedTimestamp) {
  std::string bytes;
  for (int64_t value : {timestamp, signedTimestamp})
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

TEST_P(SignedUpdateTest, SignedPublicationsOfBothAlgorithmsInstall) {
  struct Case {
    const char* name;
    bool legacy;
  };
  for (const Case& c : {Case{"prehashed, minisign's default", false}, Case{"legacy", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(player.Path() / "system");
    fs::remove_all(player.Path() / "maps");
    Sign(c.legacy ? "timestamp:1000\tfile:files.xml" : "timestamp:1000\tfile:files.xml\thashed",
         nullptr, c.legacy);
    test::RunResult run = Run();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(player.Read("system/l2.exe"), "game");
    EXPECT_EQ(player.Read("maps/a.unr"), "map data");
    EXPECT_EQ(player.Read("system/data.dat"), DataFile(0x1F, 1000));
  }
  // minisign's own trusted comment carries the time of signing.
  fs::remove_all(player.Path() / "system");
  Sign();
  test::RunResult run = Run();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(player.Read("system/l2.exe"), "game");
}

TEST_P(SignedUpdateTest, ManifestsWithoutAValidSignatureAreRefusedWithNothingWritten) {
  const std::string signedManifest = serverRoot.Read("files.xml");
  struct Case {
    const char* name;
    std::function<void()> serve;
    const char* reason;
  };
  const Case cases[] = {
      {"manifest changed after signing",
       [&] {
         Sign();
         serverRoot.Write("files.xml", signedManifest + "\n");
       },
       "changed after signing"},
      {"self entry swapped for another executable",
       [&] {
         Sign();
         std::string manifest = signedManifest;
         std::string swapped = SelfEntry(test::Md5Hex("#!/bin/sh\necho owned\n"));
         manifest.replace(manifest.find("<self"),
                          manifest.find("/>", manifest.find("<self")) + 2 - manifest.find("<self"),
                          swapped);
         serverRoot.Write(Launcher() + ".bz2", serverRoot.Read("maps/a.unr.bz2"));
         serverRoot.Write("files.xml", manifest);
       },
       "changed after signing"},
      {"no signature file", [&] { fs::remove(serverRoot / "files.xml.minisig"); },
       "could not be downloaded"},
      {"truncated signature file",
       [&] {
         Sign();
         std::string text = serverRoot.Read("files.xml.minisig");
         serverRoot.Write("files.xml.minisig", text.substr(0, text.size() / 2));
       },
       "not a valid signature file"},
      {"signature by another key", [&] { Sign("", &other); }, "not with this launcher's key"},
      {"newer timestamp written into the trusted comment",
       [&] {
         Sign("timestamp:1000\tfile:files.xml\thashed");
         std::string text = serverRoot.Read("files.xml.minisig");
         text.replace(text.find("timestamp:1000"), 14, "timestamp:9000");
         serverRoot.Write("files.xml.minisig", text);
       },
       "trusted comment of files.xml.minisig was changed"},
      {"trusted comment without a timestamp", [&] { Sign("release seven"); },
       "has no \"timestamp:\" field"},
  };
  const std::map<std::string, std::string> before = PlayerFiles();
  ASSERT_EQ(before.size(), 1u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serverRoot.Write("files.xml", signedManifest);
    c.serve();
    test::RunResult run = Run();
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("Update list refused: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Could not update files\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Downloading system"), std::string::npos) << run.output;
    EXPECT_EQ(PlayerFiles(), before);
  }
}

TEST_P(SignedUpdateTest, AnOlderSignedPublicationIsRefusedAndTheSameOneSignedAgainIsNot) {
  Sign("timestamp:1000\tfile:files.xml");
  const std::string oldManifest = serverRoot.Read("files.xml");
  const std::string oldSignature = serverRoot.Read("files.xml.minisig");
  const std::string oldGame = serverRoot.Read("system/l2.exe.bz2");

  Publish("20", "game, second release");
  Sign("timestamp:2000\tfile:files.xml");
  test::RunResult second = Run();
  ASSERT_EQ(second.exitCode, 0) << second.output;
  EXPECT_EQ(player.Read("system/l2.exe"), "game, second release");
  EXPECT_EQ(player.Read("system/data.dat"), DataFile(0x20, 2000));

  // The first release served again, as a server that was rolled back would serve it.
  serverRoot.Write("files.xml", oldManifest);
  serverRoot.Write("files.xml.minisig", oldSignature);
  serverRoot.Write("system/l2.exe.bz2", oldGame);
  const std::map<std::string, std::string> before = PlayerFiles();
  test::RunResult rollback = Run();
  EXPECT_EQ(rollback.exitCode, 1) << rollback.output;
  EXPECT_NE(rollback.output.find("an older publication is refused"), std::string::npos)
      << rollback.output;
  EXPECT_EQ(PlayerFiles(), before);

  // The operator means to go back: the old list signed anew is taken, and the newer signature is
  // remembered while the manifest's timestamp stays.
  Sign("timestamp:3000\tfile:files.xml");
  test::RunResult resigned = Run();
  EXPECT_EQ(resigned.exitCode, 0) << resigned.output;
  EXPECT_EQ(player.Read("system/data.dat"), DataFile(0x20, 3000));
}

TEST_P(SignedUpdateTest, ALauncherWithoutAKeyStillInstallsFromAnUnsignedServer) {
  test::RunResult unstamp =
      test::RunIn(player.Path(), test::ShellQuote(OAK_PACKSMITH_BINARY) + " settings " +
                                     Launcher() + " --public-key ''");
  ASSERT_EQ(unstamp.exitCode, 0) << unstamp.output;
  Publish("1F", "game");  // the launcher's digest changed with its settings
  ASSERT_FALSE(fs::exists(serverRoot / "files.xml.minisig"));
  test::RunResult run = Run();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(player.Read("system/l2.exe"), "game");
  EXPECT_EQ(player.Read("system/data.dat"), std::string("\x1F\0\0\0\0\0\0\0", 8));
}

// The operator's whole road: minisign makes the key pair, packsmith stamps the public key, the
// publisher signs with the secret key, and the player's launcher installs what the server serves.
TEST_P(SignedUpdateTest, APublicationSignedByThePublisherInstalls) {
  test::TempFolder client, out;
  client.Write("system/l2.exe", "published game");
  client.Write("maps/b.unr", "published map");
  test::RunResult publish =
      test::RunIn(out.Path(), test::ShellQuote(OAK_PUBLISH_BINARY) + " --client " +
                                  test::ShellQuote(client.Path().string()) + " --out server" +
                                  " --sign-key " + test::ShellQuote(keys.secretKey.string()));
  ASSERT_EQ(publish.exitCode, 0) << publish.output;
  EXPECT_NE(publish.output.find("Signed files.xml with the key " + keys.keyId), std::string::npos)
      << publish.output;
  test::TestHttpServer published(fs::canonical(out.Path() / "server" / "current"));
  test::ServeBatches(published);
  test::RunResult stamp =
      test::RunIn(player.Path(), test::ShellQuote(OAK_PACKSMITH_BINARY) + " settings " +
                                     Launcher() + " --url " + published.BaseUrl());
  ASSERT_EQ(stamp.exitCode, 0) << stamp.output;
  test::RunResult run = Run();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(player.Read("system/l2.exe"), "published game");
  EXPECT_EQ(player.Read("maps/b.unr"), "published map");

  // The same publication signed by another key is refused.
  test::TempFolder otherOut;
  test::RunResult foreign =
      test::RunIn(otherOut.Path(), test::ShellQuote(OAK_PUBLISH_BINARY) + " --client " +
                                       test::ShellQuote(client.Path().string()) + " --out server" +
                                       " --sign-key " + test::ShellQuote(other.secretKey.string()));
  ASSERT_EQ(foreign.exitCode, 0) << foreign.output;
  test::TestHttpServer foreignServer(fs::canonical(otherOut.Path() / "server" / "current"));
  test::ServeBatches(foreignServer);
  ASSERT_EQ(test::RunIn(player.Path(), test::ShellQuote(OAK_PACKSMITH_BINARY) + " settings " +
                                           Launcher() + " --url " + foreignServer.BaseUrl())
                .exitCode,
            0);
  fs::remove_all(player.Path() / "maps");
  test::RunResult refused = Run();
  EXPECT_EQ(refused.exitCode, 1) << refused.output;
  EXPECT_NE(refused.output.find("not with this launcher's key"), std::string::npos)
      << refused.output;
  EXPECT_FALSE(fs::exists(player.Path() / "maps"));
}

OAK_INSTANTIATE_FOR_RUNNERS(SignedUpdateTest);

}  // namespace
}  // namespace oak
