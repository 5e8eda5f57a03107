#pragma once
// nginx on a free loopback port with TLS and a self-signed certificate made for the occasion:
// static files from one folder, and download.php passed on to a plain HTTP server on loopback.
// What a client's certificate switches accept is decided by its TLS library's checks, which only
// a real handshake exercises.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/fixtures.h"

namespace oak::test {

class NginxServer {
 public:
  // Why the server cannot run here (nginx or the openssl command missing), "" when it can.
  static std::string Unavailable();

  // Serves `root`; POSTs to /download.php go to http://127.0.0.1:<backendPort>/. The
  // certificate names 127.0.0.1 when `namesHost`, only example.invalid otherwise. Throws
  // std::runtime_error when the certificate cannot be made or nginx does not start.
  NginxServer(const std::filesystem::path& root, uint16_t backendPort, bool namesHost);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  uint16_t Port() const { return port_; }
  // https://127.0.0.1:<port>/
  std::string BaseUrl() const;
  // The requests nginx has answered so far, one line each.
  std::string AccessLog() const { return work_.Read("access.log"); }

 private:
  void MakeCertificate(bool namesHost);
  std::string Config(const std::filesystem::path& root, uint16_t backendPort) const;
  void Start(const std::filesystem::path& root, uint16_t backendPort);
  void Stop();

  TempFolder work_;
  uint16_t port_ = 0;
  pid_t pid_ = 0;
};

}  // namespace oak::test
