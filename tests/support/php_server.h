#pragma once
// PHP's built-in server (`php -S`) on a free loopback port, serving one folder: static files as
// they are, .php files run. The binary is PHP_BINARY from the environment, else php on the PATH.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace oak::test {

class PhpServer {
 public:
  // The process environment minus OAK_DATA_DIR and OAK_MAX_ANSWER_BYTES, plus `extraEnv`
  // ("NAME=value"). Throws std::runtime_error when the server does not start.
  explicit PhpServer(const std::filesystem::path& root,
                     const std::vector<std::string>& extraEnv = {});
  ~PhpServer();
  PhpServer(const PhpServer&) = delete;
  PhpServer& operator=(const PhpServer&) = delete;

  // http://127.0.0.1:<port>/ followed by `path`.
  std::string Url(const std::string& path = "") const;
  int Port() const { return port_; }

 private:
  void Start(const std::string& binary, const std::filesystem::path& root,
             const std::vector<std::string>& environment);

  pid_t pid_ = -1;
  int port_ = 0;
  std::filesystem::path log_;
};

}  // namespace oak::test
