/*
 * Runs PHP's built-in server as a child process for the lifetime of one object. The constructor
 * prepares the environment and tries up to five ports; Start forks and sets pid_ only once the
 * child listens, so a positive pid_ is both the success signal and what the destructor must stop.
 * The child's output goes to a log that is quoted on failure and removed at the end.
 */
#include "support/php_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/loopback_port.h"

extern char** environ;

namespace oak::test {
namespace {

namespace fs = std::filesystem;

std::string ReadLog(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

PhpServer::PhpServer(const fs::path& root, const std::vector<std::string>& extraEnv) {
  const char* php = std::getenv("PHP_BINARY");
  std::string binary = php && *php ? php : "php";
  std::vector<std::string> environment;
  // The lengths include the "=", so only these exact names are dropped. extraEnv is added
  // afterwards and may set them again.
  for (char** entry = environ; *entry; ++entry) {
    if (std::strncmp(*entry, "OAK_DATA_DIR=", 13) != 0 &&
        std::strncmp(*entry, "OAK_MAX_ANSWER_BYTES=", 21) != 0)
      environment.push_back(*entry);
  }
  environment.insert(environment.end(), extraEnv.begin(), extraEnv.end());
  // The log lies beside the served folder, not in it: /tmp/site gives /tmp/site-php.log.
  log_ = root.parent_path() / (root.filename().string() + "-php.log");
  // A port found free may be taken before php binds it; a few tries make that harmless.
  for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
    port_ = FreeLoopbackPort();
    if (port_ == 0) continue;
    Start(binary, root, environment);
  }
  if (pid_ <= 0) throw std::runtime_error("php -S did not start: " + ReadLog(log_));
}

PhpServer::~PhpServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  fs::remove(log_, ignored);
}

std::string PhpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

void PhpServer::Start(const std::string& binary, const fs::path& root,
                      const std::vector<std::string>& environment) {
  // php-cli has no memory limit; php-fpm's default one shows whether download.php keeps within
  // its bounds.
  std::vector<std::string> args = {
      binary, "-d",         "memory_limit=128M", "-S", "127.0.0.1:" + std::to_string(port_),
      "-t",   root.string()};
  // Both pointer lists are built before fork, so the child need not allocate memory.
  std::vector<char*> argv, envp;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return;
  if (pid == 0) {
    // Truncating means the log tells of the latest attempt only.
    int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
    }
    execvpe(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and stream buffers copied from the test program.
    _exit(127);
  }
  // Up to 400 waits of 25 ms, about 10 seconds. A child that exits early is reaped here and pid_
  // stays unset, so the constructor tries another port.
  for (int wait = 0; wait < 400; ++wait) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    if (ListensOn(pid, static_cast<uint16_t>(port_))) {
      pid_ = pid;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace oak::test
