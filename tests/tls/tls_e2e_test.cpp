// Update runs over HTTPS for real: nginx on 127.0.0.1 serves the manifest and the big file
// statically with a self-signed certificate and passes download.php on to the loopback server,
// so the batch goes through TLS as well. What the certificate switches accept is decided by the
// transfer library's checks, which only a real handshake exercises.
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/download_files.h"
#include "engine/loop_link.h"
#include "engine/text.h"
#include "engine/update_run.h"
#include "platform/executable.h"
#include "support/batch_endpoint.h"
#include "support/fixtures.h"
#include "support/nginx_server.h"
#include "support/test_http_server.h"

namespace oak {
namespace {

constexpr int64_t kTimestamp = 0x5A;

std::string Md5Hex(const std::string& bytes) {
  Digest digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
  return DigestHex(digest);
}

// The client's files: one file bigger than 10 MiB once compressed, fetched on its own from
// nginx, and small ones that go in a batch to download.php behind it.
struct ClientFile {
  std::string path;
  std::string content;
  std::string element;
};

const std::vector<ClientFile>& Client() {
  static const std::vector<ClientFile> files = [] {
    std::mt19937_64 random(7);
    std::string noise(10 * 1024 * 1024 + 1, '\0');
    for (auto& byte : noise) byte = static_cast<char>(random());
    return std::vector<ClientFile>{
        {"system/l2.exe", "game executable", "critical"},
        {"maps/a b.map", std::string(5000, 'm') + "map", "file"},
        {"data/my file.dat", noise, "file"},
    };
  }();
  return files;
}

// The published streams, compressed once for all cases.
const std::vector<std::string>& Streams() {
  static const std::vector<std::string> streams = [] {
    std::vector<std::string> compressed;
    for (const auto& file : Client())
      compressed.push_back(CompressBz2(file.content.data(), file.content.size()));
    return compressed;
  }();
  return streams;
}

struct TlsCase {
  const char* name;
  bool nameMatches;  // the certificate names 127.0.0.1
  bool skipPeerVerify;
  bool skipHostVerify;
  bool accepted;
};

void PrintTo(const TlsCase& c, std::ostream* out) {
  *out << c.name;
}

class TlsUpdateTest : public ::testing::TestWithParam<TlsCase> {
 protected:
  void SetUp() override {
    std::string missing = test::NginxServer::Unavailable();
    if (!missing.empty()) GTEST_SKIP() << missing;

    char* previous = getcwd(nullptr, 0);
    previousFolder_ = previous;
    free(previous);
    ASSERT_EQ(chdir(client.Path().c_str()), 0);
    platform::SetLauncherFolder(client.Path().string());
    changedFolder_ = true;

    Publish();
    test::ServeBatches(backend);
    try {
      nginx.emplace(serverRoot.Path(), backend.Port(), GetParam().nameMatches);
    } catch (const std::exception& error) {
      FAIL() << error.what();
    }
  }

  void TearDown() override {
    nginx.reset();
    if (changedFolder_) {
      platform::SetLauncherFolder("");
      ASSERT_EQ(chdir(previousFolder_.c_str()), 0);
    }
  }

  void Publish() {
    std::string entries;
    for (size_t i = 0; i < Client().size(); ++i) {
      const ClientFile& file = Client()[i];
      serverRoot.Write(file.path + ".bz2", Streams()[i]);
      std::string manifestPath = file.path;
      std::replace(manifestPath.begin(), manifestPath.end(), '/', '\\');
      entries += "<" + file.element + " path=\"" + manifestPath + "\" hash=\"" +
                 Md5Hex(file.content) + "\" size=\"" + std::to_string(Streams()[i].size()) + "\"/>";
    }
    serverRoot.Write("files.xml", test::ManifestText("5A", entries));
  }

  RunOutcome Run(const TlsCase& c) {
    RunSettings settings =
        test::RecordingSettings(controls.Targets(), messages, ToWide(nginx->BaseUrl()));
    settings.skipPeerVerify = c.skipPeerVerify;
    settings.skipHostVerify = c.skipHostVerify;
    UpdateRun run(settings, stored, link);
    run.Run();
    link.Drain();
    return run.Outcome();
  }

  std::vector<std::string> ClientFolderContents() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(client.Path()))
      names.push_back(std::filesystem::relative(entry.path(), client.Path()).string());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempFolder serverRoot;
  test::TempFolder client;
  test::TestHttpServer backend{serverRoot.Path()};
  LoopLink link;
  test::RecordingControls controls;
  MessageList messages{test::EnglishMessages()};
  AppliedManifest stored;
  std::optional<test::NginxServer> nginx;

 private:
  bool changedFolder_ = false;
  std::string previousFolder_;
};

TEST_P(TlsUpdateTest, CertificateSwitches) {
  const TlsCase& c = GetParam();
  test::MessageBoxRecorder boxes;
  EXPECT_EQ(Run(c), c.accepted ? RunOutcome::kUpdated : RunOutcome::kFailed);
  EXPECT_TRUE(controls.start.Enabled());
  EXPECT_TRUE(controls.fullCheck.Enabled());

  if (!c.accepted) {
    // Refused at the manifest: nothing is fetched and nothing is written.
    EXPECT_EQ(controls.statusLabel.Tag(), 3);
    EXPECT_EQ(controls.statusLabel.Caption(), u"Could not update files");
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    // The box names the address and the cause.
    EXPECT_NE(
        ToUtf8(boxes.Boxes()[0].text).find("/files.xml: the server's certificate is not trusted"),
        std::string::npos)
        << ToUtf8(boxes.Boxes()[0].text);
    EXPECT_EQ(boxes.Boxes()[0].title, u"Unable to download...");
    EXPECT_EQ(ClientFolderContents(), std::vector<std::string>{});
    EXPECT_EQ(stored.timestamp, 0);
    EXPECT_TRUE(backend.Requests().empty());
    // The handshake failed, so nginx never saw a request.
    EXPECT_EQ(nginx->AccessLog(), "");
    return;
  }

  EXPECT_EQ(controls.statusLabel.Tag(), 6);
  EXPECT_EQ(controls.statusLabel.Caption(), u"You may start the game");
  EXPECT_TRUE(boxes.Boxes().empty());
  for (const auto& file : Client()) {
    EXPECT_TRUE(client.Read(file.path) == file.content) << file.path;
  }
  EXPECT_EQ(ClientFolderContents(),
            (std::vector<std::string>{"data", "data/my file.dat", "maps", "maps/a b.map", "system",
                                      "system/data.dat", "system/l2.exe"}));
  EXPECT_EQ(stored.timestamp, kTimestamp);
  EXPECT_EQ(client.Read("system/data.dat"), std::string("\x5A\0\0\0\0\0\0\0", 8));

  // The big file came from nginx itself, the small ones in one batch through it.
  auto requests = backend.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  auto names = test::BatchNames(requests[0].body);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"maps\\a b.map.bz2", "system\\l2.exe.bz2"}));
  std::string accessLog = nginx->AccessLog();
  EXPECT_NE(accessLog.find("\"GET /files.xml "), std::string::npos) << accessLog;
  EXPECT_NE(accessLog.find("\"GET /data/my%20file.dat.bz2 "), std::string::npos) << accessLog;
  EXPECT_NE(accessLog.find("\"POST /download.php "), std::string::npos) << accessLog;
}

// Peer verification asks for a trusted issuer, which a self-signed certificate never has; host
// verification asks for the address among the certificate's names, and is made even when the
// peer is not verified.
INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsUpdateTest,
    ::testing::Values(TlsCase{"VerifiedByDefault", true, false, false, false},
                      TlsCase{"PeerNotVerifiedNameMatches", true, true, false, true},
                      TlsCase{"HostNotVerifiedIssuerUnknown", true, false, true, false},
                      TlsCase{"NeitherVerified", true, true, true, true},
                      TlsCase{"OtherNameVerifiedByDefault", false, false, false, false},
                      TlsCase{"OtherNamePeerNotVerified", false, true, false, false},
                      TlsCase{"OtherNameHostNotVerified", false, false, true, false},
                      TlsCase{"OtherNameNeitherVerified", false, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace oak
