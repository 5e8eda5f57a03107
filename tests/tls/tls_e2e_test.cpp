// Update runs over HTTPS for real: nginx on 127.0.0.1 serves the manifest and the big file
// statically with a self-signed certificate and passes download.php on to the loopback server,
// so the batch goes through TLS as well. What the certificate switches accept is decided by the
// transfer library's checks, which only a real handshake exercises.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/download_files.h"
#include "engine/downloader_thread.h"
#include "engine/loop_link.h"
#include "engine/text.h"
#include "platform/executable.h"
#include "support/batch_endpoint.h"
#include "support/fixtures.h"
#include "support/test_http_server.h"

extern char** environ;

namespace oak {
namespace {

const char* const kNginx = "/usr/sbin/nginx";
constexpr int64_t kTimestamp = 0x5A;

bool Executable(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

// The openssl command, found on the search path.
std::string OpensslCommand() {
  for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::string path = std::string(folder) + "/openssl";
    if (Executable(path)) return path;
  }
  return {};
}

std::string Md5Hex(const std::string& bytes) {
  Digest digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
  return DigestHex(digest);
}

// A port that nothing listens on at the moment.
uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

bool Accepts(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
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
    if (!Executable(kNginx)) GTEST_SKIP() << "nginx is not installed at " << kNginx;
    if (OpensslCommand().empty()) GTEST_SKIP() << "the openssl command is not installed";

    char* previous = getcwd(nullptr, 0);
    previousFolder_ = previous;
    free(previous);
    ASSERT_EQ(chdir(client.Path().c_str()), 0);
    platform::SetLauncherFolder(client.Path().string());
    changedFolder_ = true;

    Publish();
    test::ServeBatches(backend);
    ASSERT_NO_FATAL_FAILURE(MakeCertificate(GetParam().nameMatches));
    ASSERT_NO_FATAL_FAILURE(StartNginx());
  }

  void TearDown() override {
    StopNginx();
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

  void MakeCertificate(bool nameMatches) {
    std::string subject = nameMatches ? "/CN=127.0.0.1" : "/CN=example.invalid";
    std::string names =
        nameMatches ? "subjectAltName=IP:127.0.0.1" : "subjectAltName=DNS:example.invalid";
    std::string command = OpensslCommand() +
                          " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                          " -days 2 -keyout '" +
                          (tls / "key.pem").string() + "' -out '" + (tls / "cert.pem").string() +
                          "' -subj '" + subject + "' -addext '" + names + "' > '" +
                          (tls / "openssl.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << tls.Read("openssl.log");
  }

  std::string NginxConfig(uint16_t port) const {
    auto in = [this](const char* name) { return "\"" + (tls / name).string() + "\""; };
    return "daemon off;\n"
           "master_process off;\n"
           "worker_processes 1;\n"
           "pid " +
           in("nginx.pid") +
           ";\n"
           "error_log " +
           in("error.log") +
           " warn;\n"
           "events { worker_connections 64; }\n"
           "http {\n"
           "  access_log " +
           in("access.log") +
           ";\n"
           "  client_body_temp_path " +
           in("body") +
           ";\n"
           "  proxy_temp_path " +
           in("proxy") +
           ";\n"
           "  fastcgi_temp_path " +
           in("fastcgi") +
           ";\n"
           "  uwsgi_temp_path " +
           in("uwsgi") +
           ";\n"
           "  scgi_temp_path " +
           in("scgi") +
           ";\n"
           "  default_type application/octet-stream;\n"
           "  server {\n"
           "    listen 127.0.0.1:" +
           std::to_string(port) +
           " ssl;\n"
           "    ssl_certificate " +
           in("cert.pem") +
           ";\n"
           "    ssl_certificate_key " +
           in("key.pem") +
           ";\n"
           "    root \"" +
           serverRoot.Path().string() +
           "\";\n"
           "    location = /download.php {\n"
           "      proxy_pass http://127.0.0.1:" +
           std::to_string(backend.Port()) +
           ";\n"
           "    }\n"
           "  }\n"
           "}\n";
  }

  void StartNginx() {
    // The port is free when chosen but may be taken before nginx binds it; try a few.
    for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) {
      port_ = FreePort();
      ASSERT_NE(port_, 0);
      std::ofstream(tls / "nginx.conf") << NginxConfig(port_);
      std::string prefix = tls.Path().string() + "/", conf = (tls / "nginx.conf").string(),
                  startupLog = (tls / "error.log").string(), output = (tls / "nginx.out").string();
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                       0644);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
      std::vector<std::string> arguments = {kNginx, "-p", prefix, "-c", conf, "-e", startupLog};
      std::vector<char*> argv;
      for (auto& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      pid_t pid = 0;
      int spawned = posix_spawn(&pid, kNginx, &actions, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      ASSERT_EQ(spawned, 0);
      pid_ = pid;

      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!Accepts(port_)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = 0;
          break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << tls.Read("error.log");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    ASSERT_GT(pid_, 0) << "nginx did not start:\n"
                       << tls.Read("error.log") << tls.Read("nginx.out");
  }

  void StopNginx() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = 0;
  }

  RunOutcome Run(const TlsCase& c) {
    DownloadSettings settings = test::RecordingSettings(
        controls, messages, u"https://127.0.0.1:" + ToWide(std::to_string(port_)) + u"/");
    settings.skipPeerVerify = c.skipPeerVerify;
    settings.skipHostVerify = c.skipHostVerify;
    TDownloaderThread run(true, settings, &controls.taskbar, &stored, link);
    run.Start();
    run.WaitFor();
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

  test::TempFolder tls;
  test::TempFolder serverRoot;
  test::TempFolder client;
  test::TestHttpServer backend{serverRoot.Path()};
  LoopLink link;
  test::RecordingControls controls;
  MessageList messages{test::EnglishMessages()};
  int64_t stored = 0;

 private:
  uint16_t port_ = 0;
  pid_t pid_ = 0;
  bool changedFolder_ = false;
  std::string previousFolder_;
};

TEST_P(TlsUpdateTest, CertificateSwitches) {
  const TlsCase& c = GetParam();
  test::MessageBoxRecorder boxes;
  EXPECT_EQ(Run(c), RunOutcome::kEnded);
  EXPECT_TRUE(controls.start.Enabled());
  EXPECT_TRUE(controls.fullCheck.Enabled());

  if (!c.accepted) {
    // Refused at the manifest: nothing is fetched and nothing is written.
    EXPECT_EQ(controls.lblStatus.Tag(), 3);
    EXPECT_EQ(controls.lblStatus.Caption(), u"Could not update files");
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, u"");
    EXPECT_EQ(boxes.Boxes()[0].title, u"Unable to download...");
    EXPECT_EQ(ClientFolderContents(), std::vector<std::string>{});
    EXPECT_EQ(stored, 0);
    EXPECT_TRUE(backend.Requests().empty());
    // The handshake failed, so nginx never saw a request.
    EXPECT_EQ(tls.Read("access.log"), "");
    return;
  }

  EXPECT_EQ(controls.lblStatus.Tag(), 6);
  EXPECT_EQ(controls.lblStatus.Caption(), u"You may start the game");
  EXPECT_TRUE(boxes.Boxes().empty());
  for (const auto& file : Client()) {
    EXPECT_TRUE(client.Read(file.path) == file.content) << file.path;
  }
  EXPECT_EQ(ClientFolderContents(),
            (std::vector<std::string>{"data", "data/my file.dat", "maps", "maps/a b.map", "system",
                                      "system/data.dat", "system/l2.exe"}));
  EXPECT_EQ(stored, kTimestamp);
  EXPECT_EQ(client.Read("system/data.dat"), std::string("\x5A\0\0\0\0\0\0\0", 8));

  // The big file came from nginx itself, the small ones in one batch through it.
  auto requests = backend.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  auto names = test::BatchNames(requests[0].body);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"maps\\a b.map.bz2", "system\\l2.exe.bz2"}));
  std::string accessLog = tls.Read("access.log");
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
