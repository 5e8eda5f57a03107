// A launcher stamped with the operator's public key, run as a player runs it against the loopback
// test server, with files.xml signed by the minisign program as an operator signs it by hand.
// Every case runs with the Linux program and, when OAK_WINDOWS_UPDATE_BINARY names it, with
// oakhelm-update.exe under Wine.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "cli/runners.h"
#include "engine/download_files.h"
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

  // files.xml with two files and the launcher's own entry, which matches the launcher as it is;
  // with `unpacked`, the game's entry gives its decompressed size as the publisher writes it.
  void Publish(const std::string& timestamp, const std::string& game, bool unpacked = false) {
    const std::string extra = unpacked ? "unpacked=\"" + std::to_string(game.size()) + "\"" : "";
    serverRoot.Write(
        "files.xml",
        test::ManifestText(
            timestamp, SelfEntry(LauncherDigest()) +
                           test::PublishFile(serverRoot, "system/l2.exe", game, "critical", extra) +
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
  // The player's application data is a folder of the test's (the Windows program keeps its own
  // in the Wine prefix).
  test::RunResult Run() {
    return test::RunIn(player.Path(),
                       "XDG_DATA_HOME=" + test::ShellQuote(userData.Path().string()) + " " +
                           GetParam().Command("./" + Launcher()));
  }
  // The copy of the newest signed timestamp in the player's application data.
  std::vector<fs::path> UserDataCopies() const {
    std::vector<fs::path> copies;
    const std::string name = "signed-" + keys.keyId + ".dat";
    for (const fs::path& root : {userData.Path(), fs::path(OAK_SOURCE_DIR "/build/wineprefix")}) {
      if (!fs::exists(root)) continue;
      for (auto it = fs::recursive_directory_iterator(
               root, fs::directory_options::skip_permission_denied);
           it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_symlink() && it->is_directory()) it.disable_recursion_pending();
        if (it->path().filename() == name) copies.push_back(it->path());
      }
    }
    return copies;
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

  test::TempFolder serverRoot, player, keyFolder, userData;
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

  // Deleting data.dat, or the whole game folder, does not open the way back either: the newest
  // signed timestamp is kept beside the launcher and in the player's application data too.
  Publish("21", "game, third release");
  Sign("timestamp:4000\tfile:files.xml");
  test::RunResult third = Run();
  ASSERT_EQ(third.exitCode, 0) << third.output;
  ASSERT_EQ(UserDataCopies().size(), 1u);
  serverRoot.Write("files.xml", oldManifest);
  serverRoot.Write("files.xml.minisig", oldSignature);
  serverRoot.Write("system/l2.exe.bz2", oldGame);
  struct Case {
    const char* name;
    std::function<void()> remove;
    bool refused;
  };
  const Case cases[] = {
      {"data.dat deleted", [&] { fs::remove(player.Path() / "system" / "data.dat"); }, true},
      {"the game folder and the copy beside the launcher deleted",
       [&] {
         fs::remove_all(player.Path() / "system");
         fs::remove(player.Path() / "oakhelm-signed.dat");
       },
       true},
      // With every copy gone nothing remembers the newer publication: the copies were what
      // refused it above.
      {"every copy deleted",
       [&] {
         fs::remove(player.Path() / "system" / "data.dat");
         fs::remove(player.Path() / "oakhelm-signed.dat");
         for (const fs::path& copy : UserDataCopies()) fs::remove(copy);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.remove();
    test::RunResult run = Run();
    if (c.refused) {
      EXPECT_EQ(run.exitCode, 1) << run.output;
      EXPECT_NE(run.output.find("an older publication is refused"), std::string::npos)
          << run.output;
      EXPECT_FALSE(fs::exists(player.Path() / "system" / "l2.exe") &&
                   player.Read("system/l2.exe") == "game");
    } else {
      EXPECT_EQ(run.exitCode, 0) << run.output;
      EXPECT_EQ(player.Read("system/l2.exe"), "game");
    }
  }
}

// The signature protects the list; the list's digests and sizes must protect every file.
TEST_P(SignedUpdateTest, AStreamThatIsNotTheSignedFileNeverTakesItsName) {
  // Long enough that the attacker's short script fits in its compressed size.
  std::string game = "game";
  for (int i = 0; i < 200; ++i) game += std::to_string(i * 7919 % 1000);
  const std::string evilScript = "#!/bin/sh\necho owned\n";
  std::string noise;
  for (uint32_t x = 1; noise.size() < 64 * 1024;) {
    x = x * 1664525u + 1013904223u;
    noise += static_cast<char>(x >> 24);
  }
  struct Case {
    const char* name;
    const char* oldGame;  // the player's game file before the run; nullptr: none
    bool unpacked;        // the manifest gives the decompressed size
    std::string stream;   // what the server sends for system/l2.exe
    const char* box;      // the box the player gets
    const char* reason;   // what its text or the status says besides
  };
  const Case cases[] = {
      {"a script under the signed list, fresh folder", nullptr, false,
       CompressBz2(evilScript.data(), evilScript.size()), "Hashes mismatch!", "system\\l2.exe"},
      {"a script under the signed list, older game in place", "old game", false,
       CompressBz2(evilScript.data(), evilScript.size()), "Hashes mismatch!", "system\\l2.exe"},
      {"a stream longer than its entry's size", "old game", false,
       CompressBz2(noise.data(), noise.size()), "Unable to download...",
       "bytes that the update list gives for this file"},
      {"a stream that expands past the signed size", "old game", true,
       [] {
         std::string zeros(48u << 20, '\0');
         return CompressBz2(zeros.data(), zeros.size());
       }(),
       "Unable to download...", "grew past the"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(player.Path() / "system");
    fs::remove_all(player.Path() / "maps");
    if (c.oldGame) player.Write("system/l2.exe", c.oldGame);
    Publish("1F", game, c.unpacked);
    Sign();
    // The mismatching streams fit in the entry's size, so that only their digest gives them away.
    if (std::string(c.box) == "Hashes mismatch!") {
      ASSERT_LE(c.stream.size(), serverRoot.Read("system/l2.exe.bz2").size());
    }
    serverRoot.Write("system/l2.exe.bz2", c.stream);
    for (int attempt = 0; attempt < 2; ++attempt) {
      test::RunResult run = Run();
      EXPECT_EQ(run.exitCode, 1) << run.output;
      EXPECT_NE(run.output.find(c.box), std::string::npos) << run.output;
      EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("Could not update files\n"), std::string::npos) << run.output;
      if (c.oldGame)
        EXPECT_EQ(player.Read("system/l2.exe"), c.oldGame);
      else
        EXPECT_FALSE(fs::exists(player.Path() / "system" / "l2.exe"));
      EXPECT_TRUE(test::TemporaryFilesBelow(player.Path()).empty());
    }
  }
}

// files.xml and its signature are two requests; an operator who publishes between them must not
// look like an attacker.
TEST_P(SignedUpdateTest, APublicationSwitchedBetweenTheListAndItsSignatureIsFetchedAgain) {
  Sign("timestamp:1000\tfile:files.xml");
  const std::string oldSignature = serverRoot.Read("files.xml.minisig");
  Publish("20", "game, second release");
  Sign("timestamp:2000\tfile:files.xml");
  const std::string newSignature = serverRoot.Read("files.xml.minisig");
  std::atomic<int> asked{0};
  // The new list with the old signature first: the switch happened between the two requests.
  server.SetHandler("files.xml.minisig", [&](const test::HttpRequest&) {
    test::HttpResponse response;
    response.body = asked++ == 0 ? oldSignature : newSignature;
    return response;
  });
  test::RunResult run = Run();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("Update list refused"), std::string::npos) << run.output;
  EXPECT_EQ(player.Read("system/l2.exe"), "game, second release");
  EXPECT_EQ(asked.load(), 2);

  // A list that stays changed after signing is still refused after the second look.
  asked = 0;
  server.RemoveHandler("files.xml.minisig");
  serverRoot.Write("files.xml", serverRoot.Read("files.xml") + "\n");
  server.ClearRequests();
  const std::map<std::string, std::string> before = PlayerFiles();
  test::RunResult refused = Run();
  EXPECT_EQ(refused.exitCode, 1) << refused.output;
  EXPECT_NE(refused.output.find("changed after signing"), std::string::npos) << refused.output;
  int lists = 0;
  for (const test::HttpRequest& request : server.Requests()) lists += request.path == "files.xml";
  EXPECT_EQ(lists, 2);
  EXPECT_EQ(PlayerFiles(), before);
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
