/*
 * Runs a real nginx process for TLS tests and owns it for the lifetime of one object. The
 * constructor makes the key and certificate first, because the configuration names both files, and
 * then starts nginx on a fresh port until a child listens. Configuration, logs and temporary files
 * all live in the object's work folder. The process id is the shared state: above zero it means a
 * child that still has to be stopped and reaped.
 */
#include "support/nginx_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/loopback_port.h"

extern char** environ;

namespace oak::test {
namespace {

// An absolute path, since posix_spawn does not search the PATH.
const char* const kNginx = "/usr/sbin/nginx";

bool Executable(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

// The openssl command, found in the usual folders.
std::string OpensslCommand() {
  for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::string path = std::string(folder) + "/openssl";
    if (Executable(path)) return path;
  }
  return {};
}

}  // namespace

std::string NginxServer::Unavailable() {
  if (!Executable(kNginx)) return std::string("nginx is not installed at ") + kNginx;
  if (OpensslCommand().empty()) return "the openssl command is not installed";
  return {};
}

NginxServer::NginxServer(const std::filesystem::path& root, uint16_t backendPort, bool namesHost) {
  std::string missing = Unavailable();
  if (!missing.empty()) throw std::runtime_error(missing);
  MakeCertificate(namesHost);
  Start(root, backendPort);
}

NginxServer::~NginxServer() {
  Stop();
}

std::string NginxServer::BaseUrl() const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/";
}

void NginxServer::MakeCertificate(bool namesHost) {
  std::string subject = namesHost ? "/CN=127.0.0.1" : "/CN=example.invalid";
  std::string names =
      namesHost ? "subjectAltName=IP:127.0.0.1" : "subjectAltName=DNS:example.invalid";
  // -nodes leaves the key without a passphrase, which nginx would otherwise have to ask for. Both
  // output streams go to openssl.log, which the exception below quotes.
  std::string command = OpensslCommand() +
                        " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                        " -days 2 -keyout '" +
                        (work_ / "key.pem").string() + "' -out '" + (work_ / "cert.pem").string() +
                        "' -subj '" + subject + "' -addext '" + names + "' > '" +
                        (work_ / "openssl.log").string() + "' 2>&1";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("openssl could not make the certificate: " +
                             work_.Read("openssl.log"));
}

// Reads port_, so Start must choose the port before calling this.
std::string NginxServer::Config(const std::filesystem::path& root, uint16_t backendPort) const {
  auto in = [this](const char* name) { return "\"" + (work_ / name).string() + "\""; };
  std::string port = std::to_string(port_);
  // Without daemon and master mode nginx stays a single process, so the pid that Start spawns is
  // the one that listens and the one that Stop signals.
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
         port +
         " ssl;\n"
         "    ssl_certificate " +
         in("cert.pem") +
         ";\n"
         "    ssl_certificate_key " +
         in("key.pem") +
         ";\n"
         "    root \"" +
         root.string() +
         "\";\n"
         "    location = /download.php {\n"
         "      proxy_pass http://127.0.0.1:" +
         std::to_string(backendPort) +
         ";\n"
         "    }\n"
         "  }\n"
         "}\n";
}

void NginxServer::Start(const std::filesystem::path& root, uint16_t backendPort) {
  // The port is free when chosen but may be taken before nginx binds it; try a few.
  for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) {
    port_ = FreeLoopbackPort();
    if (port_ == 0) continue;
    // The temporary stream is closed at the end of this statement, so the whole configuration is
    // on disk before nginx reads it.
    std::ofstream(work_ / "nginx.conf") << Config(root, backendPort);
    std::string prefix = work_.Path().string() + "/", conf = (work_ / "nginx.conf").string(),
                startupLog = (work_ / "error.log").string(),
                output = (work_ / "nginx.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // argv points into these strings, so they must stay alive and unchanged until posix_spawn
    // returns.
    std::vector<std::string> arguments = {kNginx, "-p", prefix, "-c", conf, "-e", startupLog};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, kNginx, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn has nothing to do with the port, so another attempt would not help.
    if (spawned != 0) break;
    pid_ = pid;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ListensOn(pid_, port_)) {
      int status = 0;
      // nginx exited before listening, for example because the port was taken. This call has
      // reaped it, and the zero lets the outer loop try another port.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        Stop();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (pid_ <= 0)
    throw std::runtime_error("nginx did not start:\n" + work_.Read("error.log") +
                             work_.Read("nginx.out"));
}

// Also used by Start to give up on a child that is still not listening after 10 seconds. Calling
// it without a child does nothing.
void NginxServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  // Zero means the child is still running. It gets 5 seconds to end by itself, then SIGKILL, after
  // which the blocking wait reaps it.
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

}  // namespace oak::test
